#include "TrackTableCellDelegate.h"

#include "PWDataManager.h"
#include "TrackTableModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace tunelo {

TrackTableCellDelegate::TrackTableCellDelegate(TrackTableModel *model, PWDataManager *manager, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_manager(manager)
{
}

QRect TrackTableCellDelegate::imageRect(const QRect &cellRect)
{
    const int side = std::min({14, cellRect.width(), cellRect.height()});
    QRect rect(0, 0, side, side);
    rect.moveCenter(cellRect.center());
    return rect;
}

void TrackTableCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    if (index.model() != m_model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const TrackTableCell cell = m_model->cell(index);
    if (cell.kind == TrackCellKind::Text) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The row's background and selection as for any cell, without text or icon of its own.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle *style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    if (cell.transparent || cell.image == TrackCellImage::None)
        return;
    const QIcon icon = m_model->image(cell.image);
    icon.paint(painter, imageRect(option.rect), Qt::AlignCenter, cell.enabled ? QIcon::Normal : QIcon::Disabled);
}

bool TrackTableCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    if (model == m_model && m_manager && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && option.rect.contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        const TrackTableCell cell = m_model->cell(index);
        if (cell.kind == TrackCellKind::Button) {
            if (cell.enabled && !cell.transparent)
                m_manager->tableViewClickedButton(m_model->identifierAt(index.column()), index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace tunelo
