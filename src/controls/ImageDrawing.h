#pragma once

#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tunelo {

// Draws the whole image with its top-left corner at the point, over what is below at full
// opacity whatever the painter's opacity; flipped, it is drawn upside down in the same place.
void drawFlipped(QPainter *painter, const QPixmap &image, bool flipped, const QPointF &point);

// Draws the whole image stretched to `target`, over what is below at full opacity; a null image
// or an empty target draws nothing.
void drawImageInRect(QPainter *painter, const QRectF &target, const QPixmap &image);

// The image's size in points; a null (missing) image has none.
QSizeF imageSize(const QPixmap &image);

} // namespace tunelo
