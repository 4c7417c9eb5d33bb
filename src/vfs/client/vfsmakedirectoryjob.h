#pragma once

#include "vfs/client/vfsclientjob.h"

#include <QMetaType>
#include <QString>

// Creates a directory (and its missing parents) on a peer.
struct VfsMakeDirectoryJob : VfsClientJob
{
    quint32 flags = 0;
    QString path;
    // With MakeMode: the permission bits (within 0777) the folder is to
    // have when the request makes it, sent to a peer of protocol version 6
    // or later; one before it gets the request without them.
    quint32 mode = 0;
    quint32 existing = 0; // from the reply: 4 existed as a directory, 12 as something else
};

Q_DECLARE_METATYPE(VfsMakeDirectoryJob*)
