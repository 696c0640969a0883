#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tunelo {

// The corners of a rectangle as they are seen on screen, as bits of a mask.
enum RoundedCorner : int {
    RoundedCornerTopLeft = 1,
    RoundedCornerBottomLeft = 2,
    RoundedCornerTopRight = 4,
    RoundedCornerBottomRight = 8,
    RoundedCornersTop = RoundedCornerTopLeft | RoundedCornerTopRight,
    RoundedCornersBottom = RoundedCornerBottomLeft | RoundedCornerBottomRight,
    RoundedCornersAll = 15,
};

// A closed path around the rectangle (in widget coordinates, y down) whose corners named by the
// mask are quarter circles and the others square. The radius never exceeds half the shorter side,
// so a small rectangle still gets a closed, sensible outline.
QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double radius, int corners);
QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double radius);

// The radius actually used for a rectangle of this size.
double clampedCornerRadius(const QRectF &rect, double radius);

} // namespace tunelo
