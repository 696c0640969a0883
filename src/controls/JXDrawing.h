#pragma once

#include <QColor>
#include <QGradientStops>
#include <QPainterPath>
#include <QRectF>

#include <memory>

class QPainter;

namespace tunelo {

// A gradient is shared by reference, so that two appearance properties can name one object and
// a later setter replaces only the property it is called on.
using JXGradient = std::shared_ptr<const QGradientStops>;

namespace jx {

// The light grey of the platform this look was drawn for (white level 2/3), not Qt's lighter one.
QColor lightGray();
QColor calibratedWhite(double level);
JXGradient twoColorGradient(const QColor &first, const QColor &second);

// Arcs are given in the drawing's own flipped convention: angles in degrees from +x towards +y
// (so 90 is the lowest point on screen). `increasing` runs through growing angles, wrapping past
// 360. Like the platform's path, the arc joins the current point with a straight line, and
// starts the path at its first point when the path is empty.
void appendArc(QPainterPath &path, const QPointF &centre, qreal radius, qreal startAngle, qreal endAngle,
               bool increasing);

// Fills `rect` (or `path`) with the gradient laid along `angle`: 0 puts the first colour at the
// left, 90 at the smaller y, -90 at the larger y, 180 at the right.
void drawGradient(QPainter &painter, const QGradientStops &stops, const QRectF &rect, qreal angle);
void drawGradient(QPainter &painter, const QGradientStops &stops, const QPainterPath &path, qreal angle);

// A 1-point line between two points, as the platform strokes it.
void strokeLine(QPainter &painter, const QPointF &from, const QPointF &to, const QColor &color);
void strokePath(QPainter &painter, const QPainterPath &path, const QColor &color);

} // namespace jx
} // namespace tunelo
