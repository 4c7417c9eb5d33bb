#pragma once

#include "vfs/protocol/vfsfilestamp.h"

#include <QString>

// One entry of a directory listing as the file-system client hands it over.
// Types use the client's numbering, which differs from the wire's.
struct VfsDirectoryEntry
{
    enum Type : quint8 {
        TypeUnknown = 0,
        TypeFile = 1,
        TypeDirectory = 2,
        TypeSymbolicLink = 3,
        TypeShare = 8, // an entry of the "%shares" listing
    };
    // What a file that is neither a regular file, a directory nor a link is
    // (its type then says file); the wire's numbering.
    enum Special : quint8 {
        SpecialNone = 0,
        SpecialFifo = 1,
        SpecialSocket = 2,
        SpecialCharacterDevice = 3,
        SpecialBlockDevice = 4,
    };

    quint8 hidden = 0;     // 1 when hidden by the file system or named ".*"
    quint8 type = TypeUnknown;
    QString name;          // a single, checked path component
    // False when the name on the serving side is not valid UTF-8: name then
    // shows it with replacement characters and names nothing a request could
    // reach.
    bool nameIsText = true;
    quint8 special = SpecialNone;
    QString ref;           // link target or share uuid; empty when absent
    quint8 targetType = TypeUnknown; // what a link points at
    quint64 size = 0;
    qint64 atime = 0;      // milliseconds since 1970-01-01 UTC
    qint64 ctime = 0;      // birth time
    qint64 mtime = 0;
    quint16 mode = 0;      // access bits
    quint64 inode = 0;
    quint32 nlinks = 0;
    // Nanoseconds since 1970-01-01 UTC; 0 when the server does not send them.
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;      // change time (metadata or content)

    VfsFileStamp stamp() const
    {
        VfsFileStamp s;
        s.size = size;
        s.inode = inode;
        s.modificationNs = mtimeNs;
        s.changeNs = ctimeNs;
        return s;
    }
};
