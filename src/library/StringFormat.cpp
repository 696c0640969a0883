#include "StringFormat.h"

#include <QCoreApplication>
#include <QStringList>

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tunelo {

namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;

struct LeadingInteger {
    bool negative = false;
    std::uint64_t magnitude = 0; // saturates rather than overflows
    qsizetype numberStart = 0;   // first character after the white space and the sign
};

LeadingInteger readLeadingInteger(const QString &string)
{
    LeadingInteger result;
    qsizetype i = 0;
    while (i < string.size() && string.at(i).isSpace())
        ++i;
    if (i < string.size() && (string.at(i) == u'-' || string.at(i) == u'+')) {
        result.negative = string.at(i) == u'-';
        ++i;
    }
    result.numberStart = i;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    for (; i < string.size() && string.at(i) >= u'0' && string.at(i) <= u'9'; ++i) {
        const std::uint64_t digit = std::uint64_t(string.at(i).unicode() - u'0');
        result.magnitude = result.magnitude > (limit - digit) / 10 ? limit
                                                                   : result.magnitude * 10 + digit;
    }
    if (result.magnitude == 0)
        result.negative = false; // "-0" is plain zero
    return result;
}

// The size of the leading number as a real, read the way the integer was (sign excluded):
// a fraction or an exponent after the digits counts here, so "129600.9" is a shade over 1.5 days.
double leadingRealMagnitude(const QString &string, qsizetype numberStart)
{
    const QByteArray number = string.mid(numberStart).toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(number.constData(), number.constData() + number.size(),
                                              value, std::chars_format::general);
    Q_UNUSED(end)
    if (error == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    return value;
}

QString twoDigits(std::uint64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\f':
    case u'\v':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// A cursor over HTML that, like the rest of the flattening, skips white space before each scan.
class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_position >= m_text.size(); }
    qsizetype position() const { return m_position; }
    void setPosition(qsizetype position) { m_position = position; }
    bool isAt(QChar c) const { return !atEnd() && m_text.at(m_position) == c; }

    // Skips white space (unless told not to), then takes everything up to `stop` or the end.
    QString scanUpTo(QStringView stop, bool skipWhiteSpace = true)
    {
        if (skipWhiteSpace) {
            while (!atEnd() && m_text.at(m_position).isSpace())
                ++m_position;
        }
        qsizetype end = m_text.indexOf(stop, m_position);
        if (end < 0)
            end = m_text.size();
        const QString collected = m_text.mid(m_position, end - m_position);
        m_position = end;
        return collected;
    }

private:
    const QString &m_text;
    qsizetype m_position = 0;
};

bool isKeptLink(const QString &link)
{
    return link.split(u'/', Qt::SkipEmptyParts).size() == 4 || link.contains(QLatin1String("/tag/"));
}

// The code point of "&#NN;" or "&#xNN;"; 0 when the digits are not a reference at all, and
// U+FFFD for a number that names no character, as a browser shows it.
char32_t parseCharacterReference(QStringView digits, int base)
{
    if (digits.isEmpty())
        return 0;
    std::uint32_t code = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return 0;
        if (code <= 0x10FFFF) // past that it is invalid anyway; stop growing before overflow
            code = code * std::uint32_t(base) + std::uint32_t(digit);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    return char32_t(code);
}

// Undoes the references a page may use inside a link or its text. Unknown or malformed ones are
// left as they stand, so they come out as literal text once escaped again.
QString decodeEntities(const QString &text)
{
    QString decoded;
    decoded.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const qsizetype semicolon = c == u'&' ? text.indexOf(u';', i + 1) : -1;
        if (semicolon < 0) {
            decoded.append(c);
            ++i;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, semicolon - i - 1);
        char32_t replacement = 0;
        if (name == QLatin1String("amp"))
            replacement = U'&';
        else if (name == QLatin1String("lt"))
            replacement = U'<';
        else if (name == QLatin1String("gt"))
            replacement = U'>';
        else if (name == QLatin1String("quot"))
            replacement = U'"';
        else if (name == QLatin1String("apos"))
            replacement = U'\'';
        else if (name == QLatin1String("nbsp"))
            replacement = 0x00A0;
        else if (name.startsWith(QLatin1String("#x")) || name.startsWith(QLatin1String("#X")))
            replacement = parseCharacterReference(name.mid(2), 16);
        else if (name.startsWith(u'#'))
            replacement = parseCharacterReference(name.mid(1), 10);

        if (replacement == 0) {
            decoded.append(c);
            ++i;
            continue;
        }
        const char32_t code[] = {replacement};
        decoded.append(QString::fromUcs4(code, 1));
        i = semicolon + 1;
    }
    return decoded;
}

QString escapeForHtml(const QString &text, bool inAttribute)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped.append(QLatin1String("&amp;"));
        else if (c == u'<')
            escaped.append(QLatin1String("&lt;"));
        else if (c == u'>')
            escaped.append(QLatin1String("&gt;"));
        else if (c == u'"' && inAttribute)
            escaped.append(QLatin1String("&quot;"));
        else
            escaped.append(c);
    }
    return escaped;
}

} // namespace

QString timeString(const QString &seconds)
{
    const LeadingInteger n = readLeadingInteger(seconds);
    const QString sign = n.negative ? QStringLiteral("-") : QString();

    if (n.magnitude >= kSecondsPerDay) {
        // Single precision is plenty for a figure shown to a tenth of a day.
        const float real = float(leadingRealMagnitude(seconds, n.numberStart));
        const double days = double(real) / 86400.0;
        return sign
            % QCoreApplication::translate("StringFormat", "%1 days").arg(days, 0, 'f', 1);
    }

    QStringList fields;
    if (n.magnitude >= 3600)
        fields.append(QString::number(n.magnitude / 3600));
    if (n.magnitude >= 60)
        fields.append(twoDigits(n.magnitude % 3600 / 60));
    else
        fields.append(QStringLiteral("00"));
    fields.append(twoDigits(n.magnitude % 60));
    return sign % fields.join(u':');
}

QString stringByReplacingNewlineCharactersWithHTMLTags(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    // A final break ends the last line; it does not start an empty one.
    if (lines.size() > 1 && lines.constLast().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1String("<br>"));
}

QString flattenHTMLIgnoringTuneloLinks(const QString &html)
{
    if (html.isEmpty())
        return html;

    const QString linkScheme = QStringLiteral("tunelo://");
    Scanner scanner(html);
    QString result;
    // After a kept link the text that follows keeps its leading white space.
    bool skipBeforeText = true;
    while (!scanner.atEnd()) {
        result += scanner.scanUpTo(u"<", skipBeforeText);
        skipBeforeText = true;
        if (scanner.atEnd())
            break;

        const qsizetype tagStart = scanner.position();
        const QString tag = scanner.scanUpTo(u">");
        const qsizetype tagEnd = scanner.position();

        if (tag.contains(linkScheme)) {
            scanner.setPosition(tagStart);
            scanner.scanUpTo(linkScheme);
            const QString link = scanner.scanUpTo(u"\"");
            if (isKeptLink(link)) {
                // Only the address and the text go through; whatever else the tag carried
                // (handlers, styles, another element altogether) must not reach the page.
                scanner.setPosition(tagEnd);
                QString text;
                if (scanner.isAt(u'>')) {
                    scanner.setPosition(tagEnd + 1);
                    text = scanner.scanUpTo(u"<", false);
                }
                scanner.scanUpTo(u">"); // the tag that ends the link text, normally </a>
                if (scanner.isAt(u'>'))
                    scanner.setPosition(scanner.position() + 1);
                result += QLatin1String("<a href=\"") % escapeForHtml(decodeEntities(link), true)
                    % QLatin1String("\">") % escapeForHtml(decodeEntities(text), false)
                    % QLatin1String("</a>");
                skipBeforeText = false;
                continue;
            }
        }

        if (tagEnd >= html.size())
            break; // the tag was never closed
        scanner.setPosition(tagEnd + 1);
    }
    return result;
}

} // namespace tunelo
