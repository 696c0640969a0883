/*
 * Checks binary property lists, keyed archives and index sets in both directions, against data the
 * code under test did not produce. The small builders make libplist nodes and pass ownership
 * upward until the tree is serialised and freed, and RawPlist lays out bytes by hand where a
 * writer would refuse to. Reading tests feed such bytes to the readers, while writing tests take
 * the output apart with libplist or read it back and compare. Failure cases sit in tables of named
 * documents, and a reader must both refuse the document and fill in the error text.
 */
#include "KeyedArchive.h"

#include "Array.h"
#include "BinaryPropertyList.h"
#include "Dictionary.h"
#include "ValueAssertions.h"
#include "XmlPropertyList.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tunelo;
using test::identical;

namespace {

// Decodes UTF-8 explicitly, so literals with accents, Japanese or symbols become the intended text
// whatever the locale.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The time zone is fixed to UTC so that expected dates do not shift with the machine running the
// tests. Milliseconds come last because few dates need them.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// ---------------------------------------------------------------------------------------------
// Property lists made with libplist's own API, the way a Mac-made archive arrives: none of our
// code is involved in producing them.

plist_t pString(const char *text)
{
    return plist_new_string(text);
}
plist_t pInt(qint64 number)
{
    // The cast keeps the bit pattern, so -5 reaches libplist as 2^64 - 5. Readers have to turn
    // that back into a signed number.
    return plist_new_uint(uint64_t(number));
}
plist_t pReal(double number)
{
    return plist_new_real(number);
}
plist_t pBool(bool flag)
{
    return plist_new_bool(flag ? 1 : 0);
}
plist_t pUid(uint64_t number)
{
    // A UID is a node type of its own in libplist, distinct from an integer. Archives use it as an
    // index into the object table.
    return plist_new_uid(number);
}
plist_t pData(const QByteArray &bytes)
{
    // The length is passed along, so bytes after a NUL are kept.
    return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
}
plist_t pArray(std::initializer_list<plist_t> items)
{
    // Appending hands the item over to the array. A node may therefore go into one container only,
    // and freeing the outermost container releases the whole tree.
    plist_t array = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(array, item);
    return array;
}
plist_t pDict(std::initializer_list<std::pair<const char *, plist_t>> items)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes over the item just as an array does, while the key text is copied and
    // may be a temporary or a literal.
    for (const auto &[key, item] : items)
        plist_dict_set_item(dict, key, item);
    return dict;
}
plist_t pUids(std::initializer_list<uint64_t> numbers)
{
    // Builds the lists of references found under NS.keys and NS.objects. The numbers are positions
    // in the object table, so pUids({1, 2}) means "the objects at 1 and 2".
    plist_t array = plist_new_array();
    for (uint64_t number : numbers)
        plist_array_append_item(array, pUid(number));
    return array;
}
plist_t pClass(const char *name, std::initializer_list<const char *> chain)
{
    // A class entry names the class and then lists it with its ancestors, nearest first. The chain
    // is what lets a reader accept a subclass it has no name for, such as PWShareRecord below.
    plist_t classes = plist_new_array();
    for (const char *link : chain)
        plist_array_append_item(classes, pString(link));
    return pDict({{"$classname", pString(name)}, {"$classes", classes}});
}

// Consumes the tree: the root is freed here, so callers pass a freshly built node and must not
// touch it afterwards.
QByteArray binary(plist_t root)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // This constructor copies the bytes. That has to happen before libplist's buffer is released
    // on the next line.
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

// The envelope around an object table, as the Mac's archiver writes it.
QByteArray macArchive(std::initializer_list<plist_t> objects, uint64_t root)
{
    // The table keeps the order of the list, so an object's position in the braces is the number
    // that UIDs elsewhere in the archive must use. By convention position 0 holds "$null".
    plist_t table = plist_new_array();
    for (plist_t object : objects)
        plist_array_append_item(table, object);
    return binary(pDict({{"$archiver", pString("NSKeyedArchiver")},
                         {"$version", pInt(100000)},
                         {"$top", pDict({{"root", pUid(root)}})},
                         {"$objects", table}}));
}

// ---------------------------------------------------------------------------------------------
// Binary property lists laid out byte by byte, for the damage that no writer would make.

class RawPlist {
public:
    // Appends an object and answers its index.
    quint64 add(const QByteArray &object)
    {
        // Objects are numbered in the order they are added, from 0. A reference may name an object
        // that is added later, or one that never is.
        m_objects.push_back(object);
        return m_objects.size() - 1;
    }

    static QByteArray ref(quint64 index)
    {
        // Big-endian and two bytes wide, to agree with the reference size in the trailer: ref(300)
        // gives 01 2C. Indexes up to 65535 fit.
        return QByteArray(1, char(index >> 8)) + QByteArray(1, char(index));
    }

    // A container marker (0xA0 array, 0xD0 dictionary) with its count, then the references.
    static QByteArray container(quint8 marker, quint64 count, const QByteArray &refs)
    {
        // The count is taken on trust and not compared with the references, which lets a test
        // claim far more elements than it supplies.
        QByteArray object;
        // Counts up to 14 fit in the low half of the marker, so an array of two starts with A2.
        if (count < 15) {
            object.append(char(marker | count));
        } else {
            // A low half of F says that the count follows as an integer object, and 13 marks one
            // of eight bytes. A count of 1000000000 becomes AF 13 00 00 00 00 3B 9A CA 00.
            object.append(char(marker | 0x0F));
            object.append(char(0x13));
            for (int i = 7; i >= 0; --i)
                object.append(char(count >> (8 * i)));
        }
        return object + refs;
    }

    static QByteArray array(std::initializer_list<quint64> refs)
    {
        // The count comes from the list itself, so arrays made here are well formed even when the
        // references in them lead nowhere.
        QByteArray bytes;
        for (quint64 r : refs)
            bytes += ref(r);
        return container(0xA0, refs.size(), bytes);
    }

    // Lays out header, objects, offset table and a 32-byte trailer, in that order. A lone
    // ascii("x") takes bytes 8 and 9, its table entry starts at 10 and the document is 46 bytes
    // long. The parameter is the index of the top object and is not checked.
    QByteArray bytes(quint64 top = 0) const
    {
        QByteArray document("bplist00");
        std::vector<quint64> offsets;
        for (const QByteArray &object : m_objects) {
            // The offset is noted before the object is appended, so it points at the object's
            // marker byte. The first one is 8, just after the header.
            offsets.push_back(quint64(document.size()));
            document += object;
        }
        const quint64 table = quint64(document.size());
        // Each offset takes four big-endian bytes, the width the trailer announces below.
        for (quint64 offset : offsets)
            for (int i = 3; i >= 0; --i)
                document.append(char(offset >> (8 * i)));
        // Six filler bytes, two size bytes and three 8-byte numbers make up the 32 bytes that a
        // reader looks for at the end of the document.
        QByteArray trailer(6, '\0');
        trailer.append(char(4)); // offset size
        trailer.append(char(2)); // reference size
        const auto be8 = [&trailer](quint64 value) {
            for (int i = 7; i >= 0; --i)
                trailer.append(char(value >> (8 * i)));
        };
        // The three numbers must come in this order: object count, top object, position of the
        // offset table.
        be8(countOverride ? countOverride : quint64(m_objects.size()));
        be8(top);
        be8(tableOverride ? tableOverride : table);
        return document + trailer;
    }

    // Values to put in the trailer in place of the real ones. Zero means "use the real value", so
    // a test that reuses one RawPlist sets a field back to zero before the next case.
    quint64 countOverride = 0;
    quint64 tableOverride = 0;

private:
    // The position in this vector is the object's number in the document.
    std::vector<QByteArray> m_objects;
};

QByteArray ascii(const char *text)
{
    const QByteArray bytes(text);
    // The length shares a byte with the marker, so the text may have at most 14 characters; 5F
    // would announce a separate count. ascii("x") gives 51 78.
    return QByteArray(1, char(0x50 | bytes.size())) + bytes;
}

// Makes any object whose payload is an 8-byte floating-point number. Dates have that form too,
// with marker 0x33 and seconds counted from the start of 2001.
QByteArray realObject(quint8 marker, double value)
{
    quint64 bits = 0;
    // Copying the bytes gets at the representation without breaking aliasing rules. The shifts
    // that follow then give big-endian output on any host.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray object(1, char(marker));
    for (int i = 7; i >= 0; --i)
        object.append(char(bits >> (8 * i)));
    return object;
}

// Arrays nested `depth` deep, the innermost empty.
QByteArray nestedArrays(int depth)
{
    RawPlist plist;
    // Object i holds a reference to object i + 1. For depth 3 the objects are [1], [2] and [], so
    // the innermost array counts as a level too.
    for (int i = 0; i < depth - 1; ++i)
        plist.add(RawPlist::array({quint64(i + 1)}));
    plist.add(RawPlist::array({}));
    return plist.bytes();
}

// Each array refers twice to the next: `levels` objects that expand to 2^levels.
QByteArray doublingArrays(int levels)
{
    RawPlist plist;
    // With levels 3 the objects are [1, 1], [2, 2] and "x". A reader that follows each reference
    // visits 1 + 2 + 4 = 7 values for three stored objects.
    for (int i = 0; i < levels - 1; ++i)
        plist.add(RawPlist::array({quint64(i + 1), quint64(i + 1)}));
    plist.add(ascii("x"));
    return plist.bytes();
}

std::optional<Value> readBinary(const QByteArray &bytes, QString *error)
{
    return BinaryPropertyList::read(bytes, error);
}

DictionaryPtr track(int number, const QString &artist)
{
    // The number is padded to two digits, so track 7 has the 16-character ID 0000000000000007. The
    // fields cover text, integers, a fraction, a Boolean and a date with milliseconds, so a round
    // trip has to keep their types apart.
    return Dictionary::create({
        {QStringLiteral("ID"), QStringLiteral("00000000000000%1").arg(number, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("Name"), QStringLiteral("Song %1").arg(number)},
        {QStringLiteral("Artist"), artist},
        {QStringLiteral("Album"), s("Ágætis byrjun")},
        {QStringLiteral("Location"), QStringLiteral("http://media.example.com/%1.mp3").arg(number)},
        {QStringLiteral("Duration"), qint64(236000 + number)},
        {QStringLiteral("Hotness"), 71},
        {QStringLiteral("Rating"), 0.75},
        {QStringLiteral("Broken Link"), false},
        {QStringLiteral("Found Date"), utc(2009, 10, 13, 20, 26, 57, 250)},
    });
}

DictionaryPtr sharedPlaylist()
{
    // Builds new containers on each call, so a test may add keys without affecting another. The
    // tests of the written layout count on the six keys here and on the first and third track
    // having the same artist.
    return Dictionary::create({
        {QStringLiteral("Username"), QStringLiteral("vizziroz")},
        {QStringLiteral("Name"), s("Summer mix ☀")},
        {QStringLiteral("Description"), QStringLiteral("Songs & more")},
        {QStringLiteral("Tags"), QStringLiteral("ambient,post-rock")},
        {QStringLiteral("ID"), 345},
        {QStringLiteral("Tracks"), Array::create({track(1, s("Sigur Rós")), track(2, s("Múm")), track(3, s("Sigur Rós"))})},
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Binary property lists

TEST(BinaryPropertyList, RoundTripsEveryKindOfValueExactly)
{
    // The integers sit where the stored width changes, such as 255 and 256, and at both ends of
    // the signed range. Dates lie on both sides of 2001-01-01, the zero of the format, so negative
    // seconds are covered as well.
    const std::vector<Value> values = {
        QString(), QStringLiteral("plain ASCII"), s("Björk – 坂本龍一 🎵"),
        qint64(0), qint64(-1), qint64(255), qint64(256), qint64(65536), qint64(4294967296LL),
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
        0.5, -0.0, 1e300, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
        true, false,
        QByteArray(), QByteArray("\x00\x01\xff", 3),
        utc(2009, 10, 13, 20, 26, 57, 123), utc(2001, 1, 1), utc(1970, 1, 1),
        utc(2000, 12, 31, 23, 58, 19, 500), // -100.5 s: a negative date with a fraction
        utc(1933, 6, 1), utc(2068, 12, 31, 23, 59, 59),
        Array::create(), Dictionary::create(),
        Array::create({1, QStringLiteral("two"), Array::create({3.0, Dictionary::create({{QStringLiteral("k"), true}})})}),
    };
    for (const Value &value : values) {
        QString error;
        const QByteArray bytes = BinaryPropertyList::write(value, &error);
        ASSERT_TRUE(bytes.startsWith("bplist00")) << error.toStdString();
        const auto read = BinaryPropertyList::read(bytes, &error);
        ASSERT_TRUE(read) << error.toStdString();
        // Plain equality would be too weak and too strict at once: Value(1), Value(1.0) and
        // Value(true) compare equal, -0.0 equals 0.0, and NaN does not equal itself.
        EXPECT_TRUE(identical(value, *read)) << bytes.toHex().toStdString();
    }
}

TEST(BinaryPropertyList, ReadsIntegersOfEveryWidthWithTheirSign)
{
    // 8-byte integers are signed in the format; libplist hands them over as unsigned.
    const QByteArray document = binary(pArray({pInt(-5), pInt(300), pInt(std::numeric_limits<qint64>::min())}));
    const auto read = BinaryPropertyList::read(document);
    ASSERT_TRUE(read);
    const ArrayPtr array = read->toArray();
    EXPECT_EQ(array->at(0).toInteger(), -5);
    EXPECT_EQ(array->at(1).toInteger(), 300);
    EXPECT_EQ(array->at(2).toInteger(), std::numeric_limits<qint64>::min());
}

TEST(BinaryPropertyList, SpellsUidsAsCoreFoundationDoesInXml)
{
    // 7 fits in one byte and 70000 needs more than two, so different stored widths are read.
    const auto read = BinaryPropertyList::read(binary(pDict({{"root", pUid(7)}, {"big", pUid(70000)}})));
    ASSERT_TRUE(read);
    const DictionaryPtr root = read->toDictionary();
    EXPECT_EQ(BinaryPropertyList::uidNumber(root->value(QStringLiteral("root"))), 7u);
    EXPECT_EQ(BinaryPropertyList::uidNumber(root->value(QStringLiteral("big"))), 70000u);
    // In memory a UID is a dictionary whose one key is CF$UID. That form can be looked at with
    // ordinary dictionary calls and can be written as XML.
    EXPECT_EQ(root->dictionary(QStringLiteral("root"))->integer(QStringLiteral("CF$UID")), 7);

    // Written back, the spelling becomes a real UID again; near misses stay dictionaries.
    const auto written = Dictionary::create({
        {QStringLiteral("uid"), BinaryPropertyList::uid(42)},
        {QStringLiteral("negative"), Dictionary::create({{QStringLiteral("CF$UID"), -1}})},
        {QStringLiteral("text"), Dictionary::create({{QStringLiteral("CF$UID"), QStringLiteral("42")}})},
        {QStringLiteral("two keys"), Dictionary::create({{QStringLiteral("CF$UID"), 1}, {QStringLiteral("x"), 2}})},
    });
    // The result is examined with libplist because our own reader would show a UID and a one-key
    // dictionary in the same way. Only the node type tells them apart.
    const QByteArray bytes = BinaryPropertyList::write(Value(written));
    plist_t node = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    ASSERT_TRUE(node);
    uint64_t number = 0;
    // The type is asserted first, since the number can be fetched only from a UID node.
    ASSERT_EQ(plist_get_node_type(plist_dict_get_item(node, "uid")), PLIST_UID);
    plist_get_uid_val(plist_dict_get_item(node, "uid"), &number);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(node, "negative")), PLIST_DICT);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(node, "text")), PLIST_DICT);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(node, "two keys")), PLIST_DICT);
    // Nodes fetched from a dictionary still belong to it, so freeing the root is enough.
    plist_free(node);
}

TEST(BinaryPropertyList, LeavesOutNullsAndRefusesWhatCannotBeWritten)
{
    const auto withNulls = Dictionary::create({{QStringLiteral("kept"), 1}, {QStringLiteral("null"), Value()}});
    // Both a null value and a live-object value without an object have to go. The list shrinks
    // from three elements to one, so positions in it are not kept.
    withNulls->set(QStringLiteral("list"), Array::create({Value(), 2, Value::fromObject(nullptr)}));
    const auto read = BinaryPropertyList::read(BinaryPropertyList::write(Value(withNulls)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toDictionary()->keys(), (QStringList{QStringLiteral("kept"), QStringLiteral("list")}));
    EXPECT_EQ(read->toDictionary()->array(QStringLiteral("list"))->size(), 1);

    // The outer array holds an inner one that holds the outer again. A writer looking just at
    // direct children would miss this loop and recurse without end.
    const auto loop = Array::create();
    loop->append(Array::create({loop}));
    QString error;
    EXPECT_TRUE(BinaryPropertyList::write(Value(loop), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    loop->clear(); // let the two arrays go

    // Cleared before each attempt; otherwise the message from the previous failure would satisfy
    // the check.
    error.clear();
    EXPECT_TRUE(BinaryPropertyList::write(Value(utc(2100, 1, 1)), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // A document needs a top object, so a null at the root is an error here. A keyed archive can
    // express it, as NilAndLeftOutValues shows.
    EXPECT_TRUE(BinaryPropertyList::write(Value(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(BinaryPropertyList, ReadsNulInsideAStringAndDropsItWhenWriting)
{
    RawPlist plist;
    // 63 announces three UTF-16 units, which are 00 61, 00 00 and 00 62.
    plist.add(QByteArray("\x63\0a\0\0\0b", 7)); // UTF-16; libplist itself cuts an ASCII one short
    const auto read = BinaryPropertyList::read(plist.bytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toString(), QString::fromUtf16(u"a\0b", 3));

    // libplist would cut the string at the NUL; the rest of it must survive.
    const auto written = BinaryPropertyList::read(BinaryPropertyList::write(Value(Dictionary::create(
        {{QString::fromUtf16(u"k\0ey", 4), QString::fromUtf16(u"Sigur\0 R\u00f3s", 11)}}))));
    // Both the key and the value contain a NUL, because the two have to be treated alike: "k",
    // NUL, "ey" comes back as "key".
    ASSERT_TRUE(written);
    EXPECT_EQ(written->toDictionary()->string(QStringLiteral("key")), s("Sigur Rós"));
}

TEST(BinaryPropertyList, NestingLimitIsTheSameForReadingAndWriting)
{
    // Counts levels as nestedArrays does: nest(1) is an empty array and nest(3) is [[[]]]. The two
    // must agree for the shared limit below to mean the same thing.
    const auto nest = [](int depth) {
        Value value = Array::create();
        for (int i = 1; i < depth; ++i)
            value = Array::create({value});
        return value;
    };
    const int limit = BinaryPropertyList::maximumDepth;
    QString error;
    // Exactly the limit passes in both directions and one level more fails in both. If the writer
    // allowed more than the reader, it could produce documents that cannot be read back.
    EXPECT_TRUE(BinaryPropertyList::read(BinaryPropertyList::write(nest(limit)), &error)) << error.toStdString();
    EXPECT_TRUE(BinaryPropertyList::read(nestedArrays(limit), &error)) << error.toStdString();
    EXPECT_TRUE(BinaryPropertyList::write(nest(limit + 1)).isEmpty());
    EXPECT_FALSE(BinaryPropertyList::read(nestedArrays(limit + 1), &error));
}

TEST(BinaryPropertyList, RefusesDamagedAndHostileDocuments)
{
    // The name is printed when a check fails, which is the only way to tell which document of the
    // table was at fault.
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", QByteArray()});
    cases.push_back({"not a binary plist", QByteArray("<?xml version=\"1.0\"?><plist><string>x</string></plist>")});
    cases.push_back({"header only", QByteArray("bplist00")});
    {
        RawPlist plist;
        plist.add(ascii("x"));
        // The document has one object, number 0, so 1 is the first index that is out of range.
        cases.push_back({"top object past the table", plist.bytes(1)});
        // The table still has a single entry of four bytes while the trailer claims 1000. The
        // count is put back before the next case so that just one thing is wrong at a time.
        plist.countOverride = 1000;
        cases.push_back({"offset table shorter than the count", plist.bytes()});
        plist.countOverride = 0;
        // 2^30 lies far beyond the few dozen bytes of the document.
        plist.tableOverride = 1u << 30;
        cases.push_back({"offset table outside the document", plist.bytes()});
    }
    {
        RawPlist plist;
        // The array is the only object, so reference 5 has no entry in the offset table.
        plist.add(RawPlist::array({5}));
        cases.push_back({"reference past the last object", plist.bytes()});
    }
    {
        RawPlist plist;
        plist.add(RawPlist::array({0}));
        cases.push_back({"array holding itself", plist.bytes()});
    }
    {
        RawPlist plist;
        // Each array on its own looks fine. The loop shows up only to a reader that remembers
        // which containers it is inside.
        plist.add(RawPlist::array({1}));
        plist.add(RawPlist::array({0}));
        cases.push_back({"two arrays holding each other", plist.bytes()});
    }
    cases.push_back({"a hundred thousand levels", nestedArrays(100000)});
    // Just 40 small objects, so neither the file size nor the nesting depth gives it away. The
    // reader has to limit the number of values it expands to.
    cases.push_back({"shared objects expanding to 2^40", doublingArrays(40)});
    {
        RawPlist plist;
        // One reference of two bytes stands behind the claim. The count has to be held against the
        // bytes available before memory is reserved for it.
        plist.add(RawPlist::container(0xA0, 1000000000, RawPlist::ref(1)));
        plist.add(ascii("x"));
        cases.push_back({"a billion claimed elements", plist.bytes()});
        RawPlist dictionary;
        // A dictionary needs two references per entry, and doubling 2^63 in 64 bits gives 0. A
        // bounds check that multiplies first would find that nothing is needed and let this
        // through.
        dictionary.add(RawPlist::container(0xD0, quint64(1) << 63, RawPlist::ref(1) + RawPlist::ref(1)));
        dictionary.add(ascii("x"));
        cases.push_back({"a dictionary claiming 2^63 entries", dictionary.bytes()});
    }
    {
        RawPlist plist;
        // One entry whose key and value are the same object. Object 1 is the integer 1, which is
        // fine as a value but not as a key.
        plist.add(RawPlist::container(0xD0, 1, RawPlist::ref(1) + RawPlist::ref(1)));
        plist.add(QByteArray("\x10\x01", 2));
        cases.push_back({"dictionary key that is a number", plist.bytes()});
    }
    // The first key is ASCII "a", NUL, "b"; the second is UTF-16 "a" followed by a NUL. The
    // literal is split after \x53 because the "a" would otherwise be read as another hex digit of
    // the escape.
    for (const QByteArray &key : {QByteArray("\x53" "a\0b", 4), QByteArray("\x62\0a\0\0", 5)}) {
        // libplist itself would abort on these; they must be refused before it sees them.
        RawPlist plist;
        plist.add(RawPlist::container(0xD0, 1, RawPlist::ref(1) + RawPlist::ref(1)));
        plist.add(key);
        cases.push_back({"dictionary key holding a NUL", plist.bytes()});
    }
    {
        RawPlist plist;
        // 1e12 seconds is more than thirty thousand years after 2001.
        plist.add(realObject(0x33, 1e12));
        cases.push_back({"date beyond 2068", plist.bytes()});
        RawPlist nan;
        // Comparisons with NaN are false, so a check of the form "refuse if larger than the
        // maximum" would accept it. It needs a test of its own.
        nan.add(realObject(0x33, std::numeric_limits<double>::quiet_NaN()));
        cases.push_back({"date that is not a number", nan.bytes()});
    }
    {
        RawPlist plist;
        // The low half of a UID marker is the byte count less one, so 84 announces five bytes.
        // They spell 2^32, the first number that does not fit in 32 bits.
        plist.add(QByteArray("\x84\x01\x00\x00\x00\x00", 6));
        cases.push_back({"UID of more than 32 bits", plist.bytes()});
        RawPlist unknown;
        unknown.add(QByteArray("\x70", 1));
        cases.push_back({"unknown marker", unknown.bytes()});
        RawPlist truncated;
        // 5F 10 7F announces 127 characters, and the whole document is 50 bytes long. The literal
        // is split so that "abc" is not taken into the hex escape.
        truncated.add(QByteArray("\x5F\x10\x7F" "abc", 6));
        cases.push_back({"string longer than the document", truncated.bytes()});
    }
    for (const Case &c : cases) {
        QString error;
        // Refusing is not enough: the error must be filled in as well, since callers have nothing
        // else to explain the failure with.
        EXPECT_FALSE(readBinary(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(BinaryPropertyList, ReadsSharedObjectsWithinTheExpansionLimit)
{
    // Writers store equal strings once; a document that shares modestly must still read.
    QString error;
    // Sixteen levels expand to 2^16 - 1 = 65535 values, which is within what the reader accepts.
    const auto read = BinaryPropertyList::read(doublingArrays(16), &error);
    ASSERT_TRUE(read) << error.toStdString();
    Value inner = *read;
    // Objects 0 to 14 are arrays and object 15 is the text, so fifteen steps lead to it. The
    // second element is followed to show that a repeated reference is filled in as well as the
    // first.
    for (int i = 0; i < 15; ++i)
        inner = inner.toArray()->at(1);
    EXPECT_EQ(inner.toString(), QStringLiteral("x"));
}

// ---------------------------------------------------------------------------------------------
// Keyed archives

TEST(KeyedArchive, ReadsAPlaylistArchivedTheWayTheMacDoes)
{
    // The root is not at index 1, the key strings are shared by both tracks, the same track
    // dictionary is listed twice, one string is an NSMutableString, a date and a data object
    // are wrapped, and the record's class is an application subclass of NSMutableDictionary.
    const QByteArray archive = macArchive(
        {
            pString("$null"),                                                        // 0
            pString("Name"),                                                         // 1
            pString("Artist"),                                                       // 2
            pDict({{"NS.keys", pUids({1, 2, 14, 15})}, {"NS.objects", pUids({4, 5, 12, 16})},
                   {"$class", pUid(9)}}),                                            // 3 track
            pDict({{"NS.string", pString("Hoppípolla")}, {"$class", pUid(6)}}),       // 4
            pString("Sigur Rós"),                                                    // 5
            pClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"}),  // 6
            pDict({{"NS.objects", pUids({3, 3})}, {"$class", pUid(11)}}),            // 7 tracks
            pDict({{"NS.keys", pUids({1, 17, 18, 19, 20})}, {"NS.objects", pUids({21, 7, 22, 23, 24})},
                   {"$class", pUid(10)}}),                                           // 8 root
            pClass("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"}), // 9
            pClass("PWShareRecord", {"PWShareRecord", "NSMutableDictionary", "NSDictionary", "NSObject"}), // 10
            pClass("NSArray", {"NSArray", "NSObject"}),                               // 11
            pDict({{"NS.time", pReal(277158417.25)}, {"$class", pUid(13)}}),          // 12
            pClass("NSDate", {"NSDate", "NSObject"}),                                 // 13
            pString("Found Date"),                                                   // 14
            pString("Artwork"),                                                      // 15
            pDict({{"NS.data", pData(QByteArray("\x89PNG", 4))}, {"$class", pUid(25)}}), // 16
            pString("Tracks"),                                                       // 17
            pString("ID"),                                                           // 18
            pString("Public"),                                                       // 19
            pString("Rating"),                                                       // 20
            pString("Summer"),                                                       // 21
            pInt(345),                                                               // 22
            pBool(true),                                                             // 23
            pReal(0.5),                                                              // 24
            pClass("NSMutableData", {"NSMutableData", "NSData", "NSObject"}),         // 25
        },
        8);
    QString error;
    // The reader starts at $top, goes to object 8 and finds class 10. Its own name is unknown, but
    // NSMutableDictionary in its chain makes it a dictionary. Keys and values are then paired by
    // position: key 17 is "Tracks" and value 7 is the array.
    const auto value = KeyedArchive::unarchiveObjectWithData(archive, &error);
    ASSERT_TRUE(value) << error.toStdString();

    // The wrapped objects come out as plain values. 277158417.25 seconds after the start of 2001
    // is 3207 days and 20:26:57.25, hence 13 October 2009.
    const auto expectedTrack = Dictionary::create({
        {QStringLiteral("Name"), s("Hoppípolla")},
        {QStringLiteral("Artist"), s("Sigur Rós")},
        {QStringLiteral("Found Date"), utc(2009, 10, 13, 20, 26, 57, 250)},
        {QStringLiteral("Artwork"), QByteArray("\x89PNG", 4)},
    });
    const auto expected = Dictionary::create({
        {QStringLiteral("Name"), QStringLiteral("Summer")},
        {QStringLiteral("Tracks"), Array::create({expectedTrack, expectedTrack})},
        {QStringLiteral("ID"), 345},
        {QStringLiteral("Public"), true},
        {QStringLiteral("Rating"), 0.5},
    });
    EXPECT_TRUE(identical(Value(expected), *value));
    // One object in the archive is one record in memory, as on the Mac.
    const ArrayPtr tracks = value->toDictionary()->array(QStringLiteral("Tracks"));
    // Compares the pointers, not the contents, which the check above has already covered. An edit
    // to one of the two entries has to show in the other.
    EXPECT_EQ(tracks->dictionaryAt(0), tracks->dictionaryAt(1));
}

TEST(KeyedArchive, WritesTheMacLayout)
{
    const auto playlist = sharedPlaylist();
    const QByteArray archive = KeyedArchive::archivedDataWithRootObject(Value(playlist));
    ASSERT_TRUE(archive.startsWith("bplist00"));

    // Read back with libplist alone, no code of ours.
    plist_t root = nullptr;
    // A round trip alone could hide a mistake made in the same way by writer and reader.
    plist_from_bin(archive.constData(), uint32_t(archive.size()), &root);
    ASSERT_TRUE(root);
    char *text = nullptr;
    // This call allocates a copy of the text, which is why each use is followed by a free.
    plist_get_string_val(plist_dict_get_item(root, "$archiver"), &text);
    EXPECT_STREQ(text, "NSKeyedArchiver");
    std::free(text);
    uint64_t number = 0;
    plist_get_uint_val(plist_dict_get_item(root, "$version"), &number);
    EXPECT_EQ(number, 100000u);
    plist_t top = plist_dict_get_item(root, "$top");
    ASSERT_EQ(plist_get_node_type(plist_dict_get_item(top, "root")), PLIST_UID);
    plist_get_uid_val(plist_dict_get_item(top, "root"), &number);
    // Position 0 is taken by "$null", so the root is the first real object.
    EXPECT_EQ(number, 1u);

    plist_t objects = plist_dict_get_item(root, "$objects");
    plist_get_string_val(plist_array_get_item(objects, 0), &text);
    EXPECT_STREQ(text, "$null");
    std::free(text);

    // The root dictionary: parallel NS.keys / NS.objects of UIDs and a full class chain.
    plist_t record = plist_array_get_item(objects, 1);
    ASSERT_EQ(plist_get_node_type(record), PLIST_DICT);
    // One entry for each of the six keys of sharedPlaylist. The two lists must have the same
    // length, because position is the only link between a key and its value.
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(record, "NS.keys")), 6u);
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(record, "NS.objects")), 6u);
    EXPECT_EQ(plist_get_node_type(plist_array_get_item(plist_dict_get_item(record, "NS.keys"), 0)), PLIST_UID);
    // The class is stored as a number too, so its entry has to be fetched from the table before it
    // can be looked at.
    plist_get_uid_val(plist_dict_get_item(record, "$class"), &number);
    plist_t entry = plist_array_get_item(objects, uint32_t(number));
    plist_get_string_val(plist_dict_get_item(entry, "$classname"), &text);
    EXPECT_STREQ(text, "NSMutableDictionary");
    std::free(text);
    plist_t chain = plist_dict_get_item(entry, "$classes");
    ASSERT_EQ(plist_array_get_size(chain), 3u);
    // The last link of the chain is checked because readers on the Mac look through the ancestors,
    // and the root class belongs at the end.
    plist_get_string_val(plist_array_get_item(chain, 2), &text);
    EXPECT_STREQ(text, "NSObject");
    std::free(text);

    // Each string is stored once: three tracks share their keys and two share an artist.
    int names = 0;
    int artists = 0;
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t object = plist_array_get_item(objects, i);
        if (plist_get_node_type(object) != PLIST_STRING)
            continue;
        // Unlike the calls above, this gives a pointer into the node itself, so it must not be
        // freed and is valid until the tree is.
        const char *value = plist_get_string_ptr(object, nullptr);
        // The comparison adds 1 on a match and 0 otherwise. "Name" is a key of the playlist and of
        // its three tracks, so storing it per use would give 4.
        names += std::strcmp(value, "Name") == 0;
        artists += std::strcmp(value, "Sigur Rós") == 0;
    }
    EXPECT_EQ(names, 1);
    EXPECT_EQ(artists, 1);
    plist_free(root);
}

TEST(KeyedArchive, RoundTripsAPlaylistWithEveryKindOfValue)
{
    const auto playlist = sharedPlaylist();
    playlist->set(QStringLiteral("Artwork"), QByteArray("\x00\xff", 2));
    playlist->set(QStringLiteral("Empty"), Dictionary::create());
    playlist->set(QStringLiteral("None"), Array::create());
    playlist->set(QStringLiteral("Old"), utc(1999, 12, 31, 23, 59, 58, 750));
    // These values compare equal in part: 1, 1.0 and true do, and so do -0.0 and 0.0. A writer
    // that stores equal objects once must keep their types apart, or the list would come back with
    // the wrong kinds.
    playlist->set(QStringLiteral("Mixed"), Array::create({1, 1.0, true, QStringLiteral("1"), -0.0, 0.0}));
    QString error;
    const auto read = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(Value(playlist)), &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_TRUE(identical(Value(playlist), *read));
}

TEST(KeyedArchive, KeepsSharingAndRefusesSelfContainingValues)
{
    const auto record = track(7, QStringLiteral("Mogwai"));
    // The same record is reachable directly and through an array, so sharing has to survive across
    // containers of different kinds.
    const auto root = Dictionary::create({{QStringLiteral("A"), record}, {QStringLiteral("B"), Array::create({record})}});
    const auto read = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(Value(root)));
    ASSERT_TRUE(read);
    // Compares pointers, so two equal copies would fail.
    EXPECT_EQ(read->toDictionary()->dictionary(QStringLiteral("A")),
              read->toDictionary()->array(QStringLiteral("B"))->dictionaryAt(0));

    const auto loop = Dictionary::create();
    // The dictionary holds itself by way of an array. The containers are shared by reference, so
    // this loop would also keep them alive for good; the clear below breaks it.
    loop->set(QStringLiteral("self"), Array::create({loop}));
    EXPECT_TRUE(KeyedArchive::archivedDataWithRootObject(Value(loop)).isEmpty());
    loop->clear();
}

TEST(KeyedArchive, NilAndLeftOutValues)
{
    const auto nil = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(Value()));
    // Success and a null result are different things here: the optional has a value, and that
    // value is null. A failed read leaves the optional empty.
    ASSERT_TRUE(nil);
    EXPECT_TRUE(nil->isNull());

    const auto root = Dictionary::create({{QStringLiteral("kept"), 1}, {QStringLiteral("gone"), Value()}});
    const auto read = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(Value(root)));
    ASSERT_TRUE(read);
    // The key goes together with its null value, so no entry pointing at "$null" comes back as a
    // key.
    EXPECT_EQ(read->toDictionary()->keys(), QStringList{QStringLiteral("kept")});
}

TEST(KeyedArchive, ReadsAnArchiveThatArrivesAsAnXmlPropertyList)
{
    // The Mac can write archives as XML too; there a UID is the "CF$UID" dictionary that
    // BinaryPropertyList uses in memory, so the same archive reads from either format.
    const auto playlist = sharedPlaylist();
    // Reads just the outer property list, without decoding the archive. The envelope with its
    // object table can then be written again as XML.
    const auto envelope = BinaryPropertyList::read(KeyedArchive::archivedDataWithRootObject(Value(playlist)));
    ASSERT_TRUE(envelope);
    const QByteArray xml = XmlPropertyList::write(*envelope);
    // Makes sure that references really are spelled as dictionaries in the XML, as otherwise the
    // read below would prove nothing.
    ASSERT_TRUE(xml.contains("<key>CF$UID</key>"));
    QString error;
    const auto read = KeyedArchive::unarchiveObjectWithData(xml, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_TRUE(identical(Value(playlist), *read));
}

TEST(KeyedArchive, RefusesMalformedAndHostileArchives)
{
    // Lambdas, not shared nodes, because a node belongs to the archive it is put into and is freed
    // with it. Each case needs its own class entry.
    const auto dictClass = [] { return pClass("NSDictionary", {"NSDictionary", "NSObject"}); };
    const auto arrayClass = [] { return pClass("NSArray", {"NSArray", "NSObject"}); };
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // In the archives with a table, position 0 is "$null", the object under test is at 1, and its
    // class usually follows at 2. Each case departs from a readable archive in one respect. "Keys
    // and objects of different lengths", for instance, has two keys for one value, and "class that
    // is the object itself" has object 1 name 1 as its class.
    std::vector<Case> cases = {
        {"random bytes", QByteArray("not an archive at all")},
        {"empty", QByteArray()},
        {"plain property list", binary(pDict({{"Name", pString("x")}}))},
        {"other archiver", binary(pDict({{"$archiver", pString("NSArchiver")}, {"$objects", pArray({pString("$null")})},
                                         {"$top", pDict({{"root", pUid(0)}})}}))},
        {"no objects", binary(pDict({{"$archiver", pString("NSKeyedArchiver")}, {"$top", pDict({{"root", pUid(0)}})}}))},
        {"root not a UID", binary(pDict({{"$archiver", pString("NSKeyedArchiver")}, {"$objects", pArray({pString("$null")})},
                                         {"$top", pDict({{"root", pInt(0)}})}}))},
        {"root out of range", macArchive({pString("$null")}, 5)},
        {"dictionary holding itself",
         macArchive({pString("$null"), pDict({{"NS.keys", pUids({3})}, {"NS.objects", pUids({1})}, {"$class", pUid(2)}}),
                     dictClass(), pString("self")},
                    1)},
        {"arrays holding each other",
         macArchive({pString("$null"), pDict({{"NS.objects", pUids({2})}, {"$class", pUid(3)}}),
                     pDict({{"NS.objects", pUids({1})}, {"$class", pUid(3)}}), arrayClass()},
                    1)},
        {"element out of range",
         macArchive({pString("$null"), pDict({{"NS.objects", pUids({99})}, {"$class", pUid(2)}}), arrayClass()}, 1)},
        {"keys and objects of different lengths",
         macArchive({pString("$null"), pDict({{"NS.keys", pUids({3, 3})}, {"NS.objects", pUids({3})}, {"$class", pUid(2)}}),
                     dictClass(), pString("k")},
                    1)},
        {"key that is a number",
         macArchive({pString("$null"), pDict({{"NS.keys", pUids({3})}, {"NS.objects", pUids({3})}, {"$class", pUid(2)}}),
                     dictClass(), pInt(4)},
                    1)},
        {"no NS.keys", macArchive({pString("$null"), pDict({{"NS.objects", pUids({})}, {"$class", pUid(2)}}), dictClass()}, 1)},
        {"NS.objects not an array",
         macArchive({pString("$null"), pDict({{"NS.objects", pString("x")}, {"$class", pUid(2)}}), arrayClass()}, 1)},
        {"element that is not a reference",
         macArchive({pString("$null"), pDict({{"NS.objects", pArray({pString("inline")})}, {"$class", pUid(2)}}), arrayClass()}, 1)},
        {"unknown class",
         macArchive({pString("$null"), pDict({{"NS.objects", pUids({})}, {"$class", pUid(2)}}),
                     pClass("NSWindow", {"NSWindow", "NSResponder", "NSObject"})},
                    1)},
        {"no class", macArchive({pString("$null"), pDict({{"NS.objects", pUids({})}})}, 1)},
        {"class that is a string", macArchive({pString("$null"), pDict({{"NS.objects", pUids({})}, {"$class", pUid(2)}}), pString("NSArray")}, 1)},
        {"class that is the object itself", macArchive({pString("$null"), pDict({{"NS.objects", pUids({})}, {"$class", pUid(1)}})}, 1)},
        {"string without NS.string",
         macArchive({pString("$null"), pDict({{"$class", pUid(2)}}), pClass("NSMutableString", {"NSMutableString", "NSString", "NSObject"})}, 1)},
        {"date whose time is not a number",
         macArchive({pString("$null"), pDict({{"NS.time", pReal(std::nan(""))}, {"$class", pUid(2)}}), pClass("NSDate", {"NSDate", "NSObject"})}, 1)},
        {"date a million years away",
         macArchive({pString("$null"), pDict({{"NS.time", pReal(3.2e13)}, {"$class", pUid(2)}}), pClass("NSDate", {"NSDate", "NSObject"})}, 1)},
        {"object that is a bare UID", macArchive({pString("$null"), pUid(1)}, 1)},
        {"object that is a plain array", macArchive({pString("$null"), pArray({pString("x")})}, 1)},
        {"index set where a value belongs",
         macArchive({pString("$null"), pDict({{"NSRangeCount", pInt(0)}, {"$class", pUid(2)}}), pClass("NSIndexSet", {"NSIndexSet", "NSObject"})}, 1)},
    };
    {
        // Deeper than the limit: a chain of arrays each holding the next.
        plist_t table = plist_new_array();
        // "$null" and the class take positions 0 and 1, so the arrays start at 2. That is why the
        // root below is 2.
        plist_array_append_item(table, pString("$null"));
        plist_array_append_item(table, arrayClass());
        const int depth = KeyedArchive::maximumDepth + 10;
        // Array i sits at position i + 2 and holds a reference to i + 3, the next one. The last is
        // empty, so the chain ends properly and depth is the only thing wrong with it.
        for (int i = 0; i < depth; ++i)
            plist_array_append_item(table, pDict({{"NS.objects", i + 1 < depth ? pUids({uint64_t(i + 3)}) : pUids({})},
                                                  {"$class", pUid(1)}}));
        cases.push_back({"nested too deeply", binary(pDict({{"$archiver", pString("NSKeyedArchiver")},
                                                              {"$version", pInt(100000)},
                                                              {"$top", pDict({{"root", pUid(2)}})},
                                                              {"$objects", table}}))});
    }
    for (const Case &c : cases) {
        QString error;
        // Both a crash and a silent success would be wrong; the name tells which archive caused
        // it.
        EXPECT_FALSE(KeyedArchive::unarchiveObjectWithData(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(KeyedArchive, SharedObjectsAreDecodedOnceNotOncePerReference)
{
    // Each array lists the next one twice: 2^60 paths through 60 objects. Decoding each object
    // once keeps this linear (and the result a chain of shared arrays).
    plist_t table = plist_new_array();
    plist_array_append_item(table, pString("$null"));
    plist_array_append_item(table, pClass("NSArray", {"NSArray", "NSObject"}));
    const int levels = 60;
    // Positions work as in the nesting case above: array i is at i + 2 and lists i + 3 twice. The
    // last array is empty, so the references stay inside the table.
    for (int i = 0; i < levels; ++i) {
        const uint64_t next = uint64_t(i + 3);
        plist_array_append_item(table, pDict({{"NS.objects", i + 1 < levels ? pUids({next, next}) : pUids({})},
                                              {"$class", pUid(1)}}));
    }
    // The root is position 2, the first array. No $version is given, and the reader is expected to
    // do without it.
    const QByteArray archive = binary(pDict({{"$archiver", pString("NSKeyedArchiver")},
                                             {"$top", pDict({{"root", pUid(2)}})},
                                             {"$objects", table}}));
    QString error;
    const auto read = KeyedArchive::unarchiveObjectWithData(archive, &error);
    ASSERT_TRUE(read) << error.toStdString();
    const ArrayPtr first = read->toArray();
    // Equal pointers show that the second reference was answered with the object already decoded.
    // Comparing the contents would itself walk 2^59 paths.
    EXPECT_EQ(first->at(0).toArray(), first->at(1).toArray());
}

// ---------------------------------------------------------------------------------------------
// Index sets

TEST(KeyedArchiveIndexSet, RoundTrips)
{
    // Chosen for the stored form: no range, one range, and several. Locations 127, 300 and 16384
    // take one, two and three bytes as varints, and 2^40 does not fit in 32 bits.
    const std::vector<std::set<qsizetype>> sets = {
        {}, {0}, {5}, {0, 1, 2}, {1, 3, 5}, {127, 128, 300, 16384}, {qsizetype(1) << 40, (qsizetype(1) << 40) + 1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 1000000},
    };
    for (const auto &set : sets) {
        QString error;
        const auto read = KeyedArchive::unarchiveIndexSet(KeyedArchive::archivedDataWithIndexSet(set), &error);
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(*read, set);
    }
    // An index set has no negative members, so the writer drops -3 and -1 and keeps the 4.
    EXPECT_EQ(KeyedArchive::unarchiveIndexSet(KeyedArchive::archivedDataWithIndexSet({-3, -1, 4})), (std::set<qsizetype>{4}));
}

TEST(KeyedArchiveIndexSet, WritesOneRangeInlineAndSeveralAsVarints)
{
    // Returns the index set's entry in the object table, so that single fields can be looked at,
    // and checks its class on the way. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    const auto objectOf = [](const std::set<qsizetype> &set) {
        const auto envelope = BinaryPropertyList::read(KeyedArchive::archivedDataWithIndexSet(set));
        EXPECT_TRUE(envelope);
        const ArrayPtr objects = envelope->toDictionary()->array(QStringLiteral("$objects"));
        const DictionaryPtr object = objects->dictionaryAt(1);
        // The class is a reference, so its number has to be taken from the UID before the entry
        // can be found.
        const DictionaryPtr entry = objects->dictionaryAt(*BinaryPropertyList::uidNumber(object->value(QStringLiteral("$class"))));
        EXPECT_EQ(entry->string(QStringLiteral("$classname")), QStringLiteral("NSIndexSet"));
        return object;
    };
    // Three neighbouring indexes make one range that starts at 4 and is 3 long. No range data may
    // be written beside it.
    const DictionaryPtr one = objectOf({4, 5, 6});
    EXPECT_EQ(one->integer(QStringLiteral("NSRangeCount")), 1);
    EXPECT_EQ(one->integer(QStringLiteral("NSLocation")), 4);
    EXPECT_EQ(one->integer(QStringLiteral("NSLength")), 3);
    EXPECT_FALSE(one->contains(QStringLiteral("NSRangeData")));

    const DictionaryPtr several = objectOf({1, 2, 3, 10, 300, 301});
    EXPECT_EQ(several->integer(QStringLiteral("NSRangeCount")), 3);
    // The ranges are (1, 3), (10, 1) and (300, 2), each stored as start and length. A varint holds
    // seven bits per byte, lowest first, with the top bit set when more follow: 300 is 2 * 128 +
    // 44, so it becomes AC 02.
    EXPECT_EQ(several->data(QStringLiteral("NSRangeData")), QByteArray::fromHex("01030a01ac0202"));

    const DictionaryPtr none = objectOf({});
    EXPECT_EQ(none->integer(QStringLiteral("NSRangeCount")), 0);
    EXPECT_EQ(none->size(), 2); // the count and the class
}

TEST(KeyedArchiveIndexSet, ReadsIndexSetsArchivedByTheMac)
{
    // The mutable class has NSIndexSet among its ancestors, and the reader has to accept it on
    // that ground.
    const auto mutableClass = [] { return pClass("NSMutableIndexSet", {"NSMutableIndexSet", "NSIndexSet", "NSObject"}); };
    struct Case {
        const char *name;
        QByteArray bytes;
        std::set<qsizetype> expected;
    };
    // In the first case 00 02 is the range from 0 with length 2, and C8 01 is the varint 72 + 128
    // = 200. In the last, the data is an object of its own at position 3, so the reader must
    // follow the reference before it can decode 03 01 05 01 into 3 and 5.
    const std::vector<Case> cases = {
        {"several ranges",
         macArchive({pString("$null"),
                     pDict({{"NSRangeCount", pInt(2)}, {"NSRangeData", pData(QByteArray::fromHex("0002c8010101"))}, {"$class", pUid(2)}}),
                     mutableClass()},
                    1),
         {0, 1, 200}},
        {"one range",
         macArchive({pString("$null"),
                     pDict({{"NSRangeCount", pInt(1)}, {"NSLocation", pInt(7)}, {"NSLength", pInt(2)}, {"$class", pUid(2)}}),
                     pClass("NSIndexSet", {"NSIndexSet", "NSObject"})},
                    1),
         {7, 8}},
        {"empty", macArchive({pString("$null"), pDict({{"NSRangeCount", pInt(0)}, {"$class", pUid(2)}}), mutableClass()}, 1), {}},
        {"range data by reference",
         macArchive({pString("$null"), pDict({{"NSRangeCount", pInt(2)}, {"NSRangeData", pUid(3)}, {"$class", pUid(2)}}),
                     mutableClass(), pData(QByteArray::fromHex("03010501"))},
                    1),
         {3, 5}},
    };
    for (const Case &c : cases) {
        QString error;
        const auto read = KeyedArchive::unarchiveIndexSet(c.bytes, &error);
        ASSERT_TRUE(read) << c.name << ": " << error.toStdString();
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

TEST(KeyedArchiveIndexSet, RefusesHostileIndexSets)
{
    // Puts the given fields in an object at position 1 and adds the class at 2. The cases can thus
    // list just the fields that matter to them.
    const auto indexSet = [](std::initializer_list<std::pair<const char *, plist_t>> fields) {
        plist_t object = pDict(fields);
        plist_dict_set_item(object, "$class", pUid(2));
        return macArchive({pString("$null"), object, pClass("NSIndexSet", {"NSIndexSet", "NSObject"})}, 1);
    };
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Counts and lengths are claims to be checked before anything is built, since a trillion
    // indexes would not fit in memory as a set. 00 81 ends in a byte that promises another. Start
    // and length can each be valid and still overflow when added, as with the largest integer and
    // 2. The last two are proper archives that hold something other than an index set.
    const std::vector<Case> cases = {
        {"a billion claimed ranges", indexSet({{"NSRangeCount", pInt(1000000000)}, {"NSRangeData", pData(QByteArray::fromHex("00010201"))}})},
        {"fewer ranges than counted", indexSet({{"NSRangeCount", pInt(3)}, {"NSRangeData", pData(QByteArray::fromHex("00010201"))}})},
        {"varint cut short", indexSet({{"NSRangeCount", pInt(1)}, {"NSRangeData", pData(QByteArray::fromHex("0081"))}})},
        {"varint of more than 64 bits", indexSet({{"NSRangeData", pData(QByteArray::fromHex("ffffffffffffffffff7f01"))}})},
        {"a trillion indexes", indexSet({{"NSRangeCount", pInt(1)}, {"NSLocation", pInt(0)}, {"NSLength", pInt(1000000000000LL)}})},
        {"just over the limit", indexSet({{"NSRangeCount", pInt(1)}, {"NSLocation", pInt(0)},
                                          {"NSLength", pInt(KeyedArchive::maximumIndexCount + 1)}})},
        {"negative location", indexSet({{"NSRangeCount", pInt(1)}, {"NSLocation", pInt(-5)}, {"NSLength", pInt(2)}})},
        {"range past the largest index", indexSet({{"NSLocation", pInt(std::numeric_limits<qint64>::max())}, {"NSLength", pInt(2)}})},
        {"location without length", indexSet({{"NSRangeCount", pInt(1)}, {"NSLocation", pInt(1)}})},
        {"count without ranges", indexSet({{"NSRangeCount", pInt(2)}})},
        {"range data that is a string", indexSet({{"NSRangeCount", pInt(1)}, {"NSRangeData", pString("0001")}})},
        {"count that is a string", indexSet({{"NSRangeCount", pString("1")}, {"NSLocation", pInt(1)}, {"NSLength", pInt(1)}})},
        {"a dictionary, not an index set", KeyedArchive::archivedDataWithRootObject(Value(Dictionary::create()))},
        {"nil", KeyedArchive::archivedDataWithRootObject(Value())},
    };
    for (const Case &c : cases) {
        QString error;
        // An empty set is a valid result, so a refusal has to show as an empty optional with an
        // error and not as a set without members.
        EXPECT_FALSE(KeyedArchive::unarchiveIndexSet(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // The limit itself is allowed.
    EXPECT_EQ(KeyedArchive::unarchiveIndexSet(indexSet({{"NSLocation", pInt(0)}, {"NSLength", pInt(KeyedArchive::maximumIndexCount)}}))->size(),
              size_t(KeyedArchive::maximumIndexCount));
}
