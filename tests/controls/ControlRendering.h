#pragma once

#include <QImage>
#include <QWidget>

namespace tunelo::test {

// What a control itself paints, on a transparent ground: a top-level widget's grab() would also
// fill the window background, hiding whether the control leaves a pixel bare.
inline QImage renderControl(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace tunelo::test
