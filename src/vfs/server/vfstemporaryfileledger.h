#pragma once

#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfsheldgrants.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>

#include <list>
#include <memory>
#include <vector>

// The temporary files that copies made on this machine, through any of its
// file-system servers (the own machine's and every peer's): from the open
// that makes one (or takes over one a stopped copy left) until the copy
// renames or removes it. Each is the file of one copy, known by the token
// that copy sends with its opens, and held by the peer session that made it
// for as long as that session lives; then it is left over, and the next copy
// of the same file may take it over.
//
// The record is kept in a file of the configuration directory as well (once
// open() named one), each change appended as it happens, so that a file left
// by a copy that stopped with the program (killed, or quit) is known as a
// copy's in the next run too. It decides on every file system alike, with or
// without extended attributes: a file counts as a copy's only while its name
// still leads to the very file the copy made (VfsFileIdentity), never by its
// name alone.
//
// Every call may come from any thread.
class VfsTemporaryFileLedger
{
public:
    // What a file found at a temporary name is to a copy that opens it.
    enum Standing {
        NotACopys,     // no copy made it, or it is no longer the file one made
        OwnHeld,       // the asking copy's, held by a live session
        Own,           // the asking copy's, its session gone
        HeldByAnother, // another copy's, held by a live session
        LeftOver,      // another copy's, which stopped: it may be taken over
    };

    // The directory a temporary file was made in, held open (O_PATH) while
    // the session that made the file lives: the copy removes its file there
    // however that directory is renamed, or replaced by a link, meanwhile.
    // One for each directory, shared by its files.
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
        QByteArray nativePath;
        VfsFileIdentity identity;
        quint64 token = 0;
        // The live session that holds it; 0 once that ended (left over).
        quint64 session = 0;
        // The server whose peer made or took it (0: made in an earlier run),
        // with the grants of the shares that admitted that and the folder
        // its path is walked from.
        quint64 server = 0;
        VfsHeldGrants grants;
        VfsWalkRoot root;
        std::shared_ptr<const Folder> folder; // while its session holds it; may be null
        // The permission bits (within 0777) its copy asked for the file
        // it becomes; -1: none asked. Known to this run only: the next
        // copy that takes a left file over asks again.
        int mode = -1;
    };

    // The oldest are forgotten beyond this many.
    static constexpr int MaxEntries = 8192;
    // Directories held open at once at most; a file made in another is
    // removed by its path.
    static constexpr int MaxFolders = 64;
    // A ledger file is read up to this size; a longer one is not trusted.
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

    VfsTemporaryFileLedger();
    ~VfsTemporaryFileLedger();
    VfsTemporaryFileLedger(const VfsTemporaryFileLedger&) = delete;
    VfsTemporaryFileLedger& operator=(const VfsTemporaryFileLedger&) = delete;

    // The one of this process.
    static std::shared_ptr<VfsTemporaryFileLedger> shared();

    // Reads what an earlier run recorded in file (entries of files it made,
    // all left over now), writes it back without what was settled, and from
    // then on appends every change to it. False when the file cannot be
    // kept: the record then lives in memory only.
    bool open(const QString& file);

    // The folder of the directory open as fd, taking the descriptor: the one
    // already held for that directory, a new one, or null (fd below 0, or
    // too many held).
    std::shared_ptr<const Folder> folder(int fd);
    // The entry noted at path, if any.
    bool find(const QByteArray& nativePath, Entry* entry) const;

    // What the file with identity found at path is to the copy of token.
    // An entry whose name leads to another file by now is dropped.
    Standing standing(const QByteArray& nativePath, const VfsFileIdentity& found, quint64 token);
    // Notes the file made by a copy's open (anything noted at its name
    // before is forgotten).
    void made(const Entry& entry);
    // Notes the file taken over (or opened again) by the copy of
    // entry.token, only while it still stands as expected: false, and
    // nothing noted, when another took it meanwhile.
    bool take(const Entry& entry, Standing expected);
    // Renamed or removed: no longer a temporary file.
    void forget(const QByteArray& nativePath);
    // The same, only while the entry is the file with that identity.
    void forget(const QByteArray& nativePath, const VfsFileIdentity& identity);
    // The session ended: every file it held is left over.
    void letGo(quint64 session);
    // Takes out the entries made through server whose grants no longer hold.
    std::vector<Entry> takeUngranted(quint64 server);
    bool contains(const QByteArray& nativePath) const;
    int count() const;

    // One line of the ledger file for a file noted, and for one forgotten.
    static QByteArray madeLine(const Entry& entry);
    static QByteArray forgottenLine(const QByteArray& nativePath);
    // The entries a ledger file's bytes leave noted, oldest first, at most
    // MaxEntries; lines that are not well formed are skipped and counted.
    static std::vector<Entry> parse(const QByteArray& bytes, int* badLines = nullptr);

private:
    using Entries = std::list<Entry>;
    // What the noted file is to the copy of token.
    static Standing standingOf(const Entry& noted, quint64 token);
    void noteLocked(const Entry& entry);
    void eraseLocked(Entries::iterator it, bool record);
    void appendLocked(const QByteArray& line);
    void compactLocked();

    mutable QMutex m_mutex;
    Entries m_entries; // oldest first
    QHash<QByteArray, Entries::iterator> m_byPath;
    QHash<QPair<quint64, quint64>, std::weak_ptr<const Folder>> m_folders;
    QString m_file;
    int m_fd = -1;
    int m_appended = 0; // lines appended since the file was last written whole
};
