/*
 * Exercises the node tree of the source list through its public calls: leaves and groups are
 * built, copied, compared, turned into dictionaries and archives and back, and asked about
 * parents, paths and descendants. The fact behind many of the checks is that a leaf's children()
 * list names the leaf itself, so walks, copies, stored forms and ownership have to treat that
 * entry differently from a real child. Small helpers build the trees, and titles() turns a node
 * list into strings so that one comparison covers both membership and order. Tests share no nodes,
 * so they do not depend on the order they run in.
 */
#include "BaseNode.h"
#include "ChildNode.h"

#include "Array.h"
#include "KeyedArchive.h"

#include <QPainter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tunelo;

namespace {

// Starts from createLeaf(), so the node already lists itself as its child before the title and URL
// are set.
ChildNodePtr leaf(const QString &title, const QString &url = {})
{
    ChildNodePtr node = ChildNode::createLeaf();
    node->setNodeTitle(title);
    node->setURL(url);
    return node;
}

// Starts from create(), whose leaf flag is off, and hands over the whole list at once. Nodes are
// held by shared pointers, so the same child may be given to two groups, as the archive test does.
ChildNodePtr group(const QString &title, const NodeList &children)
{
    ChildNodePtr node = ChildNode::create();
    node->setNodeTitle(title);
    node->setChildren(children);
    return node;
}

// Twice as many pixels as points at a pixel ratio of 2: icon(16) has 32 by 32 pixels but measures
// 16 by 16 in device-independent units. A size check after a round trip therefore also notices a
// lost ratio, which would give 32.
QPixmap icon(int points, Qt::GlobalColor color = Qt::blue)
{
    QPixmap pixmap(points * 2, points * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(color);
    return pixmap;
}

// Lists just the nodes given, in their order, without going down into them.
QStringList titles(const NodeList &nodes)
{
    QStringList out;
    for (const NodePtr &node : nodes)
        out << node->nodeTitle();
    return out;
}

// Five top-level nodes, the way the source list's tree is shaped: leaves, then groups, one of
// which holds a group of its own.
struct Forest {
    // Members are initialised in the order they are declared, so children have to stand before the
    // group that lists them, and top has to stay last.
    ChildNodePtr a = leaf(QStringLiteral("a"));
    ChildNodePtr b = leaf(QStringLiteral("b"));
    ChildNodePtr c1 = leaf(QStringLiteral("c1"));
    ChildNodePtr c2 = leaf(QStringLiteral("c2"));
    ChildNodePtr c = group(QStringLiteral("c"), {c1, c2});
    ChildNodePtr d1 = leaf(QStringLiteral("d1"));
    ChildNodePtr inner1 = leaf(QStringLiteral("inner1"));
    ChildNodePtr inner = group(QStringLiteral("inner"), {inner1});
    ChildNodePtr d = group(QStringLiteral("d"), {d1, inner});
    ChildNodePtr e1 = leaf(QStringLiteral("e1"));
    ChildNodePtr e2 = leaf(QStringLiteral("e2"));
    ChildNodePtr e3 = leaf(QStringLiteral("e3"));
    ChildNodePtr e = group(QStringLiteral("e"), {e1, e2, e3});
    // Index paths in the query test count from this list, starting at zero: b is {1}, c2 is {2, 1}
    // and inner1 is {3, 1, 0}.
    NodeList top{a, b, c, d, e};
};

} // namespace

TEST(SourceListNodeTest, NewNodesAndTheLeafRule)
{
    const NodePtr base = BaseNode::create();
    EXPECT_EQ(base->nodeTitle(), QStringLiteral("BaseNode Untitled"));
    EXPECT_FALSE(base->isLeaf());
    EXPECT_TRUE(base->children().isEmpty());

    const ChildNodePtr child = ChildNode::create();
    // QString compares a null and an empty string as equal, so this accepts either. The URL below
    // is checked with isNull(), which is stricter.
    EXPECT_EQ(child->nodeTitle(), QString());
    EXPECT_EQ(child->description(), QStringLiteral("- empty description -"));
    EXPECT_TRUE(child->text().isEmpty());
    EXPECT_TRUE(child->isEnabled());
    EXPECT_TRUE(child->urlString().isNull());
    EXPECT_TRUE(child->nodeIcon().isNull());
    // List equality includes the order, so moving a key fails here just as removing one does.
    EXPECT_EQ(child->mutableKeys(), (QStringList{QStringLiteral("nodeTitle"), QStringLiteral("isLeaf"),
                                                 QStringLiteral("children"), QStringLiteral("nodeIcon"),
                                                 QStringLiteral("urlString"), QStringLiteral("description"),
                                                 QStringLiteral("text")}));

    const ChildNodePtr entry = ChildNode::createLeaf();
    // An assertion that stops the test, because first() must not be called on an empty list.
    ASSERT_EQ(entry->children().size(), 1);
    EXPECT_EQ(entry->children().first(), entry);
    // Clearing the flag through setLeaf() also takes the self entry out of the list, unlike the
    // key-value route tried next.
    entry->setLeaf(false);
    EXPECT_TRUE(entry->children().isEmpty());

    // A nil leaf flag clears the flag only: the list still names the node.
    const ChildNodePtr cleared = ChildNode::createLeaf();
    // An invalid QVariant stands for nil here.
    cleared->setValueForKey(QVariant(), QStringLiteral("isLeaf"));
    EXPECT_FALSE(cleared->isLeaf());
    ASSERT_EQ(cleared->children().size(), 1);
    EXPECT_EQ(cleared->children().first(), cleared);
    // ...and no query walks into it as if it were a child.
    EXPECT_TRUE(cleared->descendants().isEmpty());
    // With the flag off the node is written as a group, so the key is present, but the self entry
    // is kept out of the array.
    EXPECT_TRUE(cleared->dictionaryRepresentation()->array(QStringLiteral("children"))->isEmpty());

    EXPECT_THROW(cleared->setNilValueForKey(QStringLiteral("nodeTitle")), std::invalid_argument);
}

// A strong pointer to itself in a leaf's own list would form a cycle, and the node would never be
// freed. The weak pointer observes the node without adding to its count.
TEST(SourceListNodeTest, ALeafDoesNotKeepItselfAlive)
{
    std::weak_ptr<ChildNode> watched;
    {
        ChildNodePtr entry = ChildNode::createLeaf();
        watched = entry;
        // The copy lives in the same block, so it is gone as well by the time the original is
        // checked.
        const NodePtr copied = entry->copy();
        EXPECT_EQ(copied->children().first(), copied) << "a copied leaf lists itself, not the original";
    }
    EXPECT_TRUE(watched.expired());
}

// A leaf's list names the leaf, so writing it out child by child would never end. The form carries
// the isLeaf flag instead, and rebuilding restores the self entry from it.
TEST(SourceListNodeTest, DictionaryFormLeavesOutALeafsChildrenAndRebuildsGroups)
{
    const ChildNodePtr single = leaf(QStringLiteral("Music"), QStringLiteral("music"));
    const DictionaryPtr leafForm = single->dictionaryRepresentation();
    EXPECT_FALSE(leafForm->contains(QStringLiteral("children")));
    EXPECT_FALSE(leafForm->contains(QStringLiteral("nodeIcon"))) << "nil values are left out";
    EXPECT_EQ(leafForm->string(QStringLiteral("urlString")), QStringLiteral("music"));

    const ChildNodePtr first = leaf(QStringLiteral("One"), QStringLiteral("playlist"));
    // Icon and description are set on the first child alone, to be looked for again after the
    // rebuild.
    first->setNodeIcon(icon(16));
    first->setDescription(QStringLiteral("mine"));
    const ChildNodePtr groupNode = group(QStringLiteral("Playlists"), {first, leaf(QStringLiteral("Two"), QStringLiteral("smart"))});
    const DictionaryPtr form = groupNode->dictionaryRepresentation();
    const ArrayPtr children = form->array(QStringLiteral("children"));
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 2);
    for (const Value &child : *children)
        EXPECT_TRUE(child.toDictionary()->boolean(QStringLiteral("isLeaf")));

    const ChildNodePtr rebuilt = ChildNode::initWithDictionary(form);
    EXPECT_FALSE(rebuilt->isLeaf());
    EXPECT_EQ(rebuilt->nodeTitle(), QStringLiteral("Playlists"));
    ASSERT_EQ(rebuilt->childCount(), 2);
    // childAt() hands back the base type, so the cast is what proves the class of the rebuilt
    // child.
    const auto again = std::dynamic_pointer_cast<ChildNode>(rebuilt->childAt(0));
    ASSERT_TRUE(again) << "children are made of the node's own class";
    EXPECT_TRUE(again->isLeaf());
    // The form holds no self entry, so this one was made during the rebuild and has to point at
    // the new node.
    EXPECT_EQ(again->children().first(), again);
    EXPECT_EQ(again->description(), QStringLiteral("mine"));
    EXPECT_EQ(again->nodeIcon().deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(rebuilt->childAt(1)->urlString(), QStringLiteral("smart"));

    // A form without "isLeaf" is a group.
    const DictionaryPtr bare = Dictionary::create({{QStringLiteral("nodeTitle"), QStringLiteral("x")}});
    EXPECT_FALSE(ChildNode::initWithDictionary(bare)->isLeaf());
}

TEST(SourceListNodeTest, CopySharesChildrenAndIconInANewList)
{
    const ChildNodePtr child = leaf(QStringLiteral("c"));
    const ChildNodePtr original = group(QStringLiteral("g"), {child});
    original->setNodeIcon(icon(16));
    original->setDescription(QStringLiteral("described"));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // text() gives access to the node's own document, so a cursor on it edits the node in place.
    QTextCursor(&original->text()).insertText(QStringLiteral("rich"), bold);

    const auto duplicate = std::dynamic_pointer_cast<ChildNode>(original->copy());
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->nodeTitle(), QStringLiteral("g"));
    EXPECT_EQ(duplicate->description(), QStringLiteral("described"));
    // Equal cache keys mean that both pixmaps share the same data; an icon drawn anew would have
    // another key.
    EXPECT_EQ(duplicate->nodeIcon().cacheKey(), original->nodeIcon().cacheKey());
    ASSERT_EQ(duplicate->childCount(), 1);
    EXPECT_EQ(duplicate->childAt(0), child) << "the child node itself is shared";
    // Inserting into the copy shows whether the two nodes share one list or just the children in
    // it.
    duplicate->insertChild(1, leaf(QStringLiteral("more")));
    EXPECT_EQ(original->childCount(), 1) << "the list is the copy's own";
    EXPECT_EQ(duplicate->text().toPlainText(), QStringLiteral("rich"));
    // A new cursor stands at position 0, where charFormat() describes the first character of the
    // block.
    EXPECT_EQ(QTextCursor(&duplicate->text()).charFormat().fontWeight(), QFont::Bold) << "formats come along";
    EXPECT_NE(&duplicate->text(), &original->text());

    // Plain text replaces the content and keeps the storage's format.
    duplicate->setText(QStringLiteral("plain"));
    EXPECT_EQ(duplicate->text().toPlainText(), QStringLiteral("plain"));
    QTextCursor end(&duplicate->text());
    // At the end, charFormat() describes the character before the cursor, here the last letter of
    // the new text.
    end.movePosition(QTextCursor::End);
    EXPECT_EQ(end.charFormat().fontWeight(), QFont::Bold);
}

// The shared leaf is reached by two ways, directly under outer and through inner, so the archive
// has to keep identity and not just content.
TEST(SourceListNodeTest, ArchivesRoundTripTheTreeAsItIs)
{
    const ChildNodePtr shared = leaf(QStringLiteral("shared"), QStringLiteral("playlist"));
    shared->setNodeIcon(icon(32));
    QTextCursor(&shared->text()).insertHtml(QStringLiteral("<b>bold</b> plain"));
    shared->setEnabled(false);
    const ChildNodePtr inner = group(QStringLiteral("inner"), {shared});
    const ChildNodePtr outer = group(QStringLiteral("outer"), {inner, shared});
    // A leaf of the base class, to see that each node comes back in the class it was archived
    // with.
    const NodePtr plain = BaseNode::createLeaf();

    const QByteArray data = BaseNode::archivedDataWithNodes({outer, plain});
    ASSERT_FALSE(data.isEmpty());
    QString error;
    const std::optional<NodeList> back = BaseNode::unarchiveNodes(data, &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->size(), 2);

    const auto outerBack = std::dynamic_pointer_cast<ChildNode>(back->at(0));
    ASSERT_TRUE(outerBack);
    // Depth first, parents before their children: inner, the shared leaf below it, then outer's
    // own entry for the same leaf. A node appears once for each way that leads to it.
    EXPECT_EQ(titles(outerBack->descendants()),
              (QStringList{QStringLiteral("inner"), QStringLiteral("shared"), QStringLiteral("shared")}));
    const NodePtr viaInner = outerBack->childAt(0)->childAt(0);
    EXPECT_EQ(viaInner, outerBack->childAt(1)) << "a node reached twice comes back as one";
    EXPECT_EQ(viaInner->children().first(), viaInner) << "a leaf comes back listing itself";
    EXPECT_EQ(viaInner->nodeIcon().deviceIndependentSize(), QSizeF(32, 32));
    EXPECT_EQ(viaInner->urlString(), QStringLiteral("playlist"));
    const auto childBack = std::dynamic_pointer_cast<ChildNode>(viaInner);
    ASSERT_TRUE(childBack);
    EXPECT_EQ(childBack->text().toPlainText(), QStringLiteral("bold plain"));
    QTextCursor at(&childBack->text());
    // charFormat() looks at the character before the cursor: position 2 reads the o of "bold", and
    // position 7 below reads the l of "plain".
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(7);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Normal);

    EXPECT_FALSE(std::dynamic_pointer_cast<ChildNode>(back->at(1))) << "a plain node stays plain";
    EXPECT_EQ(back->at(1)->nodeTitle(), QStringLiteral("BaseNode Untitled"));
    EXPECT_TRUE(back->at(1)->isLeaf());
}

// A refusal is an empty result together with a message in error; no partial list is returned.
TEST(SourceListNodeTest, ArchivesFromElsewhereAreRefused)
{
    struct Case {
        const char *name;
        QByteArray data;
    };
    // Each case gets one step further: bytes that are no archive, an archive whose root is a
    // string, a list with a class that is no node, and a proper node whose child is a string.
    const Case cases[] = {
        {"garbage", QByteArrayLiteral("not an archive")},
        {"not a list", KeyedArchive::archivedDataWithRootObject(QStringLiteral("text"))},
        {"unknown class", KeyedArchive::archivedDataWithRootObject(Array::create(
                              {Dictionary::create({{QStringLiteral("$class"), QStringLiteral("NSWindow")}})}))},
        {"child not a node",
         KeyedArchive::archivedDataWithRootObject(Array::create({Dictionary::create(
             {{QStringLiteral("$class"), QStringLiteral("ChildNode")},
              {QStringLiteral("children"), Array::create({QStringLiteral("x")})}})}))},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that a message from an earlier case cannot satisfy a later
        // one.
        QString error;
        EXPECT_FALSE(BaseNode::unarchiveNodes(c.data, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(SourceListNodeTest, CompareIgnoresLetterCase)
{
    struct Case {
        const char *left, *right;
        int order;
    };
    // Digits compare as characters, not as numbers: "Mix 2" and "mix 10" first differ at 2 against
    // 1, so "Mix 2" comes later. The result is exactly -1, 0 or 1, not just a sign.
    const Case cases[] = {
        {"Rock", "rock", 0},
        {"abba", "Beatles", -1}, // by the letter, not capitals before small letters
        {"Zappa", "abba", 1},
        {"", "a", -1},
        {"Mix 2", "mix 10", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(leaf(QString::fromUtf8(c.left))->compare(*leaf(QString::fromUtf8(c.right))), c.order)
            << c.left << " vs " << c.right;
}

TEST(SourceListNodeTest, DraggableOnlyWithAnIconAndNotForFiles)
{
    struct Case {
        const char *url;
        bool withIcon, draggable;
    };
    // A leading slash or tilde marks a file. A slash further in does not, as "relative/path"
    // shows.
    const Case cases[] = {
        {"playlist", true, true},
        {"playlist", false, false},
        {"/home/me/Music/song.mp3", true, false},
        {"~/Music/song.mp3", true, false},
        {"relative/path", true, true},
    };
    for (const Case &c : cases) {
        const ChildNodePtr node = leaf(QStringLiteral("x"), QString::fromUtf8(c.url));
        if (c.withIcon)
            node->setNodeIcon(icon(16));
        EXPECT_EQ(node->isDraggable(), c.draggable) << c.url << " icon " << c.withIcon;
    }
}

TEST(SourceListNodeTest, TreeQueriesFindParentsPathsAndDescendants)
{
    Forest f;
    // Null is the answer both for a top-level node and for one outside the tree.
    // indexPathInArray() tells them apart: b gives {1}, the stranger gives nullopt.
    EXPECT_EQ(f.a->parentFromArray(f.top), nullptr) << "top level";
    EXPECT_EQ(f.c2->parentFromArray(f.top), f.c);
    EXPECT_EQ(f.inner1->parentFromArray(f.top), f.inner);
    EXPECT_EQ(leaf(QStringLiteral("stranger"))->parentFromArray(f.top), nullptr);

    EXPECT_EQ(f.e3->indexPathInArray(f.top), (IndexPath{4, 2}));
    EXPECT_EQ(f.inner1->indexPathInArray(f.top), (IndexPath{3, 1, 0}));
    EXPECT_EQ(f.b->indexPathInArray(f.top), (IndexPath{1}));
    EXPECT_EQ(leaf(QStringLiteral("stranger"))->indexPathInArray(f.top), std::nullopt);

    EXPECT_TRUE(f.inner1->isDescendantOfNodes({f.d}));
    EXPECT_FALSE(f.d->isDescendantOfNodes({f.d})) << "strictly below";
    EXPECT_TRUE(f.d->isDescendantOfOrOneOfNodes({f.d}));
    // The list of a names a, so looking into it would make the leaf its own descendant.
    EXPECT_FALSE(f.a->isDescendantOfNodes({f.a, f.c})) << "a leaf's own list is not looked into";
    EXPECT_FALSE(f.e1->isDescendantOfOrOneOfNodes({f.c, f.d}));

    EXPECT_EQ(titles(f.d->groupChildren()), QStringList{QStringLiteral("inner")});
    // Goes down through inner, so inner1 counts although it is not a direct child of d, while
    // inner itself is left out.
    EXPECT_EQ(titles(f.d->allChildLeafs()), (QStringList{QStringLiteral("d1"), QStringLiteral("inner1")}));
    EXPECT_EQ(titles(f.d->descendants()),
              (QStringList{QStringLiteral("d1"), QStringLiteral("inner"), QStringLiteral("inner1")}));
    EXPECT_TRUE(f.a->descendants().isEmpty());
    EXPECT_TRUE(f.a->allChildLeafs().isEmpty());

    // The removals stand last because they change the tree that the queries above rely on.
    f.d->removeObjectFromChildren(f.inner1);
    EXPECT_EQ(f.inner->childCount(), 0) << "found in a nested group";
    f.e->removeObjectFromChildren(f.e2);
    EXPECT_EQ(titles(f.e->children()), (QStringList{QStringLiteral("e1"), QStringLiteral("e3")}));
}
