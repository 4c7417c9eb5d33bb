#pragma once

#include <QByteArray>

#include <sys/types.h>

// A folder that a walk to a path below it starts from and never leaves. The
// folder is opened by its path (links on the way to it are followed) and
// then taken only while it is the very folder known by its device and inode;
// below it, no name is followed as a link. A walk without a folder looks a
// path up as the system does.
struct VfsWalkRoot
{
    QByteArray folder; // absolute and normalised; empty: no root
    dev_t device = 0;
    ino_t inode = 0;

    bool isSet() const { return !folder.isEmpty(); }
};
