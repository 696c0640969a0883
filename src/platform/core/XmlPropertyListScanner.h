/*
 * Walks a UTF-8 byte range with one cursor, m_p, that the reading methods share and move forward.
 * The order for a document is prolog(), which stops at the '<' of the root, then startTag() and,
 * for a leaf with content, text(), which also consumes the end tag; endTag() closes an element
 * once "</" has been passed, and epilog() checks what is left. Text goes through decode() and
 * reference() to become UTF-16, except that plain ASCII runs skip both. Malformed input is thrown
 * as a ParseError carrying a byte offset, so the methods return no error codes and the cursor is
 * not put back.
 */
#pragma once

// The markup of an XML property list over its UTF-8 bytes: the prolog and what may follow the
// root, comments, processing instructions, tags and their attributes, and the text of elements
// with its references, CDATA sections and line ends decoded. The parser in
// XmlPropertyListReader.cpp builds the values on top of it.
//
// Internal to that one file, the only one to include it: everything here keeps the internal
// linkage and the in-class definitions it had while it lived there, so that the compiler inlines
// and specialises the scanning of every tag and text as it did. With its rarer paths in a .cpp of
// their own and the rest shared between files, the same code loaded a library about 5% slower.

#include "XmlPropertyListFormat.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace tunelo::xml_plist {

namespace {

// Unknown is the result of a failed lookup. startTag() turns it into an error, so no StartTag it
// returns carries it.
enum class Element : quint8 { Unknown, Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False };

// Picks the candidates by length and then compares bytes, so the name needs no terminator. Case
// matters: "Dict" is Unknown.
Element elementNamed(const char *name, qsizetype length)
{
    // Compares `length` bytes whatever the candidate's own length is, so a candidate belongs only
    // under the case of its exact length. Under a smaller one it would match on a prefix, under a
    // larger one it would be read past its terminator.
    const auto is = [&](const char *candidate) { return std::memcmp(name, candidate, size_t(length)) == 0; };
    switch (length) {
    case 3:
        return is("key") ? Element::Key : Element::Unknown;
    case 4:
        if (is("dict"))
            return Element::Dict;
        if (is("real"))
            return Element::Real;
        if (is("true"))
            return Element::True;
        if (is("date"))
            return Element::Date;
        if (is("data"))
            return Element::Data;
        return Element::Unknown;
    case 5:
        if (is("plist"))
            return Element::Plist;
        if (is("array"))
            return Element::Array;
        if (is("false"))
            return Element::False;
        return Element::Unknown;
    case 6:
        return is("string") ? Element::String : Element::Unknown;
    case 7:
        return is("integer") ? Element::Integer : Element::Unknown;
    default:
        return Element::Unknown;
    }
}

// The reverse of elementNamed(). The spellings in both must agree, because endTag() compares the
// document with these while start tags are looked up there.
QLatin1String nameOf(Element element)
{
    switch (element) {
    case Element::Plist:
        return QLatin1String("plist");
    case Element::Dict:
        return QLatin1String("dict");
    case Element::Array:
        return QLatin1String("array");
    case Element::Key:
        return QLatin1String("key");
    case Element::String:
        return QLatin1String("string");
    case Element::Integer:
        return QLatin1String("integer");
    case Element::Real:
        return QLatin1String("real");
    case Element::Date:
        return QLatin1String("date");
    case Element::Data:
        return QLatin1String("data");
    case Element::True:
        return QLatin1String("true");
    case Element::False:
        return QLatin1String("false");
    case Element::Unknown:
        break;
    }
    return QLatin1String("?");
}

// Bytes from 0x80 on are accepted without checking their UTF-8, so a tag with a non-ASCII name is
// taken whole and reported as an unknown element rather than as a malformed tag.
constexpr bool isNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':'
        || c == '-' || c == '.' || c >= 0x80;
}

// Bytes a text run can copy as they are: printable ASCII except the three that start markup,
// a reference or a possible "]]>", plus tab and LF. CR is left out for line-end normalisation.
struct PlainTable {
    // Indexed by the unsigned byte value. Entries left false, among them all from 0x80 on, send
    // decode() into its slower branches.
    bool plain[256] = {};
    constexpr PlainTable()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '<' && c != '&' && c != ']';
        plain[int('\t')] = true;
        plain[int('\n')] = true;
    }
};
constexpr PlainTable kPlain;

// Whether every byte is one kPlain lets through, without an early exit so that the loop can be
// vectorised.
inline bool allPlain(const char *from, const char *end)
{
    // '<' is not tested, because text() passes a run that stops at the first '<'. The tests are
    // joined with | instead of || to keep branches out of the loop. An empty run counts as plain.
    unsigned char bad = 0;
    for (const char *p = from; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        bad |= static_cast<unsigned char>((c < 0x20 && c != '\t' && c != '\n') | (c >= 0x80) | (c == '&') | (c == ']'));
    }
    return bad == 0;
}

// Hexadecimal for messages, padded to four digits but not cut: 0x1 gives "0001", while 0x1F600
// keeps its five digits.
QString codePoint(char32_t point)
{
    return QString::number(point, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// Thrown by value from fail() and failValue(); it holds no pointer into the document, so it can
// outlive the buffer.
struct ParseError {
    // Counted in bytes from the start of the document, not in characters or lines. It equals the
    // document's length when the input ends too early.
    qsizetype offset;
    QString message;
    // The markup was sound, only the text of a number, date, data or Boolean was not.
    bool inValue = false;
};

// Where the reading stands in the document, and the reading of its markup; the parser derives
// from it.
class Scanner {
protected:
    // `at` points at the '<' in the document itself and serves later messages that say where the
    // element was opened. `empty` stands for the "<name/>" form, after which there is no content
    // and no end tag to read.
    struct StartTag {
        Element element;
        const char *at;
        bool empty;
    };

    // Nothing is copied: the bytes belong to the caller and must stay in place for as long as the
    // scanner reads them.
    Scanner(const char *begin, qsizetype length) : m_begin(begin), m_p(m_begin), m_end(m_begin + length) {}

    // Since this throws, the code after a failed check can rely on the condition having held. `at`
    // must point into the document or to its end, as the offset is its distance from m_begin.
    [[noreturn]] void fail(const char *at, const QString &message) const
    {
        throw ParseError{at - m_begin, message};
    }

    // A leaf whose element was read whole but whose text is no value of its type.
    [[noreturn]] void failValue(const char *at, const QString &message) const
    {
        throw ParseError{at - m_begin, message, true};
    }

    // The error is placed at the end of the input, where the bytes ran out, while the message
    // names the element still open and where it began.
    [[noreturn]] void truncated(const char *openedAt, Element element) const
    {
        fail(m_end, QStringLiteral("document ends inside <%1> opened at byte %2").arg(nameOf(element)).arg(openedAt - m_begin));
    }

    // N counts the literal's terminating zero, hence N - 1: "<!--" has N = 5 and compares 4 bytes.
    // The remaining length is checked first, so a document cut short gives false instead of a read
    // past m_end.
    template<qsizetype N>
    bool startsWith(const char *p, const char (&literal)[N]) const
    {
        return m_end - p >= N - 1 && std::memcmp(p, literal, N - 1) == 0;
    }

    // May stop at m_end, so callers compare the cursor with m_end before they read *m_p again.
    void skipSpaces()
    {
        while (m_p < m_end && isXmlSpace(*m_p))
            ++m_p;
    }

    // Returns the first match at or after `from`, or nullptr. `from` must not lie beyond m_end, or
    // the unsigned length would wrap around.
    const char *find(const char *from, std::string_view what) const
    {
        const std::string_view rest(from, size_t(m_end - from));
        const size_t found = rest.find(what);
        return found == std::string_view::npos ? nullptr : from + found;
    }

    // At "<!--".
    void skipComment()
    {
        const char *at = m_p;
        // The search starts after the four opening bytes so that their own dashes cannot close the
        // comment: "<!-->" is still open, "<!---->" is complete and empty.
        const char *dashes = find(m_p + 4, "--");
        if (!dashes)
            fail(m_end, QStringLiteral("unclosed comment opened at byte %1").arg(at - m_begin));
        // The dashes are the last two bytes of the input, so there is no third byte to look at.
        if (dashes + 2 >= m_end)
            fail(m_end, QStringLiteral("unclosed comment opened at byte %1").arg(at - m_begin));
        // XML allows "--" in a comment only as part of its end, so the first pair decides: "<!-- a
        // -- b -->" fails at the inner dashes, and so does a comment ending in "--->".
        if (dashes[2] != '>')
            fail(dashes, QStringLiteral("\"--\" inside a comment"));
        m_p = dashes + 3;
    }

    // At "<?".
    void skipProcessingInstruction()
    {
        const char *at = m_p;
        const char *target = m_p + 2;
        const char *targetEnd = target;
        while (targetEnd < m_end && isNameByte(static_cast<unsigned char>(*targetEnd)))
            ++targetEnd;
        // The target "xml" is reserved in any mix of case; | 0x20 folds the letters to lower case.
        // The length test lets longer targets such as "xml-stylesheet" through.
        if (targetEnd - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            fail(at, QStringLiteral("XML declaration not at the start of the document"));
        const char *close = find(targetEnd, "?>");
        if (!close)
            fail(m_end, QStringLiteral("unclosed processing instruction opened at byte %1").arg(at - m_begin));
        m_p = close + 2;
    }

    // Called by prolog() with the cursor at "<?xml" and a space after it. Only the encoding is
    // examined; a declaration without one is accepted, since UTF-8 is the XML default.
    void xmlDeclaration()
    {
        const char *at = m_p;
        const char *close = find(m_p, "?>");
        if (!close)
            fail(m_end, QStringLiteral("unclosed XML declaration"));
        const std::string_view declaration(m_p, size_t(close - m_p));
        const size_t encoding = declaration.find("encoding");
        if (encoding != std::string_view::npos) {
            // Steps over the 8 letters of "encoding". From here i indexes into the declaration,
            // which begins at `at`, so at + i is the place to report.
            size_t i = encoding + 8;
            while (i < declaration.size() && isXmlSpace(declaration[i]))
                ++i;
            if (i < declaration.size() && declaration[i] == '=')
                ++i;
            while (i < declaration.size() && isXmlSpace(declaration[i]))
                ++i;
            if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
                fail(at + i, QStringLiteral("malformed XML declaration"));
            // The value must end with the same kind of quote that opened it, and before the "?>".
            const size_t closeQuote = declaration.find(declaration[i], i + 1);
            if (closeQuote == std::string_view::npos)
                fail(at + i, QStringLiteral("malformed XML declaration"));
            const QString name = QString::fromLatin1(declaration.data() + i + 1, qsizetype(closeQuote - i - 1));
            // US-ASCII is accepted because its bytes mean the same in UTF-8. Any other name is
            // refused, as the text is decoded as UTF-8 without conversion.
            if (name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0
                && name.compare(QLatin1String("US-ASCII"), Qt::CaseInsensitive) != 0)
                fail(at + i + 1, QStringLiteral("unsupported encoding %1").arg(name.left(20)));
        }
        m_p = close + 2;
    }

    // At "<!DOCTYPE". Skipped, internal subset and all; its entity declarations are not used.
    void skipDoctype()
    {
        const char *at = m_p;
        // Steps over the 9 bytes of "<!DOCTYPE".
        m_p += 9;
        qsizetype brackets = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            // Quoted literals are jumped over whole, so that a '>' or a bracket inside one does
            // not count. An unclosed quote leaves the loop for the error at the end.
            if (c == '"' || c == '\'') {
                const char *close = static_cast<const char *>(std::memchr(m_p + 1, c, size_t(m_end - m_p - 1)));
                if (!close)
                    break;
                m_p = close + 1;
                continue;
            }
            // Comments and processing instructions of the internal subset are skipped as units,
            // since they may hold a lone apostrophe: in "[<!-- don't -->]" it would otherwise open
            // a literal. Both helpers leave m_p past what they skipped, hence the continue.
            if (c == '<' && brackets > 0 && startsWith(m_p, "<!--")) {
                skipComment();
                continue;
            }
            if (c == '<' && brackets > 0 && startsWith(m_p, "<?")) {
                skipProcessingInstruction();
                continue;
            }
            if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets == 0)
                    fail(m_p, QStringLiteral("malformed DOCTYPE"));
                // Back at zero, the next '>' outside a literal ends the DOCTYPE. A '>' met while
                // brackets is above zero only closes a declaration inside the subset and is passed
                // over.
                --brackets;
            } else if (c == '>' && brackets == 0) {
                ++m_p;
                return;
            }
            ++m_p;
        }
        fail(m_end, QStringLiteral("unclosed DOCTYPE opened at byte %1").arg(at - m_begin));
    }

    void prolog()
    {
        // The declaration is tried once, before any white space is skipped; a later "<?xml ...?>"
        // reaches skipProcessingInstruction(), which rejects it. The space test keeps
        // "<?xml-stylesheet" from being taken for a declaration.
        if (startsWith(m_p, "<?xml") && m_end - m_p > 5 && isXmlSpace(m_p[5]))
            xmlDeclaration();
        bool doctype = false;
        // The longer openings are tested before the bare "<!", which would otherwise catch
        // comments and the DOCTYPE as well.
        for (;;) {
            skipSpaces();
            if (m_p == m_end)
                fail(m_p, QStringLiteral("no root element"));
            if (*m_p != '<')
                fail(m_p, QStringLiteral("text before the root element"));
            if (startsWith(m_p, "<!--")) {
                skipComment();
            } else if (startsWith(m_p, "<!DOCTYPE")) {
                if (doctype)
                    fail(m_p, QStringLiteral("second DOCTYPE"));
                doctype = true;
                skipDoctype();
            } else if (startsWith(m_p, "<?")) {
                skipProcessingInstruction();
            } else if (startsWith(m_p, "<!")) {
                fail(m_p, QStringLiteral("unexpected markup before the root element"));
            } else {
                // The cursor stays on the '<', where startTag() expects it.
                return;
            }
        }
    }

    void epilog()
    {
        // Only white space, comments and processing instructions may follow the root; a DOCTYPE or
        // a second element ends in the error.
        for (;;) {
            skipSpaces();
            if (m_p == m_end)
                return;
            if (startsWith(m_p, "<!--"))
                skipComment();
            else if (startsWith(m_p, "<?"))
                skipProcessingInstruction();
            else
                fail(m_p, QStringLiteral("content after the root element"));
        }
    }

    // At '<'. Attributes are checked for form and otherwise ignored (the plist version too).
    StartTag startTag()
    {
        const char *at = m_p++;
        const char *name = m_p;
        while (m_p < m_end && isNameByte(static_cast<unsigned char>(*m_p)))
            ++m_p;
        // Tested before the name is judged, so that input cut off in "<di" is reported as ending
        // early and not as an unknown element.
        if (m_p == m_end)
            fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(at - m_begin));
        if (m_p == name)
            fail(at, QStringLiteral("malformed tag"));
        const Element element = elementNamed(name, m_p - name);
        if (element == Element::Unknown)
            fail(at, QStringLiteral("unknown element <%1>").arg(QString::fromUtf8(name, std::min<qsizetype>(m_p - name, 40))));
        for (;;) {
            // Remembered to see whether white space came before the next attribute; it is required
            // there but optional before '>' and "/>".
            const char *beforeSpace = m_p;
            skipSpaces();
            if (m_p == m_end)
                fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(at - m_begin));
            if (*m_p == '>') {
                ++m_p;
                return {element, at, false};
            }
            if (*m_p == '/') {
                // With '/' as the last byte, m_p[1] would lie beyond the input.
                if (m_end - m_p < 2)
                    fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(at - m_begin));
                if (m_p[1] != '>')
                    fail(m_p, QStringLiteral("malformed tag"));
                m_p += 2;
                return {element, at, true};
            }
            if (m_p == beforeSpace)
                fail(m_p, QStringLiteral("malformed tag"));
            attribute(at);
        }
    }

    // Reads one name="value" pair at the cursor and leaves it after the closing quote. The value
    // is neither decoded nor kept; `tagAt` is only for messages.
    void attribute(const char *tagAt)
    {
        const char *name = m_p;
        while (m_p < m_end && isNameByte(static_cast<unsigned char>(*m_p)))
            ++m_p;
        if (m_p == name)
            fail(m_p, QStringLiteral("malformed attribute"));
        skipSpaces();
        if (m_p == m_end)
            fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(tagAt - m_begin));
        if (*m_p != '=')
            fail(m_p, QStringLiteral("malformed attribute"));
        ++m_p;
        skipSpaces();
        if (m_p >= m_end)
            fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(tagAt - m_begin));
        const char quote = *m_p;
        if (quote != '"' && quote != '\'')
            fail(m_p, QStringLiteral("unquoted attribute value"));
        // Runs to the matching quote, so a '>' or the other kind of quote inside the value does
        // not end the tag. XML forbids a literal '<' there.
        for (++m_p; m_p < m_end && *m_p != quote; ++m_p)
            if (*m_p == '<')
                fail(m_p, QStringLiteral("'<' in an attribute value"));
        if (m_p == m_end)
            fail(m_end, QStringLiteral("document ends inside the tag opened at byte %1").arg(tagAt - m_begin));
        ++m_p;
    }

    // Just past "</".
    void endTag(Element expected, const char *openedAt)
    {
        // The usual case, "name>" right away, without looking the name up again.
        const QLatin1String expectedName = nameOf(expected);
        // The strict > leaves room for the '>' after the name. For "dict" at least 5 bytes must
        // remain, m_p[4] is tested and the cursor moves on by 5.
        const qsizetype nameLength = expectedName.size();
        if (m_end - m_p > nameLength && m_p[nameLength] == '>'
            && std::memcmp(m_p, expectedName.data(), size_t(nameLength)) == 0) {
            m_p += nameLength + 1;
            return;
        }
        // What the fast path did not take comes here: white space before the '>', another name, or
        // input that ends. The cursor has not moved yet, so the "</" is two bytes back.
        const char *at = m_p - 2;
        const char *name = m_p;
        while (m_p < m_end && isNameByte(static_cast<unsigned char>(*m_p)))
            ++m_p;
        const Element element = elementNamed(name, m_p - name);
        if (element != expected) {
            // A name that runs into the end of the input may be the right one cut short, as in
            // "</di", so it is reported as truncation and not as a mismatch.
            if (m_p == m_end)
                truncated(openedAt, expected);
            fail(at, QStringLiteral("mismatched end tag </%1> for the <%2> opened at byte %3")
                         .arg(QString::fromUtf8(name, std::min<qsizetype>(m_p - name, 40)), nameOf(expected))
                         .arg(openedAt - m_begin));
        }
        skipSpaces();
        if (m_p == m_end)
            truncated(openedAt, expected);
        if (*m_p != '>')
            fail(m_p, QStringLiteral("malformed end tag"));
        ++m_p;
    }

    // Decodes raw text (or CDATA content) to UTF-16, checking UTF-8 and the XML character set.
    // `out` must have room for (end - from) units: no byte sequence decodes to more units than
    // it has bytes.
    char16_t *decode(const char *from, const char *end, char16_t *out, bool cdata) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(from);
        const auto *stop = reinterpret_cast<const unsigned char *>(end);
        const auto offset = [&](const unsigned char *at) { return reinterpret_cast<const char *>(at); };
        // Returns the new end of the output. The room suffices because four UTF-8 bytes give at
        // most two units, CR LF gives one for two bytes, and the shortest references, such as
        // "&lt;", take four bytes for one unit.
        while (p < stop) {
            const unsigned char c = *p;
            if (kPlain.plain[c]) {
                *out++ = c;
                ++p;
                continue;
            }
            if (c < 0x80) {
                // CR LF and a lone CR both become one LF, in CDATA too: "a\r\nb\rc" gives
                // "a\nb\nc". A CR written as "&#13;" stays a CR, because reference() stores it
                // directly.
                if (c == '\r') {
                    *out++ = '\n';
                    ++p;
                    if (p < stop && *p == '\n')
                        ++p;
                } else if (cdata && (c == '&' || c == ']' || c == '<')) {
                    *out++ = c;
                    ++p;
                } else if (c == '&') {
                    // reference() advances `out` itself and returns the position after the
                    // semicolon.
                    p = reference(p, stop, out);
                } else if (c == ']') {
                    // Only the full "]]>" is forbidden in text; a single ']' or a "]]" before
                    // anything else is copied.
                    if (stop - p >= 3 && p[1] == ']' && p[2] == '>')
                        fail(offset(p), QStringLiteral("\"]]>\" in text"));
                    *out++ = c;
                    ++p;
                } else {
                    fail(offset(p), QStringLiteral("character U+%1 not allowed in XML").arg(codePoint(c)));
                }
                continue;
            }
            char32_t point;
            qsizetype length;
            // The first byte gives the length and the top bits. 0xC0 and 0xC1 could only start
            // overlong forms, bytes above 0xF4 would exceed U+10FFFF, and 0x80 to 0xBF only
            // continue a sequence, so these all fail.
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
                point = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                point = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                point = c & 0x07;
            } else {
                fail(offset(p), QStringLiteral("invalid UTF-8"));
            }
            // A sequence must end within its run; this also keeps the loop below from reading past
            // `stop`.
            if (stop - p < length)
                fail(offset(p), QStringLiteral("invalid UTF-8"));
            for (qsizetype i = 1; i < length; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    fail(offset(p), QStringLiteral("invalid UTF-8"));
                // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC,
                // the euro sign.
                point = point << 6 | (p[i] & 0x3F);
            }
            // Overlong forms, surrogates and points past U+10FFFF.
            if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF))
                || (point >= 0xD800 && point <= 0xDFFF))
                fail(offset(p), QStringLiteral("invalid UTF-8"));
            if (point == 0xFFFE || point == 0xFFFF)
                fail(offset(p), QStringLiteral("character U+%1 not allowed in XML").arg(codePoint(point)));
            // UTF-16 needs a surrogate pair from U+10000 on: U+1F600 is stored as D83D DE00.
            if (point >= 0x10000) {
                *out++ = QChar::highSurrogate(point);
                *out++ = QChar::lowSurrogate(point);
            } else {
                *out++ = char16_t(point);
            }
            p += length;
        }
        return out;
    }

    // At '&'; the reference ends within the text run.
    const unsigned char *reference(const unsigned char *p, const unsigned char *stop, char16_t *&out) const
    {
        // Errors in a reference are reported at its '&', however far the scan has got.
        const char *at = reinterpret_cast<const char *>(p);
        const auto *name = p + 1;
        const auto *semicolon = name;
        if (semicolon < stop && *semicolon == '#') {
            ++semicolon;
            // Only a lower-case x marks hexadecimal, as XML requires; the digits may be in either
            // case.
            const bool hex = semicolon < stop && *semicolon == 'x';
            if (hex)
                ++semicolon;
            const auto *digits = semicolon;
            char32_t point = 0;
            for (; semicolon < stop && *semicolon != ';'; ++semicolon) {
                const unsigned char d = *semicolon;
                int digit;
                if (d >= '0' && d <= '9')
                    digit = d - '0';
                else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f')
                    digit = (d | 0x20) - 'a' + 10;
                else
                    fail(at, QStringLiteral("malformed character reference"));
                point = point * (hex ? 16 : 10) + char32_t(digit);
                // Checked after each digit, so a long number cannot overflow: before the
                // multiplication point is at most 0x10FFFF, and sixteen times that plus 15 fits in
                // 32 bits. "&#x41;" goes from 4 to 65, the letter A.
                if (point > 0x10FFFF)
                    fail(at, QStringLiteral("character reference beyond U+10FFFF"));
            }
            // Either the run ended without a semicolon, or there were no digits, as in "&#;" and
            // "&#x;".
            if (semicolon == stop || semicolon == digits)
                fail(at, QStringLiteral("malformed character reference"));
            // A reference cannot bring in what XML excludes: "&#0;", surrogates, U+FFFE and U+FFFF
            // fail here as their raw forms do in decode().
            const bool allowed = point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF)
                || (point >= 0xE000 && point <= 0xFFFD) || point >= 0x10000;
            if (!allowed)
                fail(at, QStringLiteral("character reference to U+%1, not allowed in XML").arg(codePoint(point)));
            if (point >= 0x10000) {
                *out++ = QChar::highSurrogate(point);
                *out++ = QChar::lowSurrogate(point);
            } else {
                *out++ = char16_t(point);
            }
            return semicolon + 1;
        }
        // The predefined names have at most four letters, so the search stops after five bytes.
        // "&nbsp;" is thus reported as an unknown entity, while "&hellip;" finds no semicolon in
        // reach and is reported as malformed.
        while (semicolon < stop && *semicolon != ';' && semicolon - name < 5)
            ++semicolon;
        const std::string_view entity(reinterpret_cast<const char *>(name), size_t(semicolon - name));
        if (semicolon == stop || *semicolon != ';')
            fail(at, QStringLiteral("malformed entity reference"));
        if (entity == "amp")
            *out++ = '&';
        else if (entity == "lt")
            *out++ = '<';
        else if (entity == "gt")
            *out++ = '>';
        else if (entity == "quot")
            *out++ = '"';
        else if (entity == "apos")
            *out++ = '\'';
        else
            fail(at, QStringLiteral("unknown entity &%1;").arg(QString::fromUtf8(entity.data(), qsizetype(entity.size()))));
        return semicolon + 1;
    }

    // Finds the '<' that ends a text run. Without one the element cannot be closed, and with one
    // as the last byte nothing could follow it; ruling out both lets the callers read angle[1]
    // unchecked.
    const char *nextAngle(const char *from, const StartTag &tag) const
    {
        const auto *angle = static_cast<const char *>(std::memchr(from, '<', size_t(m_end - from)));
        if (!angle || angle + 1 == m_end)
            truncated(tag.at, tag.element);
        return angle;
    }

    // Just past the start tag of a text element, up to and including its end tag. Text with
    // comments, CDATA sections or processing instructions in it is gathered piece by piece.
    QString text(const StartTag &tag)
    {
        const char *start = m_p;
        const char *angle = nextAngle(start, tag);
        // Most text is plain ASCII up to its end tag: found with two passes that the compiler
        // and the C library run many bytes at a time, rather than one table lookup a byte.
        if (angle[1] == '/' && allPlain(start, angle)) {
            // endTag() expects the cursor past "</". An empty element such as "<string></string>"
            // also takes this path, with a run of length 0.
            m_p = angle + 2;
            endTag(tag.element, tag.at);
            return QString::fromLatin1(start, angle - start);
        }
        if (angle[1] == '/') {
            // Sized for the worst case decode() allows, one unit for each byte, left uninitialised
            // as it is about to be written, and then cut to the units actually produced.
            QString decoded(angle - start, Qt::Uninitialized);
            auto *units = reinterpret_cast<char16_t *>(decoded.data());
            decoded.truncate(decode(start, angle, units, false) - units);
            m_p = angle + 2;
            endTag(tag.element, tag.at);
            return decoded;
        }
        // Starts over from the beginning of the text; nothing has been consumed or stored so far.
        return mixedText(start, tag);
    }

    // Alternates between decoding the run up to the next '<' and handling what stands there, until
    // the end tag. The content a<!-- x -->b<![CDATA[<c>]]> yields "ab<c>".
    QString mixedText(const char *start, const StartTag &tag)
    {
        // The buffer is shared by successive calls, so what the previous element left must go
        // first; its allocation can be reused.
        m_scratch.clear();
        const auto append = [this](const char *from, const char *end, bool cdata) {
            // Grows the buffer by the number of bytes, an upper bound for the units, lets decode()
            // write behind the text gathered so far, and shrinks it to what was written. Each
            // piece is decoded alone, so a reference or a UTF-8 sequence cannot span two of them.
            const size_t used = m_scratch.size();
            m_scratch.resize(used + size_t(end - from));
            char16_t *out = decode(from, end, m_scratch.data() + used, cdata);
            m_scratch.resize(size_t(out - m_scratch.data()));
        };
        const char *run = start;
        for (;;) {
            const char *angle = nextAngle(run, tag);
            append(run, angle, false);
            // The skip helpers, startsWith() and endTag() work from the cursor, so it has to catch
            // up with the '<' first.
            m_p = angle;
            if (angle[1] == '/') {
                m_p += 2;
                endTag(tag.element, tag.at);
                break;
            }
            if (startsWith(m_p, "<!--")) {
                skipComment();
            } else if (startsWith(m_p, "<![CDATA[")) {
                // The content begins after the 9 bytes of "<![CDATA[" and ends at the first "]]>".
                // References in it are not decoded, so "&lt;" stays four characters.
                const char *content = m_p + 9;
                const char *close = find(content, "]]>");
                if (!close)
                    fail(m_end, QStringLiteral("unclosed CDATA section opened at byte %1").arg(m_p - m_begin));
                append(content, close, true);
                m_p = close + 3;
            } else if (angle[1] == '?') {
                // With fewer than 9 bytes left, a "<!" that matched nothing above may be the start
                // of a CDATA section or comment cut short, so it counts as truncation.
                skipProcessingInstruction();
            } else if (angle[1] == '!' && m_end - angle < 9) {
                truncated(tag.at, tag.element);
            } else {
                fail(angle, QStringLiteral("element inside <%1>").arg(nameOf(tag.element)));
            }
            // The next run begins after the skipped markup, which adds nothing to the text itself.
            run = m_p;
        }
        // Copies the units into a string of its own, so the next call may overwrite the buffer.
        return QString(reinterpret_cast<const QChar *>(m_scratch.data()), qsizetype(m_scratch.size()));
    }

    // Declared in this order because the constructor computes m_p and m_end from m_begin. m_begin
    // stays fixed as the base of the reported offsets, and m_end is one past the last byte and
    // must not be read.
    const char *m_begin;
    const char *m_p;
    const char *m_end;

private:
    std::u16string m_scratch; // the text mixedText() gathers
};

} // namespace

} // namespace tunelo::xml_plist
