#include "Array.h"
#include "Dictionary.h"
#include "RecordKeys.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

DictionaryPtr sampleTrack()
{
    return Dictionary::create({
        {key::ID, "0123456789abcdef"},
        {key::Name, "Song"},
        {key::Duration, 215},
        {key::Favorite, true},
        {key::FoundDate, QDateTime::fromSecsSinceEpoch(1'234'567'890, Qt::UTC)},
        {QStringLiteral("Blob"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("Nested"), Dictionary::create({{QStringLiteral("List"), Array::create({1, 2.5, "x"})}})},
    });
}

} // namespace

TEST(Value, TypedReadsAnswerTheFallbackForOtherTypes)
{
    const Value text("abc");
    EXPECT_EQ(text.toString(), QStringLiteral("abc"));
    EXPECT_EQ(text.toInteger(7), 7);
    EXPECT_FALSE(text.toBool());
    EXPECT_EQ(text.toArray(), nullptr);

    // Numbers and Booleans read as one another, as property-list numbers do.
    EXPECT_EQ(Value(2.9).toInteger(), 2);
    EXPECT_EQ(Value(-2.9).toInteger(), -2);
    EXPECT_TRUE(Value(qint64(3)).toBool());
    EXPECT_EQ(Value(true).toInteger(), 1);
    EXPECT_EQ(Value(std::numeric_limits<double>::quiet_NaN()).toInteger(5), 5);
    EXPECT_EQ(Value(1e300).toInteger(), std::numeric_limits<qint64>::max());
}

TEST(Value, EqualityIsDeepAndNumericAcrossNumberKinds)
{
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_NE(Value(), Value(""));
    EXPECT_EQ(Value(), Value());

    const DictionaryPtr a = sampleTrack();
    const DictionaryPtr b = sampleTrack();
    EXPECT_NE(a, b);          // two objects
    EXPECT_EQ(*a, *b);        // one content
    EXPECT_TRUE(contentEquals(a, b));

    b->dictionary(QStringLiteral("Nested"))->array(QStringLiteral("List"))->append("y");
    EXPECT_NE(*a, *b) << "a change deep inside must break equality";
    EXPECT_FALSE(contentEquals(a, nullptr));
    EXPECT_TRUE(contentEquals(DictionaryPtr(), DictionaryPtr()));
}

TEST(Value, ContainersAreSharedByReference)
{
    const DictionaryPtr record = sampleTrack();
    const Value held(record);
    held.toDictionary()->set(key::Name, "Renamed");
    EXPECT_EQ(record->string(key::Name), QStringLiteral("Renamed"));
}

TEST(Value, DeepCopyMakesNewContainersAllTheWayDown)
{
    const DictionaryPtr original = sampleTrack();
    const DictionaryPtr copy = original->deepCopy();
    EXPECT_EQ(*copy, *original);
    EXPECT_NE(copy->dictionary(QStringLiteral("Nested")), original->dictionary(QStringLiteral("Nested")));
    copy->dictionary(QStringLiteral("Nested"))->array(QStringLiteral("List"))->clear();
    EXPECT_EQ(original->dictionary(QStringLiteral("Nested"))->array(QStringLiteral("List"))->size(), 3);

    // A shallow copy is a new record whose containers are the same objects.
    const DictionaryPtr shallow = original->shallowCopy();
    EXPECT_NE(shallow, original);
    EXPECT_EQ(shallow->dictionary(QStringLiteral("Nested")), original->dictionary(QStringLiteral("Nested")));
    shallow->set(key::Name, "Other");
    EXPECT_EQ(original->string(key::Name), QStringLiteral("Song"));
}

TEST(Value, SettingNothingRemovesTheKey)
{
    const DictionaryPtr record = sampleTrack();
    record->set(key::Name, Value());
    EXPECT_FALSE(record->contains(key::Name));
    record->set(key::Name, DictionaryPtr());
    EXPECT_FALSE(record->contains(key::Name));
}

TEST(Value, LiveObjectsAreNotPropertyListsAndCompareByIdentity)
{
    QObject indicator;
    QObject other;
    const Value progress = Value::fromObject(&indicator);
    EXPECT_FALSE(progress.isPropertyList());
    EXPECT_EQ(progress, Value::fromObject(&indicator));
    EXPECT_NE(progress, Value::fromObject(&other));
    EXPECT_FALSE(Value(Dictionary::create({{key::Progress, progress}})).isPropertyList());
    EXPECT_TRUE(Value(sampleTrack()).isPropertyList());

    Value dangling;
    {
        QObject shortLived;
        dangling = Value::fromObject(&shortLived);
    }
    EXPECT_EQ(dangling.toObject(), nullptr) << "a destroyed object must not be reachable";
}

TEST(Value, ArrayEditing)
{
    const ArrayPtr array = Array::create({"a", "b"});
    array->insert(0, "z");
    array->insert(3, "end");
    array->removeAt(1);
    EXPECT_EQ(array->toStringList(), (QStringList{QStringLiteral("z"), QStringLiteral("b"), QStringLiteral("end")}));
    EXPECT_EQ(array->indexOf("b"), 1);
    EXPECT_EQ(array->indexOf("nope"), -1);
    EXPECT_TRUE(array->value(10).isNull());
    EXPECT_TRUE(array->value(-1).isNull());
}

TEST(Value, DictionaryKeepsKeysSortedWhateverTheOrderOfInsertion)
{
    Dictionary dictionary;
    for (const char *k : {"m", "a", "z", "c", "a"})
        dictionary.set(QString::fromLatin1(k), QString::fromLatin1(k).toUpper());
    EXPECT_EQ(dictionary.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("m"), QStringLiteral("z")}));
    dictionary.remove(QStringLiteral("c"));
    dictionary.remove(QStringLiteral("absent"));
    EXPECT_EQ(dictionary.size(), 3);

    // Many at once: the last of equal keys wins, null values are not stored.
    dictionary.insertMany({{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}, {QStringLiteral("b"), 3},
                           {QStringLiteral("n"), Value()}});
    EXPECT_EQ(dictionary.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("m"), QStringLiteral("z")}));
    EXPECT_EQ(dictionary.integer(QStringLiteral("a")), 2);
    EXPECT_EQ(dictionary.integer(QStringLiteral("b")), 3);
    EXPECT_FALSE(dictionary.contains(QStringLiteral("n")));

    // Equality does not depend on the order the keys came in.
    const auto forward = Dictionary::create({{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}});
    const auto backward = Dictionary::create({{QStringLiteral("y"), 2}, {QStringLiteral("x"), 1}});
    EXPECT_EQ(*forward, *backward);
}
