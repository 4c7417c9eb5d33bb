#pragma once

// Private parts of VfsServerVelm, shared by the files that implement it:
// vfsservervelm.cpp (construction, dispatch, change notices),
// vfsserverlisting.cpp (drives, directories and their pages),
// vfsserveropen.cpp (open and close, the copies' temporary files),
// vfsserverfileio.cpp (the file work: read, write, hash, block copy) and
// vfsservertree.cpp (move, delete, make directory).

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/server/vfsaccesstest.h"
#include "vfs/server/vfsdescriptor.h"
#include "vfs/server/vfsheldfolders.h"
#include "vfs/server/vfsopenfiletable.h"
#include "vfs/server/vfspathguard.h"
#include "vfs/server/vfstemporaryfileledger.h"
#include "vfs/server/vfsservervelm.h"
#include "vfs/server/vfstrash.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent>

#include <atomic>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <vector>

class QTimer;

// Where a listing or file job stands.
enum VfsServerJobState {
    JobRunning = 1, // a worker builds the page or does the file work
    JobWaiting = 2, // listing: waits for the next page request
    JobBuilt = 3,   // the reply is ready
    JobDone = 4,
};

// One open directory listing: its entries are read on the first page and
// served page by page as the client asks.
struct QueryListDirectoryJob
{
    int state = JobDone;
    VfsPathGuard guard; // the shares and access mode when the listing was opened
    VfsAccessTest access;
    int countdown = 0;
    quint16 trId = 0;
    quint32 index = 0;
    quint32 flags = 0;
    quint32 fieldSet = 0;
    QByteArray path; // as the request gave it
    // The peer's version knows the mark of write bits a read-only share
    // withheld (AccessWriteWithheld).
    bool marksWithheld = false;

    bool listed = false;
    bool sharesRoot = false;
    QByteArray directory;        // resolved local directory (native)
    QString lexicalDirectory;    // the directory as the peer named it, "%shares" mapped
    dev_t device = 0;            // ...and the one that was read for the first page
    ino_t inode = 0;
    int fd = -1;                 // the directory's descriptor, while a page is built
    QList<QByteArray> names;     // entries of a directory
    std::vector<int> shareIndex; // entries of the "%shares" listing
    // Where the next page starts when the client asks for what it was sent so far.
    quint32 sentCount = 0;
    int nextPosition = 0;

    QByteArray page;
    quint8 status = 0;
    QFutureWatcher<void> watcher;

    int entryCount() const { return sharesRoot ? int(shareIndex.size()) : names.size(); }
};

// A read, write or hash request on an open file, the open of a file, the
// close of one, or a rename within a folder.
struct FileJob
{
    enum Kind { Read, Write, Hash, CopyBlocks, Open, Close, Move, KindCount };

    Kind kind = Read;
    int state = JobDone;
    quint16 trId = 0;
    quint8 flags = 0;
    quint64 offset = 0;
    quint32 size = 0;      // read: bytes wanted
    quint16 count = 0;     // hash: blocks wanted
    quint32 blockSize = 0; // hash
    std::shared_ptr<VfsOpenFile> file;
    std::shared_ptr<VfsOpenFile> source; // copy blocks: the file read
    std::shared_ptr<const VfsServerVelm::WriteFault> writeFault; // null: none
    void (*worker)(FileJob*) = nullptr;
    QByteArray buffer; // write: the data; read: the data read; hash: the digests
    int length = 0;
    quint8 status = FSO_STATUS_IO_ERROR;
    quint32 written = 0;
    // Open: what the request asked for; the file it opened is file.
    QByteArray path; // native
    quint32 openFlags = 0;
    quint32 timeFields = 0;
    qint64 accessTime = 0;
    qint64 birthTime = 0;
    qint64 modificationTime = 0;
    quint64 openSize = 0;
    VfsShareGrants grants;   // of the shares that admitted the path
    VfsWalkRoot root;        // where the path is walked from (a confined peer)
    bool keepTimes = false;  // the peer's protocol passes times with an open
    bool tableFull = false;  // the open-file table had no room when it was asked
    // The permission bits (within 0777) the peer asked for the file; -1:
    // none asked.
    int mode = -1;
    // An open of a copy's temporary file (OpenHeld): the copy's token, the
    // session and server it is noted for, and the ledger that notes it.
    quint64 copyToken = 0;
    quint64 session = 0;
    quint64 server = 0;
    QByteArray peerId;      // of the peer, kept with the file across runs
    QByteArray requestPath; // the path as the peer named it (see the ledger's Entry)
    QByteArray finalName;   // the name the file is to take; empty: not told
    std::shared_ptr<VfsTemporaryFileLedger> ledger;
    // Move: path is the source's, destination the name it takes in the
    // same folder, walked from root; grants those of the shares that
    // admitted both. What the rename replaced is held open in replaced
    // until the answer lets go of it.
    QByteArray destination;
    bool noReplace = false;
    VfsDescriptor replaced;

    // The size of the file, with its lock held; false when the file was closed,
    // was not opened for what the job does, or cannot be examined.
    bool fileSize(quint64* size) const
    {
        const bool allowed =
            kind == Write || kind == CopyBlocks ? file->isWritable() : file->isReadable();
        struct stat st;
        if (!file->isOpen() || !allowed || ::fstat(file->fd(), &st) != 0)
            return false;
        *size = quint64(st.st_size);
        return true;
    }
};

// A request of the peer held back until the renames and opens sent before
// it that name the same path, or a folder above or below it, are done (see
// VfsServerVelmPrivate::mustWait()): what of it the requests that name
// paths carry, to be handed on as it came.
struct HeldRequest
{
    quint8 command = 0;
    quint16 trId = 0;
    quint32 flags = 0;
    VfsMirkFieldMask fields;
    QByteArray path;
    QByteArray destination;
    qint64 accessTime = 0;
    qint64 birthTime = 0;
    qint64 modificationTime = 0;
    quint64 fileSize = 0;
    VfsFileStamp stamp;
    quint64 copyToken = 0;
    quint32 fileMode = 0;
    // Its paths as they are compared (VfsServerVelmPrivate::orderKey()),
    // and whether it ends a copy, which concerns every file of the copy.
    QByteArray named[2];
    bool copyEnd = false;
};

// Work on a runner that names paths and is not answered yet: a rename
// (within a folder on the move runner, or across file systems on the pool)
// or an open for writing, which may make its file (on the open runner). Its
// paths as they are compared.
struct PathWorkOut
{
    const void* key = nullptr; // its job or task
    QByteArray named[2];
    bool rename = false;
};

// The job of a finished watcher ("j" points back at it) while it is still
// active; null for a stray or stale signal.
template <typename Job>
Job* activeJob(const std::vector<std::unique_ptr<Job>>& jobs, QObject* watcher)
{
    if (!watcher)
        return nullptr;
    Job* job = static_cast<Job*>(watcher->property("j").value<void*>());
    for (const auto& active : jobs) {
        if (active.get() == job)
            return job;
    }
    return nullptr;
}

// The file work of a peer, shared by the server (on its thread) and the one
// runner on the pool that does it. The runner takes the jobs in the order
// they came, one after another (jobs on one file would only wait for its lock
// anyway), and hands the finished ones back in a batch: one pass of the
// server's event loop answers every job done by then, and a burst of small
// requests wakes the pool and the server once, not twice per request. The
// close of a file goes through the same queue: the reads, writes and digests
// asked for before it are done, and answered, before it. The jobs wait in its
// queue rather than on the shared pool, whose threads the whole program uses.
struct FileWorkQueue
{
    QMutex mutex;
    QWaitCondition idle;            // the runner stopped
    std::deque<FileJob*> waiting;   // not started yet
    std::vector<FileJob*> finished; // done, not yet handed back
    bool running = false;           // a runner is on the pool
    bool handBackPosted = false;    // the server is told already
};

// Runs work on the pool, or at once when the server works inline; either way
// the watcher given the future reports in a later pass of the event loop.
template <typename Work>
QFuture<void> runWork(bool workInline, Work work)
{
    if (!workInline)
        return QtConcurrent::run(QThreadPool::globalInstance(), std::move(work));
    work();
    QFutureInterface<void> done;
    done.reportStarted();
    done.reportFinished();
    return done.future();
}

class VfsServerVelmPrivate
{
public:
    explicit VfsServerVelmPrivate(VfsServerVelm* server) : q(server) {}

    VfsServerVelm* const q;
    quint8 accessMode = VfsPathGuard::Restricted;
    quint16 peerVersion = 0;
    VfsServerVelm::Timings timings;
    VfsAccessTest access;
    std::unique_ptr<VfsTrash> trash;
    VfsServerVelm::DriveSource driveSource;
    VfsServerVelm::BacklogCheck backedUp;
    std::shared_ptr<const VfsServerVelm::WriteFault> writeFault; // null: none
    quint64 droppedWhileBackedUp = 0;

    mutable QMutex sharesMutex; // setShares() may come from the peer's thread
    VfsShareGrants grants;      // one for each share, in the order they were set
    // The folders the peer's requests work in, held between requests; let
    // go when the shares change, when the session ends and once idle.
    std::shared_ptr<VfsHeldFolders> held = std::make_shared<VfsHeldFolders>();
    QTimer* heldTimer = nullptr;

    QTimer* jobTimer = nullptr;
    QTimer* idleTimer = nullptr;

    std::vector<std::unique_ptr<QueryListDirectoryJob>> listingJobs; // active, in order
    std::vector<std::unique_ptr<QueryListDirectoryJob>> listingPool;
    std::deque<QueryListDirectoryJob*> waitingPages; // active, page asked for, not started yet
    int runningPages = 0;
    std::vector<std::unique_ptr<FileJob>> fileJobs; // active
    std::shared_ptr<FileWorkQueue> fileWork = std::make_shared<FileWorkQueue>();
    // Opens have a runner of their own: making a file can take long on a
    // busy file system, and neither waits for the other.
    std::shared_ptr<FileWorkQueue> openWork = std::make_shared<FileWorkQueue>();
    // So have block copies: a copy of the file a new version replaces runs
    // beside the digests of the part already copied.
    std::shared_ptr<FileWorkQueue> copyWork = std::make_shared<FileWorkQueue>();
    // And renames within a folder (a copy's temporary files taking their
    // names, a group at a time): each looks at the folder's entries a few
    // times, which this runner does beside the server's other work.
    std::shared_ptr<FileWorkQueue> moveWork = std::make_shared<FileWorkQueue>();
    // Closes that wait for the block copies on their files: a copy asked
    // before a close is done, and answered, before it, as the reads, writes
    // and digests are.
    std::vector<FileJob*> closesAfterCopies;
    std::vector<std::unique_ptr<FileJob>> filePool[FileJob::KindCount];
    std::vector<QFutureWatcher<quint8>*> moveTasks;
    // The requests of a session take effect in the order they came wherever
    // they name the same path or folder: the renames and opens on runners
    // not answered yet, and the requests held back behind them, in the
    // order they came.
    std::vector<PathWorkOut> workOut;
    std::deque<HeldRequest> heldRequests;
    std::unique_ptr<VfsMirkCommand> replay; // what a held request is handed on in

    VfsOpenFileTable files;
    // The temporary files copies made, this peer's among them: this server
    // notes them as its own (server) and its peer's present session's
    // (session, new with every session of the peer).
    std::shared_ptr<VfsTemporaryFileLedger> ledger = VfsTemporaryFileLedger::shared();
    const quint64 server = newKey();
    std::atomic<quint64> session{newKey()};
    // The peer's id: what its copies make is noted as its, across runs.
    QByteArray peerId;
    bool sharesSet = false; // setShares() was called at least once
    quint16 notificationCounter = 0;

    // Watched local directory -> the names a client listed it under.
    QHash<QString, QStringList> watchAliases;
    QStringList watchAliasOrder;

    VfsPathGuard guard() const
    {
        QMutexLocker lock(&sharesMutex);
        return VfsPathGuard(accessMode, grants, held);
    }
    bool restricted() const { return accessMode == VfsPathGuard::Restricted; }

    // Takes a finished listing off the active list into the pool.
    void recycleListing(QueryListDirectoryJob* job);
    // The status that answers a path the guard did not let through.
    quint8 refusal(const VfsPathGuard::Decision& decision) const;
    // The status that answers a write to the disk that failed with error: a
    // full file system (or quota) is told apart from any other failure.
    static quint8 writeFailure(int error);
    // The errno the write fault stand-in answers for the operation, 0 when
    // the write may go (always without a stand-in).
    static int faultOf(const std::shared_ptr<const VfsServerVelm::WriteFault>& fault,
                       VfsServerVelm::WriteOperation operation, const QByteArray& nativePath);
    // Whether anything, a link included, stands at the path.
    static bool exists(const QByteArray& nativePath, struct stat* st = nullptr);

    FileJob* takeFileJob(FileJob::Kind kind, const VfsMirkCommand* cmd, quint8* refusal,
                         quint8 (*check)(const VfsMirkCommand*) = nullptr);
    // A job of the kind from its pool, in the active list; null when the
    // peer has too many jobs queued already. A close is always taken: it
    // frees a handle, and one waits only behind other jobs on its file, so
    // there are never more of them than of those.
    FileJob* newFileJob(FileJob::Kind kind, const VfsMirkCommand* cmd);
    void start(FileJob* job, void (*worker)(FileJob*));
    // Whether a block copy still works on the file, as the one written or
    // the one read.
    bool copyingWith(const std::shared_ptr<VfsOpenFile>& file) const;
    void startWaitingPages();
    // On the pool: the waiting jobs, until none is left.
    static void runFileWork(const std::shared_ptr<FileWorkQueue>& work, VfsServerVelm* server);
    // Tells the server (once until it looks) that finished jobs wait. Called
    // with the queue's lock held.
    static void postHandBack(FileWorkQueue* work, VfsServerVelm* server);
    // Stops the runners: jobs not started stay undone; the running ones end.
    void stopFileWork();
    void recycle(FileJob* job);
    void closeAfterUse(FileJob* job);
    // Whether the shares still grant the open file a job worked on (always
    // for the own machine; see VfsOpenFile::isGranted()). A file they no
    // longer grant is revoked here, if it was not already.
    bool stillGranted(const std::shared_ptr<VfsOpenFile>& file);
    // Revoked files the peer's open made and was still writing are
    // unfinished: they are removed, while their names still lead to them.
    void discardUnfinished(const std::vector<std::shared_ptr<VfsOpenFile>>& files);
    // Temporary files of the peer's copies that the shares no longer grant
    // go (see VfsTemporaryFileLedger).
    void removeTemporaries(const std::vector<VfsTemporaryFileLedger::Entry>& entries);
    // Removes a noted temporary file where it is now, only while it is the
    // file noted: in the folder it was made in while that is held, else
    // walked to from its root (or, for one of an earlier run, as the system
    // finds it). Its record goes with it, and with a file no longer where
    // its held folder has it. False with errno otherwise.
    static bool removeNoted(VfsTemporaryFileLedger& ledger,
                            const VfsTemporaryFileLedger::Entry& entry);
    // DELETE_FILE with DeleteTemporary: the status of the removal; with
    // copyEnded, of every file of the copy.
    quint8 removeTemporary(const VfsPathGuard::Decision& decision, quint64 token, bool copyEnded);
    // Whether the file at the path is a temporary file that a copy of
    // another live session holds (any copy of this session's may go).
    bool heldByAnotherSession(const VfsPathGuard::Decision& decision);
    // The most requests held back at once; a request beyond them is dropped
    // unanswered, as one that comes while the link is backed up.
    static constexpr int MaxHeldRequests = 1024;
    // A path of a request as the order of requests compares it: as the peer
    // named it, "%shares" mapped and normalised, the mark of the folder it
    // stays below dropped.
    QByteArray orderKey(const QByteArray& wirePath) const;
    // Whether a request has to wait: a rename or an open for writing sent
    // before it and not answered yet, or a request held back before it,
    // names the same path as it does, a folder above it or one below it.
    // The end of a copy (DeleteCopyEnded) concerns every file of the copy:
    // it waits for every rename and held request before it (an open of the
    // copy's that runs after it makes nothing: see DeleteCopyEnded).
    // Requests that name no path (those on open files) never wait.
    bool mustWait(const VfsMirkCommand* cmd) const;
    // Holds the request back (a copy of it); false when too many are held.
    bool holdBack(const VfsMirkCommand* cmd);
    // A rename, or an open for writing (whose second path is no path but
    // the name its file is to take: not compared), handed to a runner; and
    // its answer (any job's that was such work, when it is recycled).
    void workStarted(const void* key, const VfsMirkCommand* cmd);
    void workAnswered(const void* key);
    // A random key, never 0: of a server, or of one session of its peer.
    static quint64 newKey();
    void rememberAlias(const QString& local, const QString& name);

    static void buildPage(QueryListDirectoryJob* job);
    static bool fillEntry(QueryListDirectoryJob* job, int position, VfsMirkListEntry* entry);
    static void readWorker(FileJob* job);
    static void writeWorker(FileJob* job);
    static void hashWorker(FileJob* job);
    static void copyBlocksWorker(FileJob* job);
    static void openWorker(FileJob* job);
    // OPEN_FILE that only sets times: the status of the answer.
    quint8 setTimes(const VfsPathGuard::Decision& decision, qint64 accessTime,
                    qint64 modificationTime);
    // Whether an open of a copy's temporary file may take what it found at
    // the name: FSO_STATUS_OK, or the status that refuses it.
    static quint8 temporaryRefusal(VfsTemporaryFileLedger::Standing standing, bool exclusive);
    static void closeWorker(FileJob* job);
    static void moveWorker(FileJob* job);
};
