#include "SliderAndSearchImages.h"

#include "Log.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initSliderAndSearchImagesGlobal()
{
    Q_INIT_RESOURCE(slider_and_search_images);
}

namespace tunelo {

QPixmap sliderAndSearchImage(const QString &name)
{
    // The images sit in a static library, whose resource registration the linker drops unless
    // something refers to it.
    static const bool registered = [] {
        initSliderAndSearchImagesGlobal();
        return true;
    }();
    (void)registered;

    QPixmap image(QStringLiteral(":/images/") + name);
    if (image.isNull())
        logLine(QStringLiteral("Missing control image: %1").arg(name));
    return image;
}

} // namespace tunelo
