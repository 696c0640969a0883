/*
 * Draws pixmaps through the caller's painter, changing its mode, opacity and transform only
 * between save and restore.
 */
#include "ImageDrawing.h"

#include <QPainter>

namespace tunelo {

void drawFlipped(QPainter *painter, const QPixmap &image, bool flipped, const QPointF &point)
{
    if (!painter || image.isNull())
        return;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setOpacity(1.0);
    const QSizeF size = image.deviceIndependentSize();
    if (flipped) {
        // The scale mirrors y about the origin, so the origin first moves to the bottom edge: with
        // y 10 and height 20, the image's top lands at 30 and its bottom at 10.
        painter->translate(point.x(), point.y() + size.height());
        painter->scale(1, -1);
        painter->drawPixmap(QPointF(0, 0), image);
    } else {
        painter->drawPixmap(point, image);
    }
    painter->restore();
}

void drawImageInRect(QPainter *painter, const QRectF &target, const QPixmap &image)
{
    if (image.isNull() || target.width() <= 0 || target.height() <= 0)
        return;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setOpacity(1.0);
    // The source rectangle is in device pixels: at ratio 2, a 20-point-wide image spans 40 here.
    painter->drawPixmap(target, image, QRectF(QPointF(0, 0), image.size()));
    painter->restore();
}

QSizeF imageSize(const QPixmap &image)
{
    return image.isNull() ? QSizeF(0, 0) : image.deviceIndependentSize();
}

} // namespace tunelo
