/*
 * Gives the cell its whole rectangle to draw in; the cell reads the value back through the control
 * pointer passed in the constructor.
 */
#include "PWProgressBar.h"

#include <QPainter>

namespace tunelo {

PWProgressBar::PWProgressBar(QWidget *parent) : PWImageSlider(0.0, 100.0, parent), m_cell(this) {}

QSize PWProgressBar::sizeHint() const
{
    return QSize(200, static_cast<int>(PWProgressBarCell::kBarHeight));
}

void PWProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_cell.drawWithFrame(&painter, QRectF(rect()));
}

} // namespace tunelo
