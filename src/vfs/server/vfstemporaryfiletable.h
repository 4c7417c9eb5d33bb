#pragma once

#include "vfs/server/vfsheldgrants.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QMutex>

#include <deque>
#include <sys/types.h>
#include <vector>

// The temporary files a confined peer's copies write through the server:
// every file it opened for writing and asked to hold (the copy's hidden file
// beside the one it makes), made by that open or resumed by it, from that
// open until the peer renames or removes it, open or closed meanwhile. When
// the shares no longer grant one, the server removes it itself: the peer's
// own removal is refused by then. Every call may come from any thread.
class VfsTemporaryFileTable
{
public:
    struct Entry
    {
        QByteArray nativePath;
        dev_t device = 0;
        ino_t inode = 0;
        VfsHeldGrants grants; // of the shares that admitted its open
        VfsWalkRoot root;     // the folder its path is walked from
    };

    // The oldest are forgotten beyond this many.
    static constexpr size_t MaxEntries = 8192;

    void add(Entry entry);
    // Renamed, removed or made anew under that name: no longer one of them.
    void forget(const QByteArray& nativePath);
    // Takes out every entry whose grants no longer hold.
    std::vector<Entry> takeUngranted();
    int count() const;

private:
    mutable QMutex m_mutex;
    std::deque<Entry> m_entries;
};
