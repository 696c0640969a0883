#pragma once

#include <QtGlobal>

#include <limits>

namespace tunelo {

// Sums of values read from records (durations, play counts) stop at the ends of the range
// instead of wrapping: a library file or an import can hold any number, and one near the limit
// must not turn a total into a negative one.
inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace tunelo
