#pragma once

#include <QtGlobal>

// Which file a name or a descriptor leads to: its device and inode number,
// and its birth time where the file system keeps one. An inode number freed
// by a removal may be given to a new file; the birth time tells the two
// apart. A file system without birth times (ramfs, some network ones) hands
// out inode numbers that are not used again while it is mounted.
struct VfsFileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 birthNs = 0; // nanoseconds since 1970-01-01 UTC; 0: not known

    bool isValid() const { return inode != 0; }
    // The same file: device and inode, and the birth time where both know it.
    bool sameFile(const VfsFileIdentity& other) const;

    // Of the file open as fd; invalid when it cannot be looked at.
    static VfsFileIdentity of(int fd);
    // Of what name in the directory dirFd is (a link as itself).
    static VfsFileIdentity at(int dirFd, const char* name);
};
