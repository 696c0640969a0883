#include "Array.h"
#include "Dictionary.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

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

namespace {

// Every form a string value can take, for the same text: its own Qt buffer, one byte a
// character, and packed with other strings as UTF-16 or as Latin-1, where the form can hold it.
// Packed text has neighbours on both sides, so that a text read past its end or before its
// start shows.
std::vector<std::pair<const char *, Value>> stringForms(const QString &text)
{
    std::vector<std::pair<const char *, Value>> forms;
    forms.emplace_back("own buffer", Value(QString(text.constData(), text.size())));
    const bool fitsLatin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    const QByteArray latin1 = text.toLatin1();
    if (fitsLatin1)
        forms.emplace_back("Latin-1", Value::fromLatin1(QLatin1StringView(latin1)));
    if (StringPack::bytesFor(text.size() + 2, 3, 0) <= StringPack::kMaxBytes) {
        StringPack pack(text.size() + 2, 3, 0);
        const Value before = pack.addUtf16(u"<");
        forms.emplace_back("packed UTF-16", pack.addUtf16(text));
        const Value after = pack.addUtf16(u">");
        EXPECT_EQ(before.toString(), QStringLiteral("<"));
        EXPECT_EQ(after.toString(), QStringLiteral(">"));
    }
    if (fitsLatin1 && StringPack::bytesFor(0, 0, text.size() + 2) <= StringPack::kMaxBytes) {
        StringPack pack(0, 0, text.size() + 2);
        const Value before = pack.addLatin1(QLatin1StringView("["));
        forms.emplace_back("packed Latin-1", pack.addLatin1(QLatin1StringView(latin1)));
        const Value after = pack.addLatin1(QLatin1StringView("]"));
        EXPECT_EQ(before.toString(), QStringLiteral("["));
        EXPECT_EQ(after.toString(), QStringLiteral("]"));
    }
    return forms;
}

} // namespace

// A string reads back as the same text, compares equal to itself in every other form and
// unequal to a look-alike of the same length, whichever form each side is kept in.
TEST(Value, StringsReadBackAndCompareAlikeInEveryForm)
{
    // The longest text a pack holds as UTF-16 with its two neighbours, and one more; and one
    // beyond any pack.
    const QString atPackLimit(StringPack::kMaxBytes / 2 - 5, QLatin1Char('p'));
    const QString overPackLimit(StringPack::kMaxBytes / 2 - 4, QLatin1Char('q'));
    const QString beyondPacks(70000, QLatin1Char('r'));
    const QString texts[] = {
        QStringLiteral(""), QStringLiteral("a"), QStringLiteral("Track 7 of the session"),
        QString::fromUtf8("Björk – Jóga"), QString::fromUtf8("Sigur Rós"), QString::fromUtf8("坂本龍一"),
        QString::fromUtf8("\xC3\xBF\xC4\x80"), // U+00FF fits a byte, U+0100 does not
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"), atPackLimit, overPackLimit, beyondPacks,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        QString lookAlike = text.isEmpty() ? QStringLiteral("x") : text;
        lookAlike[lookAlike.size() - 1] = QLatin1Char(lookAlike.back() == QLatin1Char('z') ? 'y' : 'z');
        const auto forms = stringForms(text);
        for (const auto &[form, value] : forms) {
            SCOPED_TRACE(form);
            EXPECT_TRUE(value.isString());
            EXPECT_EQ(value.type(), Value::Type::String);
            const QString read = value.toString();
            EXPECT_EQ(read, text);
            EXPECT_EQ(read.utf16()[read.size()], 0) << "not terminated";
            EXPECT_EQ(value.stringView(), QStringView(text));
            EXPECT_EQ(value.stringView().size(), text.size());
            EXPECT_EQ(Value(value), value);
            EXPECT_NE(value, Value(lookAlike));
            EXPECT_NE(value, Value(text + QLatin1Char('+')));
            EXPECT_NE(value, Value(QByteArray(text.toUtf8())));
            for (const auto &[otherForm, other] : forms)
                EXPECT_EQ(value, other) << otherForm;
        }
    }
}

// Strings packed together share one buffer: each lives as long as any value or QString read
// out of it, and a change to a read-out copy never reaches the others.
TEST(Value, PackedStringsLiveAndChangeApart)
{
    std::optional<Value> title;
    std::optional<Value> artist;
    std::optional<Value> address;
    {
        StringPack pack(4 + 9 + 4, 3, 24 + 4 + 4);
        title = pack.addUtf16(u"Jóga");
        artist = pack.addUtf16(u"坂本龍一 live");
        // Neighbours of the same length and form tell a comparison by buffer alone.
        EXPECT_NE(pack.addUtf16(u"Jóge"), *title);
        address = pack.addLatin1(QLatin1StringView("http://example.com/a.mp3"));
        const Value scheme = pack.addLatin1(QLatin1StringView("http"));
        EXPECT_NE(pack.addLatin1(QLatin1StringView("ftp:")), scheme);
    }
    QString readTitle = title->toString();
    readTitle.append(QStringLiteral(" (remix)"));
    EXPECT_EQ(readTitle, QString::fromUtf8("Jóga (remix)"));
    EXPECT_EQ(title->toString(), QString::fromUtf8("Jóga"));
    EXPECT_EQ(artist->toString(), QString::fromUtf8("坂本龍一 live"));

    // The last holder of the buffer may grow the text in place: what lay after it is no one's.
    QString lastHolder = artist->toString();
    title.reset();
    artist.reset();
    address.reset();
    lastHolder.append(QString(40, QLatin1Char('!')));
    lastHolder.prepend(QStringLiteral(">"));
    EXPECT_EQ(lastHolder, QString::fromUtf8(">坂本龍一 live") + QString(40, QLatin1Char('!')));
}

// A record read from a file keeps its strings packed; changing one of them to a longer text and
// back touches that entry only, not the record read beside it nor a copy made before.
TEST(Value, ARecordOfPackedStringsChangesOneEntryAtATime)
{
    const QByteArray song = "<dict><key>Album</key><string>Jóga – Live</string>"
                            "<key>Location</key><string>http://example.com/a&amp;b.mp3</string>"
                            "<key>Name</key><string>Track 1</string></dict>";
    const std::optional<Value> read = XmlPropertyList::read("<plist><array>" + song + song + "</array></plist>");
    ASSERT_TRUE(read && read->isArray());
    const DictionaryPtr record = read->toArray()->dictionaryAt(0);
    const DictionaryPtr lookAlike = read->toArray()->dictionaryAt(1);
    const DictionaryPtr before = record->shallowCopy();
    const DictionaryPtr built = Dictionary::create({
        {QStringLiteral("Album"), QString::fromUtf8("Jóga – Live")},
        {QStringLiteral("Location"), QStringLiteral("http://example.com/a&b.mp3")},
        {QStringLiteral("Name"), QStringLiteral("Track 1")},
    });
    EXPECT_EQ(*record, *built);

    const QString longName(3000, QLatin1Char('n'));
    record->set(QStringLiteral("Name"), longName);
    EXPECT_EQ(record->string(QStringLiteral("Name")), longName);
    EXPECT_NE(*record, *built);
    record->set(QStringLiteral("Name"), QStringLiteral("Track 1"));
    EXPECT_EQ(*record, *built);
    EXPECT_EQ(*record, *lookAlike);
    EXPECT_EQ(*before, *built);
    EXPECT_EQ(record->string(QStringLiteral("Album")), QString::fromUtf8("Jóga – Live"));
    EXPECT_EQ(record->string(QStringLiteral("Location")), QStringLiteral("http://example.com/a&b.mp3"));

    lookAlike->set(QStringLiteral("Album"), QStringLiteral("Other"));
    EXPECT_EQ(record->string(QStringLiteral("Album")), QString::fromUtf8("Jóga – Live"));
    EXPECT_EQ(before->string(QStringLiteral("Album")), QString::fromUtf8("Jóga – Live"));
}
