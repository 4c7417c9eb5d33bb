#pragma once

#include <QtGlobal>

// What tells one version of a file from the next on the machine that holds
// it: size, inode, and the modification and change times to the nanosecond.
// Any write, truncation, replacement or change of the file's metadata gives
// a different stamp. The change time cannot be set by a program, so a
// writer that puts the modification time back is still seen.
struct VfsFileStamp
{
    quint64 size = 0;
    quint64 inode = 0;
    qint64 modificationNs = 0; // nanoseconds since 1970-01-01 UTC
    qint64 changeNs = 0;

    // A stamp the server sent; a peer that does not send stamps leaves it empty.
    bool isValid() const { return changeNs != 0; }

    bool operator==(const VfsFileStamp& o) const
    {
        return size == o.size && inode == o.inode && modificationNs == o.modificationNs
            && changeNs == o.changeNs;
    }
    bool operator!=(const VfsFileStamp& o) const { return !(*this == o); }
};
