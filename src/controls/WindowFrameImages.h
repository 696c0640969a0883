#pragma once

#include <QPixmap>
#include <QString>

namespace tunelo {

// An image of the window frame and the control bar, by file name among the compiled-in images
// (":/images/<name>"). A missing image comes back null, which the frame draws as nothing.
QPixmap windowFrameImage(const QString &name);

} // namespace tunelo
