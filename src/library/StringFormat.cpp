#include "StringFormat.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <charconv>
#include <cmath>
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

// A cursor over HTML.
class Scanner {
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_position >= m_text.size(); }
    qsizetype position() const { return m_position; }
    void setPosition(qsizetype position) { m_position = position; }
    bool isAt(QChar c) const { return !atEnd() && m_text.at(m_position) == c; }

    // Answers whether there was any white space to skip.
    bool skipWhiteSpace()
    {
        const qsizetype start = m_position;
        while (!atEnd() && m_text.at(m_position).isSpace())
            ++m_position;
        return m_position > start;
    }

    // Takes everything up to `stop` or the end.
    QString scanUpTo(QStringView stop)
    {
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

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Whether the element that the tag ("<p", "</li", "<br/") opens or closes stands apart from the
// text around it. A page shows the words on either side of such an element apart even when no
// blank separates them in the source ("one<br>two", "</p><p>"), while inline markup ("<b>Sim</b>on")
// joins what touches it.
bool separatesWords(QStringView tag)
{
    qsizetype i = 1; // past the "<"
    if (i < tag.size() && tag.at(i) == u'/')
        ++i;
    const qsizetype nameStart = i;
    while (i < tag.size() && isAsciiLetterOrDigit(tag.at(i)))
        ++i;
    static const QStringList blocks = {
        QStringLiteral("address"), QStringLiteral("article"), QStringLiteral("aside"), QStringLiteral("blockquote"),
        QStringLiteral("br"), QStringLiteral("caption"), QStringLiteral("center"), QStringLiteral("dd"),
        QStringLiteral("div"), QStringLiteral("dl"), QStringLiteral("dt"), QStringLiteral("fieldset"),
        QStringLiteral("figcaption"), QStringLiteral("figure"), QStringLiteral("footer"), QStringLiteral("form"),
        QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"), QStringLiteral("header"), QStringLiteral("hr"),
        QStringLiteral("li"), QStringLiteral("main"), QStringLiteral("nav"), QStringLiteral("ol"),
        QStringLiteral("p"), QStringLiteral("pre"), QStringLiteral("section"), QStringLiteral("table"),
        QStringLiteral("tbody"), QStringLiteral("td"), QStringLiteral("tfoot"), QStringLiteral("th"),
        QStringLiteral("thead"), QStringLiteral("tr"), QStringLiteral("ul"),
    };
    return blocks.contains(tag.mid(nameStart, i - nameStart), Qt::CaseInsensitive);
}

// The application address in a tag: the attribute value that holds "tunelo://", read up to the
// quote that opened it, double or single (a single-quoted value may not end at some later double
// quote), or, unquoted, up to the first blank, quote or the end of the tag.
QString applicationAddressInTag(QStringView tag, QStringView scheme)
{
    const qsizetype start = tag.indexOf(scheme);
    const QChar opening = start > 0 ? tag.at(start - 1) : QChar();
    qsizetype end = start;
    if (opening == u'"' || opening == u'\'') {
        end = tag.indexOf(opening, start);
        if (end < 0)
            end = tag.size();
    } else {
        while (end < tag.size() && !tag.at(end).isSpace() && tag.at(end) != u'"' && tag.at(end) != u'\'')
            ++end;
    }
    return tag.mid(start, end - start).toString();
}

bool isKeptLink(const QString &link)
{
    return link.split(u'/', Qt::SkipEmptyParts).size() == 4 || link.contains(QLatin1String("/tag/"));
}

// Length of the character reference ("&amp;", "&eacute;", "&#38;", "&#x26;") that starts at
// `at`, or 0 when the "&" there starts none.
qsizetype referenceLength(const QString &text, qsizetype at)
{
    qsizetype i = at + 1;
    const auto isHexDigit = [](QChar c) {
        return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || (c >= u'0' && c <= u'9');
    };
    qsizetype digits = 0;
    if (i < text.size() && text.at(i) == u'#') {
        ++i;
        const bool hex = i < text.size() && (text.at(i) == u'x' || text.at(i) == u'X');
        if (hex)
            ++i;
        while (i < text.size() && (hex ? isHexDigit(text.at(i)) : text.at(i).isDigit()) && text.at(i).unicode() < 128) {
            ++i;
            ++digits;
        }
    } else {
        while (i < text.size() && isAsciiLetterOrDigit(text.at(i))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0 || digits > 32 || i >= text.size() || text.at(i) != u';')
        return 0;
    return i + 1 - at;
}

// Text from a page made safe to place in an attribute or between tags: markup characters are
// escaped, while the page's own character references stay as they are, so the text shows and
// the address leads where the page meant.
QString escapeForHtml(const QString &text, bool inAttribute)
{
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (const qsizetype length = referenceLength(text, i)) {
                escaped.append(QStringView(text).mid(i, length));
                i += length - 1;
            } else {
                escaped.append(QLatin1String("&amp;"));
            }
        } else if (c == u'<') {
            escaped.append(QLatin1String("&lt;"));
        } else if (c == u'>') {
            escaped.append(QLatin1String("&gt;"));
        } else if (c == u'"' && inAttribute) {
            escaped.append(QLatin1String("&quot;"));
        } else {
            escaped.append(c);
        }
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

QString durationString(const Value &seconds)
{
    switch (seconds.type()) {
    case Value::Type::Integer:
        return timeString(QString::number(seconds.toInteger()));
    case Value::Type::Real: {
        const double real = seconds.toReal();
        if (std::isnan(real))
            return timeString(QString());
        const qint64 whole = std::isinf(real)
            ? (real > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min())
            : seconds.toInteger();
        return timeString(QString::number(whole));
    }
    case Value::Type::String:
        return timeString(seconds.toString());
    default:
        return {};
    }
}

QString dateText(const QDateTime &date)
{
    return date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::ShortFormat) : QString();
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
    // Removed markup stood between two words: they get one blank between them, whatever white
    // space or element separated them, and none at the start of the text.
    bool blankPending = false;
    const auto separateFromWhatCameBefore = [&] {
        if (blankPending && !result.isEmpty() && !result.back().isSpace())
            result += u' ';
        blankPending = false;
    };
    // After a kept link the text that follows keeps its leading white space as it is.
    bool keepWhiteSpace = false;
    while (!scanner.atEnd()) {
        if (!keepWhiteSpace && scanner.skipWhiteSpace())
            blankPending = true;
        keepWhiteSpace = false;
        const QString text = scanner.scanUpTo(u"<");
        if (!text.isEmpty()) {
            separateFromWhatCameBefore();
            result += text;
        }
        if (scanner.atEnd())
            break;

        const QString tag = scanner.scanUpTo(u">");
        const qsizetype tagEnd = scanner.position();

        if (tag.contains(linkScheme)) {
            const QString link = applicationAddressInTag(tag, linkScheme);
            if (isKeptLink(link)) {
                // Only the address and the text go through; whatever else the tag carried
                // (handlers, styles, another element altogether) must not reach the page.
                scanner.setPosition(tagEnd);
                QString linkText;
                if (scanner.isAt(u'>')) {
                    scanner.setPosition(tagEnd + 1);
                    linkText = scanner.scanUpTo(u"<");
                }
                scanner.scanUpTo(u">"); // the tag that ends the link text, normally </a>
                if (scanner.isAt(u'>'))
                    scanner.setPosition(scanner.position() + 1);
                separateFromWhatCameBefore();
                result += QLatin1String("<a href=\"") % escapeForHtml(link, true)
                    % QLatin1String("\">") % escapeForHtml(linkText, false)
                    % QLatin1String("</a>");
                keepWhiteSpace = true;
                continue;
            }
        }
        if (separatesWords(tag))
            blankPending = true;
        if (tagEnd >= html.size())
            break; // the tag was never closed
        scanner.setPosition(tagEnd + 1);
    }
    return result;
}

} // namespace tunelo
