#pragma once

#include "BaseNode.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>

class QMimeData;
class QTreeView;

namespace tunelo {

// The pasteboard type of entries dragged within the source list. It carries no data: the
// dragged nodes stay with the controller for the length of the drag.
inline const QString TuneloNodesPBoardType = QStringLiteral("application/x-tunelo-nodespboardtype");

// The questions a source list asks about its rows, answered by its controller. The names are
// those of the platform's outline-view delegate; the model and the item delegate below are the
// Qt adapters that ask them.
class SourceListOutlineDelegate {
public:
    virtual ~SourceListOutlineDelegate();

    virtual bool outlineViewShouldSelectItem(const QTreeView *outlineView, const NodePtr &item) = 0;
    virtual bool outlineViewIsGroupItem(const QTreeView *outlineView, const NodePtr &item) = 0;
    virtual int outlineViewHeightOfRowByItem(const QTreeView *outlineView, const NodePtr &item) = 0;
    virtual bool outlineViewShouldEditTableColumn(const QTreeView *outlineView, const QString &column,
                                                  const NodePtr &item) = 0;
    // The cell that draws the row.
    virtual QStyledItemDelegate *outlineViewDataCellForTableColumn(const QTreeView *outlineView, const QString &column,
                                                                   const NodePtr &item) = 0;
    // Gives the cell the row's icon and enabled state just before it draws.
    virtual void outlineViewWillDisplayCell(const QTreeView *outlineView, QStyledItemDelegate *cell,
                                            const QString &column, const NodePtr &item) = 0;

    // In-place editing of a title: whether the edited text may end the editing (a refused text
    // keeps the editor open), and the new title once it is taken.
    virtual bool controlTextShouldEndEditing(const QString &text);
    virtual void controlTextDidEndEditing(const NodePtr &item, const QString &text);

    // Dragging nodes out and dropping onto the list. `item` and `childIndex` name the proposed
    // target as the platform does: a drop onto a node has the child index -1, a drop between
    // the children of a group the position among them. Validation may retarget the drop; an
    // empty answer refuses it.
    virtual bool outlineViewWriteItems(const NodeList &items, QMimeData *pasteboard);
    virtual Qt::DropAction outlineViewValidateDrop(const QMimeData *drag, NodePtr &item, int &childIndex);
    virtual bool outlineViewAcceptDrop(const QMimeData *drag, const NodePtr &item, int childIndex);
};

// The tree of the source list as a Qt model: the top-level nodes are the rows at the root, a
// group's children the rows under it; a leaf has no rows (its children list holds only itself).
// It also plays the part of the platform's tree controller for insertion and removal.
class SourceListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The one column of the source list.
    static inline const QString NameColumn = QStringLiteral("NameColumn");
    enum Role { NodeRole = Qt::UserRole + 1, IsDraggableRole };

    explicit SourceListModel(QObject *parent = nullptr);
    ~SourceListModel() override;

    void setOutlineDelegate(SourceListOutlineDelegate *delegate) { m_delegate = delegate; }
    void setOutlineView(const QTreeView *view) { m_view = view; }

    const NodeList &contents() const { return m_contents; }
    void setContents(const NodeList &contents);

    NodePtr nodeForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(const NodePtr &node) const;
    QModelIndex indexForPath(const IndexPath &path) const;
    std::optional<IndexPath> pathForNode(const NodePtr &node) const;
    NodePtr nodeAtPath(const IndexPath &path) const;

    // Inserts at a path whose last position may be one past the end of its level; false when
    // the path leads nowhere or into a leaf.
    bool insertNode(const IndexPath &path, const NodePtr &node);
    bool removeNode(const NodePtr &node);
    // Moves a node to a path of the tree as it stands after the node has left its place.
    bool moveNode(const NodePtr &node, const IndexPath &path);
    // Tells the views that a node's look or state changed.
    void nodeChanged(const NodePtr &node);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    // The platform's (item, child index) for Qt's (parent, row): a drop onto a row arrives as
    // that row with the row -1; a drop on the empty area below the rows has no item.
    std::pair<NodePtr, int> proposedTarget(int row, const QModelIndex &parent) const;

    NodeList m_contents;
    SourceListOutlineDelegate *m_delegate = nullptr;
    const QTreeView *m_view = nullptr;
};

// The selection of the source-list view. A click or key that would select only rows the
// controller refuses (shouldSelectItem) changes nothing, as on the platform: without this, Qt
// would clear the selection when a group header or the separator is clicked.
class SourceListSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
};

// The one item delegate of the source-list view: it asks the controller which cell draws a
// row, lets the controller prepare that cell, paints the source-list selection behind it and
// hands the row to it. Rows below a group are indented here, since the view itself has no
// indentation (its group headers have no disclosure triangles).
class SourceListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int childIndentation = 10;

    SourceListItemDelegate(SourceListModel *model, SourceListOutlineDelegate *delegate, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QStyledItemDelegate *preparedCell(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    QStyleOptionViewItem indented(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    SourceListModel *m_model;
    SourceListOutlineDelegate *m_delegate;
};

} // namespace tunelo
