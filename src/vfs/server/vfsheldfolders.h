#pragma once

#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>

#include <vector>

// The folders a file-system server's requests work in, held open (O_PATH)
// so that a path is made safe once per folder, not once per request: the
// folder a job names as the one its paths stay below ("folder/./rest", see
// VfsPathGuard), and the folders of the shares its paths are walked from.
// A request below a held folder opens, makes, lists and renames beneath its
// descriptor (VfsWalkRoot, VfsFileOperations), at a cost that does not grow
// with how deep the folder lies.
//
// A held folder named by its path is taken only while that path (and the
// path it was resolved to) still leads to it: a folder renamed away, or
// replaced by another or by a link, is let go and looked up anew, never
// used under a name that no longer leads to it. A share's folder is held by
// its identity; whether the share's path still leads to it is the grant's
// question (VfsShareGrant::isCurrent), asked with every request.
//
// At most MaxFolders are held, the least recently used let go first, and
// the server lets go of those idle for a while, so that no folder (and no
// file system a folder lies on) is kept busy long after its requests. All
// calls may come from any thread.
class VfsHeldFolders
{
public:
    static constexpr int MaxFolders = 32;

    VfsHeldFolders();
    VfsHeldFolders(const VfsHeldFolders&) = delete;
    VfsHeldFolders& operator=(const VfsHeldFolders&) = delete;

    // The folder the absolute, normalised path leads to now (links on the
    // way to it followed) into *root: its path with every link resolved,
    // device, inode and the folder held. False, with *root untouched, when
    // the path leads to no folder.
    bool hold(const QByteArray& path, VfsWalkRoot* root);

    // The root (a share's folder, known by its path and identity) with its
    // folder held; as it was, with no descriptor, when the folder at its path
    // is not that folder (a walk from it then fails as it would have).
    VfsWalkRoot held(const VfsWalkRoot& root);

    int count() const;
    // Lets go of every held folder (the shares changed, the session ended).
    void clear();
    // Lets go of those not used for idleMs; the number still held.
    int releaseIdle(qint64 idleMs);

private:
    struct Entry
    {
        QByteArray path;       // as asked for; empty for a root held by its identity
        VfsWalkRoot root;
        qint64 used = 0;       // m_clock's milliseconds
        quint64 turn = 0;      // of its last use, the latest the highest
    };

    // Takes *entry into the set, in place of one for the same folder.
    void remember(Entry entry);

    mutable QMutex m_mutex;
    std::vector<Entry> m_entries;
    QElapsedTimer m_clock;
    quint64 m_turn = 0;
};
