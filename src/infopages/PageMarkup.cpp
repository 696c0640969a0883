/*
 * Prepares outside text for page markup. Whatever is bound for an element or attribute ends in
 * text(), where the HTML escaping happens, and addresses pass webAddress() first, which answers
 * with an empty string for what it rejects. fillTemplate() escapes nothing, so its values must
 * already be prepared for the place they go.
 */
#include "PageMarkup.h"

#include <QUrl>

namespace tunelo::markup {

QString text(const QString &plain)
{
    return plain.toHtmlEscaped();
}

QString webAddress(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QUrl url(trimmed, QUrl::TolerantMode);
    // An address without a scheme gives an empty one here and is rejected below.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return {};
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

QString addressAttribute(const QString &address)
{
    return text(webAddress(address));
}

QString styleURL(const QString &address, const QString &fallback)
{
    QString web = webAddress(address);
    // The fallback skips the web address check but still goes through the replacements below.
    if (web.isEmpty())
        web = fallback;
    // Percent-encoded addresses hold no white space; these are the rest of what CSS reads as the
    // end of an unquoted url() or of the declaration.
    QString safe;
    safe.reserve(web.size());
    for (const QChar c : web) {
        switch (c.unicode()) {
        case '(': safe += QLatin1String("%28"); break;
        case ')': safe += QLatin1String("%29"); break;
        case '\'': safe += QLatin1String("%27"); break;
        case '"': safe += QLatin1String("%22"); break;
        case '\\': safe += QLatin1String("%5C"); break;
        case ';': safe += QLatin1String("%3B"); break;
        default:
            if (c.isSpace())
                safe += QLatin1String("%20");
            else
                safe += c;
        }
    }
    // Still needed after the loop, which leaves the "&" of a query as it is.
    return text(safe);
}

QString applicationLink(const QString &prefix, const QString &argument)
{
    // An argument "a/b c" becomes "a%2Fb%20c"; the prefix is not percent-encoded.
    return text(prefix + QString::fromLatin1(QUrl::toPercentEncoding(argument)));
}

QString lines(const QString &textWithBreaks)
{
    // Split before escaping, or the breaks would be escaped too and show as text.
    const QStringList parts = textWithBreaks.split(QStringLiteral("<br>"));
    QStringList escaped;
    escaped.reserve(parts.size());
    for (const QString &part : parts)
        escaped.append(text(part));
    return escaped.join(QStringLiteral("<br>"));
}

QString fillTemplate(const QString &pageTemplate, const QHash<QString, QString> &values)
{
    const auto isWordCharacter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'_';
    };
    QString page;
    page.reserve(pageTemplate.size() * 2);
    qsizetype i = 0;
    while (i < pageTemplate.size()) {
        const qsizetype percent = pageTemplate.indexOf(u'%', i);
        if (percent < 0) {
            page += QStringView(pageTemplate).mid(i);
            break;
        }
        page += QStringView(pageTemplate).mid(i, percent - i);
        qsizetype end = percent + 1;
        while (end < pageTemplate.size() && isWordCharacter(pageTemplate.at(end)))
            ++end;
        // The longest run of word characters counts: "%image2" looks up "image2" and never falls
        // back to "image".
        const QString word = pageTemplate.mid(percent + 1, end - percent - 1);
        const auto value = values.constFind(word);
        if (!word.isEmpty() && value != values.constEnd())
            page += *value;
        else
            page += QStringView(pageTemplate).mid(percent, end - percent);
        // Continues behind the placeholder in the template. In "50%;" the word is empty, so the
        // "%" is copied and the scan goes on at ";".
        i = end;
    }
    return page;
}

} // namespace tunelo::markup
