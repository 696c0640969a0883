#pragma once

#include <QPixmap>
#include <QString>

namespace tunelo {

// An image of the sliders and the search controls, found by its file name among the compiled-in
// images (":/images/<name>"). A missing image is logged once per call and comes back null, which
// the controls draw as nothing.
QPixmap sliderAndSearchImage(const QString &name);

} // namespace tunelo
