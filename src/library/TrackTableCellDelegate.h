#pragma once

#include "Dictionary.h"

#include <QHash>
#include <QStyledItemDelegate>

#include <memory>

namespace tunelo {

class PWDataManager;
class TrackTableModel;

// Draws the cells of the tracks table that are not plain text - the now-playing marker, the
// favourite mark and the download button - and passes clicks on the buttons to the manager.
// Text cells, and their editors, are the standard ones, except that an editor keeps what the
// listener typed and commits it to the song it was opened on: the rows can be rebuilt under an
// open editor (a download ends, a song is refound), and the row it stands on may by then show
// another song. The download progress has a cell of its own (PWProgressCell), set on its column.
class TrackTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TrackTableCellDelegate(TrackTableModel *model, PWDataManager *manager, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // Where a cell's image sits: centred, at most 14 points square.
    static QRect imageRect(const QRect &cellRect);

private:
    TrackTableModel *m_model;
    PWDataManager *m_manager;
    // The song each open editor was opened on.
    struct EditedSong {
        std::weak_ptr<Dictionary> record;
        QString id;
        bool filled = false; // the editor holds the song's value, then the listener's typing
    };
    mutable QHash<const QWidget *, EditedSong> m_editedSongs;
};

} // namespace tunelo
