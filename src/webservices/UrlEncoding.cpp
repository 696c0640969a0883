/*
 * Percent-escapes text for URLs and decodes it again. The encoders share one loop, escape(), and
 * differ only in the table of ASCII characters they keep, so choosing an encoder means choosing
 * that set. They escape "%" too unless told to leave it, so text that is already escaped gets
 * escaped twice: "%20" becomes "%2520".
 */
#include "UrlEncoding.h"

#include <QByteArray>
#include <QStringDecoder>

namespace tunelo {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAlphanumeric(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isRFC2396Unreserved(unsigned char c)
{
    static constexpr QLatin1StringView marks("-_.!~*'()");
    return isAlphanumeric(c) || marks.contains(QLatin1Char(char(c)));
}

bool isRFC2396URICharacter(unsigned char c)
{
    static constexpr QLatin1StringView reserved(";/?:@&=+$,");
    return isRFC2396Unreserved(c) || reserved.contains(QLatin1Char(char(c)));
}

// A table of the ASCII bytes written as they are; every other byte is escaped.
struct KeepTable {
    // All false at first, so a new table escapes everything until entries are set.
    bool keep[128] = {};
};

QString escape(const QString &string, const KeepTable &table, bool blankAsPlus = false)
{
    const QByteArray utf8 = string.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (blankAsPlus && c == ' ') {
            out.append('+');
        } else if (c < 128 && table.keep[c]) {
            // The range test must come before the lookup, as the table ends at 127; bytes of
            // non-ASCII characters are thus escaped whatever the table says.
            out.append(ch);
        } else {
            out.append('%');
            out.append(kHexDigits[c >> 4]);
            out.append(kHexDigits[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

KeepTable rfc2396Table(const QString &leaveAlone, const QString &alsoEscape)
{
    KeepTable table;
    for (int c = 0; c < 128; ++c)
        table.keep[c] = isRFC2396URICharacter(static_cast<unsigned char>(c));
    // The order decides conflicts: a character in both lists is kept, because leaveAlone is
    // applied last. Non-ASCII characters in either list have no effect.
    for (const QChar c : alsoEscape)
        if (c.unicode() < 128)
            table.keep[c.unicode()] = false;
    for (const QChar c : leaveAlone)
        if (c.unicode() < 128)
            table.keep[c.unicode()] = true;
    return table;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QString encodePercentEscapesPerRFC2396ButNot(const QString &leaveAlone, const QString &alsoEscape,
                                             const QString &string)
{
    return escape(string, rfc2396Table(leaveAlone, alsoEscape));
}

// Keeps "/", ":", "=", "_" and "~" besides letters and digits: "AC/DC" stays as it is, while "Mr.
// X" becomes "Mr%2E%20X".
QString urlEncodedString(const QString &string)
{
    static const KeepTable table = rfc2396Table({}, QStringLiteral("()[]!@#$^*&?+-\"'.,;"));
    return escape(string, table);
}

// Escapes "/", ":" and "=" as well, so "AC/DC" becomes "AC%2FDC"; only letters, digits and "-_.~"
// are kept.
QString URLEncodedString(const QString &string)
{
    static const KeepTable table = rfc2396Table({}, QStringLiteral("!*'();:@&=+$,/?%#[]"));
    return escape(string, table);
}

// The list differs from the one in URLEncodedString(), but the characters kept are the same.
QString stringWithPercentEscape(const QString &string)
{
    static const KeepTable table = rfc2396Table({}, QStringLiteral("=,!$&'()*+;@?:/\n\t \"<>#"));
    return escape(string, table);
}

// Leaves "+" as it is, so it does not undo the blanks of queryValueString().
std::optional<QString> URLDecodedString(const QString &string)
{
    if (!string.contains(QLatin1Char('%')))
        return string;
    const QByteArray utf8 = string.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // The bound covers both digits, since the second is read only when the first is valid.
        // "100%" and "%4" end too early and give no result.
        const int high = i + 2 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(utf8[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Decoded only after all bytes are collected, because one character may span several escapes,
    // as in "%C3%A9". Stateless makes a sequence cut off at the end an error instead of leaving it
    // pending.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// Starts from the unreserved set alone, so "&", "=" and "+" are escaped and a "+" in the result
// can only mean a blank: "A + B" becomes "A+%2B+B".
QString queryValueString(const QString &string)
{
    static const KeepTable table = [] {
        KeepTable t;
        for (int c = 0; c < 128; ++c)
            t.keep[c] = isRFC2396Unreserved(static_cast<unsigned char>(c));
        return t;
    }();
    return escape(string, table, true);
}

} // namespace tunelo
