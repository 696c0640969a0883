#pragma once

#include "Value.h"

#include <QDateTime>
#include <QString>

namespace tunelo {

// A whole number of seconds, held in a string, as a clock-style time: "00:05", "1:00:05", or
// "1.5 days" from one day on. Only the leading integer counts (white space, an optional sign,
// digits; 0 when there are none). A negative number gives the positive form with a leading "-".
QString timeString(const QString &seconds);

// A song's "Duration" as timeString shows it, whatever the record holds: a whole number, a real
// (its whole seconds; one beyond the range of whole numbers, or infinite, reads as the longest
// time there is rather than as a wrapped or a shortened figure) or a text. Nothing else is a
// duration: empty.
QString durationString(const Value &seconds);

// A date as the tables and windows show it: the listener's short form of its local time; empty
// for a date that is not valid.
QString dateText(const QDateTime &date);

// The lines of a text joined by "<br>". Every line-break character counts, so CR LF is two
// breaks with an empty line between them; a final break adds no empty last line.
QString stringByReplacingNewlineCharactersWithHTMLTags(const QString &text);

// HTML reduced to its text, except links into the application (artist and tag links), which
// come out rebuilt as plain anchors so that nothing else of the original tag gets through.
QString flattenHTMLIgnoringTuneloLinks(const QString &html);

} // namespace tunelo
