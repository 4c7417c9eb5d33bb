#pragma once

#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfsheldgrants.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

// The temporary files that copies made on this machine, through any of its
// file-system servers (the own machine's and every peer's): from the open
// that makes one (or takes over one a stopped copy left) until the copy
// renames or removes it. Each is the file of one copy, known by the token
// that copy sends with its opens, made for one peer, and held by that peer's
// session for as long as the session lives; then it is left over, and the
// next copy of the same file may take it over.
//
// A file is known by what it is (VfsFileIdentity: the file system's key and
// the file's handle, or its birth time), never by its name: the path it was
// made at is only where to look for it first. Its folder may be renamed,
// moved or swapped for a link, the copy may start over at the same path, the
// disk may be mounted again under another device number: each file noted
// stays noted as itself until it is renamed or removed, and nothing found
// anywhere counts as a copy's unless it is proven to be the very file noted.
//
// What one peer's copies note is bounded for that peer (entries and bytes),
// so no peer pushes out what another's copies noted; a file a live session
// holds is never pushed out at all, so what its copy asked for stays with it
// until its rename. A file left over that must make room goes itself: its
// record is dropped only with the file, so none stays unaccounted for. What
// an earlier version noted names no peer: it counts only to the bounds of
// the whole record, and goes once no peer's shares admit its path.
//
// The record keeps no descriptor of a file system beyond the live session
// that made a file (its folder, below): a file left over is known by its
// path and identity alone, so that its disk can be unmounted.
//
// The record is kept in a file of the configuration directory as well (once
// open() named one), each change appended as it happens, so that a file left
// by a copy that stopped with the program (killed, or quit) is known as a
// copy's in the next run too. That file is bounded by bytes where it is
// written and where it is read, and read in time linear in its size; it
// holds only what it can read back.
//
// Every call may come from any thread.
class VfsTemporaryFileLedger
{
public:
    // What a file found at a temporary name is to a copy that opens it.
    enum Standing {
        NotACopys,     // no copy made it, or it is not proven to be the file one made
        OwnHeld,       // the asking copy's, held by a live session
        Own,           // the asking copy's, its session gone
        HeldByAnother, // another copy's, held by a live session
        LeftOver,      // another copy's, which stopped: it may be taken over
    };

    // The directory a temporary file was made in, held open (O_PATH) while
    // the session that made the file lives: the copy removes its file there
    // however that directory is renamed, moved, or replaced by a link
    // meanwhile. One for each directory, shared by its files.
    class Folder
    {
    public:
        explicit Folder(int fd);
        ~Folder();
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        int fd() const { return m_fd; }

    private:
        int m_fd;
    };

    struct Entry
    {
        quint64 id = 0; // the ledger's own key, given when it is noted
        QByteArray nativePath; // where it was made (every link resolved)
        // The path as the peer named it when it made the file ("%shares"
        // mapped, no link resolved): a removal by the copy finds it by
        // that, wherever the links on the way lead by then. This run only.
        QByteArray requestPath;
        // The name the file is to take beside it; empty: not told.
        QByteArray finalName;
        VfsFileIdentity identity;
        quint64 token = 0;
        // The peer whose copy made it (its id): known across runs.
        QByteArray peer;
        // The live session that holds it; 0 once that ended (left over).
        quint64 session = 0;
        // The server whose peer made or took it (0: made in an earlier run),
        // with the grants of the shares that admitted that and the folder
        // its path is walked from.
        quint64 server = 0;
        // (The root by path and identity only: no folder held by it.)
        VfsHeldGrants grants;
        VfsWalkRoot root;
        std::shared_ptr<const Folder> folder; // while its session holds it; may be null
        // Noted in an earlier run for no peer (by an earlier version): the
        // servers whose shares admitted its path when they were last set.
        std::vector<quint64> admittedBy;
        // The permission bits (within 0777) its copy asked for the file
        // it becomes; -1: none asked. Known to this run only: the next
        // copy that takes a left file over asks again.
        int mode = -1;
        // The length of its line in the ledger file, while it is noted.
        int lineBytes = 0;
    };

    // Bounds of what one peer's copies may have noted at once (what an
    // earlier version noted for no peer counts only to the whole record's).
    static constexpr int MaxPeerEntries = 4096;
    static constexpr qint64 MaxPeerBytes = 4 * 1024 * 1024;
    // Bounds of the whole record, in memory and in its file.
    static constexpr int MaxEntries = 16384;
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;
    // The file is never written longer than this, and read up to this.
    static constexpr qint64 MaxFileBytes = 2 * MaxBytes;
    // Directories held open at once for one server's files at most; a file
    // made in another is looked for by its path.
    static constexpr int MaxFolders = 64;
    // Copies of one server whose end is remembered, so that an open of one
    // of them that runs only after its end makes nothing.
    static constexpr int MaxEndedCopies = 1024;
    // Entries that may name one file as far as a look-up can tell (the same
    // inode number and handle, or the same inode number without a handle):
    // a look-up is bounded by this, however many lines of the file name one
    // inode number. Beyond it the oldest left over makes room.
    static constexpr int MaxSameFile = 32;
    // The longest path and final name a line of the file holds.
    static constexpr int MaxPathBytes = 4096; // PATH_MAX

    // What noting a file made came to.
    enum NoteResult {
        Noted,
        CopyEnded, // the copy ended before: the file is not its any more
        Full,      // the peer's bound is reached by files its live sessions hold
        Unrecordable, // its path or final name is longer than a line of the file holds
    };

    VfsTemporaryFileLedger();
    ~VfsTemporaryFileLedger();
    VfsTemporaryFileLedger(const VfsTemporaryFileLedger&) = delete;
    VfsTemporaryFileLedger& operator=(const VfsTemporaryFileLedger&) = delete;

    // The one of this process.
    static std::shared_ptr<VfsTemporaryFileLedger> shared();

    // Reads what an earlier run recorded in file (entries of files it made,
    // all left over now), up to MaxFileBytes, writes it back without what
    // was settled, and from then on appends every change to it. False when
    // the file cannot be kept: the record then lives in memory only.
    bool open(const QString& file);

    // The folder of the directory open as fd for files of server, taking
    // the descriptor: the one already held for that directory, a new one,
    // or null (fd below 0, or too many held for that server).
    std::shared_ptr<const Folder> folder(quint64 server, int fd);

    // Whether a file of that inode number may be noted (cheap: nothing is
    // looked at, and a file of it found still has to be proven one).
    bool mayNote(quint64 inode) const;
    // The entry of the file found, if one is proven to be it.
    bool find(const VfsFileIdentity& found, Entry* entry) const;
    // What the file found is to the copy of token.
    Standing standing(const VfsFileIdentity& found, quint64 token) const;
    // Notes the file made by a copy's open. Files left over that have to
    // make room for it go, with their records.
    NoteResult made(const Entry& entry);
    // Notes the file taken over (or opened again) by the copy of
    // entry.token, only while it still stands as expected: false, and
    // nothing noted, when another took it meanwhile or the copy ended, or
    // when no room can be made for it (the file then stays noted as it was).
    bool take(const Entry& entry, Standing expected);
    // Renamed or removed: no longer a temporary file.
    void forget(const VfsFileIdentity& identity);
    // The same, for the entry noted as id.
    void forgetEntry(quint64 id);
    // The session ended: every file it held is left over.
    void letGo(quint64 session);

    // The files the copy of token made through server (or, in an earlier
    // run, for peer) and that were noted at the request path or at the
    // native path given (either may be empty: not asked).
    std::vector<Entry> ofCopy(quint64 server, const QByteArray& peer, quint64 token,
                              const QByteArray& requestPath, const QByteArray& nativePath) const;
    // Whether the live session of server holds a file noted at the request
    // path (the path as its peer named it when its copy made the file),
    // wherever that file is now.
    bool heldAt(quint64 server, quint64 session, const QByteArray& requestPath) const;
    // The copy of token ended: every file it made through server (or for
    // peer in an earlier run) comes back, to be removed, and an open of it
    // that comes later makes nothing.
    std::vector<Entry> endCopy(quint64 server, const QByteArray& peer, quint64 token);
    // Files other copies left over in the folder of nativePath that were
    // to take the name finalName too (under other temporary names): a copy
    // of that file is under way, and they will never be taken over.
    std::vector<Entry> leftOversFor(const QByteArray& nativePath, const QByteArray& finalName,
                                    quint64 token) const;
    // Takes out the files made through server whose grants no longer hold,
    // and those left over that were made for peer through another server
    // (of an earlier run, or one that is gone) whose path stillShared() no
    // longer admits. Called whenever the shares of a server that admits
    // only its shares are set; stillShared() is those shares. A file an
    // earlier version noted (for no peer) is taken out too once no such
    // server's shares admit it any more: when the last that admitted it
    // lets it go, or, once sharesKnown(), whenever none admits it.
    std::vector<Entry> takeUngranted(quint64 server, const QByteArray& peer,
                                     const std::function<bool(const QByteArray&)>& stillShared);
    // Every peer's server has had its shares set (the program's peers are
    // loaded): the files an earlier version noted that no peer's shares
    // admit go now, each only while it is the file noted, and from now on
    // whenever shares are set.
    void sharesKnown();
    // The server is gone: its shares admit nothing any more.
    void forgetServer(quint64 server);
    int count() const;
    int countOf(const QByteArray& peer) const;

    // One line of the ledger file for a file noted, and for one forgotten.
    static QByteArray madeLine(const Entry& entry);
    static QByteArray forgottenLine(quint64 id);
    // The entries a ledger file's bytes leave noted, oldest first, within
    // the bounds (each peer's and the whole); lines that are not well formed
    // are skipped and counted. Entries beyond the bounds, oldest first, go
    // to dropped when it is given. Lines of the form an earlier version of
    // this program wrote ("M" and "F") are read too.
    static std::vector<Entry> parse(const QByteArray& bytes, int* badLines = nullptr,
                                    std::vector<Entry>* dropped = nullptr);
    // Whether a peer id read from the file can be one.
    static bool isPeerId(const QByteArray& peer);
    // Whether the entry's line is one the reader takes back as it is.
    static bool recordable(const Entry& entry);

private:
    using Entries = std::list<Entry>;
    struct Usage
    {
        int entries = 0;
        qint64 bytes = 0;
    };
    static Standing standingOf(const Entry& noted, quint64 token);
    // Whose bound an entry counts to: its peer's, the server's for a server
    // that names no peer, none (only the whole record's) for one noted in
    // an earlier run for no peer.
    static QByteArray boundOf(const Entry& entry);
    // The inode number and handle (or the inode number alone) a look-up goes
    // by.
    static QByteArray sameFileKey(quint64 inode, const QByteArray& handle, qint32 handleType);
    Entries::iterator findLocked(const VfsFileIdentity& found) const;
    void insertLocked(Entry entry);
    void eraseLocked(Entries::iterator it, bool record);
    // Finds room for entry (its line lineBytes long) in place of replacing
    // (or end()): the oldest left over of the same file key where those are
    // at their bound, the owner's own oldest left files, then, beyond the
    // whole record's bounds, those of the owner that has most. False, with
    // nothing chosen, when only held files stand in the way.
    bool planRoomLocked(const Entry& entry, qint64 lineBytes, Entries::iterator replacing,
                        std::vector<Entries::iterator>* victims);
    // Takes out the victims planned, recording it, into evicted.
    void evictLocked(const std::vector<Entries::iterator>& victims, std::vector<Entry>* evicted);
    // Whether the entry noted for no peer in an earlier run goes now that
    // server's shares admit its path or not.
    bool judgeUnownedLocked(Entry& entry, quint64 server, bool admitted);
    void appendLocked(const QByteArray& line);
    void compactLocked();

    mutable QMutex m_mutex;
    mutable Entries m_entries; // oldest first
    QMultiHash<QByteArray, Entries::iterator> m_bySameFile; // sameFileKey()
    QHash<quint64, int> m_inodes; // entries of each inode number
    QHash<quint64, Entries::iterator> m_byId;
    QMultiHash<QByteArray, Entries::iterator> m_byFinal; // folder + '/' + final name
    QHash<QByteArray, Usage> m_usage;
    qint64 m_bytes = 0;
    quint64 m_nextId = 1;
    QHash<QPair<quint64, QPair<quint64, quint64>>, std::weak_ptr<const Folder>> m_folders;
    QHash<quint64, std::deque<quint64>> m_endedOrder;
    QSet<QPair<quint64, quint64>> m_ended; // server, token
    QString m_file;
    int m_fd = -1;
    qint64 m_fileBytes = 0; // of the file as written and appended to
    bool m_sharesKnown = false;
};
