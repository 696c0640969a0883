#include "JXDrawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

namespace tunelo::jx {

QColor lightGray()
{
    return calibratedWhite(2.0 / 3.0);
}

QColor calibratedWhite(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

JXGradient twoColorGradient(const QColor &first, const QColor &second)
{
    return std::make_shared<const QGradientStops>(QGradientStops{{0.0, first}, {1.0, second}});
}

void appendArc(QPainterPath &path, const QPointF &centre, qreal radius, qreal startAngle, qreal endAngle,
               bool increasing)
{
    qreal sweep = increasing ? endAngle - startAngle : startAngle - endAngle;
    while (sweep <= 0)
        sweep += 360;
    while (sweep > 360)
        sweep -= 360;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt measures angles counter-clockwise on a y-down screen, the opposite turn of ours.
    const qreal qtStart = -startAngle;
    const qreal qtSweep = increasing ? -sweep : sweep;
    if (path.elementCount() == 0)
        path.arcMoveTo(box, qtStart);
    path.arcTo(box, qtStart, qtSweep);
}

static QLinearGradient gradientAcross(const QGradientStops &stops, const QRectF &box, qreal angle)
{
    // The gradient line runs through the box's centre; its length is the box's extent along it,
    // so that the first and last colours sit on the box's edges.
    const qreal radians = qDegreesToRadians(angle);
    const qreal dx = qCos(radians);
    const qreal dy = qSin(radians);
    const qreal halfLength = (qAbs(dx) * box.width() + qAbs(dy) * box.height()) / 2;
    const QPointF centre = box.center();
    // 90 puts the first colour at the smaller y, so the line runs from -dy to +dy.
    QLinearGradient gradient(centre - QPointF(dx, dy) * halfLength, centre + QPointF(dx, dy) * halfLength);
    gradient.setStops(stops);
    return gradient;
}

void drawGradient(QPainter &painter, const QGradientStops &stops, const QRectF &rect, qreal angle)
{
    if (rect.isEmpty() || stops.isEmpty())
        return;
    painter.fillRect(rect, QBrush(gradientAcross(stops, rect, angle)));
}

void drawGradient(QPainter &painter, const QGradientStops &stops, const QPainterPath &path, qreal angle)
{
    if (path.isEmpty() || stops.isEmpty())
        return;
    painter.fillPath(path, QBrush(gradientAcross(stops, path.boundingRect(), angle)));
}

void strokeLine(QPainter &painter, const QPointF &from, const QPointF &to, const QColor &color)
{
    painter.save();
    painter.setPen(QPen(color, 1.0));
    painter.drawLine(from, to);
    painter.restore();
}

void strokePath(QPainter &painter, const QPainterPath &path, const QColor &color)
{
    painter.save();
    painter.setPen(QPen(color, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace tunelo::jx
