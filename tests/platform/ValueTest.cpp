#include "Array.h"
#include "Dictionary.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>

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

// Records with the same keys share one key list; a change to one record's keys must never show
// in another that shared them, whichever way the sharing came about.
TEST(Value, RecordsThatShareTheirKeysChangeIndependently)
{
    const QByteArray document = XmlPropertyList::write(Value(Array::create({sampleTrack(), sampleTrack(), sampleTrack()})));
    const std::optional<Value> read = XmlPropertyList::read(document);
    ASSERT_TRUE(read && read->isArray());
    const ArrayPtr records = read->toArray();
    const DictionaryPtr a = records->dictionaryAt(0);
    const DictionaryPtr b = records->dictionaryAt(1);
    const DictionaryPtr c = records->dictionaryAt(2);
    const DictionaryPtr copy = a->shallowCopy();
    ASSERT_EQ(*a, *sampleTrack());

    a->set(key::Index, 4);                  // a key added to one of them
    b->set(key::Index, 5);                  // the same key added to another
    c->remove(key::Favorite);               // a key taken from a third
    copy->set(QStringLiteral("Aaa"), "first"); // a key added in front, to a copy
    b->set(key::Name, "Renamed");           // a value changed in place

    EXPECT_EQ(a->integer(key::Index), 4);
    EXPECT_EQ(b->integer(key::Index), 5);
    EXPECT_FALSE(c->contains(key::Index));
    EXPECT_FALSE(c->contains(key::Favorite));
    EXPECT_TRUE(a->contains(key::Favorite) && b->contains(key::Favorite) && copy->contains(key::Favorite));
    EXPECT_FALSE(a->contains(QStringLiteral("Aaa")));
    EXPECT_EQ(copy->string(QStringLiteral("Aaa")), QStringLiteral("first"));
    EXPECT_EQ(a->string(key::Name), QStringLiteral("Song"));
    EXPECT_EQ(copy->keys().size(), sampleTrack()->size() + 1);

    a->remove(key::Index);
    EXPECT_EQ(*a, *sampleTrack());
    EXPECT_EQ(*c, *[] { auto t = sampleTrack(); t->remove(key::Favorite); return t; }());
    // Keys come back in order, and a record built in another order equals it.
    QStringList sorted = b->keys();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(b->keys(), sorted);
}

// Keys are kept in one word: keys beyond its length field, an empty key and the null key, keys
// with a NUL in them and keys that do not start their buffer must all read back as they went in.
TEST(Value, KeysOfEveryFormReadBackAsTheyWentIn)
{
    const QString longKey(20000, QLatin1Char('k'));
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QString sliced = QStringLiteral("xxxxName");
    sliced.remove(0, 4);
    const QString keys[] = {longKey, QString(), QStringLiteral(""), withNul, QStringLiteral("a"), sliced,
                            QString::fromUtf8("Künstler")};
    Dictionary dictionary;
    int n = 0;
    for (const QString &k : keys)
        dictionary.set(k, n++);
    // The null and the empty key are the same text: the later one wins.
    EXPECT_EQ(dictionary.size(), qsizetype(std::size(keys)) - 1);
    n = 0;
    for (const QString &k : keys) {
        SCOPED_TRACE(n);
        const int expected = k.isNull() ? 2 : n;
        EXPECT_EQ(dictionary.integer(k, -1), expected);
        ++n;
    }
    EXPECT_TRUE(dictionary.keys().contains(longKey));
    EXPECT_TRUE(dictionary.keys().contains(withNul));
    EXPECT_FALSE(dictionary.contains(QStringLiteral("a") + QChar(0)));
    const Dictionary copy = dictionary;
    EXPECT_EQ(copy, dictionary);
    for (const auto &[k, v] : copy)
        EXPECT_EQ(dictionary.value(k), v);
}

// Text and data are kept with their length beside Qt's buffer: empty, null, shared and
// literal forms must read back unchanged, and a string that does not start its buffer too.
TEST(Value, TextAndDataReadBackInEveryForm)
{
    QString sliced = QStringLiteral("....tail");
    sliced.remove(0, 4);
    const QString strings[] = {QString(), QStringLiteral(""), QStringLiteral("literal"), QString(100000, QLatin1Char('x')),
                               sliced, QString::fromUtf8("坂本龍一")};
    for (const QString &text : strings) {
        const Value value(text);
        EXPECT_TRUE(value.isString());
        EXPECT_EQ(value.toString(), text);
        EXPECT_EQ(value.toString().isNull(), text.isNull());
        EXPECT_EQ(value.stringView(), QStringView(text));
        Value moved = Value(value);
        EXPECT_EQ(moved, value);
    }
    const QByteArray datas[] = {QByteArray(), QByteArray(""), QByteArray("\x00\x01\x02", 3), QByteArray(70000, 'd')};
    for (const QByteArray &data : datas) {
        const Value value(data);
        EXPECT_TRUE(value.isData());
        EXPECT_EQ(value.toData(), data);
        EXPECT_EQ(Value(value), value);
    }
    EXPECT_NE(Value(QStringLiteral("a")), Value(QByteArray("a")));
}
