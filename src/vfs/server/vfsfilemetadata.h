#pragma once

#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>

#include <sys/types.h>

class VfsTemporaryFileLedger;

// What a copy's temporary file gets right before its rename into place: a
// file it replaces keeps its permission bits, owner, group and user
// extended attributes (as it would had it been written over, as cp does),
// and a new file gets the permission bits the copy asked for (the source's)
// masked by this process's umask. A temporary file is made 0600 and given
// all this only here, so that it is never more open on the way than it is
// at the end.
class VfsFileMetadata
{
public:
    // The most bytes of extended attributes taken from one file, names and
    // values alike; a file with more keeps the first that fit.
    static constexpr int MaxAttributeBytes = 256 * 1024;

    // This process's umask, read without changing it (another thread may
    // make a file meanwhile).
    static mode_t processUmask();

    // The permission bits a new file made with mode (within 0777) has here.
    static mode_t newFileMode(quint32 mode);

    // Gives the file open as fd what the regular file at name in the
    // directory dirFd has: its user extended attributes, its owner and
    // group where this process may set them (a failure there is no error),
    // then its permission bits. The replaced file is looked at as itself,
    // never through a link, and neither read nor written. False, and
    // nothing given, when no regular file stands at name.
    static bool takeFrom(int fd, int dirFd, const char* name);

    // A MOVE of the copy's temporary file at source (known to the ledger as
    // a copy's, by what it is) onto destination: the file gets what the
    // regular file at destination has (takeFrom()), or where none stands
    // the permission bits its copy asked for (0666 when it asked for none),
    // masked by the umask. Nothing for any other file. The identity of the
    // copy's file, to forget once it took its name; invalid for any other.
    static VfsFileIdentity prepareTemporary(VfsTemporaryFileLedger& ledger,
                                            const QByteArray& source,
                                            const VfsWalkRoot& sourceRoot,
                                            const QByteArray& destination,
                                            const VfsWalkRoot& destinationRoot);
    // The same for the file at name in folder, to take destinationName in
    // destinationFolder (both open, the same one for a rename in a folder).
    static VfsFileIdentity prepareTemporaryIn(VfsTemporaryFileLedger& ledger, int folder,
                                              const char* name, int destinationFolder,
                                              const char* destinationName);
};
