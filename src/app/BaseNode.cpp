/*
 * Keeps a tree of shared nodes and turns it into copies, archives and dictionaries and back. These
 * forms walk mutableKeys() and pass values through valueForKey and setValueForKey, while
 * propertyValue and keyedValue translate single values for storage. Child lists store a null
 * pointer where a node lists itself: setLeaf and setChildren put it in, children() and childAt
 * turn it back into a real pointer. The tree queries pass over that null, so a node that lists
 * itself does not send them round in circles. A node must be owned by a shared pointer before its
 * self-entry is read, which the factories see to.
 */
#include "BaseNode.h"

#include "Array.h"
#include "ChildNode.h"
#include "KeyedArchive.h"

#include <QBuffer>
#include <QHash>
#include <QTextDocumentFragment>

#include <algorithm>
#include <stdexcept>

namespace tunelo {

namespace {

// These strings are both the names for keyed access and the keys of the stored forms, so renaming
// one leaves its value unfound in data stored earlier.
const QString kNodeTitle = QStringLiteral("nodeTitle");
const QString kIsLeaf = QStringLiteral("isLeaf");
const QString kChildren = QStringLiteral("children");
const QString kNodeIcon = QStringLiteral("nodeIcon");
const QString kURLString = QStringLiteral("urlString");

// Markers of the stored forms. They begin with "$" so that no node key can collide with them.
const QString kClassMarker = QStringLiteral("$class");
const QString kSelfMarker = QStringLiteral("$self");
const QString kImageMarker = QStringLiteral("$image");
const QString kScaleMarker = QStringLiteral("$scale");
const QString kHTMLMarker = QStringLiteral("$html");

// A keyed value in property-list form. Images keep their scale, so that an icon drawn for a
// high-density screen comes back at its size in points.
Value propertyValue(const QVariant &value)
{
    // Nil stays a null Value, which dictionaryRepresentation leaves out; without this test it
    // would fall through to the text case at the end.
    if (!value.isValid() || value.isNull())
        return {};
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    if (value.metaType() == QMetaType::fromType<QPixmap>()) {
        const QPixmap pixmap = value.value<QPixmap>();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixmap.save(&buffer, "PNG");
        // The PNG holds pixels only, so the ratio is stored beside it: an icon of 64 by 64 pixels
        // at ratio 2 measures 32 by 32 points, and would come back twice as large without it.
        return Dictionary::create({{kImageMarker, png}, {kScaleMarker, pixmap.devicePixelRatio()}});
    }
    if (value.metaType() == QMetaType::fromType<QTextDocumentFragment>())
        return Dictionary::create({{kHTMLMarker, value.value<QTextDocumentFragment>().toHtml()}});
    return value.toString();
}

// Reverses propertyValue, choosing by the stored type and, for a dictionary, by the marker inside
// it. Whatever fits no case, such as a dictionary without a marker, becomes an invalid QVariant,
// which counts as nil.
QVariant keyedValue(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Boolean:
        return value.toBool();
    case Value::Type::String:
        return value.toString();
    case Value::Type::Dictionary: {
        const DictionaryPtr dictionary = value.toDictionary();
        if (dictionary->contains(kImageMarker)) {
            QPixmap pixmap;
            pixmap.loadFromData(dictionary->data(kImageMarker), "PNG");
            pixmap.setDevicePixelRatio(dictionary->real(kScaleMarker, 1.0));
            return pixmap;
        }
        if (dictionary->contains(kHTMLMarker))
            return QVariant::fromValue(QTextDocumentFragment::fromHtml(dictionary->string(kHTMLMarker)));
        return {};
    }
    default:
        return {};
    }
}

} // namespace

// The archive keeps the shape of the tree as it is, shared children and self-entries included,
// which the dictionary form (made for one tree written out once) does not need to.
struct NodeCoding {
    // Both maps go by address, so two nodes with equal contents stay two nodes. The addresses mean
    // something only while the caller keeps the nodes and dictionaries alive.
    QHash<const BaseNode *, DictionaryPtr> encoded;
    QHash<const Dictionary *, NodePtr> decoded;
    QString error;

    DictionaryPtr encode(const BaseNode &node)
    {
        if (const DictionaryPtr done = encoded.value(&node))
            return done;
        auto dictionary = Dictionary::create({{kClassMarker, node.className()}});
        // Registered before the children are visited: a node met again further down, even on a
        // cycle, finds this dictionary instead of recursing without end.
        encoded.insert(&node, dictionary);
        for (const QString &key : node.mutableKeys()) {
            if (key == kChildren) {
                auto children = Array::create();
                // A leaf's list is thus written as one entry, {$self: true}. Using the node's own
                // dictionary here would make that dictionary contain itself.
                for (const NodePtr &child : node.m_children)
                    children->append(child ? Value(encode(*child)) : Value(Dictionary::create({{kSelfMarker, true}})));
                dictionary->set(key, children);
            } else {
                dictionary->set(key, propertyValue(node.valueForKey(key)));
            }
        }
        return dictionary;
    }

    NodePtr decode(const DictionaryPtr &dictionary, int depth)
    {
        // This lookup precedes the depth test, so a node already built is accepted at any depth.
        // Depth is 0 for a top-level node and grows by one per level; maximumDepth itself still
        // passes.
        if (const NodePtr done = decoded.value(dictionary.get()))
            return done;
        if (depth > KeyedArchive::maximumDepth) {
            error = QStringLiteral("nodes nest too deeply");
            return {};
        }
        const QString className = dictionary->string(kClassMarker);
        NodePtr node;
        // These names must match what className() returns. A subclass that reports another name
        // can be encoded but is refused here until it gets a branch of its own.
        if (className == QStringLiteral("ChildNode"))
            node = ChildNode::create();
        else if (className == QStringLiteral("BaseNode"))
            node = BaseNode::create();
        else {
            error = QStringLiteral("not a node: \"%1\"").arg(className);
            return {};
        }
        // Registered before the children are decoded, so that an entry leading back to this
        // dictionary yields this same node.
        decoded.insert(dictionary.get(), node);
        for (const QString &key : node->mutableKeys()) {
            if (key == kChildren) {
                NodeList children;
                if (const ArrayPtr entries = dictionary->array(key)) {
                    for (const Value &entry : *entries) {
                        const DictionaryPtr child = entry.toDictionary();
                        if (!child) {
                            error = QStringLiteral("a child that is not a node");
                            return {};
                        }
                        // The node is added as its own child here, and setChildren below turns
                        // that pointer into the null entry, so the node does not own itself.
                        if (child->boolean(kSelfMarker)) {
                            children.append(node);
                            continue;
                        }
                        NodePtr decodedChild = decode(child, depth + 1);
                        if (!decodedChild)
                            return {};
                        children.append(decodedChild);
                    }
                }
                node->setChildren(children);
            } else {
                const QVariant value = keyedValue(dictionary->value(key));
                // A nil for the leaf flag of an archive not written by us must not throw.
                if (key == kIsLeaf && !value.isValid())
                    node->setNilValueForKey(key);
                else
                    node->setValueForKey(value, key);
            }
        }
        return node;
    }
};

BaseNode::BaseNode() : m_nodeTitle(QStringLiteral("BaseNode Untitled")) {}

BaseNode::~BaseNode() = default;

NodePtr BaseNode::create()
{
    // The constructor is protected, which rules out std::make_shared. Handing the raw pointer to a
    // shared pointer also arms shared_from_this(), on which children() and childAt rely.
    return NodePtr(new BaseNode);
}

NodePtr BaseNode::createLeaf()
{
    NodePtr node = create();
    node->setLeaf(true);
    return node;
}

NodePtr BaseNode::makeNode() const
{
    return create();
}

QString BaseNode::className() const
{
    return QStringLiteral("BaseNode");
}

QStringList BaseNode::mutableKeys() const
{
    // The leaf flag must come before the children: setLeaf empties the child list, so in the other
    // order a copy or a decoded group would lose the children just set.
    return {kNodeTitle, kIsLeaf, kChildren, kNodeIcon, kURLString};
}

QVariant BaseNode::valueForKey(const QString &key) const
{
    // A null text is reported as nil but an empty one as a text, so the two stay distinct in a
    // copy.
    if (key == kNodeTitle)
        return m_nodeTitle.isNull() ? QVariant() : QVariant(m_nodeTitle);
    if (key == kIsLeaf)
        return m_isLeaf;
    if (key == kChildren)
        return QVariant::fromValue(children());
    if (key == kNodeIcon)
        return m_nodeIcon.isNull() ? QVariant() : QVariant(m_nodeIcon);
    if (key == kURLString)
        return m_urlString.isNull() ? QVariant() : QVariant(m_urlString);
    throw std::invalid_argument("BaseNode has no key " + key.toStdString());
}

void BaseNode::setValueForKey(const QVariant &value, const QString &key)
{
    if (key == kNodeTitle)
        setNodeTitle(value.toString());
    else if (key == kIsLeaf) {
        // Only the leaf flag needs this detour. For the other keys an invalid QVariant converts to
        // a null text, an empty list or a null pixmap, which the setters accept.
        if (!value.isValid())
            setNilValueForKey(key);
        else
            setLeaf(value.toBool());
    } else if (key == kChildren)
        setChildren(value.value<NodeList>());
    else if (key == kNodeIcon)
        setNodeIcon(value.value<QPixmap>());
    else if (key == kURLString)
        setURL(value.toString());
    else
        throw std::invalid_argument("BaseNode has no key " + key.toStdString());
}

void BaseNode::setNilValueForKey(const QString &key)
{
    if (key == kIsLeaf) {
        // Sets the field directly because setLeaf(false) would empty the list. A former leaf
        // therefore becomes a group that still holds its null self-entry, which is why the walks
        // over m_children test for null.
        m_isLeaf = false;
        return;
    }
    throw std::invalid_argument("nil is no value for " + key.toStdString());
}

NodePtr BaseNode::copy() const
{
    NodePtr duplicate = makeNode();
    for (const QString &key : mutableKeys()) {
        QVariant value = valueForKey(key);
        if (key == kChildren) {
            // The entry that is this node itself becomes the copy itself: a copied leaf is a
            // leaf in its own right, not one that keeps the original alive.
            NodeList list = value.value<NodeList>();
            std::replace_if(list.begin(), list.end(), [this](const NodePtr &n) { return n.get() == this; }, duplicate);
            value = QVariant::fromValue(list);
        }
        // For the children, the copy recognises its own pointer and stores null: when leaf L is
        // copied to C, the list goes from [L] to [C] to a single null entry.
        duplicate->setValueForKey(value, key);
    }
    return duplicate;
}

DictionaryPtr BaseNode::dictionaryRepresentation() const
{
    auto dictionary = Dictionary::create();
    for (const QString &key : mutableKeys()) {
        if (key == kChildren) {
            // The list of a leaf leads back to the leaf and would recurse for ever; takeDictionary
            // restores it from the flag alone.
            if (m_isLeaf)
                continue;
            auto list = Array::create();
            // A group that still lists itself (its leaf flag cleared through a nil) would
            // otherwise describe itself without end.
            for (const NodePtr &child : m_children)
                if (child)
                    list->append(child->dictionaryRepresentation());
            dictionary->set(key, list);
            continue;
        }
        const Value value = propertyValue(valueForKey(key));
        if (!value.isNull())
            dictionary->set(key, value);
    }
    return dictionary;
}

void BaseNode::takeDictionary(const DictionaryPtr &dictionary)
{
    for (const QString &key : mutableKeys()) {
        if (key == kChildren) {
            NodeList list;
            // The self-entry comes from the stored flag, whatever children the dictionary lists.
            // shared_from_this() requires that a shared pointer already owns this node, so this
            // method cannot run from a constructor.
            if (dictionary->boolean(kIsLeaf)) {
                list.append(shared_from_this());
            } else if (const ArrayPtr entries = dictionary->array(kChildren)) {
                for (const Value &entry : *entries) {
                    if (const DictionaryPtr childDictionary = entry.toDictionary()) {
                        NodePtr child = makeNode();
                        child->takeDictionary(childDictionary);
                        list.append(child);
                    }
                }
            }
            setChildren(list);
        } else {
            // A null value becomes nil here, which overwrites the defaults: the title ends up null
            // rather than "BaseNode Untitled", and the leaf flag false.
            setValueForKey(keyedValue(dictionary->value(key)), key);
        }
    }
}

NodePtr BaseNode::initWithDictionary(const DictionaryPtr &dictionary)
{
    NodePtr node = create();
    node->takeDictionary(dictionary);
    return node;
}

QByteArray BaseNode::archivedDataWithNodes(const NodeList &nodes)
{
    // One coding serves the whole list, so a node that is listed and also sits below another
    // listed node is encoded once. The entries are dereferenced and must not be null.
    NodeCoding coding;
    auto root = Array::create();
    for (const NodePtr &node : nodes)
        root->append(coding.encode(*node));
    return KeyedArchive::archivedDataWithRootObject(root);
}

std::optional<NodeList> BaseNode::unarchiveNodes(const QByteArray &data, QString *error)
{
    const std::optional<Value> root = KeyedArchive::unarchiveObjectWithData(data, error);
    if (!root)
        return std::nullopt;
    const ArrayPtr entries = root->toArray();
    if (!entries) {
        if (error)
            *error = QStringLiteral("the archive holds no list of nodes");
        return std::nullopt;
    }
    // Shared by all entries for the same reason as when archiving. A single bad entry discards the
    // whole result, so the caller gets either the full list or nothing.
    NodeCoding coding;
    NodeList nodes;
    for (const Value &entry : *entries) {
        const DictionaryPtr dictionary = entry.toDictionary();
        NodePtr node = dictionary ? coding.decode(dictionary, 0) : NodePtr();
        if (!node) {
            if (error)
                *error = dictionary ? coding.error : QStringLiteral("an entry that is not a node");
            return std::nullopt;
        }
        nodes.append(node);
    }
    return nodes;
}

// --- Tree queries

std::optional<IndexPath> BaseNode::indexPathInArray(const NodeList &array) const
{
    IndexPath path;
    const BaseNode *node = this;
    // Climbs from the node to the top, putting each position in front. With [A, B] at the top and
    // [C, D] under B, D gives 1 within B, then B gives 1 at the top: the path is [1, 1].
    for (;;) {
        const NodePtr parent = node->parentFromArray(array);
        if (!parent) {
            // No parent means either a top-level node or one outside the forest, and this search
            // tells the two apart.
            const auto at = std::find_if(array.begin(), array.end(), [node](const NodePtr &n) { return n.get() == node; });
            if (at == array.end())
                return std::nullopt;
            path.prepend(int(at - array.begin()));
            return path;
        }
        const auto &siblings = parent->m_children;
        const auto at = std::find_if(siblings.begin(), siblings.end(), [node](const NodePtr &n) { return n.get() == node; });
        if (at == siblings.end())
            return std::nullopt;
        path.prepend(int(at - siblings.begin()));
        node = parent.get();
    }
}

bool BaseNode::isDescendantOfNodes(const NodeList &nodes) const
{
    // The search starts with the children of each entry, so being listed in nodes does not by
    // itself make this node a descendant.
    return std::any_of(nodes.begin(), nodes.end(), [this](const NodePtr &node) {
        return !node->isLeaf() && isDescendantOfOrOneOfNodes(node->groupChildrenAndLeaves());
    });
}

bool BaseNode::isDescendantOfOrOneOfNodes(const NodeList &nodes) const
{
    for (const NodePtr &node : nodes) {
        if (node.get() == this)
            return true;
        if (!node->isLeaf() && isDescendantOfOrOneOfNodes(node->groupChildrenAndLeaves()))
            return true;
    }
    return false;
}

NodeList BaseNode::groupChildrenAndLeaves() const
{
    // Leaving out the null entries keeps the recursive queries from walking a self-listing group
    // again and again.
    NodeList list;
    if (m_isLeaf)
        return list;
    for (const NodePtr &child : m_children)
        if (child)
            list.append(child);
    return list;
}

NodeList BaseNode::groupChildren() const
{
    NodeList list;
    for (const NodePtr &child : groupChildrenAndLeaves())
        if (!child->isLeaf())
            list.append(child);
    return list;
}

NodeList BaseNode::allChildLeafs() const
{
    // Leaves come in tree order without their groups: [a, G[b, c], d] gives a, b, c, d, where
    // descendants() gives a, G, b, c, d.
    NodeList list;
    for (const NodePtr &child : groupChildrenAndLeaves()) {
        if (child->isLeaf())
            list.append(child);
        else
            list.append(child->allChildLeafs());
    }
    return list;
}

NodeList BaseNode::descendants() const
{
    NodeList list;
    for (const NodePtr &child : groupChildrenAndLeaves()) {
        list.append(child);
        if (!child->isLeaf())
            list.append(child->descendants());
    }
    return list;
}

void BaseNode::removeObjectFromChildren(const NodePtr &node)
{
    if (m_isLeaf)
        return;
    for (auto at = m_children.begin(); at != m_children.end(); ++at) {
        if (!*at)
            continue;
        if (*at == node) {
            // Erasing invalidates the iterator, so the walk of this list ends here. With [G1[x],
            // G2[x]] both x entries go, since each group is searched in its own call; with [x,
            // G[x]] only the first goes.
            m_children.erase(at);
            return;
        }
        if (!(*at)->isLeaf())
            (*at)->removeObjectFromChildren(node);
    }
}

// Searches depth first, testing the direct children of a group before going deeper. The result is
// null both for a top-level node and for one that is not found.
NodePtr BaseNode::parentFromArray(const NodeList &array) const
{
    for (const NodePtr &entry : array) {
        if (entry.get() == this)
            return {};
        if (entry->isLeaf())
            continue;
        const NodeList children = entry->groupChildrenAndLeaves();
        if (std::any_of(children.begin(), children.end(), [this](const NodePtr &n) { return n.get() == this; }))
            return entry;
        if (NodePtr found = parentFromArray(children))
            return found;
    }
    return {};
}

bool BaseNode::isDraggable() const
{
    // A node that stands for a file on disk is dragged by the file manager's rules, not ours.
    if (m_urlString.startsWith(QLatin1Char('/')) || m_urlString.startsWith(QLatin1Char('~')))
        return false;
    // A node without an icon cannot be dragged, whatever its address.
    return !m_nodeIcon.isNull();
}

int BaseNode::compare(const BaseNode &other) const
{
    // Lower case puts "alpha" before "Beta", whereas plain character order puts capitals first.
    // Titles that differ only in case give 0.
    const int order = QString::compare(m_nodeTitle.toLower(), other.m_nodeTitle.toLower());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// --- Fields

void BaseNode::setURL(const QString &url)
{
    // QString treats null and empty as equal, so the second test lets a change between them
    // through; valueForKey reports only the null one as nil.
    if (url == m_urlString && url.isNull() == m_urlString.isNull())
        return;
    m_urlString = url;
}

void BaseNode::setLeaf(bool leaf)
{
    m_isLeaf = leaf;
    // The old children go even when the flag does not change, so setLeaf(false) empties a group.
    m_children.clear();
    // A real pointer to itself would keep the node's reference count above zero and the node would
    // never be freed.
    if (leaf)
        m_children.push_back(nullptr);
}

NodeList BaseNode::children() const
{
    NodeList list;
    list.reserve(qsizetype(m_children.size()));
    // The returned list does own the node while it exists. The cast is needed because
    // shared_from_this() yields a pointer to const in a const method.
    for (const NodePtr &child : m_children)
        list.append(child ? child : std::const_pointer_cast<BaseNode>(shared_from_this()));
    return list;
}

void BaseNode::setChildren(const NodeList &children)
{
    m_children.clear();
    m_children.reserve(size_t(children.size()));
    // The counterpart of children(): a list read from there can be set again without the node
    // coming to own itself. The leaf flag is left as it is.
    for (const NodePtr &child : children)
        m_children.push_back(child.get() == this ? nullptr : child);
}

NodePtr BaseNode::childAt(int index) const
{
    // Null from this method means an index out of range, since a self-entry is returned as the
    // node.
    if (index < 0 || index >= childCount())
        return {};
    const NodePtr &child = m_children.at(size_t(index));
    return child ? child : std::const_pointer_cast<BaseNode>(shared_from_this());
}

void BaseNode::insertChild(int index, const NodePtr &child)
{
    // With three children, -1 inserts at the front and 9 appends; removeChildAt ignores such an
    // index instead.
    index = std::clamp(index, 0, childCount());
    m_children.insert(m_children.begin() + index, child.get() == this ? nullptr : child);
}

void BaseNode::removeChildAt(int index)
{
    if (index >= 0 && index < childCount())
        m_children.erase(m_children.begin() + index);
}

void BaseNode::setNodeIcon(const QPixmap &icon)
{
    // Equal cache keys mean the same pixmap data, which makes this test cheap; no pixels are
    // compared.
    if (icon.cacheKey() == m_nodeIcon.cacheKey())
        return;
    m_nodeIcon = icon;
}

} // namespace tunelo
