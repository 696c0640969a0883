#pragma once

#include <QString>

#include <optional>

// Percent-encoding of query values. Every function answers a new string; escapes are the
// UTF-8 bytes of a character, each written "%" and two upper-case hexadecimal digits.
namespace tunelo {

// RFC 2396 escaping: everything outside the URI characters (ASCII letters and digits, the marks
// - _ . ! ~ * ' ( ) and the reserved ; / ? : @ & = + $ ,) is escaped. Characters of `leaveAlone`
// are never escaped, those of `alsoEscape` always are. Both sets name ASCII characters.
QString encodePercentEscapesPerRFC2396ButNot(const QString &leaveAlone, const QString &alsoEscape,
                                             const QString &string);

// Leaves ASCII letters, digits, "_", "~", "/", ":" and "=" alone. The Last FM, Echo Nest profile
// and lyrics queries take their values this way.
QString urlEncodedString(const QString &string);

// Leaves ASCII letters, digits, "-", "_", "." and "~" alone. The MusicBrainz query takes its
// values this way.
QString URLEncodedString(const QString &string);

// The same characters left alone as URLEncodedString; kept for callers that want it by this name.
QString stringWithPercentEscape(const QString &string);

// Every escape replaced by what it encodes; nothing when an escape is malformed or the bytes
// are not UTF-8.
std::optional<QString> URLDecodedString(const QString &string);

// One value of a form-style query: blanks become "+", RFC 2396's unreserved characters (letters,
// digits, - _ . ! ~ * ' ( )) stay, and everything else is escaped, so that "&", "=", "+", "#",
// "?" or "/" inside an artist name or a tag cannot start a parameter of its own.
QString queryValueString(const QString &string);

} // namespace tunelo
