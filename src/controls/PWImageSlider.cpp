/*
 * Turns mouse positions into a value within a range. Press, move and release all go through
 * valueForPosition() and setDoubleValue(), which clamps and repaints but emits nothing. In
 * continuous mode action() comes with the press and each changed value; otherwise it comes once,
 * at the release.
 */
#include "PWImageSlider.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tunelo {

PWImageSlider::PWImageSlider(double minValue, double maxValue, QWidget *parent)
    : QWidget(parent), m_minValue(std::min(minValue, maxValue)), m_maxValue(std::max(minValue, maxValue)),
      m_value(m_minValue)
{
    setFocusPolicy(Qt::NoFocus);
}

void PWImageSlider::setRange(double minValue, double maxValue)
{
    if (minValue > maxValue)
        std::swap(minValue, maxValue);
    m_minValue = minValue;
    m_maxValue = maxValue;
    setDoubleValue(m_value);
}

void PWImageSlider::setDoubleValue(double value)
{
    // std::clamp would let a NaN through, since comparisons with it are false.
    if (std::isnan(value))
        value = m_minValue;
    value = std::clamp(value, m_minValue, m_maxValue);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

double PWImageSlider::valueForPosition(double x) const
{
    const double knob = knobThickness();
    const double track = width() - knob;
    if (track <= 0)
        return m_minValue;
    // Positions refer to the knob's centre. With width 110, knob 10 and range 0 to 200, x = 55
    // gives 50 / 100 and so 100; x up to 5 gives the minimum.
    const double fraction = std::clamp((x - knob / 2) / track, 0.0, 1.0);
    return m_minValue + fraction * (m_maxValue - m_minValue);
}

void PWImageSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_tracking = true;
    setDoubleValue(valueForPosition(event->position().x()));
    if (m_continuous)
        emit action();
}

void PWImageSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_tracking)
        return;
    const double before = m_value;
    setDoubleValue(valueForPosition(event->position().x()));
    if (m_continuous && m_value != before)
        emit action();
}

void PWImageSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    setDoubleValue(valueForPosition(event->position().x()));
    if (!m_continuous)
        emit action();
}

} // namespace tunelo
