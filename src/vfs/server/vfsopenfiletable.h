#pragma once

#include "vfs/server/vfsopenfile.h"

#include <QMutex>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// The files a peer has open on the file-system server, at most 256, in the
// order they were opened. Handle numbers count up from 1 and wrap from 65535
// to 1; 0 is never given, nor a number still in use, nor one of a file the
// shares took back that the peer has not closed yet. Every call may come
// from any thread; the server's thread is the one that adds and closes, the
// shares may be taken back from the thread of the peer.
class VfsOpenFileTable
{
public:
    static constexpr int MaxOpenFiles = 256;

    VfsOpenFileTable() = default;
    // Closes what is still open, without applying kept times.
    ~VfsOpenFileTable();
    VfsOpenFileTable(const VfsOpenFileTable&) = delete;
    VfsOpenFileTable& operator=(const VfsOpenFileTable&) = delete;

    int count() const;
    bool isFull() const { return count() >= MaxOpenFiles; }

    // Gives the file its handle and takes it in; 0 when the table is full.
    quint16 add(const std::shared_ptr<VfsOpenFile>& file);
    // The open file with that handle, or null.
    std::shared_ptr<VfsOpenFile> find(quint16 handle) const;
    // Takes the file out and closes it (see VfsOpenFile); applyTimes writes
    // the times kept for the close. False when no file has that handle.
    bool close(quint16 handle, bool applyTimes);
    // Takes the file out without closing it: no later request finds it, and
    // the caller closes it once the work asked for before is done. Null
    // when no file has that handle.
    std::shared_ptr<VfsOpenFile> take(quint16 handle);
    // Closes the first file, in opening order, that has been idle for at
    // least idleMilliseconds and is not in use right now. No file times are
    // applied: the copy that stopped may be incomplete. The handle, or 0.
    quint16 closeIdle(qint64 idleMilliseconds);
    // Takes out every file that keep() refuses and revokes it (see
    // VfsOpenFile): later requests for its handle are refused until the peer
    // closes it (forgetRevoked()). Gives the files taken out.
    std::vector<std::shared_ptr<VfsOpenFile>> revokeUnless(
        const std::function<bool(VfsOpenFile&)>& keep);
    // Whether the handle names a file that was revoked and not yet closed.
    bool isRevoked(quint16 handle) const;
    // The peer closed a revoked handle; false when it named none.
    bool forgetRevoked(quint16 handle);
    // Closes everything without applying file times.
    void closeAll();
    QVector<quint16> handles() const;

private:
    // Where the file with that handle stands, or -1; with the lock held.
    int indexOf(quint16 handle) const;

    // Revoked handles the peer has not closed, oldest first; the oldest are
    // forgotten beyond this many.
    static constexpr size_t MaxRevoked = 4096;

    mutable QMutex m_mutex;
    std::vector<std::shared_ptr<VfsOpenFile>> m_files;
    std::deque<quint16> m_revoked;
    quint16 m_counter = 0;
};
