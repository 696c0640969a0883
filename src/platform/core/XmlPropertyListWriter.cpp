/*
 * Serialises a tree of Value objects to a UTF-8 XML property list, either as a whole document or
 * as one key and its value. Each call builds its own Writer, which walks the tree recursively,
 * with value() choosing the form for a type and array() and dictionary() calling back into it one
 * level deeper. Everything goes through one cursor into one growing buffer, so space must be
 * reserved with ensure() before bytes are stored, and finish() comes last. Values with no property
 * list form are filtered out by isWritable() before anything is written for them, which keeps keys
 * and values paired.
 */
#include "XmlPropertyList.h"

#include "Array.h"
#include "Dictionary.h"
#include "XmlPropertyListFormat.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tunelo {

namespace {

using namespace xml_plist;

// These bounds keep the year within four digits, which the fixed-width date format in date()
// relies on.
constexpr qint64 kFirstWritableSecond = daysFromCivil(0, 1, 1) * kSecondsPerDay;
constexpr qint64 kLastWritableSecond = daysFromCivil(9999, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// 57 bytes make the 76 characters of a full line.
constexpr qsizetype kBase64BytesPerLine = 57;

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

// Callers ask this before writing a key or an opening tag, because value() emits nothing for Null
// and Object. A key written for one of them would stand without its value. An invalid date is
// refused here too, so date() only sees valid ones.
bool isWritable(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Object:
        return false;
    case Value::Type::Date:
        return value.toDate().isValid();
    default:
        return true;
    }
}

// How each ASCII character is written: as itself, escaped, or (control characters XML cannot
// carry) not at all.
struct AsciiOutput {
    char escape[6] = {};
    quint8 length = 1;
};
struct AsciiOutputTable {
    AsciiOutput byCharacter[128];
    constexpr AsciiOutputTable()
    {
        // Carriage return gets length 0 here as well, so the escape() calls must come after this
        // loop to override it.
        for (int c = 0; c < 0x20; ++c)
            byCharacter[c].length = c == '\t' || c == '\n' ? 1 : 0;
        // No escape is one character long, so text() can read length 1 as "copy the character
        // itself". The longest are five bytes, which fits escape[6] and the five bytes text()
        // reserves per unit.
        const auto escape = [this](char c, const char *replacement) {
            AsciiOutput &output = byCharacter[int(c)];
            output.length = 0;
            while (replacement[output.length]) {
                output.escape[output.length] = replacement[output.length];
                ++output.length;
            }
        };
        escape('&', "&amp;");
        escape('<', "&lt;");
        escape('>', "&gt;");
        // XML parsers turn a raw carriage return into a line feed, so only the character reference
        // survives reading back.
        escape('\r', "&#13;");
    }
};
constexpr AsciiOutputTable kAsciiOutput;

// Writes straight into the bytes of a QByteArray that grows by doubling, so a whole library
// costs a few reallocations and no temporary strings.
class Writer {
public:
    explicit Writer(qsizetype capacity = 16 * 1024)
    {
        m_out.resize(capacity);
        m_cursor = m_out.data();
        m_limit = m_cursor + m_out.size();
    }

    // Cuts off the unused tail and gives the buffer away. The cursor and limit are not reset, so
    // the writer must not be used afterwards.
    QByteArray finish()
    {
        m_out.truncate(m_cursor - m_out.constData());
        return std::move(m_out);
    }

    // For string literals only: N counts the terminating zero, which is dropped. A plain char
    // array without one must use the overload with a length.
    template<qsizetype N>
    void put(const char (&literal)[N])
    {
        put(literal, N - 1);
    }

    void put(const char *bytes, qsizetype length)
    {
        ensure(length);
        std::memcpy(m_cursor, bytes, size_t(length));
        m_cursor += length;
    }

    // leaveOut names keys to skip directly inside the element when that is a dictionary. Deeper
    // dictionaries are written through value(), which passes no list, so the same key further down
    // is kept.
    void entry(const QString &key, const Value &element, int depth, const QStringList &leaveOut)
    {
        if (!isWritable(element))
            return;
        indent(depth);
        put("<key>");
        text(key);
        put("</key>\n");
        if (const Dictionary *inner = element.dictionaryPointer(); inner && !leaveOut.isEmpty())
            dictionary(*inner, depth, &leaveOut);
        else
            value(element, depth);
    }

    void value(const Value &value, int depth)
    {
        switch (value.type()) {
        case Value::Type::String:
            indent(depth);
            put("<string>");
            value.stringView().visit([this](auto view) { text(view); });
            put("</string>\n");
            break;
        case Value::Type::Integer: {
            char digits[24];
            // to_chars adds no terminating zero, so the length comes from result.ptr. A 64-bit
            // integer needs at most 20 characters, sign included.
            const auto result = std::to_chars(digits, digits + sizeof digits, value.toInteger());
            indent(depth);
            put("<integer>");
            put(digits, result.ptr - digits);
            put("</integer>\n");
            break;
        }
        case Value::Type::Real:
            indent(depth);
            put("<real>");
            real(value.toReal());
            put("</real>\n");
            break;
        case Value::Type::Boolean:
            indent(depth);
            if (value.toBool())
                put("<true/>\n");
            else
                put("<false/>\n");
            break;
        case Value::Type::Date:
            indent(depth);
            put("<date>");
            date(value.toDate());
            put("</date>\n");
            break;
        case Value::Type::Data:
            data(value.toData(), depth);
            break;
        case Value::Type::Array:
            array(*value.toArray(), depth);
            break;
        case Value::Type::Dictionary:
            dictionary(*value.toDictionary(), depth);
            break;
        case Value::Type::Null:
        case Value::Type::Object:
            break;
        }
    }

private:
    // Growing may move the buffer, so the cursor is saved as an offset and rebuilt, and any
    // pointer taken earlier is stale. With 1000 of 1024 bytes used and 100 more wanted, the new
    // size is max(2048, 1000 + 100 + 4096) = 5196.
    void ensure(qsizetype length)
    {
        if (m_limit - m_cursor >= length)
            return;
        const qsizetype used = m_cursor - m_out.constData();
        m_out.resize(std::max(m_out.size() * 2, used + length + 4096));
        m_cursor = m_out.data() + used;
        m_limit = m_out.data() + m_out.size();
    }

    void indent(int depth)
    {
        ensure(depth);
        std::memset(m_cursor, '\t', size_t(depth));
        m_cursor += depth;
    }

    void array(const Array &array, int depth)
    {
        bool empty = true;
        for (const Value &element : array) {
            if (!isWritable(element))
                continue;
            // The opening tag waits for the first writable element, so an array that is empty or
            // holds only unwritable ones becomes <array/>. Skipped elements leave no gap: text,
            // null, text is written as two elements, and the last one moves up an index.
            if (empty) {
                indent(depth);
                put("<array>\n");
                empty = false;
            }
            value(element, depth + 1);
        }
        indent(depth);
        if (empty)
            put("<array/>\n");
        else
            put("</array>\n");
    }

    void dictionary(const Dictionary &dictionary, int depth, const QStringList *leaveOut = nullptr)
    {
        bool empty = true;
        for (const auto &[key, element] : dictionary) {
            // Tested before the key is written, so key and value are dropped together. If nothing
            // remains, the result is <dict/>.
            if (!isWritable(element) || (leaveOut && leaveOut->contains(key)))
                continue;
            if (empty) {
                indent(depth);
                put("<dict>\n");
                empty = false;
            }
            indent(depth + 1);
            put("<key>");
            text(key);
            put("</key>\n");
            value(element, depth + 1);
        }
        indent(depth);
        if (empty)
            put("<dict/>\n");
        else
            put("</dict>\n");
    }

    void text(const QString &string) { text(QStringView(string)); }

    // A value's text is UTF-16 or Latin-1, never UTF-8.
    void text(QUtf8StringView) { Q_UNREACHABLE(); }

    // UTF-16 or Latin-1 to escaped UTF-8 in one pass.
    template<typename View>
    void text(View string)
    {
        const qsizetype length = string.size();
        // No UTF-16 unit grows beyond five bytes (an escape such as &amp; or &#13;).
        ensure(length * 5);
        using Unit = std::conditional_t<std::is_same_v<View, QLatin1StringView>, unsigned char, char16_t>;
        // Latin-1 bytes are read as unsigned, since a signed char would turn 0xE9 into 0xFFE9. As
        // it is, 0xE9 takes the two-byte branch and becomes C3 A9.
        const auto *units = reinterpret_cast<const Unit *>(string.data());
        // A local cursor is enough because the whole string was reserved above; nothing in the
        // loop may call put() or ensure() before m_cursor is updated.
        char *out = m_cursor;
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t unit = units[i];
            if (unit < 0x80) {
                const AsciiOutput &output = kAsciiOutput.byCharacter[unit];
                if (output.length == 1) {
                    *out++ = char(unit);
                } else {
                    // Copies a fixed five bytes but advances only by the real length, so the next
                    // character overwrites the surplus. For a dropped control character the
                    // advance is 0. The reservation of five bytes per unit covers the surplus even
                    // at the last unit.
                    std::memcpy(out, output.escape, 5);
                    out += output.length;
                }
            } else if (unit < 0x800) {
                *out++ = char(0xC0 | (unit >> 6));
                *out++ = char(0x80 | (unit & 0x3F));
            } else if (QChar::isHighSurrogate(unit)) {
                // A pair takes both units and gives four bytes: D83D DE00 is U+1F600, written as
                // F0 9F 98 80. A surrogate without its partner is dropped, as are U+FFFE and
                // U+FFFF, because XML allows none of them.
                if (i + 1 < length && QChar::isLowSurrogate(units[i + 1])) {
                    const char32_t point = QChar::surrogateToUcs4(unit, units[i + 1]);
                    ++i;
                    *out++ = char(0xF0 | (point >> 18));
                    *out++ = char(0x80 | ((point >> 12) & 0x3F));
                    *out++ = char(0x80 | ((point >> 6) & 0x3F));
                    *out++ = char(0x80 | (point & 0x3F));
                }
            } else if (!QChar::isLowSurrogate(unit) && unit < 0xFFFE) {
                *out++ = char(0xE0 | (unit >> 12));
                *out++ = char(0x80 | ((unit >> 6) & 0x3F));
                *out++ = char(0x80 | (unit & 0x3F));
            }
        }
        m_cursor = out;
    }

    void real(double real)
    {
        if (std::isnan(real)) {
            put("nan");
        } else if (std::isinf(real)) {
            if (real > 0)
                put("+infinity");
            else
                put("-infinity");
        } else {
            char digits[32];
            // Gives the shortest digits that read back as the same double, with a point as decimal
            // separator whatever the locale.
            const auto result = std::to_chars(digits, digits + sizeof digits, real);
            put(digits, result.ptr - digits);
        }
    }

    void date(const QDateTime &date)
    {
        const qint64 msecs = date.toMSecsSinceEpoch();
        // Rounds down rather than towards zero, so times before the epoch stay in the right
        // second: -1 ms gives second -1, not 0.
        qint64 seconds = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
        seconds = std::clamp(seconds, kFirstWritableSecond, kLastWritableSecond);
        qint64 days = seconds / kSecondsPerDay;
        qint64 secondOfDay = seconds % kSecondsPerDay;
        // Second -1 divides to day 0 with remainder -1; this makes it the last second of day -1,
        // 1969-12-31T23:59:59Z.
        if (secondOfDay < 0) {
            secondOfDay += kSecondsPerDay;
            --days;
        }
        const CivilDate civil = civilFromDays(days);
        char buffer[20];
        // Writes exactly two digits, so number must lie in 0 to 99. The clamp above guarantees
        // that for both halves of the year.
        const auto two = [&](int at, qint64 number) {
            buffer[at] = char('0' + number / 10);
            buffer[at + 1] = char('0' + number % 10);
        };
        two(0, civil.year / 100);
        two(2, civil.year % 100);
        buffer[4] = '-';
        two(5, civil.month);
        buffer[7] = '-';
        two(8, civil.day);
        buffer[10] = 'T';
        two(11, secondOfDay / 3600);
        buffer[13] = ':';
        two(14, secondOfDay / 60 % 60);
        buffer[16] = ':';
        two(17, secondOfDay % 60);
        buffer[19] = 'Z';
        // The buffer is filled to its last byte and has no terminating zero, hence the explicit
        // size.
        put(buffer, sizeof buffer);
    }

    void data(const QByteArray &data, int depth)
    {
        const qsizetype length = data.size();
        // Rounds up: 57 bytes make one line, 58 make two, and empty data makes none, leaving just
        // the two tags.
        const qsizetype lines = (length + kBase64BytesPerLine - 1) / kBase64BytesPerLine;
        // Reserves both tag lines and, for each data line, the indent, 76 characters and a line
        // feed. The encoding loop stores through a raw pointer without further checks, so this sum
        // must cover any change to the layout.
        ensure(2 * (depth + 8) + lines * (depth + 77));
        indent(depth);
        put("<data>\n");
        const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
        for (qsizetype line = 0; line < lines; ++line) {
            indent(depth);
            const qsizetype from = line * kBase64BytesPerLine;
            const qsizetype to = std::min(length, from + kBase64BytesPerLine);
            char *out = m_cursor;
            qsizetype i = from;
            for (; i + 3 <= to; i += 3) {
                const quint32 group = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
                *out++ = kBase64Alphabet[group >> 18];
                *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
                *out++ = kBase64Alphabet[(group >> 6) & 0x3F];
                *out++ = kBase64Alphabet[group & 0x3F];
            }
            // 57 is a multiple of 3, so only the last line can end in a partial group and padding
            // never appears mid-data. One byte left gives two characters and "==", two bytes give
            // three and "=".
            if (to - i == 1) {
                const quint32 group = quint32(in[i]) << 16;
                *out++ = kBase64Alphabet[group >> 18];
                *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
                *out++ = '=';
                *out++ = '=';
            } else if (to - i == 2) {
                const quint32 group = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8;
                *out++ = kBase64Alphabet[group >> 18];
                *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
                *out++ = kBase64Alphabet[(group >> 6) & 0x3F];
                *out++ = '=';
            }
            *out++ = '\n';
            m_cursor = out;
        }
        indent(depth);
        put("</data>\n");
    }

    QByteArray m_out;
    char *m_cursor = nullptr;
    char *m_limit = nullptr;
};

} // namespace

QByteArray XmlPropertyList::header()
{
    // Wraps the static array without copying it, which is sound because the array lives as long as
    // the program. The size leaves out the terminating zero.
    return QByteArray::fromRawData(kHeader, sizeof kHeader - 1);
}

QByteArray XmlPropertyList::footer()
{
    return QByteArray::fromRawData(kFooter, sizeof kFooter - 1);
}

// The result is a bare fragment without header, footer or enclosing <dict> tags, and is empty when
// the value is not writable.
QByteArray XmlPropertyList::writeEntry(const QString &key, const Value &value, int depth, const QStringList &leaveOut)
{
    Writer writer(1024);
    writer.entry(key, value, depth, leaveOut);
    return writer.finish();
}

QByteArray XmlPropertyList::write(const Value &root)
{
    Writer writer;
    writer.put(kHeader);
    // An unwritable root still yields a header and footer, with no element between them.
    if (isWritable(root))
        writer.value(root, 0);
    writer.put(kFooter);
    return writer.finish();
}

} // namespace tunelo
