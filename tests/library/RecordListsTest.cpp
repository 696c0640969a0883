/*
 * Pins down which list helpers compare records by content and which by identity, and which ones
 * copy records and which change those they are given. Each call of track makes a new dictionary,
 * so two calls with the same arguments give equal but distinct records, and several tests rest on
 * that difference. The order of a list is checked by reducing it to plain strings with names.
 */
#include "RecordLists.h"

#include "RecordKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tunelo;

namespace {

DictionaryPtr track(const char *id, const char *name)
{
    return Dictionary::create({{key::ID, id}, {key::Name, name}});
}

// Elements must be strings or dictionaries: whatever is not a string is read as a record.
QStringList names(const Array &array)
{
    QStringList out;
    for (const Value &v : array)
        out << (v.isString() ? v.toString() : v.toDictionary()->string(key::Name));
    return out;
}

} // namespace

TEST(RecordLists, IndexedArrayMakesIndependentNumberedCopies)
{
    const auto records = Array::create({track("a", "A"), track("b", "B")});
    const ArrayPtr copies = indexedArray(*records);
    ASSERT_EQ(copies->size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        // The default of -1 keeps a missing index from passing as the 0 of the first record.
        EXPECT_EQ(copies->dictionaryAt(i)->integer(key::Index, -1), i);
        EXPECT_NE(copies->dictionaryAt(i), records->dictionaryAt(i));
        EXPECT_FALSE(records->dictionaryAt(i)->contains(key::Index)) << "the records given are untouched";
    }
    // A change to a copy must not show in its source, which would happen if the two shared their
    // contents.
    copies->dictionaryAt(0)->set(key::Name, "Changed");
    EXPECT_EQ(records->dictionaryAt(0)->string(key::Name), QStringLiteral("A"));

    const ArrayPtr empty = indexedArray(Array());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(RecordLists, IndexesOfObjectsMatchByContentFirstEqualWins)
{
    const auto list = Array::create({track("a", "A"), track("b", "B"), track("b", "B"), track("c", "C")});
    // Equal copies, not the objects themselves; both copies of B land on the first.
    const auto wanted = Array::create({track("b", "B"), track("c", "C"), track("z", "Z"), track("b", "B")});
    // B is found at 1 both times it is asked for, C at 3, and Z is absent and adds nothing.
    // Position 2 stays out although its record is equal to B.
    EXPECT_EQ(indexesOfObjects(*list, *wanted), (IndexSet{1, 3}));
    EXPECT_TRUE(indexesOfObjects(*list, Array()).empty());
}

TEST(RecordLists, IdentityIsTheVeryObject)
{
    const DictionaryPtr a = track("a", "A");
    const auto list = Array::create({a, "text"});
    EXPECT_TRUE(containsObjectIdenticalTo(*list, a));
    EXPECT_FALSE(containsObjectIdenticalTo(*list, track("a", "A"))) << "an equal record is not the same one";
    // An equal string is in the list, yet a plain value has no identity to match.
    EXPECT_FALSE(containsObjectIdenticalTo(*list, "text"));
    EXPECT_TRUE(containsAnyObjectsIdenticalTo(*list, *Array::create({track("x", "X"), a})));
    EXPECT_FALSE(containsAnyObjectsIdenticalTo(*list, *Array::create({track("a", "A")})));

    // Both nodes hold 1, and so does other below, so only the address can tell them apart.
    std::vector<std::shared_ptr<int>> nodes{std::make_shared<int>(1), std::make_shared<int>(1)};
    EXPECT_TRUE(containsObjectIdenticalTo(nodes, nodes[1].get()));
    int other = 1;
    EXPECT_FALSE(containsObjectIdenticalTo(nodes, &other));
}

TEST(RecordLists, MoveObjectEndsAtTheGivenPosition)
{
    struct Case {
        const char *object;
        // Counted in the finished list, after the object has been taken out. Moving "a" to 2 first
        // leaves b, c, d and then inserts before d, giving b, c, a, d.
        qsizetype to;
        QStringList expected;
    };
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"), d = QStringLiteral("d");
    const Case cases[] = {
        {"b", 3, {a, c, d, b}},
        {"d", 0, {d, a, b, c}},
        {"b", 1, {a, b, c, d}},
        {"a", 2, {b, c, a, d}},
        {"c", 0, {c, a, b, d}},
        {"x", 2, {a, b, QStringLiteral("x"), c, d}}, // absent: inserted, nothing removed
        {"x", 4, {a, b, c, d, QStringLiteral("x")}},
    };
    for (const Case &test : cases) {
        // Built anew for each case, because moveObject changes the list in place.
        const auto list = Array::create({"a", "b", "c", "d"});
        moveObject(*list, test.object, test.to);
        EXPECT_EQ(names(*list), test.expected) << test.object << " to " << test.to;

        // The same rule for lists of other objects.
        std::vector<QString> plain{a, b, c, d};
        moveObject(plain, QString::fromLatin1(test.object), test.to);
        EXPECT_EQ(QStringList(plain.begin(), plain.end()), test.expected) << test.object << " to " << test.to;
    }
}

TEST(RecordLists, MoveObjectKeepsTheListWholeForAPositionOutOfRange)
{
    const auto list = Array::create({"a", "b", "c"});
    // Taking "a" out leaves two elements, so 99 becomes the end, position 2. The -5 below works on
    // that result and becomes 0.
    moveObject(*list, "a", 99);
    EXPECT_EQ(names(*list), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    moveObject(*list, "a", -5);
    EXPECT_EQ(names(*list), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(RecordLists, IndexedArrayWithArrayNumbersTheRecordsThemselvesFromOne)
{
    const DictionaryPtr a = track("a", "A"), b = track("b", "B");
    const ArrayPtr same = indexedArrayWithArray(*Array::create({a, b}));
    // The same objects come back, unlike the copies of indexedArray, so the numbers also appear in
    // the records the caller holds.
    EXPECT_EQ(same->dictionaryAt(0), a);
    EXPECT_EQ(a->integer(key::Index), 1);
    EXPECT_EQ(b->integer(key::Index), 2);
}
