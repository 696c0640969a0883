/*
 * Paints a round button by hand from its colour, its hover flag and Qt's own pressed and enabled
 * states. The enter and leave events set the flag and ask for a repaint, and paintEvent then picks
 * fill and glyph. The glyph depends on the object name, which is read here but not set, so the
 * creator of the button has to name it.
 */
#include "PWWindowButton.h"

#include <QPainter>

namespace tunelo {

PWWindowButton::PWWindowButton(const QColor &color, const QString &toolTip, QWidget *parent)
    : QAbstractButton(parent), m_color(color)
{
    setFixedSize(kDiameter, kDiameter);
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void PWWindowButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PWWindowButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PWWindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel off each side keeps the one-pixel outline inside the widget: 14 pixels give a
    // circle from 0.5 to 13.5.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Pressed is tested before enabled, and the outline is derived from whichever fill wins.
    const QColor fill = isDown() ? m_color.darker(125) : (isEnabled() ? m_color : QColor(200, 200, 200));
    painter.setPen(QPen(fill.darker(140), 1));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // The glyph shows only under the pointer, so the three read as one quiet group at rest.
    if (m_hovered && isEnabled()) {
        painter.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
        // Four more pixels in leaves a 5 by 5 square, from 4.5 to 9.5, for the strokes.
        const QRectF inner = circle.adjusted(4, 4, -4, -4);
        if (objectName() == QLatin1String("closeButton")) {
            painter.drawLine(inner.topLeft(), inner.bottomRight());
            painter.drawLine(inner.topRight(), inner.bottomLeft());
        } else if (objectName() == QLatin1String("miniaturizeButton")) {
            painter.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
        } else {
            // Any other object name, an unset one included, ends here and gets the plus.
            painter.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
            painter.drawLine(QPointF(inner.center().x(), inner.top()), QPointF(inner.center().x(), inner.bottom()));
        }
    }
}

} // namespace tunelo
