#pragma once

#include <QStyledItemDelegate>

namespace tunelo {

class PWDataManager;
class TrackTableModel;

// Draws the cells of the tracks table that are not plain text - the now-playing marker, the
// favourite mark and the download button - and passes clicks on the buttons to the manager.
// Text cells, and their editors, are the standard ones; the download progress has a cell of its
// own (PWProgressCell), set on its column.
class TrackTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TrackTableCellDelegate(TrackTableModel *model, PWDataManager *manager, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Where a cell's image sits: centred, at most 14 points square.
    static QRect imageRect(const QRect &cellRect);

private:
    TrackTableModel *m_model;
    PWDataManager *m_manager;
};

} // namespace tunelo
