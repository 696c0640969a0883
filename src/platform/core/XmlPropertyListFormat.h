#pragma once

// What the reader and the writer of XML property lists agree on: the calendar that dates are
// spelled in and the Base64 alphabet of data.
//
// Choices the format leaves open, made once here:
//  - Characters XML 1.0 cannot carry (control characters other than tab, LF and CR, lone
//    surrogates, U+FFFE and U+FFFF) are dropped from keys and strings when writing. A string
//    that held one reads back without it; the document itself always reads back. Two keys that
//    differ only in such characters become one key, the later value winning.
//  - CR is written as &#13; because a raw CR would become LF in any conforming reader.
//  - Dates are written in UTC with whole seconds (the milliseconds truncated toward the past)
//    and clamped to the years 0000..9999, the only ones the four-digit form can spell. An
//    invalid QDateTime has no instant to write and is left out like a null value.
//  - A root that is null or a live object gives a <plist> with no value in it; reading that
//    back gives a null Value (an engaged optional), so write() and read() still agree.
//  - The writer follows the depth of the value in memory; the reader stops at 512 levels.

#include <QtGlobal>

namespace tunelo::xml_plist {

// Calendar arithmetic on the proleptic Gregorian calendar with astronomical years (year 0 is
// 1 BC), counted in days from 1970-01-01. Doing it by hand keeps QDate out of the hot path of
// a library with two dates per song.

constexpr qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    qint64 year;
    int month;
    int day;
};

constexpr CivilDate civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr qint64 kSecondsPerDay = 86400;

constexpr int daysInMonth(qint64 year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// White space between markup, as XML 1.0 counts it.
constexpr bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace tunelo::xml_plist
