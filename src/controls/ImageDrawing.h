#pragma once

#include <QPixmap>
#include <QPointF>

class QPainter;

namespace tunelo {

// Draws the whole image with its top-left corner at the point, over what is below at full
// opacity whatever the painter's opacity; flipped, it is drawn upside down in the same place.
void drawFlipped(QPainter *painter, const QPixmap &image, bool flipped, const QPointF &point);

} // namespace tunelo
