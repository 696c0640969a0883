/*
 * Builds a closed rectangle outline corner by corner, each one either a quarter circle or a square
 * point according to the mask. The radius is clamped first, so opposite arcs can meet but not
 * overlap.
 */
#include "RoundedRectanglePath.h"

#include <algorithm>

namespace tunelo {

double clampedCornerRadius(const QRectF &rect, double radius)
{
    // A 100 by 10 rectangle asked for radius 8 gets 5. The outer max turns a negative radius or
    // side into 0, which makes the corners square.
    return std::max(0.0, std::min(radius, 0.5 * std::min(rect.width(), rect.height())));
}

QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double radius, int corners)
{
    const double r = clampedCornerRadius(rect, radius);
    const double d = 2 * r;
    const double left = rect.left();
    const double right = rect.right();
    const double top = rect.top();
    const double bottom = rect.bottom();

    // Visited counter-clockwise as seen: bottom-left, bottom-right, top-right, top-left. Qt's arc
    // angles run counter-clockwise on screen whatever the y direction, so the quarters read as
    // they would in a y-up drawing.
    QPainterPath path;
    const auto lineOrMove = [&path](const QPointF &point) {
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    };
    const auto corner = [&](int bit, const QPointF &square, const QRectF &circle, double startAngle) {
        if ((corners & bit) && r > 0) {
            // On an empty path arcTo would first draw a line from the origin, so the first corner
            // has to move to its start.
            if (path.elementCount() == 0)
                path.arcMoveTo(circle, startAngle);
            // arcTo joins the current point to the start of the arc with a line, which supplies
            // the straight edges.
            path.arcTo(circle, startAngle, 90);
        } else {
            lineOrMove(square);
        }
    };
    corner(RoundedCornerBottomLeft, QPointF(left, bottom), QRectF(left, bottom - d, d, d), 180);
    corner(RoundedCornerBottomRight, QPointF(right, bottom), QRectF(right - d, bottom - d, d, d), 270);
    corner(RoundedCornerTopRight, QPointF(right, top), QRectF(right - d, top, d, d), 0);
    corner(RoundedCornerTopLeft, QPointF(left, top), QRectF(left, top, d, d), 90);
    path.closeSubpath();
    return path;
}

QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double radius)
{
    return bezierPathWithRoundedRect(rect, radius, RoundedCornersAll);
}

} // namespace tunelo
