/*
 * Turns a kernel time of whole seconds plus nanoseconds into one nanosecond or millisecond count,
 * stopping at the qint64 limits instead of wrapping.
 */
#include "core/epochtime.h"

#include <limits>

namespace {

// seconds * perSecond + fraction, or the end of the range it passes.
qint64 clamped(qint64 seconds, qint64 perSecond, qint64 fraction)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    constexpr qint64 smallest = std::numeric_limits<qint64>::min();
    qint64 whole = 0;
    // An overflowing product goes to the end that the sign of seconds points to.
    if (__builtin_mul_overflow(seconds, perSecond, &whole))
        return seconds < 0 ? smallest : largest;
    qint64 sum = 0;
    if (__builtin_add_overflow(whole, fraction, &sum))
        return fraction < 0 ? smallest : largest;
    return sum;
}

} // namespace

qint64 EpochTime::nanoseconds(qint64 seconds, qint64 nanoseconds)
{
    return clamped(seconds, 1000000000, nanoseconds);
}

qint64 EpochTime::milliseconds(qint64 seconds, qint64 nanoseconds)
{
    // Nanoseconds are cut to whole milliseconds first: 2 s and 1999999 ns give 2001.
    return clamped(seconds, 1000, nanoseconds / 1000000);
}
