#include "TrackTableCellDelegate.h"

#include "Log.h"
#include "PWDataManager.h"
#include "RecordKeys.h"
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

QWidget *TrackTableCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor && index.model() == m_model) {
        const RecordPtr song = m_model->record(index.row());
        m_editedSongs.insert(editor, EditedSong{song, song ? song->string(key::ID) : QString()});
        connect(editor, &QObject::destroyed, this, [this, editor] { m_editedSongs.remove(editor); });
    }
    return editor;
}

void TrackTableCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The view fills its open editors again whenever rows change; by then the editor's row may
    // hold another song, and what the listener typed would be replaced by that song's name.
    const auto edited = m_editedSongs.find(editor);
    if (edited != m_editedSongs.end()) {
        if (edited->filled)
            return;
        edited->filled = true;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void TrackTableCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (model != m_model || !m_editedSongs.contains(editor)) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // The song's row now: the editor's own row unless the rows were rebuilt meanwhile, else the
    // row holding that very record, else (a state change writes a new copy of a song into its
    // row, and a rebuild makes new copies of them all) the row of the song with its ID.
    const EditedSong edited = m_editedSongs.value(editor);
    const RecordPtr song = edited.record.lock();
    const QString &id = edited.id;
    const auto findRow = [&](const auto &matches) {
        if (matches(m_model->record(index.row())))
            return index.row();
        for (int candidate = 0; candidate < m_model->rowCount(); ++candidate)
            if (matches(m_model->record(candidate)))
                return candidate;
        return -1;
    };
    int row = song ? findRow([&](const RecordPtr &record) { return record == song; }) : -1;
    if (row < 0 && !id.isEmpty())
        row = findRow([&](const RecordPtr &record) { return record && record->string(key::ID) == id; });
    if (row < 0) {
        // The song left the rows while the editor was open; its text must not land on whichever
        // song stands there now.
        logLine(QStringLiteral("Edit dropped: its song is no longer among the rows"));
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, m_model->index(row, index.column()));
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
