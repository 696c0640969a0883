/*
 * Checks the URL encoders and the decoder by their output: which characters each encoder leaves
 * alone, how the others become percent escapes of their UTF-8 bytes, and which escapes the decoder
 * takes or refuses. The tests share no state, so they may run in any order. The last one also
 * sends an encoder's output back through the decoder.
 */
#include "UrlEncoding.h"

#include <gtest/gtest.h>

using namespace tunelo;

TEST(UrlEncoding, EachEncoderLeavesExactlyItsOwnCharactersAlone)
{
    // Every printable ASCII character once, then a blank, a tab, a newline and non-ASCII text.
    QString ascii;
    // Runs from 0x21 to 0x7E; stopping short of 0x7F also keeps a signed char from overflowing.
    for (char c = 0x21; c < 0x7F; ++c)
        ascii.append(QLatin1Char(c));
    const QString sample = ascii + QStringLiteral(" \t\nÉ€\uFFFC");
    // Encodes one character at a time, so anything an encoder rewrites, even a blank turned into a
    // plus, compares unequal and drops out.
    auto kept = [&](QString (*encode)(const QString &)) {
        QString out;
        for (const QChar c : sample)
            if (encode(QString(c)) == QString(c))
                out.append(c);
        return out;
    };
    const QString alphanumerics = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The expected strings list punctuation after the alphanumerics, so both sides are sorted to
    // compare content and not order.
    auto sorted = [](QString s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(sorted(kept(urlEncodedString)), sorted(alphanumerics + QStringLiteral("_~/:=")));
    EXPECT_EQ(sorted(kept(URLEncodedString)), sorted(alphanumerics + QStringLiteral("-_.~")));
    EXPECT_EQ(sorted(kept(stringWithPercentEscape)), sorted(alphanumerics + QStringLiteral("-_.~")));
    EXPECT_EQ(sorted(kept(queryValueString)), sorted(alphanumerics + QStringLiteral("-_.!~*'()")));
}

TEST(UrlEncoding, WritesTheUTF8BytesOfACharacterInUpperCaseHex)
{
    EXPECT_EQ(urlEncodedString(QStringLiteral("AC/DC & Friends")), QStringLiteral("AC/DC%20%26%20Friends"));
    EXPECT_EQ(URLEncodedString(QStringLiteral("AC/DC & Friends")), QStringLiteral("AC%2FDC%20%26%20Friends"));
    EXPECT_EQ(URLEncodedString(QStringLiteral("Sigur Rós 100%")), QStringLiteral("Sigur%20R%C3%B3s%20100%25"));
    EXPECT_EQ(stringWithPercentEscape(QStringLiteral("a\tb\n\uFFFC")), QStringLiteral("a%09b%0A%EF%BF%BC"));
    EXPECT_EQ(queryValueString(QStringLiteral("Simon & Garfunkel")), QStringLiteral("Simon+%26+Garfunkel"));
    // A literal plus must be escaped here, because this encoder writes a blank as a plus.
    EXPECT_EQ(queryValueString(QStringLiteral("a+b=c?d/e#f")), QStringLiteral("a%2Bb%3Dc%3Fd%2Fe%23f"));
}

TEST(UrlEncoding, TheRFC2396BaseTakesItsSetsBothWays)
{
    // The base keeps reserved characters; a set of its own may free others or escape more.
    EXPECT_EQ(encodePercentEscapesPerRFC2396ButNot({}, {}, QStringLiteral("a&b=c/d?e#f ^")),
              QStringLiteral("a&b=c/d?e%23f%20%5E"));
    // The first set frees the hash sign, the second forces the ampersand to be escaped.
    EXPECT_EQ(encodePercentEscapesPerRFC2396ButNot(QStringLiteral("#"), QStringLiteral("&"), QStringLiteral("a&#")),
              QStringLiteral("a%26#"));
}

TEST(UrlEncoding, DecodesOnlyWellFormedUTF8Escapes)
{
    // An empty out means that the decoder must refuse the whole string.
    struct Case {
        QString in;
        std::optional<QString> out;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("AC%2FDC%20%26%20Friends"), QStringLiteral("AC/DC & Friends")},
        {QStringLiteral("R%c3%b3s+plus"), QStringLiteral("Rós+plus")},
        {QStringLiteral("no escapes"), QStringLiteral("no escapes")},
        {QStringLiteral("%C3"), std::nullopt},   // a sequence cut short
        {QStringLiteral("%FF%FE"), std::nullopt}, // not UTF-8 at all
        {QStringLiteral("100%"), std::nullopt},   // a lone percent sign
        {QStringLiteral("%G1"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(URLDecodedString(c.in), c.out) << c.in.toStdString();
    const QString text = QStringLiteral("Ünïcødé & more / ?");
    EXPECT_EQ(URLDecodedString(URLEncodedString(text)), text);
}
