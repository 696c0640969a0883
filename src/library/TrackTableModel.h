#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "TrackTableCell.h"

#include <QIcon>

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QStringList>

#include <utility>

class QTableView;

namespace tunelo {

class PWDataManager;

// The tracks table's rows: the records of PWDataManager's `items`, one column per record key.
// The rows are read from the manager at each reload and kept until the next one, the way a
// table view asks its data source again only when told to: code that rearranges `items`
// calls the manager's reloadData and the table follows.
class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Horizontal header data under this role is the column's identifier, which is also the
    // record key the column shows; other code finds columns by it, not by position.
    static constexpr int IdentifierRole = Qt::UserRole + 1;

    explicit TrackTableModel(PWDataManager *manager, QObject *parent = nullptr);

    // The identifiers of the columns, in their model order.
    static const QStringList &columnIdentifiers();
    // The column of an identifier, or -1.
    static int columnForIdentifier(const QString &identifier);
    QString identifierAt(int column) const;
    // The cell kind of a column, whether the listener may edit its cells, and whether a click on
    // its header sorts by it (the column's identifier is its sort key).
    static TrackCellKind kindOf(const QString &identifier);
    static bool isEditable(const QString &identifier);
    static bool isSortable(const QString &identifier);
    // The cell at the index as it is about to be drawn: its value and its look, from the manager.
    TrackTableCell cell(const QModelIndex &index) const;
    QIcon image(TrackCellImage image) const;
    // The record shown in a row; null outside the rows.
    RecordPtr record(int row) const;

    // Reads `items` again. Rows that exist before and after keep their positions, so the
    // table's selection stays on the same row numbers, as a table view's reload does.
    void reload();
    // Reads `items` again as a new list: selections, editors and row widgets are dropped.
    void resetRows();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Dragged rows travel as TableViewDataType; the manager decides what a drop does. There is
    // deliberately no removeRows: a move drag ends with the view asking to remove the rows it
    // dragged, which the drop has already put in their new place.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // Sorts rows in place by record keys, each ascending (true) or descending; rows equal under
    // every key keep their order. Values compare by type: numbers (and Booleans) by value,
    // strings in the locale's order ignoring case, dates by time; a row without the key comes
    // first in ascending order, and values of different types order as absent, number, string,
    // date, anything else.
    static void sortRecords(Array &records, const QList<QPair<QString, bool>> &descriptors);

    // The text a cell shows for a record, by column identifier (the "Index" cell needs the
    // display row).
    static QString cellText(const Record &record, const QString &identifier, int row);

private:
    QTableView *table() const;
    // The row a drop names and how: onto a row, or above it (after the last row when none).
    std::pair<int, TableDropOperation> dropTarget(int row, const QModelIndex &parent) const;

    PWDataManager *m_manager;
    ArrayPtr m_items;
    // Kept apart from m_items: the array may be changed in place before the next reload, and
    // the view must go on seeing the row count it was last told about.
    int m_rowCount = 0;
};

} // namespace tunelo
