#pragma once

#include <QHash>
#include <QString>

// How outside text (names, titles, addresses from the web services) is put into a page. Each
// function answers for one context of the markup; none lets the text add markup, leave an
// attribute or a style, or give a link another kind of address.
namespace tunelo::markup {

// Text shown as the content of an element or inside a double-quoted attribute value.
QString text(const QString &plain);

// A web address as the page may follow or load it: "http" or "https" with a host, written fully
// percent-encoded; empty for anything else (javascript:, data:, file:, text that is no address).
QString webAddress(const QString &address);

// webAddress() ready for a double-quoted href or src attribute.
QString addressAttribute(const QString &address);

// An address inside an unquoted CSS url() of a double-quoted style attribute: webAddress() with the
// characters that would end the url() or the declaration percent-encoded. `fallback` (one of our
// own resource addresses) stands in when the address is not a web address.
QString styleURL(const QString &address, const QString &fallback = {});

// An application link: the prefix ("tunelo://search/artist/") and the argument percent-encoded,
// so that a "/", "?" or "#" inside a name arrives whole as the link's last path component.
QString applicationLink(const QString &prefix, const QString &argument);

// Lyrics stored with "<br>" between their lines: each line is shown as text.
QString lines(const QString &textWithBreaks);

// The template with each "%word" placeholder named in `values` replaced by its value, in one pass:
// inserted text is not searched again, so a name or a biography that happens to contain
// "%image" shows those very characters. Placeholders without a value stay as they are.
QString fillTemplate(const QString &pageTemplate, const QHash<QString, QString> &values);

} // namespace tunelo::markup
