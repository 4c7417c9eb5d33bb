#pragma once

#include "vfs/server/vfsdescriptor.h"

#include <QByteArray>

#include <memory>
#include <sys/types.h>

// A folder that a walk to a path below it starts from and never leaves. The
// folder is opened by its path (links on the way to it are followed) and
// then taken only while it is the very folder known by its device and inode;
// below it, no name is followed as a link. A walk without a folder looks a
// path up as the system does.
//
// A root may carry the folder held open already (descriptor, O_PATH, see
// VfsHeldFolders): a walk then starts from that descriptor instead of
// opening the folder by its path again, so that what a request costs does
// not grow with how deep the folder lies. Whoever hands out a held root has
// made sure that it is the folder the root names.
struct VfsWalkRoot
{
    QByteArray folder; // absolute and normalised; empty: no root
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<const VfsDescriptor> descriptor; // the folder held open; null: opened by path

    bool isSet() const { return !folder.isEmpty(); }
    bool isHeld() const { return descriptor && descriptor->valid(); }
};
