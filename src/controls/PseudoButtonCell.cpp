/*
 * Draws a button as an image stretched over its whole area with its text centred on top. The
 * image, once set, also decides the size hint; without one the hint comes from the text in the
 * button's own 12-pixel font.
 */
#include "PseudoButtonCell.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace tunelo {

PseudoButtonCell::PseudoButtonCell(QWidget *parent) : QAbstractButton(parent)
{
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(12);
    setFont(titleFont);
}

void PseudoButtonCell::setImage(const QImage &image)
{
    m_image = image;
    update();
}

QSize PseudoButtonCell::sizeHint() const
{
    if (!m_image.isNull())
        return m_image.size();
    return QFontMetrics(font()).size(Qt::TextSingleLine, text()) + QSize(16, 8);
}

void PseudoButtonCell::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRectF frame = rect();
    if (!m_image.isNull()) {
        painter.setOpacity(isDown() ? kPressedOpacity : 1.0);
        painter.drawImage(frame, m_image, QRectF(m_image.rect()));
        // Full opacity has to return before the title is drawn, or pressing would dim the text as
        // well.
        painter.setOpacity(1.0);
    }
    if (text().isEmpty())
        return;
    const QFontMetricsF metrics(font());
    const QSizeF textSize(metrics.horizontalAdvance(text()), metrics.height());
    painter.setFont(font());
    painter.setPen(Qt::white);
    // The centring is in the origin: a 40-wide title in a 100-wide frame starts at 30. The spare
    // pixel of width therefore cannot shift it.
    painter.drawText(QRectF(frame.x() + frame.width() / 2 - textSize.width() / 2,
                            frame.y() + frame.height() / 2 - textSize.height() / 2, textSize.width() + 1,
                            textSize.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

} // namespace tunelo
