/*
 * Checks Base64 encoding, with and without line breaks, and decoding against fixed vectors,
 * malformed input and Qt's own encoder on random data. Two helpers supply patterned input and turn
 * C literals into the QString the decoder takes. The tests share no state, so they can run in any
 * order.
 */
#include "Base64.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace tunelo;

namespace {

// The values step by 37 modulo 256 from 11 (11, 48, 85, ...), so the data is the same on each run,
// and since 37 is odd no value repeats within 256 bytes.
QByteArray bytes(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data.append(char(i * 37 + 11));
    return data;
}

QByteArray decode(const char *text)
{
    return dataWithBase64EncodedString(QString::fromLatin1(text));
}

} // namespace

TEST(Base64, EncodesTheStandardVectors)
{
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xef", "++8="},
    };
    for (const auto &[plain, encoded] : vectors) {
        // This constructor stops at the first zero byte, so a vector's plain text must not contain
        // one.
        const QByteArray data(plain);
        EXPECT_EQ(base64Encoding(data), QString::fromLatin1(encoded)) << plain;
        EXPECT_EQ(base64EncodingWithLineLength(data, 0), QString::fromLatin1(encoded)) << plain;
        EXPECT_EQ(dataWithBase64EncodedString(QString::fromLatin1(encoded)), data) << encoded;
    }
}

TEST(Base64, BreaksLinesAfterTheGroupThatReachesTheLineLength)
{
    // 60 bytes make 20 groups, or 80 characters: 76 on the first line, a newline, then 4, hence
    // 81.
    const QString sixty = base64EncodingWithLineLength(bytes(60), 76);
    ASSERT_EQ(sixty.size(), 76 + 1 + 4);
    EXPECT_EQ(sixty.indexOf(u'\n'), 76);
    EXPECT_EQ(sixty.count(u'\n'), 1);
    EXPECT_EQ(sixty.mid(77), base64Encoding(bytes(60)).right(4));

    // 57 bytes fill exactly one line of 76 characters, and the newline follows even though no text
    // comes after it.
    const QString fiftySeven = base64EncodingWithLineLength(bytes(57), 76);
    ASSERT_EQ(fiftySeven.size(), 77);
    EXPECT_EQ(fiftySeven.left(76), base64Encoding(bytes(57)));
    EXPECT_EQ(fiftySeven.back(), u'\n');

    // Lines hold whole groups: a length that is not a multiple of four rounds up.
    EXPECT_EQ(base64EncodingWithLineLength(QByteArray("foobarfo"), 5),
              QStringLiteral("Zm9vYmFy\nZm8="));
    EXPECT_EQ(base64EncodingWithLineLength(QByteArray("foobarf"), 1),
              QStringLiteral("Zm9v\nYmFy\nZg==\n"));
    EXPECT_EQ(base64EncodingWithLineLength(QByteArray(), 4), QString());
}

TEST(Base64, DecodingSkipsWhatIsNotBase64)
{
    EXPECT_EQ(decode("Zm9v YmFy"), QByteArray("foobar"));
    EXPECT_EQ(decode(" Zm\r\n9v\tYm\nFy\n"), QByteArray("foobar"));
    // The - and _ of the URL-safe alphabet are skipped like punctuation, not decoded as values.
    EXPECT_EQ(decode("Zm9v!@#$%^&*()-_YmFy"), QByteArray("foobar"));
    // Characters outside ASCII are skipped byte by byte, never mistaken for letters.
    EXPECT_EQ(dataWithBase64EncodedString(QStringLiteral("Zm\u00e99v\u4e2d")), QByteArray("foo"));
}

TEST(Base64, DecodingEndsAtTheFirstPaddingAndDropsAnUnpaddedTail)
{
    // Padding decides what a short last group is worth: "Zm8=" gives "fo" but "Zm8" gives nothing.
    // One "=" is enough even where two are due, as in "Zg=".
    const std::pair<const char *, QByteArray> cases[] = {
        {"Zm9vYg", QByteArray("foo")},
        {"Zm9vYmE", QByteArray("foo")},
        {"Zm9vY", QByteArray("foo")},
        {"Zg=", QByteArray("f")},
        {"Zm8", QByteArray()},
        {"Zm8=Zm9v", QByteArray("fo")},
        {"Zm9v=Zm9v", QByteArray("foo")},
        {"Zg==Zm9vYmFy", QByteArray("f")},
        {"=Zm9v", QByteArray()},
        // A lone value before "=" cannot make a byte; what came before still counts.
        {"Zm9vY=", QByteArray("foo")},
        {"Z=", QByteArray()},
        {"", QByteArray()},
        {"\n \t", QByteArray()},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(decode(text), expected) << text;
}

TEST(Base64, NoStringDecodesToEmptyData)
{
    EXPECT_TRUE(dataWithBase64EncodedString(std::nullopt).isEmpty());
    EXPECT_EQ(dataWithBase64EncodedString(std::optional<QString>(QStringLiteral("Zm9v"))),
              QByteArray("foo"));
}

TEST(Base64, RoundTripsRandomDataAgreeingWithQt)
{
    QRandomGenerator random(20240613);
    // Sizes 0 to 300 meet each remainder modulo 3, and so each kind of padding, and reach 400
    // characters, enough for several lines of 76.
    for (int size = 0; size <= 300; ++size) {
        QByteArray data(size, Qt::Uninitialized);
        for (char &byte : data)
            byte = char(random.bounded(256));

        const QString single = base64Encoding(data);
        ASSERT_EQ(single.toLatin1(), data.toBase64()) << size;
        ASSERT_EQ(dataWithBase64EncodedString(single), data) << size;
        ASSERT_EQ(dataWithBase64EncodedString(QString::fromLatin1(data.toBase64())), data) << size;

        for (const unsigned lineLength : {1u, 4u, 64u, 76u}) {
            const QString wrapped = base64EncodingWithLineLength(data, lineLength);
            // Rounds up to whole groups: 1 gives 4, 64 stays 64. Splitting text that ends in a
            // newline yields an empty last piece, which passes the bound too.
            const unsigned perLine = (lineLength + 3) / 4 * 4;
            for (const QString &line : wrapped.split(u'\n'))
                ASSERT_LE(unsigned(line.size()), perLine) << size << ' ' << lineLength;
            QString joined = wrapped;
            joined.remove(u'\n');
            ASSERT_EQ(joined, single) << size << ' ' << lineLength;
            ASSERT_EQ(dataWithBase64EncodedString(wrapped), data) << size << ' ' << lineLength;
        }
    }
}
