#pragma once

#include "vfs/client/vfsclientjob.h"
#include "vfs/protocol/vfsfilestamp.h"

#include <QMetaType>
#include <QString>

// Deletes a path on a peer, or moves it to the peer's trash (flags bit 0).
struct VfsDeleteFileJob : VfsClientJob
{
    quint32 flags = 0;
    QString path;
    VfsFileStamp stamp; // sent with VfsMirkCommand::DeleteIfUnchanged in flags
    // With VfsMirkCommand::DeleteTemporary: the copy's token. A peer before
    // protocol version 5 gets the flags without it (DeleteIfUnheld, if set,
    // then stands in for it); a later one without DeleteIfUnheld. With
    // DeleteCopyEnded as well, the copy's end, to a peer of version 6 or
    // later; one before it gets nothing.
    quint64 copyToken = 0;
    QString failedPath; // the path named by an error reply
};

Q_DECLARE_METATYPE(VfsDeleteFileJob*)
