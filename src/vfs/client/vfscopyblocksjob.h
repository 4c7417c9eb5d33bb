#pragma once

#include "vfs/client/vfsclientjob.h"

#include <QMetaType>

// Asks the serving side to copy size bytes (1 to MaxSize) from offset of
// one file it has open for this client (sourceHandle, opened for reading)
// into another (handle, opened for writing), at the same offset. Only a
// server of protocol version 4 or later knows it; a client of an older peer
// fails the record with FSO_STATUS_NOT_SUPPORTED without sending anything.
struct VfsCopyBlocksJob : VfsClientJob
{
    static constexpr quint32 MaxSize = 32u * 1024 * 1024;

    quint16 handle = 0;
    quint16 sourceHandle = 0;
    quint64 offset = 0;
    quint32 size = 0;
    quint32 copied = 0; // from the reply: fewer than size where the source ended
};

Q_DECLARE_METATYPE(VfsCopyBlocksJob*)
