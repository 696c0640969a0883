#include "WindowFrameImages.h"

#include "Log.h"

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initWindowFrameImages()
{
    Q_INIT_RESOURCE(window_frame_images);
}

namespace tunelo {

QPixmap windowFrameImage(const QString &name)
{
    static const bool initialised = [] {
        initWindowFrameImages();
        return true;
    }();
    Q_UNUSED(initialised);
    QPixmap image(QStringLiteral(":/images/") + name);
    if (image.isNull())
        logLine(QStringLiteral("Window frame image missing: %1").arg(name));
    return image;
}

} // namespace tunelo
