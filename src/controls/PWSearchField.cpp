#include "PWSearchField.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tunelo {

namespace {

// The field's rounded ends: text and buttons keep clear of them.
constexpr int kSideMargin = 4;

QIcon magnifierIcon()
{
    const qreal size = 14;
    QPixmap pixmap(QSize(28, 28));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(0.40f, 0.42f, 0.45f), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawEllipse(QRectF(2, 2, 7, 7));
    painter.drawLine(QPointF(8.2, 8.2), QPointF(size - 2.5, size - 2.5));
    return QIcon(pixmap);
}

} // namespace

PWSearchField::PWSearchField(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The background image is the field's face; the style must not paint a base over it.
    QPalette transparentBase = palette();
    transparentBase.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparentBase);
    setClearButtonEnabled(true);
    addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    placeInteriorInDrawingRect();
}

QSize PWSearchField::sizeHint() const
{
    return QSize(180, 22);
}

QSize PWSearchField::minimumSizeHint() const
{
    return QSize(60, 22);
}

void PWSearchField::placeInteriorInDrawingRect()
{
    // The line edit centres its text in its contents rectangle: make that the cell's band.
    const QRect band = PWSearchFieldCell::drawingRect(QRectF(rect())).toRect();
    setContentsMargins(0, band.top(), 0, std::max(0, height() - band.bottom() - 1));
    setTextMargins(kSideMargin, 0, kSideMargin, 0);
}

void PWSearchField::resizeEvent(QResizeEvent *event)
{
    placeInteriorInDrawingRect();
    QLineEdit::resizeEvent(event);
}

void PWSearchField::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        m_cell.drawWithFrame(&painter, QRectF(rect()));
    }
    QLineEdit::paintEvent(event);
}

} // namespace tunelo
