/*
 * Presents the source list's node tree to Qt's item views and passes its decisions on to a
 * SourceListOutlineDelegate. The model keeps the top-level nodes in m_contents and puts a raw node
 * pointer in each index, so index, path and node can be turned into one another. Structural
 * changes go through insertNode and removeNode, which announce the rows to the views. Selecting,
 * renaming, dragging and dropping first ask the delegate. Painting, sizing and editing go through
 * the item delegate, which fetches the cell for a node and shifts it by the node's depth.
 */
#include "SourceListModel.h"

#include "TrackTableCell.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QMimeData>
#include <QValidator>
#include <QPainter>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace tunelo {

namespace {

// Lets the item view's editor ask the controller whether the text may end the editing.
class EditedTitleValidator : public QValidator {
public:
    EditedTitleValidator(SourceListOutlineDelegate *delegate, QObject *parent) : QValidator(parent), m_delegate(delegate) {}

    // Answers Intermediate rather than Invalid for a refused text: a line edit blocks keystrokes
    // that lead to Invalid, so the listener could not type through a refused state to reach an
    // accepted one. Without a delegate every text is acceptable.
    State validate(QString &input, int &) const override
    {
        return !m_delegate || m_delegate->controlTextShouldEndEditing(input) ? Acceptable : Intermediate;
    }

private:
    SourceListOutlineDelegate *m_delegate;
};

// Counts the ancestors: 0 for a top-level row, 1 for a child of a top-level group, 2 for a row
// below that.
int depthOf(const QModelIndex &index)
{
    int depth = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++depth;
    return depth;
}

} // namespace

SourceListOutlineDelegate::~SourceListOutlineDelegate() = default;

// The defaults from here on suit a list that can be renamed but takes no part in drag and drop:
// every title is accepted, no drag is written and every drop is ignored.
bool SourceListOutlineDelegate::controlTextShouldEndEditing(const QString &)
{
    return true;
}

void SourceListOutlineDelegate::controlTextDidEndEditing(const NodePtr &, const QString &) {}

bool SourceListOutlineDelegate::outlineViewWriteItems(const NodeList &, QMimeData *)
{
    return false;
}

Qt::DropAction SourceListOutlineDelegate::outlineViewValidateDrop(const QMimeData *, NodePtr &, int &)
{
    return Qt::IgnoreAction;
}

bool SourceListOutlineDelegate::outlineViewAcceptDrop(const QMimeData *, const NodePtr &, int)
{
    return false;
}

SourceListModel::SourceListModel(QObject *parent) : QAbstractItemModel(parent) {}

SourceListModel::~SourceListModel() = default;

// Goes through a model reset because each index made earlier holds a pointer into the old tree.
// Views drop their selection and expansion on a reset, so a caller that wants these kept has to
// restore them.
void SourceListModel::setContents(const NodeList &contents)
{
    beginResetModel();
    m_contents = contents;
    endResetModel();
}

// The pointer in an index does not own its node. It must belong to a node still alive and held by
// a shared_ptr, so an index must not be kept across a removal or a reset. An index of another
// model gives null, since its pointer may be of some other type.
NodePtr SourceListModel::nodeForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    return static_cast<BaseNode *>(index.internalPointer())->shared_from_this();
}

std::optional<IndexPath> SourceListModel::pathForNode(const NodePtr &node) const
{
    if (!node)
        return std::nullopt;
    return node->indexPathInArray(m_contents);
}

NodePtr SourceListModel::nodeAtPath(const IndexPath &path) const
{
    if (path.isEmpty())
        return {};
    NodePtr node = path.first() >= 0 && path.first() < m_contents.size() ? m_contents.at(path.first()) : NodePtr();
    // Path {1, 0} takes the second top-level node, then its first child. A leaf ends the walk with
    // null when the path goes on, because a leaf's own list holds the leaf itself.
    for (qsizetype level = 1; node && level < path.size(); ++level)
        node = node->isLeaf() ? NodePtr() : node->childAt(path.at(level));
    return node;
}

QModelIndex SourceListModel::indexForNode(const NodePtr &node) const
{
    const std::optional<IndexPath> path = pathForNode(node);
    return path ? indexForPath(*path) : QModelIndex();
}

// Builds the index level by level through index(), so a position out of range at any level gives
// an invalid index. An empty path gives one too, which Qt reads as the root; removeNode relies on
// this for top-level nodes.
QModelIndex SourceListModel::indexForPath(const IndexPath &path) const
{
    QModelIndex index;
    for (int position : path) {
        index = this->index(position, 0, index);
        if (!index.isValid())
            return {};
    }
    return index;
}

bool SourceListModel::insertNode(const IndexPath &path, const NodePtr &node)
{
    if (path.isEmpty() || !node)
        return false;
    // The last number is the position and the ones before it name the parent: {2, 0} means first
    // child of the third top-level node, {3} means position 3 at the top level. A position equal
    // to the count appends.
    const IndexPath parentPath = path.first(path.size() - 1);
    const int position = path.last();
    if (parentPath.isEmpty()) {
        if (position < 0 || position > m_contents.size())
            return false;
        beginInsertRows({}, position, position);
        m_contents.insert(position, node);
        endInsertRows();
        return true;
    }
    const NodePtr parent = nodeAtPath(parentPath);
    // Everything is checked before beginInsertRows, since a begin without its insertion and end
    // would leave the views with a wrong row count.
    if (!parent || parent->isLeaf() || position < 0 || position > parent->childCount())
        return false;
    beginInsertRows(indexForPath(parentPath), position, position);
    parent->insertChild(position, node);
    endInsertRows();
    return true;
}

bool SourceListModel::removeNode(const NodePtr &node)
{
    const std::optional<IndexPath> path = pathForNode(node);
    if (!path)
        return false;
    const int position = path->last();
    const IndexPath parentPath = path->first(path->size() - 1);
    // The parent's index is worked out while the tree is still unchanged, and the views hear of
    // the removal before it happens, so that they can let go of the indexes that point at the
    // node.
    beginRemoveRows(indexForPath(parentPath), position, position);
    if (parentPath.isEmpty())
        m_contents.removeAt(position);
    else
        nodeAtPath(parentPath)->removeChildAt(position);
    endRemoveRows();
    return true;
}

bool SourceListModel::moveNode(const NodePtr &node, const IndexPath &path)
{
    if (!pathForNode(node) || path.isEmpty())
        return false;
    // Views follow a removal and an insertion as well as a move, and the two never disagree
    // about where the node is in between.
    removeNode(node);
    // The path is read in the tree as it is after the removal. With A, B, C at the top level,
    // moving A to {2} leaves B, C and then gives B, C, A.
    return insertNode(path, node);
}

void SourceListModel::nodeChanged(const NodePtr &node)
{
    const QModelIndex index = indexForNode(node);
    if (index.isValid())
        emit dataChanged(index, index);
}

QModelIndex SourceListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_contents.size() ? createIndex(row, 0, m_contents.at(row).get()) : QModelIndex();
    const NodePtr group = nodeForIndex(parent);
    if (!group || group->isLeaf() || row >= group->childCount())
        return {};
    // The node's own address goes into the index, which is how parent() and nodeForIndex find it
    // again without a path.
    return createIndex(row, 0, group->childAt(row).get());
}

QModelIndex SourceListModel::parent(const QModelIndex &child) const
{
    const NodePtr node = nodeForIndex(child);
    if (!node)
        return {};
    const NodePtr parentNode = node->parentFromArray(m_contents);
    if (!parentNode)
        return {};
    // The row of the parent is its position among its own siblings, the last number of its path,
    // not the child's row.
    const std::optional<IndexPath> path = pathForNode(parentNode);
    return path ? createIndex(path->last(), 0, parentNode.get()) : QModelIndex();
}

int SourceListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_contents.size());
    if (parent.column() != 0)
        return 0;
    // Only groups are asked: a leaf's list holds the leaf itself.
    const NodePtr node = nodeForIndex(parent);
    return node && !node->isLeaf() ? node->childCount() : 0;
}

int SourceListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant SourceListModel::data(const QModelIndex &index, int role) const
{
    const NodePtr node = nodeForIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->nodeTitle();
    case IsDraggableRole:
        return node->isDraggable();
    default:
        return {};
    }
}

bool SourceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const NodePtr node = nodeForIndex(index);
    if (!node || role != Qt::EditRole)
        return false;
    const QString title = value.toString();
    // The editor may also close without Enter (the list loses the focus); a refused text is
    // dropped then, the title stays.
    if (m_delegate && !m_delegate->controlTextShouldEndEditing(title))
        return false;
    // The title is stored and announced before the delegate is told, so controlTextDidEndEditing
    // already finds the new title in the node.
    node->setNodeTitle(title);
    emit dataChanged(index, index);
    if (m_delegate)
        m_delegate->controlTextDidEndEditing(node, title);
    return true;
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex &index) const
{
    const NodePtr node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Without a delegate the rows can be selected but not edited, dragged or dropped on.
    if (!m_delegate)
        return flags | Qt::ItemIsSelectable;
    if (m_delegate->outlineViewShouldSelectItem(m_view, node))
        flags |= Qt::ItemIsSelectable;
    if (m_delegate->outlineViewShouldEditTableColumn(m_view, NameColumn, node))
        flags |= Qt::ItemIsEditable;
    // Whether a drag may start or land here is the controller's answer for the whole drag;
    // every row lets the view ask it.
    flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return flags;
}

QStringList SourceListModel::mimeTypes() const
{
    return {TuneloNodesPBoardType, TableViewDataType};
}

QMimeData *SourceListModel::mimeData(const QModelIndexList &indexes) const
{
    if (!m_delegate)
        return nullptr;
    NodeList nodes;
    for (const QModelIndex &index : indexes)
        if (const NodePtr node = nodeForIndex(index); node && !nodes.contains(node))
            nodes << node;
    if (nodes.isEmpty())
        return nullptr;
    // The unique_ptr frees the data when the delegate declines the drag. On success the caller
    // takes ownership; a null result means that no drag starts.
    auto pasteboard = std::make_unique<QMimeData>();
    if (!m_delegate->outlineViewWriteItems(nodes, pasteboard.get()))
        return nullptr;
    return pasteboard.release();
}

Qt::DropActions SourceListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions SourceListModel::supportedDropActions() const
{
    // Songs come from the tracks table, which offers a copy as well as a move.
    return Qt::MoveAction | Qt::CopyAction;
}

// Translates Qt's drop position into a node and a child index. A null node stands for the top
// level, and a row of -1 means that the drop is on the parent itself rather than between its
// children.
std::pair<NodePtr, int> SourceListModel::proposedTarget(int row, const QModelIndex &parent) const
{
    if (!parent.isValid())
        return {NodePtr(), row};
    return {nodeForIndex(parent), row};
}

bool SourceListModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                      const QModelIndex &parent) const
{
    if (!m_delegate || !data)
        return false;
    auto [item, childIndex] = proposedTarget(row, parent);
    // The delegate may change item and childIndex, which it gets by reference. Only its verdict
    // counts here.
    return m_delegate->outlineViewValidateDrop(data, item, childIndex) != Qt::IgnoreAction;
}

bool SourceListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent)
{
    if (!m_delegate || !data || action == Qt::IgnoreAction)
        return false;
    auto [item, childIndex] = proposedTarget(row, parent);
    // The view asks again before it drops; a caller that did not is refused all the same.
    if (m_delegate->outlineViewValidateDrop(data, item, childIndex) == Qt::IgnoreAction)
        return false;
    // Uses item and childIndex as validation left them, so a drop that the delegate redirected
    // lands at the new target.
    return m_delegate->outlineViewAcceptDrop(data, item, childIndex);
}

// --- The selection

void SourceListSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    QItemSelection allowed;
    for (const QModelIndex &index : selection.indexes())
        if (index.flags().testFlag(Qt::ItemIsSelectable))
            allowed.select(index, index);
    // A click on a row that may not be selected keeps the current selection instead of clearing
    // it. A selection that was empty to begin with still goes through, so that a clear command
    // works.
    if (!selection.isEmpty() && allowed.isEmpty())
        return;
    QItemSelectionModel::select(allowed, command);
}

// --- The item delegate

SourceListItemDelegate::SourceListItemDelegate(SourceListModel *model, SourceListOutlineDelegate *delegate,
                                               QObject *parent)
    : QStyledItemDelegate(parent), m_model(model), m_delegate(delegate)
{
}

QStyleOptionViewItem SourceListItemDelegate::indented(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem shifted = option;
    const int indent = depthOf(index) * childIndentation;
    // Only the left edge moves, so a deeper row gets narrower and its right edge stays in line
    // with the others.
    shifted.rect.adjust(indent, 0, 0, 0);
    return shifted;
}

// Fetches the cell and lets the controller set it up for this node right before use. Each paint,
// size and editor call repeats this, so one cell object can serve several rows. Needs m_model and
// m_delegate to be set; returns null when the controller has no cell for the node.
QStyledItemDelegate *SourceListItemDelegate::preparedCell(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QTreeView *>(option.widget);
    const NodePtr node = m_model->nodeForIndex(index);
    if (!node)
        return nullptr;
    QStyledItemDelegate *cell = m_delegate->outlineViewDataCellForTableColumn(view, SourceListModel::NameColumn, node);
    if (cell)
        m_delegate->outlineViewWillDisplayCell(view, cell, SourceListModel::NameColumn, node);
    return cell;
}

void SourceListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStyleOptionViewItem shifted = indented(option, index);
    QStyledItemDelegate *cell = preparedCell(shifted, index);
    if (!cell)
        return;
    // The selection is the outline view's to draw (its selection images); the cell draws the
    // icon and the title over it.
    cell->paint(painter, shifted, index);
}

QSize SourceListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStyleOptionViewItem shifted = indented(option, index);
    QStyledItemDelegate *cell = preparedCell(shifted, index);
    const NodePtr node = m_model->nodeForIndex(index);
    if (!cell || !node)
        return {};
    const auto *view = qobject_cast<const QTreeView *>(option.widget);
    const QSize size = cell->sizeHint(shifted, index);
    // The cell measured itself in the shifted rectangle, so the indent is added back to its width.
    // The height is the controller's answer, whatever the cell asks for.
    return QSize(size.width() + depthOf(index) * childIndentation, m_delegate->outlineViewHeightOfRowByItem(view, node));
}

QWidget *SourceListItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStyleOptionViewItem shifted = indented(option, index);
    QStyledItemDelegate *cell = preparedCell(shifted, index);
    QWidget *editor = cell ? cell->createEditor(parent, shifted, index) : nullptr;
    // Enter does not end the editing of a text the controller refuses: the editor stays open.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setValidator(new EditedTitleValidator(m_delegate, line));
    return editor;
}

void SourceListItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                  const QModelIndex &index) const
{
    const QStyleOptionViewItem shifted = indented(option, index);
    // Applies the same shift as paint, so that the editor opens over the title and not at the
    // row's left edge.
    if (QStyledItemDelegate *cell = preparedCell(shifted, index))
        cell->updateEditorGeometry(editor, shifted, index);
}

} // namespace tunelo
