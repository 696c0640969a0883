#include "SeparatorCell.h"

#include <QAbstractItemView>
#include <QPainter>

#include <cmath>

namespace tunelo {

namespace {
const QColor kLineColor(174, 190, 207);
} // namespace

SeparatorCell::SeparatorCell(QObject *parent) : QStyledItemDelegate(parent) {}

SeparatorCell::~SeparatorCell() = default;

void SeparatorCell::drawWithFrame(QPainter *painter, const QRectF &frame, qreal viewWidth) const
{
    // The line sits in the middle of the row, not below it as on the platform the look comes
    // from: a view here repaints rows one by one, and a line below the frame would be wiped out
    // whenever the row under it (the first group header) repaints alone.
    const qreal lineY = frame.y() + std::floor((frame.height() - 2) / 2);
    painter->fillRect(QRectF(0, lineY, viewWidth, 2), kLineColor);
    painter->fillRect(QRectF(0, lineY + 1, viewWidth, 1), Qt::white);
}

std::unique_ptr<SeparatorCell> SeparatorCell::copy() const
{
    return std::make_unique<SeparatorCell>(parent());
}

void SeparatorCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const qreal width = view ? view->viewport()->width() : option.rect.right() + 1;
    drawWithFrame(painter, QRectF(option.rect), width);
}

QWidget *SeparatorCell::createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return nullptr;
}

} // namespace tunelo
