#pragma once

#include "Dictionary.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace tunelo {

class BaseNode;
using NodePtr = std::shared_ptr<BaseNode>;
using NodeList = QList<NodePtr>;
// A position in a forest of nodes, from the top level down.
using IndexPath = QList<int>;

// One node of the source list's tree. Nodes are shared: the tree, a drag in progress and a copy
// may all hold the same child, so they live behind shared pointers and are made only through
// the factories (a node must be able to hand out a pointer to itself).
//
// Copy, archive and dictionary form are driven by the node's keys (mutableKeys), in their order,
// through valueForKey/setValueForKey, so that a subclass that adds keys gets all three for free.
// Values travel as QVariant: QString for the texts, bool for "isLeaf", NodeList for "children",
// QPixmap for "nodeIcon" (a null QVariant is nil).
class BaseNode : public std::enable_shared_from_this<BaseNode> {
public:
    static NodePtr create();     // init
    static NodePtr createLeaf(); // initLeaf
    virtual ~BaseNode();

    BaseNode(const BaseNode &) = delete;
    BaseNode &operator=(const BaseNode &) = delete;

    // --- Keyed access
    virtual QStringList mutableKeys() const;
    virtual QVariant valueForKey(const QString &key) const;
    // A null value for a scalar key goes to setNilValueForKey.
    virtual void setValueForKey(const QVariant &value, const QString &key);
    // "isLeaf" clears the flag and leaves the children alone; any other key throws
    // std::invalid_argument, as a nil for a key that cannot take one always has.
    virtual void setNilValueForKey(const QString &key);

    // --- Copy, archive, dictionary form
    // A new node of the same class whose keys hold this node's values: it shares the child
    // nodes and the icon, in a list of its own.
    NodePtr copy() const;
    // The dictionary form. "children" is left out for a leaf; the icon is kept as PNG data.
    DictionaryPtr dictionaryRepresentation() const;
    // A node of this class rebuilt from a dictionary form (children of the same class).
    static NodePtr initWithDictionary(const DictionaryPtr &dictionary);
    // Archives of nodes, for the drag pasteboard: a node reached twice comes back as one node,
    // and a leaf comes back as a leaf of its own.
    static QByteArray archivedDataWithNodes(const NodeList &nodes);
    static std::optional<NodeList> unarchiveNodes(const QByteArray &data, QString *error = nullptr);

    // --- Tree queries. None of them descends into a leaf's children (only the leaf itself).
    std::optional<IndexPath> indexPathInArray(const NodeList &array) const;
    bool isDescendantOfNodes(const NodeList &nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList &nodes) const;
    NodeList groupChildren() const;
    NodeList allChildLeafs() const;
    NodeList descendants() const;
    void removeObjectFromChildren(const NodePtr &node);
    NodePtr parentFromArray(const NodeList &array) const;
    bool isDraggable() const;
    // Titles compared in lower case: -1, 0 or 1.
    int compare(const BaseNode &other) const;

    // --- Fields
    QString urlString() const { return m_urlString; }
    void setURL(const QString &url);
    bool isLeaf() const { return m_isLeaf; }
    // A leaf's children are the node itself alone; clearing the flag empties the list.
    void setLeaf(bool leaf);
    NodeList children() const;
    void setChildren(const NodeList &children);
    int childCount() const { return int(m_children.size()); }
    NodePtr childAt(int index) const;
    void insertChild(int index, const NodePtr &child);
    void removeChildAt(int index);
    QPixmap nodeIcon() const { return m_nodeIcon; }
    void setNodeIcon(const QPixmap &icon);
    QString nodeTitle() const { return m_nodeTitle; }
    void setNodeTitle(const QString &title) { m_nodeTitle = title; }

protected:
    BaseNode();
    // `init` of the node's own class, for copies and rebuilt children.
    virtual NodePtr makeNode() const;
    virtual QString className() const;
    // The keys of a dictionary form, children rebuilt with makeNode().
    void takeDictionary(const DictionaryPtr &dictionary);

private:
    // The children a query may walk: none for a leaf, and never the node itself.
    NodeList groupChildrenAndLeaves() const;

    friend struct NodeCoding;

    QString m_nodeTitle;
    // A null entry stands for the node itself: a leaf lists itself without owning itself.
    std::vector<NodePtr> m_children;
    bool m_isLeaf = false;
    QPixmap m_nodeIcon;
    QString m_urlString;
};

} // namespace tunelo

Q_DECLARE_METATYPE(tunelo::NodeList)
