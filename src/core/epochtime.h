#pragma once

#include <QtGlobal>

// A time since 1970-01-01 UTC as the kernel gives it (whole seconds and the
// nanoseconds within them: a timespec, a statx timestamp) in one count of
// nanoseconds or milliseconds. Anyone who may write a file may date it where
// they like: nanoseconds fit a qint64 only from 1677 to 2262, so a time
// beyond that is clamped to the largest (or smallest) count instead of
// wrapping round. Two times both beyond the range then look the same.
class EpochTime
{
public:
    static qint64 nanoseconds(qint64 seconds, qint64 nanoseconds);
    static qint64 milliseconds(qint64 seconds, qint64 nanoseconds);

    template <class Stamp>
    static qint64 nanoseconds(const Stamp& time)
    {
        return nanoseconds(qint64(time.tv_sec), qint64(time.tv_nsec));
    }
    template <class Stamp>
    static qint64 milliseconds(const Stamp& time)
    {
        return milliseconds(qint64(time.tv_sec), qint64(time.tv_nsec));
    }
};
