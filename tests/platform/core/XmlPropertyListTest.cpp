/*
 * Feeds values and hand-written documents to a property-list reader and writer and compares bytes,
 * values and error texts. Values go through write() and back through read(), literal documents
 * test spellings that the writer never produces, and damaged ones must yield an empty optional and
 * a message. The helpers at the top build expected documents, UTC dates and nested input, and turn
 * a failed read into a recorded failure plus a null Value. A second group of helpers builds large
 * documents and reads them with several thread counts, taking the one-thread result as the truth.
 * Randomly edited documents run on fixed seeds, and cases that keep one XmlPropertyListReader over
 * several reads look for state carried from one document into the next.
 */
#include "XmlPropertyList.h"

#include "Array.h"
#include "Dictionary.h"
#include "ValueAssertions.h"

#include <QObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace tunelo;
using test::identical;

namespace {

// The exact bytes the writer has to put before the root value. It ends with the newline after the
// plist tag, so a body appended to it starts in column zero.
const QByteArray kHeader = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n");

// Literal bytes including any NULs inside, without counting them by hand.
template<size_t N>
QByteArray bytesOf(const char (&literal)[N])
{
    // N counts the NUL that ends every string literal, hence the minus one. The explicit size
    // keeps inner NULs: "\x00\x01\x02\x03" has N = 5 and gives 4 bytes, where a constructor that
    // looks for the terminator would give none.
    return QByteArray(literal, qsizetype(N - 1));
}

// Wraps a body in what the writer is expected to put around it. The body must bring its own final
// newline; an empty body leaves the closing plist tag directly under the opening one.
QByteArray document(const QByteArray &body)
{
    return kHeader + body + "</plist>\n";
}

// Builds dates in UTC, so that expected values and texts do not depend on the time zone of the
// machine running the tests.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// Writes the value and reads the result back. It records a failed read with EXPECT, since gtest's
// ASSERT macros need a function returning void, and then hands back a null Value. Callers
// therefore check for the container they need before they look inside it.
Value roundTrip(const Value &value)
{
    QString error;
    const std::optional<Value> read = XmlPropertyList::read(XmlPropertyList::write(value), &error);
    EXPECT_TRUE(read) << error.toStdString();
    return read.value_or(Value());
}

// Like roundTrip, but for given bytes, which it prints when the read fails. The null Value it then
// returns is also what an empty plist reads as; only the recorded failure tells the two apart.
Value readOrNull(const QByteArray &bytes)
{
    QString error;
    const std::optional<Value> read = XmlPropertyList::read(bytes, &error);
    EXPECT_TRUE(read) << error.toStdString() << "\n" << bytes.toStdString();
    return read.value_or(Value());
}

// Puts depth arrays inside each other, the innermost one empty, so nested(2) has one array holding
// an empty one. The plist element is not counted. It has neither declaration nor DOCTYPE, so the
// result starts with the 7 characters of the opening plist tag and ends with the 8 of the closing
// one, which the thread test cuts off.
QByteArray nested(int depth)
{
    return QByteArray("<plist>") + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)
        + "</plist>";
}

// A document touching every element kind, for the truncation and mutation loops.
QByteArray richDocument()
{
    // The name needs escapes and a two-byte character, the artwork starts with a NUL, and one tag
    // needs four bytes in UTF-8. A cut or an edit can thus fall inside an entity, a character or a
    // Base64 line. 0.625 is 5/8, which a double holds exactly.
    auto track = Dictionary::create({
        {QStringLiteral("Name"), QStringLiteral("Jóga <live> & \"more\"")},
        {QStringLiteral("Year"), 1997},
        {QStringLiteral("Hotness"), 0.625},
        {QStringLiteral("Favorite"), true},
        {QStringLiteral("Downloaded"), false},
        {QStringLiteral("Found Date"), utc(2009, 3, 1, 12)},
        {QStringLiteral("Artwork"), bytesOf("\x00\x01\x02\x03 artwork bytes")},
        {QStringLiteral("Tags"), Array::create({QStringLiteral("ambient"), QStringLiteral("🎵")})},
        {QStringLiteral("Empty"), Dictionary::create()},
    });
    // The track lies two dictionaries below the plist element, and the empty Playlists array adds
    // a self-closed tag after all that nesting has been closed again.
    return XmlPropertyList::write(Dictionary::create({
        {QStringLiteral("Library"), Dictionary::create({{QStringLiteral("0123456789ABCDEF"), track}})},
        {QStringLiteral("Playlists"), Array::create()},
    }));
}

} // namespace

// The entries are given in a mixed order but expected sorted by key, Blank before Blob before
// Count, so the output depends on the content and not on the order of insertion.
TEST(XmlPropertyList, WritesTheMacLayoutByteForByte)
{
    const auto root = Dictionary::create({
        {QStringLiteral("Name"), QStringLiteral("A & B <x>")},
        {QStringLiteral("Count"), 3},
        {QStringLiteral("Ok"), true},
        {QStringLiteral("No"), false},
        {QStringLiteral("When"), utc(2009, 3, 1, 12)},
        {QStringLiteral("Blob"), bytesOf("\x00\x01\x02\x03")},
        {QStringLiteral("Empty"), Dictionary::create()},
        {QStringLiteral("None"), Array::create()},
        {QStringLiteral("Blank"), QString()},
        {QStringLiteral("Ratio"), 0.5},
        {QStringLiteral("List"), Array::create({QStringLiteral("x"), Dictionary::create({{QStringLiteral("Deep"), 1}})})},
    });
    // Each level of nesting adds one tab. The Base64 line stands at the depth of its data tag, not
    // one deeper. Empty containers collapse into one tag while an empty string keeps both of its
    // tags. The bytes 00 01 02 give AAEC, and the single byte 03 left over gives Aw==.
    const QByteArray expected = document(
        "<dict>\n"
        "\t<key>Blank</key>\n"
        "\t<string></string>\n"
        "\t<key>Blob</key>\n"
        "\t<data>\n"
        "\tAAECAw==\n"
        "\t</data>\n"
        "\t<key>Count</key>\n"
        "\t<integer>3</integer>\n"
        "\t<key>Empty</key>\n"
        "\t<dict/>\n"
        "\t<key>List</key>\n"
        "\t<array>\n"
        "\t\t<string>x</string>\n"
        "\t\t<dict>\n"
        "\t\t\t<key>Deep</key>\n"
        "\t\t\t<integer>1</integer>\n"
        "\t\t</dict>\n"
        "\t</array>\n"
        "\t<key>Name</key>\n"
        "\t<string>A &amp; B &lt;x&gt;</string>\n"
        "\t<key>No</key>\n"
        "\t<false/>\n"
        "\t<key>None</key>\n"
        "\t<array/>\n"
        "\t<key>Ok</key>\n"
        "\t<true/>\n"
        "\t<key>Ratio</key>\n"
        "\t<real>0.5</real>\n"
        "\t<key>When</key>\n"
        "\t<date>2009-03-01T12:00:00Z</date>\n"
        "</dict>\n");
    // Converted to std::string so that a mismatch prints as readable text.
    EXPECT_EQ(XmlPropertyList::write(root).toStdString(), expected.toStdString());
}

TEST(XmlPropertyList, WritesAnyRootAtIndentationZero)
{
    // The plist element adds no indentation, so the root's own tags start in column zero and an
    // array's elements get a single tab. Empty data still takes two lines, with no blank line
    // between them; "abc" fills its Base64 group exactly and needs no padding.
    const struct {
        Value root;
        QByteArray body;
    } cases[] = {
        {Value(-7), "<integer>-7</integer>\n"},
        {Value(QStringLiteral("é")), "<string>\xC3\xA9</string>\n"},
        {Value(Array::create()), "<array/>\n"},
        {Value(Array::create({Value(1)})), "<array>\n\t<integer>1</integer>\n</array>\n"},
        {Value(QByteArray()), "<data>\n</data>\n"},
        {Value(QByteArray("abc")), "<data>\nYWJj\n</data>\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XmlPropertyList::write(c.root).toStdString(), document(c.body).toStdString());
}

TEST(XmlPropertyList, LeavesOutNullObjectAndInvalidDateValues)
{
    // Declared before the values that refer to it, so it is destroyed after them.
    QObject object;
    // Five elements go in and two come back, as [1, 2]. What follows a skipped element moves up,
    // so positions in an array are not kept when it holds something that cannot be written.
    auto array = Array::create({Value(1), Value(), Value::fromObject(&object), Value(QDateTime()), Value(2)});
    auto dictionary = Dictionary::create({
        {QStringLiteral("Progress"), Value::fromObject(&object)},
        {QStringLiteral("Kept"), Value(true)},
        {QStringLiteral("Never"), Value(QDateTime())},
    });
    // Its only entry is left out, yet the dictionary itself must still appear. Since the expected
    // form is the self-closed tag, the writer has to find out whether anything is writable before
    // it chooses how to open the container.
    auto onlyTransient = Dictionary::create({{QStringLiteral("Progress"), Value::fromObject(&object)}});
    auto root = Dictionary::create({
        {QStringLiteral("Array"), array},
        {QStringLiteral("Dictionary"), dictionary},
        {QStringLiteral("Transient"), onlyTransient},
        {QStringLiteral("Nothing"), Array::create({Value()})},
    });
    // The key has to go together with its value: a key left behind would make the document
    // unreadable, as the reader rejects a key without a value.
    const QByteArray written = XmlPropertyList::write(root);
    EXPECT_FALSE(written.contains("Progress"));
    EXPECT_FALSE(written.contains("Never"));
    EXPECT_TRUE(written.contains("\t<key>Transient</key>\n\t<dict/>\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\t<key>Nothing</key>\n\t<array/>\n")) << written.toStdString();

    const Value read = roundTrip(root);
    EXPECT_TRUE(identical(read.toDictionary()->value(QStringLiteral("Array")), Array::create({Value(1), Value(2)})));
    EXPECT_TRUE(identical(read.toDictionary()->value(QStringLiteral("Dictionary")),
                          Dictionary::create({{QStringLiteral("Kept"), true}})));

    // A root with nothing writable still makes a document, and it reads back as null.
    for (const Value &nothing : {Value(), Value::fromObject(&object)}) {
        // With no value to write, the closing plist tag follows the header directly.
        const QByteArray empty = XmlPropertyList::write(nothing);
        EXPECT_EQ(empty.toStdString(), document("").toStdString());
        const std::optional<Value> back = XmlPropertyList::read(empty);
        // An optional holding a null Value is a successful read of an empty document, whereas a
        // failed read gives an empty optional. That is why both the optional and the value inside
        // it are checked.
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isNull());
    }
}

TEST(XmlPropertyList, RoundTripsEveryTypeNestedInNewContainers)
{
    // WholeReal is written as the text 3, just as an integer would be, so only the element name
    // can bring it back as a real. The last entry has an empty key, which must not be taken for a
    // missing one.
    auto inner = Dictionary::create({
        {QStringLiteral("String"), QStringLiteral("text")},
        {QStringLiteral("Integer"), qint64(42)},
        {QStringLiteral("Real"), 2.5},
        {QStringLiteral("WholeReal"), 3.0},
        {QStringLiteral("True"), true},
        {QStringLiteral("False"), false},
        {QStringLiteral("Date"), utc(1999, 12, 31, 23, 59, 59)},
        {QStringLiteral("Data"), bytesOf("\xFF\x00\x7F")},
        {QStringLiteral("Empty String"), QString()},
        {QStringLiteral("Empty Array"), Array::create()},
        {QStringLiteral("Empty Dict"), Dictionary::create()},
        {QStringLiteral(""), QStringLiteral("empty key")},
    });
    // The inner dictionary is put in twice, directly and as the second element of Arrays, so one
    // object is written out in two places. The extremes are both ends of the 64-bit range; the
    // minimum has no positive counterpart, which breaks a parser that reads the digits first and
    // negates afterwards.
    auto root = Dictionary::create({
        {QStringLiteral("Inner"), inner},
        {QStringLiteral("Arrays"),
         Array::create({Array::create({Array::create({Value(1), Value(true), Value(1.0)})}), Value(inner)})},
        {QStringLiteral("Extremes"), Array::create({Value(std::numeric_limits<qint64>::min()),
                                                    Value(std::numeric_limits<qint64>::max()), Value(0), Value(-1)})},
    });
    const Value read = roundTrip(root);
    EXPECT_TRUE(identical(read, root));

    // Containers read are new and mutable, even where the original shared one.
    const DictionaryPtr readRoot = read.toDictionary();
    ASSERT_TRUE(readRoot);
    // Compares the pointers: the contents have just been found identical, so only a different
    // object can pass.
    EXPECT_NE(readRoot, root);
    const DictionaryPtr first = readRoot->dictionary(QStringLiteral("Inner"));
    // Index 1 is the second copy of the inner dictionary, after the nested arrays.
    const DictionaryPtr second = readRoot->array(QStringLiteral("Arrays"))->dictionaryAt(1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // A change to one copy must not show in the other, which would still happen if the reader
    // shared equal dictionaries.
    first->set(QStringLiteral("String"), QStringLiteral("changed"));
    EXPECT_EQ(second->string(QStringLiteral("String")), QStringLiteral("text"));
}

TEST(XmlPropertyList, RoundTripsUnicodeInKeysAndStrings)
{
    // The last sample gathers characters from the edges of what XML 1.0 allows: the controls
    // U+007F and U+0085, then U+E000, the first code point after the surrogates, and U+FFFD, the
    // last before the forbidden U+FFFE. The emoji are surrogate pairs in a QString and have to be
    // joined into one four-byte sequence.
    const QString samples[] = {
        QStringLiteral("Björk"),
        QStringLiteral("Sigur Rós – Ágætis byrjun"),
        QStringLiteral("日本語のタイトル"),
        QStringLiteral("🎵🎶 emoji outside the BMP"),
        QStringLiteral("e\u0301 combining, \u00A0 no-break, \u200B zero width"),
        QStringLiteral("\uFFFD\uFFFD replacement characters"),
        QString(QChar(0x7F)) + QString(QChar(0x85)) + QStringLiteral("\uE000\uFFFD"),
    };
    for (const QString &sample : samples) {
        // The sample serves as key and as value, so both ways through the writer and the reader
        // are covered.
        auto root = Dictionary::create({{sample, sample}});
        EXPECT_TRUE(identical(roundTrip(root), root)) << sample.toStdString();
    }
    // UTF-8 on the wire, not references.
    EXPECT_TRUE(XmlPropertyList::write(Value(QStringLiteral("🎵"))).contains("<string>\xF0\x9F\x8E\xB5</string>"));
}

TEST(XmlPropertyList, EscapesMarkupAndKeepsWhitespace)
{
    // Carriage returns have to go out as references, because an XML parser turns a raw CR, or a CR
    // and LF pair, into a single LF. The text also holds a literal &amp;, which must come back as
    // five characters and not as one, and it ends in two spaces that must not be trimmed.
    const QString text = QStringLiteral("a & b < c > d \"q\" 'a' ]]> &amp; \t tab\nline\r\ncrlf\rcr  ");
    auto root = Dictionary::create({{QStringLiteral("<&>"), text}});
    const QByteArray written = XmlPropertyList::write(root);
    EXPECT_TRUE(written.contains("<key>&lt;&amp;&gt;</key>")) << written.toStdString();
    // XML forbids the sequence ]]> in plain text, so the > is escaped as well; the ampersand of
    // the literal &amp; is escaped once more and becomes &amp;amp;.
    EXPECT_TRUE(written.contains("]]&gt; &amp;amp;")) << written.toStdString();
    // Only the CR becomes a reference; the LF after it stays as it is, since normalisation leaves
    // a lone LF alone.
    EXPECT_TRUE(written.contains("line&#13;\ncrlf&#13;cr")) << written.toStdString();
    EXPECT_TRUE(identical(roundTrip(root), root));
}

TEST(XmlPropertyList, DropsCharactersXmlCannotCarry)
{
    // Forbidden characters vanish without a replacement, so "lone ", a surrogate and " high" join
    // into a text with two spaces in the middle. A low surrogate followed by a high one is no
    // pair, and both go. In the "end" case the high surrogate is the last unit, so the writer must
    // not look for its partner beyond the end of the string.
    const struct {
        QString written;
        QString readBack;
    } cases[] = {
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("\x01\x08\x0B\x0C\x1F ok"), QStringLiteral(" ok")},
        {QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" high"), QStringLiteral("lone  high")},
        {QStringLiteral("lone ") + QChar(0xDC00) + QStringLiteral(" low"), QStringLiteral("lone  low")},
        {QChar(0xDC00) + QString(QChar(0xD800)), QString()},
        {QStringLiteral("end ") + QChar(0xD83C), QStringLiteral("end ")},
        {QStringLiteral("\uFFFE\uFFFF"), QString()},
    };
    for (const auto &c : cases) {
        // Keys are filtered just like strings. Where nothing is left of the text, the entry
        // survives under an empty key.
        const Value read = roundTrip(Dictionary::create({{c.written, c.written}}));
        ASSERT_TRUE(read.isDictionary());
        EXPECT_TRUE(identical(read, Dictionary::create({{c.readBack, c.readBack}})))
            << c.readBack.toStdString();
    }
}

TEST(XmlPropertyList, RoundTripsRealsExactly)
{
    // The expected texts are the shortest that read back to the same double: one third needs 16
    // digits, the largest double 17, the smallest positive one a single digit. Negative zero keeps
    // its sign, and 3.0 loses its point but stays a real through its element.
    const struct {
        double real;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {-0.0, "-0"},
        {0.0, "0"},
        {3.0, "3"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-123456.789, "-123456.789"},
        {std::numeric_limits<double>::infinity(), "+infinity"},
        {-std::numeric_limits<double>::infinity(), "-infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto &c : cases) {
        const QByteArray written = XmlPropertyList::write(Value(c.real));
        EXPECT_EQ(written.toStdString(), document(QByteArray("<real>") + c.text + "</real>\n").toStdString());
        // For this check identical has to take NaN as equal to NaN, which the == operator on
        // doubles does not.
        EXPECT_TRUE(identical(roundTrip(Value(c.real)), Value(c.real))) << c.text;
    }
}

TEST(XmlPropertyList, WritesDatesInUtcToTheWholeSecond)
{
    // Fractions of a second are rounded down, not toward zero. Half a second before the epoch is
    // -500 ms: rounding down gives -1 s and 23:59:59 of the day before, while plain integer
    // division gives 0 and so 1970-01-01. The date two hours east of UTC shows the conversion,
    // 14:30 becoming 12:30Z.
    const struct {
        QDateTime date;
        const char *text;
    } cases[] = {
        {utc(2009, 3, 1, 12, 0, 0, 999), "2009-03-01T12:00:00Z"},
        {QDateTime(QDate(2009, 3, 1), QTime(14, 30), QTimeZone(2 * 3600)), "2009-03-01T12:30:00Z"},
        {utc(1970, 1, 1), "1970-01-01T00:00:00Z"},
        // Before the epoch the milliseconds still go toward the past.
        {utc(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z"},
        {utc(2000, 2, 29, 6, 7, 8), "2000-02-29T06:07:08Z"},
        {utc(1, 1, 1), "0001-01-01T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        // Years the four-digit form cannot spell are clamped into it.
        {utc(12000, 1, 1), "9999-12-31T23:59:59Z"},
        {utc(-5000, 1, 1), "0000-01-01T00:00:00Z"},
    };
    for (const auto &c : cases) {
        const QByteArray written = XmlPropertyList::write(Value(c.date));
        EXPECT_EQ(written.toStdString(), document(QByteArray("<date>") + c.text + "</date>\n").toStdString());
        // The value read back may differ from the one written, because milliseconds are dropped
        // and far years clamped. What has to hold is that writing it a second time changes
        // nothing.
        const Value read = roundTrip(Value(c.date));
        ASSERT_TRUE(read.isDate()) << c.text;
        EXPECT_EQ(XmlPropertyList::write(read), written);
    }
    // Here the value itself is compared: the 999 ms are gone and the second has not been rounded
    // up.
    EXPECT_EQ(roundTrip(Value(utc(2009, 3, 1, 12, 0, 0, 999))).toDate(), utc(2009, 3, 1, 12));
}

TEST(XmlPropertyList, WritesDataInLinesOfAtMost76Characters)
{
    // A line of 76 Base64 characters carries 57 bytes, as 57 / 3 * 4 = 76. Lengths from 0 to 200
    // cover empty data, each of the three padding cases and up to four lines, with the lengths
    // just before, at and after every full line among them.
    for (int length = 0; length <= 200; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        // 37 is odd, so i * 37 takes a different value modulo 256 for each i below 256. No two
        // bytes of one array are equal, and lost or swapped bytes cannot go unnoticed. Adding the
        // length gives each round other data.
        for (int i = 0; i < length; ++i)
            bytes[i] = char(i * 37 + length);
        auto root = Dictionary::create({{QStringLiteral("Data"), bytes}});
        const QByteArray written = XmlPropertyList::write(root);

        // The opening pattern is 8 characters long, a tab, the six of the tag and a newline, hence
        // the 8 in the slice below. The slice starts at the first Base64 line with its tab still
        // in place and ends with the newline before the closing tag.
        const qsizetype open = written.indexOf("\t<data>\n");
        const qsizetype close = written.indexOf("\t</data>\n");
        ASSERT_GE(open, 0);
        ASSERT_GT(close, open);
        // The number of lines is the length divided by 57, rounded up: 57 bytes give 113 / 57 = 1
        // line, 58 give 114 / 57 = 2. Empty data gives 0 lines, and splitting the empty slice
        // still yields one empty piece.
        const QList<QByteArray> lines = written.mid(open + 8, close - open - 8).split('\n');
        // split leaves an empty piece after the last newline.
        ASSERT_EQ(lines.size(), (length + 56) / 57 + 1) << length;
        QByteArray base64;
        // Stops before the last piece, which is the empty one.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            ASSERT_TRUE(line.startsWith('\t')) << length;
            ASSERT_LE(line.size() - 1, 76) << length;
            // Every line but the last one with text must be full, so the writer may not break
            // early.
            if (i + 2 < lines.size()) {
                EXPECT_EQ(line.size() - 1, 76) << length;
            }
            // Drops the tab, so that the joined lines can be compared with Qt's own Base64
            // encoding of the same bytes.
            base64 += line.mid(1);
        }
        EXPECT_EQ(base64, bytes.toBase64()) << length;
        const Value read = roundTrip(root);
        ASSERT_TRUE(read.isDictionary());
        EXPECT_EQ(read.toDictionary()->data(QStringLiteral("Data")), bytes) << length;
    }
}

TEST(XmlPropertyList, ReadsADocumentInTheMacLayout)
{
    // Spelled out by hand and not taken from the writer, so a mistake that the writer and the
    // reader share cannot cancel itself out. One empty array is self-closed and the other has
    // separate tags with white space between them; both must read as empty.
    const QByteArray mac =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Application Version</key>\n"
        "\t<string>1.0</string>\n"
        "\t<key>Library</key>\n"
        "\t<dict>\n"
        "\t\t<key>3F2504E04F8911D3</key>\n"
        "\t\t<dict>\n"
        "\t\t\t<key>Name</key>\n"
        "\t\t\t<string>Hyperballad</string>\n"
        "\t\t\t<key>Artist</key>\n"
        "\t\t\t<string>Bj\xC3\xB6rk</string>\n"
        "\t\t\t<key>Year</key>\n"
        "\t\t\t<integer>1995</integer>\n"
        "\t\t\t<key>Hotness</key>\n"
        "\t\t\t<real>0.87</real>\n"
        "\t\t\t<key>Location</key>\n"
        "\t\t\t<string>http://example.com/a?b=1&amp;c=2</string>\n"
        "\t\t\t<key>Play Date</key>\n"
        "\t\t\t<date>2009-03-01T12:00:00Z</date>\n"
        "\t\t\t<key>Favorite</key>\n"
        "\t\t\t<true/>\n"
        "\t\t\t<key>Art</key>\n"
        "\t\t\t<data>\n"
        "\t\t\tAAECAw==\n"
        "\t\t\t</data>\n"
        "\t\t</dict>\n"
        "\t</dict>\n"
        "\t<key>Playlists</key>\n"
        "\t<array/>\n"
        "\t<key>Recent Searches</key>\n"
        "\t<array>\n"
        "\t</array>\n"
        "</dict>\n"
        "</plist>\n";
    const Value read = readOrNull(mac);
    const DictionaryPtr root = read.toDictionary();
    ASSERT_TRUE(root);
    // keys() gives the keys in sorted order, which is also their order in this document.
    EXPECT_EQ(root->keys(), QStringList({QStringLiteral("Application Version"), QStringLiteral("Library"),
                                         QStringLiteral("Playlists"), QStringLiteral("Recent Searches")}));
    const DictionaryPtr track = root->dictionary(QStringLiteral("Library"))->dictionary(QStringLiteral("3F2504E04F8911D3"));
    ASSERT_TRUE(track);
    // The integer and the real must come back as different types, the &amp; in the address as a
    // plain ampersand, and the data without the newlines and tabs around its Base64 text.
    EXPECT_TRUE(identical(track, Dictionary::create({
                                     {QStringLiteral("Name"), QStringLiteral("Hyperballad")},
                                     {QStringLiteral("Artist"), QStringLiteral("Björk")},
                                     {QStringLiteral("Year"), 1995},
                                     {QStringLiteral("Hotness"), 0.87},
                                     {QStringLiteral("Location"), QStringLiteral("http://example.com/a?b=1&c=2")},
                                     {QStringLiteral("Play Date"), utc(2009, 3, 1, 12)},
                                     {QStringLiteral("Favorite"), true},
                                     {QStringLiteral("Art"), bytesOf("\x00\x01\x02\x03")},
                                 })));
    EXPECT_TRUE(root->array(QStringLiteral("Playlists"))->isEmpty());
    EXPECT_TRUE(root->array(QStringLiteral("Recent Searches"))->isEmpty());
}

TEST(XmlPropertyList, ReadsOtherWellFormedSpellings)
{
    // Packs a braced list into an array value, so the expected results below can be written inline
    // with each element converted to a Value.
    const auto list = [](std::initializer_list<Value> values) { return Value(Array::create(values)); };
    // None of these spellings comes from the writer, yet each is accepted. Inside a DOCTYPE's
    // internal subset, brackets and > within quotes, comments and processing instructions must not
    // end it. In CDATA the two brackets before a space are plain text, as only ]]> closes the
    // section.
    const struct {
        const char *name;
        // Raw line ends are normalised, so "a\r\nb\rc" reads with LF twice, while the reference
        // &#13; gives a real CR. A character reference may have leading zeros, and one above
        // U+FFFF becomes a surrogate pair. In Base64, white space is skipped even between padding
        // signs, and padding may be missing: AAECAw has 36 bits, enough for 4 bytes, with 4 bits
        // left over.
        QByteArray bytes;
        // Leading zeros do not mean octal, so 007 is 7, and a sign may stand before a hex prefix,
        // so -0x10 is -16. When a key comes twice, the later value replaces the earlier one. In
        // the last case c was seen before b and a, so replacing has to work for keys that are not
        // neighbours.
        Value expected;
    } cases[] = {
        {"no declaration, doctype or whitespace", "<plist><array><string>a</string><true/></array></plist>",
         list({QStringLiteral("a"), true})},
        {"no plist wrapper", "<array><integer>1</integer></array>", list({1})},
        {"bare simple root", "<string>alone</string>", QStringLiteral("alone")},
        {"byte-order mark", "\xEF\xBB\xBF<plist><true/></plist>", true},
        {"CRLF and spaces", "<?xml version='1.0' encoding='utf-8'?>\r\n<plist version='1.0'>\r\n  <dict>\r\n"
                            "    <key>k</key>\r\n    <string>v</string>\r\n  </dict>\r\n</plist>\r\n",
         Value(Dictionary::create({{QStringLiteral("k"), QStringLiteral("v")}}))},
        {"comments and processing instructions everywhere",
         "<!-- before --><?pi x?><plist><!-- a --><array><?pi y?><!----><false/><!-- b - c --></array></plist>"
         "<!-- after --><?pi z?>\n",
         list({false})},
        {"comment and PI inside text", "<plist><string>a<!-- x -->b<?pi ?>c</string></plist>", QStringLiteral("abc")},
        {"CDATA", "<plist><string>x<![CDATA[<b> & ]] ]]>y<![CDATA[]]></string></plist>",
         QStringLiteral("x<b> & ]] y")},
        {"predefined entities", "<plist><string>&amp;&lt;&gt;&quot;&apos;</string></plist>",
         QStringLiteral("&<>\"'")},
        {"character references", "<plist><string>&#65;&#x42;&#x043;&#x1F3B5;&#13;&#0009;</string></plist>",
         QStringLiteral("ABC🎵\r\t")},
        {"raw CR normalised", "<plist><string>a\r\nb\rc\n</string></plist>", QStringLiteral("a\nb\nc\n")},
        {"entities in keys", "<plist><dict><key>A &amp; B</key><integer>1</integer></dict></plist>",
         Value(Dictionary::create({{QStringLiteral("A & B"), 1}}))},
        {"long and short forms", "<plist><array><string/><true></true><false> </false><array></array><dict></dict><data></data>"
                       "<string></string></array></plist>",
         list({QString(), true, false, Array::create(), Dictionary::create(), QByteArray(), QString()})},
        {"empty plist", "<plist version=\"1.0\"></plist>", Value()},
        {"self-closed plist", "<plist/>", Value()},
        {"doctype with internal subset",
         "<!DOCTYPE plist [ <!ENTITY x \"]>'\"> <!-- ] > --> <?pi ]>?> ]><plist><true/></plist>", true},
        {"tag whitespace", "<plist ><array\n><integer >5</integer\t></array ></plist\n>", list({5})},
        {"numbers with space and sign",
         "<plist><array><integer> +5 </integer><integer>-0x10</integer><integer>0X1f</integer>"
         "<integer>007</integer><real> -2.5e3 </real><real>+1.5</real><real>1</real><real>-infinity</real>"
         "<real>inf</real></array></plist>",
         list({5, -16, 31, 7, -2500.0, 1.5, 1.0, -std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::infinity()})},
        {"lenient Base64", "<plist><array><data>AA\nEC\tAw = =</data><data>AAECAw</data><data> YQ </data></array></plist>",
         list({bytesOf("\x00\x01\x02\x03"), bytesOf("\x00\x01\x02\x03"), QByteArray("a")})},
        {"date with surrounding whitespace", "<plist><date>\n 2000-02-29T23:59:59Z \n</date></plist>",
         utc(2000, 2, 29, 23, 59, 59)},
        {"duplicate key keeps the last value",
         "<plist><dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict></plist>",
         Value(Dictionary::create({{QStringLiteral("k"), 2}}))},
        {"keys out of order, one repeated",
         "<plist><dict><key>c</key><integer>1</integer><key>b</key><integer>2</integer>"
         "<key>c</key><integer>3</integer><key>a</key><integer>4</integer></dict></plist>",
         Value(Dictionary::create({{QStringLiteral("a"), 4}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}}))},
    };
    for (const auto &c : cases) {
        QString error;
        const std::optional<Value> read = XmlPropertyList::read(c.bytes, &error);
        // Stops the test at the first document that cannot be read, because the next check
        // dereferences the optional.
        ASSERT_TRUE(read) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(identical(*read, c.expected)) << c.name;
    }
}

TEST(XmlPropertyList, ReadsNaN)
{
    // Case and sign make no difference. NaN has a test of its own because it is not equal to
    // itself, so the type and isnan are checked instead of a comparison with a value.
    for (const char *spelling : {"nan", "NaN", "+nan"}) {
        const Value read = readOrNull(QByteArray("<plist><real>") + spelling + "</real></plist>");
        EXPECT_TRUE(read.type() == Value::Type::Real && std::isnan(read.toReal())) << spelling;
    }
}

TEST(XmlPropertyList, SharesOneStringPerDistinctKey)
{
    // The second key is spelled with a character reference, so the reader has to decode it before
    // it can recognise it. Sharing must hold for such keys as well, not only for those it can take
    // from the bytes as they stand.
    const QByteArray bytes = "<plist><array>"
                             "<dict><key>Name</key><string>a</string><key>Caf&#xE9;</key><true/></dict>"
                             "<dict><key>Name</key><string>b</string><key>Caf&#xE9;</key><true/></dict>"
                             "</array></plist>";
    const ArrayPtr records = readOrNull(bytes).toArray();
    ASSERT_TRUE(records && records->size() == 2);
    // QString is implicitly shared: copying one into the list keeps its buffer, so the addresses
    // compared below are still those of the keys in the dictionaries.
    const QStringList first = records->dictionaryAt(0)->keys();
    const QStringList second = records->dictionaryAt(1)->keys();
    // Equal texts come first; only then does a comparison of addresses say something about
    // sharing.
    ASSERT_EQ(first, second);
    ASSERT_EQ(first, QStringList({QStringLiteral("Café"), QStringLiteral("Name")}));
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].constData(), second[i].constData()) << first[i].toStdString();
}

// One reader goes through the entries of a large file one at a time (an iTunes library); an
// entry that fails must leave nothing behind that changes what the next ones read.
TEST(XmlPropertyList, AReaderOfManyDocumentsReadsEachAsIfAlone)
{
    // The lambda holds this reader by reference, so all the documents below pass through one
    // object with whatever it keeps between calls.
    XmlPropertyListReader reader;
    const auto readThrough = [&reader](const QByteArray &bytes) {
        QString error;
        const std::optional<Value> value = reader.read(bytes.constData(), bytes.size(), &error);
        // A failed read comes out as a null pointer, which lets the checks below use the result as
        // a condition.
        return value ? value->toDictionary() : DictionaryPtr();
    };
    const QByteArray good = "<plist><dict><key>Artist</key><string>Artist 4</string></dict></plist>";
    // Both fail late. The first has already gone through the text "Artist 4" when the wrong end
    // tag turns up; the second has completed a pair and then leaves a key waiting for its value.
    // The good document uses the same key and text, so a half-finished string or a leftover key
    // would show in what it reads.
    const QByteArray broken[] = {
        "<plist><dict><key>Artist</key><string>Artist 4</strin></dict></plist>",
        "<plist><dict><key>Artist</key><string>Artist 4</string><key>Artist</key></dict></plist>",
    };
    // A successful read comes first, with another text under the same key, so the reader already
    // holds something from a finished document when the broken ones arrive.
    ASSERT_TRUE(readThrough("<plist><dict><key>Artist</key><string>Artist 1</string></dict></plist>"));
    for (const QByteArray &bytes : broken) {
        EXPECT_FALSE(readThrough(bytes)) << bytes.toStdString();
        const DictionaryPtr read = readThrough(good);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->string(QStringLiteral("Artist")), QStringLiteral("Artist 4")) << bytes.toStdString();
    }
}

// Files of other programs may hold numbers beyond 64 bits in keys nobody reads: a reader for
// them takes the nearest value that fits, while the library's own reading stays strict, and a
// caller learns whether only a value's text failed or the markup itself.
TEST(XmlPropertyList, AReaderForOtherProgramsFilesTakesHugeIntegersAsTheNearestThatFits)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // The second and fourth rows are one past the ends of the range, and the rows with the ends
    // themselves must pass unchanged, so clamping may not start one too early. The hex row shows
    // that the other notation is clamped too. The last column says whether strict reading accepts
    // the same text.
    const struct {
        QByteArray text;
        qint64 read;
        bool fits;
    } cases[] = {
        {"99999999999999999999", max, false},
        {"+9223372036854775808", max, false},
        {"-99999999999999999999", min, false},
        {"-9223372036854775809", min, false},
        {"0x1FFFFFFFFFFFFFFFF", max, false},
        {"9223372036854775807", max, true},
        {"-9223372036854775808", min, true},
        {"42", 42, true},
    };
    XmlPropertyListReader lenient(XmlPropertyListReader::Options{.clampIntegers = true});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QByteArray document = "<plist><dict><key>Size</key><integer>" + c.text + "</integer></dict></plist>";
        QString error;
        const std::optional<Value> read = lenient.read(document.constData(), document.size(), &error);
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(read->toDictionary()->integer(QStringLiteral("Size")), c.read);

        // Reads the same bytes without the option. The error string is used again, and the message
        // is looked at only when the strict read is expected to fail.
        const std::optional<Value> strict = XmlPropertyList::read(document, &error);
        EXPECT_EQ(bool(strict), c.fits) << "the library's own reading never changes a value";
        if (!c.fits) {
            EXPECT_TRUE(error.contains(QStringLiteral("out of range"))) << error.toStdString();
        }
    }

    // The flag is true when the tags are sound but the text of an element is not a value of its
    // kind. A wrong end tag, an unknown entity, even one inside an integer, and a missing value
    // count as markup. The real that is out of range still fails here, because the option clamps
    // integers only.
    const struct {
        QByteArray document;
        bool inValue;
    } failures[] = {
        {"<plist><dict><key>Size</key><integer>12a</integer></dict></plist>", true},
        {"<plist><dict><key>D</key><date>2009-13-01T00:00:00Z</date></dict></plist>", true},
        {"<plist><dict><key>R</key><real>1e999</real></dict></plist>", true},
        {"<plist><dict><key>B</key><true>x</true></dict></plist>", true},
        {"<plist><dict><key>Size</key><integer>7</integr></dict></plist>", false},
        {"<plist><dict><key>Size</key><integer>&bogus;</integer></dict></plist>", false},
        {"<plist><dict><key>Size</key></dict></plist>", false},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.document.toStdString());
        // Starts as the opposite of the expected answer, so the check fails if the reader leaves
        // the flag untouched.
        bool inValue = !f.inValue;
        QString error;
        EXPECT_FALSE(lenient.read(f.document.constData(), f.document.size(), &error, &inValue));
        EXPECT_EQ(inValue, f.inValue) << error.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(XmlPropertyList, RejectsMalformedDocuments)
{
    // Each row breaks one rule, going from the document as a whole through tags, comments,
    // references and encoding to the text of each value type. An element left open is noticed when
    // another end tag arrives, so the message names both elements; only when the input runs out
    // does it say that the document ends inside one.
    const struct {
        // Names the case in every failure message.
        const char *why;
        // Inputs with a NUL go through bytesOf, since a plain literal would end at the NUL. C0 AF
        // and E0 80 AF are overlong forms of the slash, ED A0 80 encodes the surrogate U+D800, and
        // F4 90 80 80 encodes U+110000, one past the last code point. 1900 is no leap year, being
        // divisible by 100 but not by 400. AAECA has five sextets: four make 3 bytes and the fifth
        // holds too few bits for another.
        QByteArray bytes;
        const char *reason; // part of the message, so a case cannot pass by failing elsewhere
    } cases[] = {
        {"empty", "", "empty document"},
        {"only whitespace", " \n\t", "no root element"},
        {"only a declaration", "<?xml version=\"1.0\"?>", "no root element"},
        {"UTF-16", bytesOf("\xFF\xFE<\0p\0"), "UTF-16"},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist/>", "encoding"},
        {"declaration later", "<plist><?xml version=\"1.0\"?><true/></plist>", "XML declaration"},
        {"unclosed plist", "<plist><true/>", "ends inside <plist>"},
        {"unclosed dict", "<plist><dict><key>a</key><true/></plist>", "</plist> for the <dict>"},
        {"unclosed string", "<plist><string>abc</plist>", "</plist> for the <string>"},
        {"mismatched end tag", "<plist><dict></array></plist>", "mismatched"},
        {"end tag for an unknown element", "<plist><array></arr></array></plist>", "mismatched"},
        {"value without key", "<plist><dict><string>x</string></dict></plist>", "value without a key"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", "key without a value"},
        {"two keys in a row", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>", "previous key"},
        {"key in an array", "<plist><array><key>a</key></array></plist>", "<key> outside"},
        {"key in plist", "<plist><key>a</key></plist>", "<key> outside"},
        {"key as root", "<key>a</key>", "<key> outside"},
        {"text in plist", "<plist>hello<true/></plist>", "text outside"},
        {"text in array", "<plist><array>x<true/></array></plist>", "text outside"},
        {"text before root", "hello<plist/>", "text before"},
        {"reference in dict", "<plist><dict>&amp;</dict></plist>", "text outside"},
        {"CDATA in array", "<plist><array><![CDATA[x]]></array></plist>", "unexpected markup"},
        {"unknown element", "<plist><foo/></plist>", "unknown element <foo>"},
        {"unknown root", "<html/>", "unknown element <html>"},
        {"element in string", "<plist><string>a<b/></string></plist>", "element inside <string>"},
        {"plist in plist", "<plist><plist/></plist>", "<plist> inside"},
        {"two values in plist", "<plist><true/><false/></plist>", "more than one value"},
        {"trailing garbage", "<plist><true/></plist>x", "after the root"},
        {"second root", "<plist><true/></plist><plist/>", "after the root"},
        {"second doctype", "<!DOCTYPE plist><!DOCTYPE plist><plist/>", "second DOCTYPE"},
        {"malformed tag", "<plist><dict attr></dict></plist>", "malformed attribute"},
        {"unquoted attribute", "<plist version=1.0></plist>", "unquoted"},
        {"unterminated attribute", "<plist version=\"1.0></plist>", "attribute value"},
        {"attributes without space", "<plist a=\"1\"b=\"2\"></plist>", "malformed tag"},
        {"space after <", "< plist/>", "malformed tag"},
        {"slash not closing", "<plist/ ></plist>", "malformed tag"},
        {"unclosed comment", "<plist><!-- x </plist>", "unclosed comment"},
        {"double dash in comment", "<plist><!-- a -- b --></plist>", "\"--\""},
        {"unclosed CDATA", "<plist><string><![CDATA[x</string></plist>", "unclosed CDATA"},
        {"unclosed PI", "<plist><?pi </plist>", "unclosed processing instruction"},
        {"unclosed doctype", "<!DOCTYPE plist [ <plist/>", "unclosed DOCTYPE"},
        {"]]> in text", "<plist><string>a]]>b</string></plist>", "\"]]>\""},
        {"unknown entity", "<plist><string>&nbsp;</string></plist>", "unknown entity"},
        {"entity without semicolon", "<plist><string>&amp</string></plist>", "entity reference"},
        {"bare ampersand", "<plist><string>a & b</string></plist>", "entity reference"},
        {"empty character reference", "<plist><string>&#;</string></plist>", "character reference"},
        {"capital X in reference", "<plist><string>&#X41;</string></plist>", "character reference"},
        {"hex digits in decimal reference", "<plist><string>&#1F;</string></plist>", "character reference"},
        {"reference to NUL", "<plist><string>&#0;</string></plist>", "U+0000"},
        {"reference to a control character", "<plist><string>&#x1B;</string></plist>", "U+001B"},
        {"reference to a surrogate", "<plist><string>&#xD800;</string></plist>", "U+D800"},
        {"reference to U+FFFE", "<plist><string>&#xFFFE;</string></plist>", "U+FFFE"},
        {"reference beyond Unicode", "<plist><string>&#x110000;</string></plist>", "U+10FFFF"},
        {"huge reference", "<plist><string>&#99999999999999999999999;</string></plist>", "U+10FFFF"},
        {"raw control character", "<plist><string>a\x01</string></plist>", "U+0001"},
        {"raw NUL", bytesOf("<plist><string>a\0b</string></plist>"), "U+0000"},
        {"invalid UTF-8", "<plist><string>\xC3\x28</string></plist>", "UTF-8"},
        {"overlong UTF-8", "<plist><string>\xC0\xAF</string></plist>", "UTF-8"},
        {"overlong three-byte UTF-8", "<plist><string>\xE0\x80\xAF</string></plist>", "UTF-8"},
        {"UTF-8 surrogate", "<plist><string>\xED\xA0\x80</string></plist>", "UTF-8"},
        {"UTF-8 beyond Unicode", "<plist><string>\xF4\x90\x80\x80</string></plist>", "UTF-8"},
        {"truncated UTF-8", "<plist><string>\xE2\x82</string></plist>", "UTF-8"},
        {"UTF-8 in a key", "<plist><dict><key>\xFF</key><true/></dict></plist>", "UTF-8"},
        {"letters in integer", "<plist><integer>12a</integer></plist>", "<integer>"},
        {"empty integer", "<plist><integer></integer></plist>", "<integer>"},
        {"self-closed integer", "<plist><integer/></plist>", "<integer>"},
        {"bare hex prefix", "<plist><integer>0x</integer></plist>", "<integer>"},
        {"two integers", "<plist><integer>1 2</integer></plist>", "<integer>"},
        {"double sign", "<plist><integer>--1</integer></plist>", "<integer>"},
        {"real in integer", "<plist><integer>1.5</integer></plist>", "<integer>"},
        {"integer overflow", "<plist><integer>9223372036854775808</integer></plist>", "out of range"},
        {"integer underflow", "<plist><integer>-9223372036854775809</integer></plist>", "out of range"},
        {"hex overflow", "<plist><integer>0x10000000000000000</integer></plist>", "out of range"},
        {"long overflow", "<plist><integer>99999999999999999999999999999</integer></plist>", "out of range"},
        {"two points", "<plist><real>1.2.3</real></plist>", "<real>"},
        {"word as real", "<plist><real>abc</real></plist>", "<real>"},
        {"empty real", "<plist><real></real></plist>", "<real>"},
        {"double plus", "<plist><real>+-1</real></plist>", "<real>"},
        {"real out of range", "<plist><real>1e999</real></plist>", "out of range"},
        {"date without time", "<plist><date>2009-03-01</date></plist>", "<date>"},
        {"month 13", "<plist><date>2009-13-01T00:00:00Z</date></plist>", "<date>"},
        {"month 0", "<plist><date>2009-00-01T00:00:00Z</date></plist>", "<date>"},
        {"February 30", "<plist><date>2009-02-30T00:00:00Z</date></plist>", "<date>"},
        {"February 29 of a common year", "<plist><date>1900-02-29T00:00:00Z</date></plist>", "<date>"},
        {"hour 24", "<plist><date>2009-03-01T24:00:00Z</date></plist>", "<date>"},
        {"second 60", "<plist><date>2009-03-01T23:59:60Z</date></plist>", "<date>"},
        {"no zone", "<plist><date>2009-03-01T12:00:00</date></plist>", "<date>"},
        {"space for T", "<plist><date>2009-03-01 12:00:00Z</date></plist>", "<date>"},
        {"offset zone", "<plist><date>2009-03-01T12:00:00+01:00</date></plist>", "<date>"},
        {"fractional seconds", "<plist><date>2009-03-01T12:00:00.5Z</date></plist>", "<date>"},
        {"signs in date digits", "<plist><date>+009-03-01T12:00:00Z</date></plist>", "<date>"},
        {"data after padding", "<plist><data>AA=A</data></plist>", "Base64"},
        {"one stray sextet", "<plist><data>AAECA</data></plist>", "Base64"},
        {"foreign character in data", "<plist><data>AA*A</data></plist>", "Base64"},
        {"too much padding", "<plist><data>AAA==</data></plist>", "Base64"},
        {"text in true", "<plist><true>yes</true></plist>", "inside <true/>"},
        {"element in false", "<plist><false><true/></false></plist>", "inside <false>"},
    };
    // Beyond the failure itself, each message must give a byte position and the expected reason,
    // and must stay on one line even where the document has newlines.
    for (const auto &c : cases) {
        QString error;
        const std::optional<Value> read = XmlPropertyList::read(c.bytes, &error);
        EXPECT_FALSE(read) << c.why;
        EXPECT_TRUE(error.contains(QLatin1String("at byte "))) << c.why << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.why << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << c.why;
    }
}

TEST(XmlPropertyList, ReportsWhereTheProblemIs)
{
    QString error;
    // Positions count from zero. The plist tag takes bytes 0 to 6 and the dict tag 7 to 12, so the
    // wrong end tag starts at 13: the message points at the start of the offending tag.
    EXPECT_FALSE(XmlPropertyList::read("<plist><dict></array></plist>", &error));
    EXPECT_TRUE(error.contains(QLatin1String("at byte 13:"))) << error.toStdString();
    // The input is 7 + 7 + 1 + 7 = 22 bytes long, so running out of input is reported at the
    // position just past the end. The message also tells where the open element began, as the end
    // alone would not help to find it.
    EXPECT_FALSE(XmlPropertyList::read("<plist><array>\n<true/>", &error));
    EXPECT_TRUE(error.contains(QLatin1String("at byte 22:"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("<array> opened at byte 7"))) << error.toStdString();
    // A later success leaves no stale message behind.
    EXPECT_TRUE(XmlPropertyList::read("<plist/>", &error));
    EXPECT_TRUE(error.isEmpty());
}

TEST(XmlPropertyList, LimitsNestingTo512Levels)
{
    // The limit is inclusive and counts containers only: 512 arrays pass although the plist
    // element lies around them, and one more fails.
    EXPECT_TRUE(XmlPropertyList::read(nested(512)));
    QString error;
    EXPECT_FALSE(XmlPropertyList::read(nested(513), &error));
    EXPECT_TRUE(error.contains(QLatin1String("512"))) << error.toStdString();

    // Deep enough to overflow the stack of a recursive parser, or of the destructors of what
    // it had built.
    EXPECT_FALSE(XmlPropertyList::read(nested(100000), &error));
    EXPECT_FALSE(error.isEmpty());
    // The same depth by another road: dictionaries, each the value of a key in the one before, and
    // not one of them closed. Nothing here ever ends a level, so the limit has to act while
    // elements are being opened.
    const QByteArray unclosed = "<plist>" + QByteArray("<dict><key>k</key>").repeated(100000);
    EXPECT_FALSE(XmlPropertyList::read(unclosed, &error));
    EXPECT_FALSE(error.isEmpty());

    // Siblings do not add up to depth.
    EXPECT_TRUE(XmlPropertyList::read("<plist><array>" + QByteArray("<array/><dict></dict>").repeated(2000)
                                      + "</array></plist>"));
}

TEST(XmlPropertyList, RejectsEveryTruncationOfADocument)
{
    const QByteArray full = richDocument();
    // The whole document is the yardstick. It has to be readable for the loop below to mean
    // anything.
    const std::optional<Value> expected = XmlPropertyList::read(full);
    ASSERT_TRUE(expected);
    // The document is complete once the 8 characters of the closing plist tag are there; after
    // them comes only a newline.
    const qsizetype complete = full.lastIndexOf("</plist>") + 8;
    // Every prefix is tried, so cuts fall inside tags, keys, entities, multi-byte characters and
    // Base64 text. None of them may pass as a shorter but valid document.
    for (qsizetype length = 0; length < full.size(); ++length) {
        QString error;
        const std::optional<Value> read = XmlPropertyList::read(full.left(length), &error);
        if (length < complete) {
            EXPECT_FALSE(read) << length;
            EXPECT_FALSE(error.isEmpty()) << length;
        } else {
            ASSERT_TRUE(read) << length;
            EXPECT_TRUE(identical(*read, *expected));
        }
    }
}

TEST(XmlPropertyList, SurvivesRandomMutations)
{
    const QByteArray original = richDocument();
    // The fixed seed repeats the same edits on each run of a build, so a failing round can be
    // looked at again.
    std::mt19937 random(20090301);
    // Gives a number from 0 to bound - 1. The bound must not be zero; the documents here stay far
    // from empty, as four edits remove at most 32 bytes.
    const auto below = [&](qsizetype bound) { return qsizetype(random() % quint64(bound)); };
    // Bytes with a meaning in XML or UTF-8: delimiters, quotes, white space, a NUL, a stray
    // continuation byte, and lead bytes that promise more than follows. Random bytes alone would
    // seldom hit the syntax.
    const char interesting[] = "<>/&;#x=\"'![]-?\n\t \x00\x80\xC3\xF0\xFF";
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray bytes = original;
        const int edits = 1 + int(below(4));
        for (int edit = 0; edit < edits; ++edit) {
            // Drawn afresh for each edit, because the one before may have changed the length.
            const qsizetype at = below(bytes.size());
            // Half of the time any byte at all, otherwise one from the list. sizeof counts the
            // terminating NUL as well, so the minus one leaves that out, while the NUL written in
            // the middle of the list can still be drawn.
            const char byte = random() % 2 ? char(random()) : interesting[below(sizeof interesting - 1)];
            switch (below(4)) {
            case 0:
                bytes[at] = byte;
                break;
            case 1:
                bytes.insert(at, byte);
                break;
            case 2:
                // QByteArray stops at the end of the array when fewer bytes remain than asked for,
                // so a position near the end needs no check.
                bytes.remove(at, 1 + below(8));
                break;
            default: // a slice of the document somewhere else: tags in odd places
                bytes.insert(at, original.mid(below(original.size()), 1 + below(24)));
                break;
            }
        }
        QString error;
        const std::optional<Value> read = XmlPropertyList::read(bytes, &error);
        // Rejection is a fine outcome here, as long as it comes with a message. The rest of the
        // round is for documents that were accepted.
        if (!read) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        // Counted so that the end of the test can tell whether enough documents reached the
        // comparison below.
        ++accepted;
        // Whatever was accepted writes out to a document that reads back the same.
        const std::optional<Value> again = XmlPropertyList::read(XmlPropertyList::write(*read), &error);
        // Whatever the reader accepts, the writer must be able to express. This catches values
        // that slip in through odd input and cannot be written in a form the reader takes back.
        ASSERT_TRUE(again) << error.toStdString() << "\n" << bytes.toStdString();
        EXPECT_TRUE(identical(*again, *read));
    }
    // Mutations inside strings keep documents valid; a loop where nothing passes tests nothing.
    EXPECT_GT(accepted, 100);
}

namespace {

// A library-shaped document: many records under their IDs, each with an array and, when asked
// for, a nested dictionary (whose end looks like the end of a record), then a list of playlists.
QByteArray recordsDocument(int count, bool innerDictionaries = false)
{
    // The records are collected first and handed over in one go, instead of being inserted one by
    // one.
    Dictionary::Storage songs;
    for (int i = 0; i < count; ++i) {
        // The ID is a multiple of 7919 in eight lowercase hex digits: 00000000, then 00001eef,
        // then 00003dde. With a fixed width they sort as text in the order of i, so the records
        // are written in the order they are made.
        const QString id = QStringLiteral("%1").arg(i * 7919, 8, 16, QLatin1Char('0'));
        DictionaryPtr song = Dictionary::create({
                                   {QStringLiteral("ID"), id},
                                   {QStringLiteral("Name"), QStringLiteral("Song %1 & friends").arg(i)},
                                   {QStringLiteral("Artist"), QStringLiteral("Artist %1").arg(i % 5)},
                                   {QStringLiteral("Year"), 1990 + i % 30},
                                   {QStringLiteral("Found Date"), utc(2009, 1 + i % 12, 1 + i % 28)},
                                   {QStringLiteral("Tags"), Array::create({QStringLiteral("rock"), i})},
                               });
        // Adds a second kind of closing dict tag inside each record. Whoever looks for the end of
        // a record by that tag alone stops too early.
        if (innerDictionaries)
            song->set(QStringLiteral("Inner"), Dictionary::create({{QStringLiteral("k"), i}}));
        songs.emplace_back(id, song);
    }
    auto library = Dictionary::create();
    library->insertMany(std::move(songs));
    // Library sorts before Playlists, so the library's closing tag is followed directly by the
    // Playlists key. The thread test searches for that pair to find the end of the library.
    return XmlPropertyList::write(Dictionary::create({
        {QStringLiteral("Library"), library},
        {QStringLiteral("Playlists"), Array::create({Dictionary::create({{QStringLiteral("Name"), QStringLiteral("p")}})})},
    }));
}

// Reads the document alone and with every thread count in the list, runs as small as a byte
// would allow; the results must be the same value, or the same error.
void expectEveryThreadCountReadsTheSame(const QByteArray &bytes, const char *what)
{
    QString expectedError;
    // One thread gives the reference for both the value and the error.
    const std::optional<Value> expected = XmlPropertyList::read(bytes, &expectedError, {1, 1});
    // The last: cut for 5 threads but read on this one, the runs one after another.
    const std::pair<int, bool> ways[] = {{2, true}, {3, true}, {8, true}, {5, false}};
    for (const auto &[threads, onWorkers] : ways) {
        QString error;
        // The braces hold the number of threads, the smallest run in bytes, and whether worker
        // threads do the reading.
        const std::optional<Value> read = XmlPropertyList::read(bytes, &error, {threads, 1, onWorkers});
        EXPECT_EQ(bool(read), bool(expected)) << what << ", " << threads << " threads: " << error.toStdString();
        // The whole message has to match, byte position included. A part read on its own must
        // therefore report places as counted from the start of the document, and of several errors
        // the one that a single thread meets first has to win.
        EXPECT_EQ(error, expectedError) << what << ", " << threads << " threads";
        if (read && expected) {
            // Compares the written forms, which also makes two NaN values count as the same.
            EXPECT_EQ(XmlPropertyList::write(*read), XmlPropertyList::write(*expected)) << what << ", " << threads;
        }
    }
}

} // namespace

TEST(XmlPropertyList, ManyThreadsReadWhatOneThreadReads)
{
    const QByteArray records = recordsDocument(60);
    // The first key tag in the second half of the document. A key is due at that spot, so a whole
    // pair inserted there keeps the document well formed, while a key alone runs into the key that
    // follows it.
    const qsizetype middle = records.indexOf("<key>", records.size() / 2);
    ASSERT_GT(middle, 0);
    // Looks just like the end of one record and the start of the next. Inside a comment or CDATA
    // it is only text, so a cut made there must not change the result. It holds no double hyphen,
    // which a comment could not contain.
    const QByteArray boundaryLike = "</dict>\n<key>x</key>\n<dict>";
    // The key of the first record, for i = 0.
    const QByteArray key = "<key>00000000</key>";
    const qsizetype firstKey = records.indexOf(key);
    ASSERT_GT(firstKey, 0);

    // Records whose keys come out of order, and the first record's key once more at the end
    // (the later one wins), across any boundary.
    QByteArray unordered = records;
    // The letter z sorts after every hex digit, so the first record in the text now belongs at the
    // end. The new key is as long as the old one.
    unordered.replace(firstKey, key.size(), "<key>zzzzzzzz</key>");
    const qsizetype libraryEnd = unordered.indexOf("</dict>\n\t<key>Playlists</key>");
    ASSERT_GT(libraryEnd, 0);
    // Placed just before the library's closing tag. This key comes last in the text but sorts near
    // the front, after the record for i = 2, whose key ends in 3dde, and before the next one,
    // which ends in 5ccd.
    unordered.insert(libraryEnd, "\t<key>00003def</key>\n\t\t<string>last</string>\n\t");

    // Valid and broken documents go through the same comparison, since an error must not depend on
    // the number of threads either. nested() is stripped of its plist tags, 7 characters in front
    // and 8 behind, so that only the arrays land in the record. In the last case the 7 removed
    // bytes are the library's closing tag.
    const struct {
        const char *what;
        // The cases edit copies, because insert, replace and remove change the array they are
        // called on and records is needed again further down.
        QByteArray bytes;
    } cases[] = {
        {"records", records},
        {"records holding dictionaries", recordsDocument(60, true)},
        {"entry boundaries inside a comment", QByteArray(records).insert(middle, "<!-- " + boundaryLike.repeated(20) + " -->")},
        {"entry boundaries inside CDATA", QByteArray(records).replace(QByteArray("<string>rock</string>"),
                                                                      QByteArray("<string><![CDATA[" + boundaryLike + "]]></string>"))},
        {"keys out of order and repeated", unordered},
        {"a malformed record in the middle", QByteArray(records).insert(middle, "<key>bad</key><integer>1x</integer>")},
        {"a record without its value", QByteArray(records).insert(middle, "<key>lonely</key>")},
        {"text between records", QByteArray(records).insert(middle, "stray")},
        // The library lies two levels down: 510 levels more are allowed there, 511 are not,
        // though a run read on its own would take them.
        {"a record nested as deep as allowed", QByteArray(records).insert(middle, "<key>deep</key>" + nested(510).mid(7).chopped(8))},
        {"a record nested a level too deep", QByteArray(records).insert(middle, "<key>deep</key>" + nested(511).mid(7).chopped(8))},
        {"a record nested far too deep", QByteArray(records).insert(middle, "<key>deep</key>" + nested(600).mid(7).chopped(8))},
        {"the document cut in a record", records.left(middle + 40)},
        {"the library's end missing", QByteArray(records).remove(records.indexOf("</dict>\n\t<key>Playlists</key>"), 7)},
    };
    for (const auto &[what, bytes] : cases)
        expectEveryThreadCountReadsTheSame(bytes, what);

    // The plain document reads as a library: every record there, in order.
    const std::optional<Value> read = XmlPropertyList::read(records, nullptr, {8, 1});
    ASSERT_TRUE(read && read->isDictionary());
    const DictionaryPtr library = read->toDictionary()->dictionary(QStringLiteral("Library"));
    ASSERT_TRUE(library);
    // All 60 records have distinct keys, so a smaller number would mean that one was lost where
    // the document was cut.
    EXPECT_EQ(library->size(), 60);
    EXPECT_EQ(library->dictionary(QStringLiteral("00000000"))->integer(QStringLiteral("Year")), 1990);
}

TEST(XmlPropertyList, ManyThreadsReadWhatOneThreadReadsOfMutatedDocuments)
{
    // The rounds switch between the two shapes, with and without an inner dictionary in each
    // record. Twelve records keep 600 rounds, with five readings each, quick.
    const QByteArray originals[] = {recordsDocument(12), recordsDocument(12, true)};
    std::mt19937 random(20091201);
    const auto below = [&](qsizetype bound) { return qsizetype(random() % quint64(bound)); };
    for (int round = 0; round < 600; ++round) {
        const QByteArray &original = originals[round % 2];
        QByteArray bytes = original;
        for (int edit = 0, edits = 1 + int(below(3)); edit < edits; ++edit) {
            const qsizetype at = below(bytes.size());
            switch (below(3)) {
            case 0:
                bytes.remove(at, 1 + below(12));
                break;
            case 1:
                // A slice of up to 80 bytes can hold the end of one record and the start of the
                // next, which puts a believable boundary into a place where none belongs.
                bytes.insert(at, original.mid(below(original.size()), 1 + below(80)));
                break;
            default:
                // The literal has seven characters, so below(7) never picks its terminating NUL.
                // They are the ones that open and close tags, comments and CDATA, and a single one
                // of them can change how everything after it is read.
                bytes[at] = "<>/!-[]"[below(7)];
                break;
            }
        }
        expectEveryThreadCountReadsTheSame(bytes, "mutated");
        // The helper checks with EXPECT and returns normally after a failure. Asking here prints
        // the document that caused it and ends the loop before later rounds bury it.
        if (HasFailure()) {
            ADD_FAILURE() << bytes.toStdString();
            break;
        }
    }
}

// The strings of a dictionary are kept together, each as Latin-1 when it fits: whatever the
// spelling in the file, the text reads back as written, beside its neighbours, and the document
// is written back byte for byte.
TEST(XmlPropertyList, StringsOfADictionaryReadBackWhateverFormTheyAreKeptIn)
{
    // One text of 1024 bytes and one a single byte longer, to have a string on each side of that
    // length; different letters keep them apart.
    const QByteArray atPackedLimit(1024, 'a');
    const QByteArray overPackedLimit(1025, 'b');
    // U+00FF is the last character Latin-1 can hold and U+0100 the first it cannot, so the row
    // with both needs the wider form although half of it would fit. The en dash and the emoji need
    // it too, while é does not, whether it is spelled in UTF-8 or as a reference.
    const struct {
        QByteArray spelling;
        QString text;
    } cases[] = {
        {"plain ASCII", QStringLiteral("plain ASCII")},
        {"AT&amp;T &lt;live&gt;", QStringLiteral("AT&T <live>")},
        {"Bj\xC3\xB6rk", QString::fromUtf8("Björk")},
        {"Caf&#xE9;", QString::fromUtf8("Café")},
        {"\xC3\xBF\xC4\x80", QString::fromUtf8("\xC3\xBF\xC4\x80")},
        {"Album \xE2\x80\x93 Live", QString::fromUtf8("Album – Live")},
        {"\xF0\x9F\x8E\xB5", QString::fromUtf8("🎵")},
        {"line&#13;end", QStringLiteral("line\rend")},
        {"in <![CDATA[<raw>]]> part", QStringLiteral("in <raw> part")},
        {"", QString()},
        {atPackedLimit, QString::fromLatin1(atPackedLimit)},
        {overPackedLimit, QString::fromLatin1(overPackedLimit)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spelling.left(40).toStdString());
        // The string under test sits between two short ones that each need decoding. A wrong
        // length or start for the middle one would spoil a neighbour, so A and C are checked as
        // well.
        const QByteArray body = "<dict><key>A</key><string>&lt;</string><key>B</key><string>" + c.spelling
            + "</string><key>C</key><string>&gt;</string></dict>";
        const DictionaryPtr read = readOrNull("<plist>" + body + "</plist>").toDictionary();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->string(QStringLiteral("A")), QStringLiteral("<"));
        EXPECT_EQ(read->string(QStringLiteral("B")), c.text);
        // Asks again through value(), since the same text has to come out of both ways into the
        // dictionary.
        EXPECT_EQ(read->value(QStringLiteral("B")), Value(c.text));
        EXPECT_EQ(read->string(QStringLiteral("C")), QStringLiteral(">"));
        const DictionaryPtr again = roundTrip(Value(read)).toDictionary();
        ASSERT_TRUE(again);
        // Compares the contents, not the pointers.
        EXPECT_EQ(*again, *read);
    }

    // Keys are listed in sorted order and the strings mix plain ASCII, Latin-1, text beyond it and
    // characters that need escapes, so both forms occur side by side in one dictionary.
    const QByteArray written = XmlPropertyList::write(Dictionary::create({
        {QStringLiteral("Album"), QString::fromUtf8("Jóga – Live")},
        {QStringLiteral("Location"), QStringLiteral("http://example.com/?a=1&b=<2>")},
        {QStringLiteral("Name"), QString::fromUtf8("Café")},
        {QStringLiteral("Title"), QStringLiteral("Track 1")},
    }));
    EXPECT_EQ(XmlPropertyList::write(readOrNull(written)), written);
}

// Strings are packed at most so many to one buffer: a record of many long strings still reads
// back whole, in the order and form it was written.
TEST(XmlPropertyList, ARecordOfMoreTextThanOnePackHoldsReadsBackWhole)
{
    auto record = Dictionary::create();
    // 300 strings of a little over 1000 characters make some 300,000 in one record, each still
    // shorter than the 1024 tried above. Every third one has an en dash, which Latin-1 cannot
    // hold, so the two forms keep alternating. The number at the end makes each text unique, and a
    // mix-up between two entries is noticed.
    for (int i = 0; i < 300; ++i) {
        const QString text = (i % 3 == 0 ? QString::fromUtf8("Jóga – ") : QStringLiteral("plain "))
            + QString(1000, QChar(u'a' + i % 26)) + QString::number(i);
        // The number is padded to three digits, so that sorting the keys keeps them in the order
        // of i.
        record->set(QStringLiteral("Key %1").arg(i, 3, 10, QLatin1Char('0')), text);
    }
    const QByteArray bytes = XmlPropertyList::write(Value(record));
    const DictionaryPtr read = readOrNull(bytes).toDictionary();
    ASSERT_TRUE(read);
    // The contents must match first; the comparison of bytes after it also covers the order and
    // the escapes in the written form.
    EXPECT_EQ(*read, *record);
    EXPECT_EQ(XmlPropertyList::write(Value(read)), bytes);
}

// A repeated short string comes from the reader's cache, which may hand out the packed string
// of a record read before, even one of an earlier document that is gone by now.
TEST(XmlPropertyList, RepeatedStringsOutliveTheRecordsTheyWereFirstReadIn)
{
    XmlPropertyListReader reader;
    // Only the array leaves the lambda; the bytes it was read from are destroyed on return.
    // Strings in the result must not point into them.
    const auto readArtists = [&reader](int records) {
        QByteArray bytes = "<plist><array>";
        // The artist is the same in every record and can be reused, while each name is different
        // and sits beside it in the same dictionary.
        for (int i = 0; i < records; ++i)
            bytes += "<dict><key>Artist</key><string>Sigur R\xC3\xB3s</string><key>Name</key><string>Track "
                + QByteArray::number(i) + "</string></dict>";
        bytes += "</array></plist>";
        const std::optional<Value> value = reader.read(bytes.constData(), bytes.size());
        return value ? value->toArray() : ArrayPtr();
    };
    // The result is dropped at the end of this statement, so the records of the first document are
    // gone before the second read begins, while the reader lives on.
    ASSERT_TRUE(readArtists(3));
    const ArrayPtr later = readArtists(3);
    ASSERT_TRUE(later && later->size() == 3);
    // Checks the shared artist in each record and also the name, so a reused string may neither be
    // damaged nor take the place of the text next to it.
    for (qsizetype i = 0; i < later->size(); ++i) {
        EXPECT_EQ(later->dictionaryAt(i)->string(QStringLiteral("Artist")), QString::fromUtf8("Sigur Rós"));
        EXPECT_EQ(later->dictionaryAt(i)->string(QStringLiteral("Name")), QStringLiteral("Track %1").arg(i));
    }
}
