/*
 * Turns wheel movement into value changes and leaves the drawing and the knob's width to a cell
 * that reads the value back from this slider.
 */
#include "PWVolumeSlider.h"

#include <QPainter>
#include <QWheelEvent>

namespace tunelo {

PWVolumeSlider::PWVolumeSlider(QWidget *parent) : PWImageSlider(0.0, 1.0, parent), m_cell(this) {}

void PWVolumeSlider::scrollWheel(double verticalScrollAmount)
{
    setDoubleValue(doubleValue() + verticalScrollAmount);
    emit action();
}

void PWVolumeSlider::wheelEvent(QWheelEvent *event)
{
    // A notch is 120 eighths of a degree; touchpads send fractions of one.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // Half a notch, a delta of 60, moves the value by 0.05; the sign carries the direction.
    scrollWheel(delta / 120.0 * kScrollAmountPerNotch);
}

double PWVolumeSlider::knobThickness() const
{
    return m_cell.knobWidth();
}

QSize PWVolumeSlider::sizeHint() const
{
    return QSize(80, 16);
}

void PWVolumeSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cell.drawWithFrame(&painter, QRectF(rect()));
}

} // namespace tunelo
