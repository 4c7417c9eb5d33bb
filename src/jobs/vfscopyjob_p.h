#pragma once

// The private part of VfsCopyJob, shared by its source files:
// vfscopyjob.cpp (the public class, the requests and their replies),
// vfscopynames.cpp (share names, the destination folder itself, names for
// copies beside their source),
// vfscopywalk.cpp (the tree walk, names, questions and restarts),
// vfscopytransfer.cpp (the block transfer of one file and the progress),
// vfscopysettle.cpp (a copied file's check against its source, its times and
// final name, failure reasons) and vfscopyroom.cpp (what the job holds on
// its peers beside the other copies of this machine).

#include "jobs/vfscopybudget.h"
#include "jobs/vfscopyjob.h"
#include "jobs/vfscopytemporaryfiles.h"

#include "core/logger.h"
#include "vfs/client/vfsclient.h"
#include "vfs/client/vfsdeletefilejob.h"
#include "vfs/client/vfsopenfilejob.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirklistentry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class IPeer;

namespace VfsCopyJobParts {

using C = VfsMirkCommand;

// The job's own states; state() maps them to VfsJobState.
enum JobState : quint32 {
    StartUp = 0,          // check the peers, reset, begin a pass
    NextItem = 1,         // the tree walk
    OpenSource = 2,
    OpenDestination = 3,  // and the question whether to replace
    CloseSource = 4,
    CloseDestination = 5,
    Transfer = 6,         // compare digests, move the differing blocks, verify
    MakeDirectory = 7,
    ListDirectory = 8,
    DirectoryTimes = 9,
    Failed = 10,
    Finished = 11,
    WaitRestart = 12,
    LookUpNames = 13,     // share names and names for copies in the same directory
    Baseline = 14,        // the source's size, times and inode just before it is opened
    CheckSource = 15,     // copied files compared with their source again
    FileTimes = 16,       // a verified file gets the source's times
    Rename = 17,          // a verified temporary file takes its final name
};

enum Side { SourceSide = 0, DestinationSide = 1 };

enum HashState : quint32 {
    HashAsking = 0, // digest batches are asked for, both sides at once
    HashDone = 6,   // every block of the source compared
    HashFailed = 7,
};

// One digest batch asked of both sides: the records of its slot and where
// the batch starts.
struct DigestRequest
{
    int slot;
    quint64 offset;
    // The destination's digests of the batch are asked for (they wait for
    // the copy of the replaced file's blocks to cover the batch).
    bool destinationAsked = true;
};

// The steps after every block is in place and verified.
enum FinalStep {
    FinalDecide = 0,
    FinalCutOpen = 1,  // a second destination handle that cuts the file to size
    FinalCutClose = 2,
    FinalTail = 3,     // the digest of the destination's end
    FinalDone = 4,
};

enum Change : quint32 {
    ChangedCopied = 0x1,
    ChangedSpeed = 0x4,
};

constexpr int DigestBytes = C::DigestBytes;
constexpr int DeleteAfterAbort = 200;   // ms
constexpr int DeleteAfterFinish = 500;  // ms
constexpr int AnswersWait = 20000;      // ms an ended job waits for its opens' answers

struct PendingItem
{
    VfsCopyItem item;
    int node = -1; // the directory it lies in, -1 for the request's own items
    quint64 inode = 0;  // from the listing; 0 when unknown
    // The permission bits (within 0777) the listing gave, which a new copy
    // of the file or folder is asked to have; -1 when unknown.
    int mode = -1;
    bool fresh = false; // size, times and inode come from a listing of this pass
    bool unreadable = false; // the listing said the serving side may not read it
    // A file of the same folder is named as this one's temporary file: this
    // one is written under the other temporary name.
    bool partNameTaken = false;
    // The destination refused to make its temporary file, for the files
    // the peer's copies hold unfinished there: it is opened once more after
    // the job settled what it holds, then it fails.
    bool heldBack = false;
};

// The permission bits of a listed entry (within 0777), as its access
// field carries them (one hexadecimal digit each for owner, group and
// others); -1 when the listing carried none. Where the listing marks the
// write bits as withheld by a share that lets this machine only read, the
// entry's own are not known, and its copy, the user's own now, is its
// owner's to write.
inline int listedMode(const VfsDirectoryEntry& entry)
{
    if (entry.mode == 0)
        return -1;
    const unsigned a = entry.mode;
    const int bits = int((((a >> 8) & 7u) << 6) | (((a >> 4) & 7u) << 3) | (a & 7u));
    return (a & VfsMirkListEntry::AccessWriteWithheld) ? bits | 0200 : bits;
}

// An item the walk copies as a file, which takes a temporary file on the
// destination (most do), not a folder, a drive or a link.
inline bool takesTemporary(const PendingItem& item)
{
    const int type = item.item.type;
    return type != VfsCopyItem::TypeDirectory && type != VfsCopyItem::TypeDrive
        && type != VfsCopyItem::TypeSymbolicLink;
}

// A name as the job names its temporary files. A file of a source named so
// is an ordinary file all the same, copied under its own name.
inline bool isPartName(const QString& name)
{
    static const QString suffix = QStringLiteral(".velm-part");
    return name.size() > suffix.size() + 1 && name.startsWith(QLatin1Char('.'))
        && name.endsWith(suffix);
}


// The source of an item refused its open for the file's own permissions:
// told so, or (by a peer that answers any failed open alike) the listing said
// the serving side may not read it.
inline bool sourceRefused(const VfsOpenFileJob& open, const PendingItem& item)
{
    return open.jobStatus == VfsClientJob::JobFinished
        && (open.status == FSO_STATUS_ACCESS_DENIED
            || (open.status == FSO_STATUS_IO_ERROR && item.unreadable));
}

// A file whose blocks are all verified and whose handles are closed, waiting
// for the check against its source, its times and its final name.
struct SettlingFile
{
    PendingItem item;
    QString writePath; // the file written: the final path or the temporary one
    QString finalPath;
    quint64 counted = 0; // bytes it added to bytesCopied
    // What stood at the final name is replaced: a file the user let the copy
    // replace, or a symbolic link. The temporary file is renamed over the
    // name itself; neither the old file (nor another name of it, a hard
    // link) nor what a link leads to is ever written.
    bool replacing = false;
    // The path of its temporary file leads elsewhere now: its folder was
    // replaced (by a new one, or by a link to another) since it was written
    // there. It is not put in place.
    bool folderReplaced = false;
};

// A verified file whose two handles are being closed while the walk goes on
// with the next file; it waits to be settled once both closes are back.
struct ClosingFile
{
    SettlingFile file;
    VfsCloseFileJob* close[2] = {nullptr, nullptr}; // by side
    bool back[2] = {false, false};
};

// A directory whose children still have to be handled.
struct Batch
{
    QString sourcePath;
    QString destinationPath; // before renaming
    QString renameFrom;
    QString renameTo;
    VfsCopyItem directory;   // its destination path (renamed) and times; copy pass only
    int node = -1;
    std::vector<PendingItem> items;
};

// A directory of the copy pass: done once its own times are set and each of
// its children is done.
struct DirectoryNode
{
    VfsCopyItem item;
    int parent = -1;
    int open = 1;
    bool incomplete = false;
};

struct Chunk
{
    quint64 offset;
    quint32 size;
};

// A block that differs on the destination, from queued to verified.
struct Block
{
    quint64 offset = 0;
    quint8 digest[DigestBytes]; // the source's
    quint32 read = 0;           // bytes read so far
    int ranges = 0;             // ranges to read that are not yet read whole
    int writes = 0;             // pieces read and not yet written
    bool readDone = false;
    bool last = false;          // the source's last block: checked with the end of the file
    bool ready() const { return readDone && writes == 0; }
};

// The requests of one small file copied beside others: the file is one
// block at most, read whole, written whole and checked by the destination's
// digest of what was written.
struct LaneRecords
{
    // Made with its members' own initial values: the data and digest
    // buffers are filled by replies and read only as far as these say, so
    // they are not zeroed (a quarter of a megabyte per lane).
    LaneRecords() {}

    VfsOpenFileJob open[2]; // by side
    VfsHashFileJob digest;  // the source's
    VfsReadFileJob read;
    VfsWriteFileJob write;
    VfsHashFileJob verify;  // the destination's, once written
};

enum LaneStep {
    LaneOpening = 0,  // both sides opened at once
    LaneReading = 1,  // the source's digest and its data asked together
    LaneWriting = 2,
    LaneVerifying = 3,
    LaneVerified = 4, // waits for the files before it, then is closed aside
};

struct Lane
{
    PendingItem item;
    QString writePath; // the temporary file the destination's open makes
    QString finalPath;
    LaneRecords* records = nullptr;
    int step = LaneOpening;
    quint16 handle[2] = {0, 0};
    int digestCount = 0; // 0 for an empty source
    quint8 digest[DigestBytes];
    quint64 counted = 0;
};

struct QueuedWrite
{
    quint64 offset;
    QByteArray data;
};

// Every request record of a job. The clients hold pointers into it while
// requests are out, so it is shared: a job destroyed before its requests
// came back leaves it to the client.
struct Records
{
    // As LaneRecords: eight megabytes of buffers are not zeroed at every
    // job's start.
    Records() {}

    VfsOpenFileJob open;
    VfsOpenFileJob openAhead; // a destination opened beside its source
    VfsCloseFileJob close;
    VfsListDirectoryJob list;
    VfsMakeDirectoryJob makeDirectory;
    VfsMoveJob move;       // a verified temporary file to its final name
    // The file a temporary file replaces, opened for reading on the
    // destination, and the copy of its blocks into the temporary file there,
    // two ranges out at a time.
    VfsOpenFileJob baseOpen;
    VfsCopyBlocksJob baseCopies[2];
    VfsHashFileJob sourceDigests[VfsCopyJob::DigestSlots];      // digest batches
    VfsHashFileJob destinationDigests[VfsCopyJob::DigestSlots]; // the same batches
    VfsHashFileJob verify; // written blocks and the end of the destination
    VfsHashFileJob sourcePieces[VfsCopyJob::PieceSlots];      // a differing block in pieces
    VfsHashFileJob destinationPieces[VfsCopyJob::PieceSlots]; // the same pieces
    VfsReadFileJob reads[VfsCopyJob::TransferSlots];
    VfsWriteFileJob writes[VfsCopyJob::TransferSlots];
    std::vector<std::unique_ptr<VfsCloseFileJob>> cleanups; // handles left behind
    // The checked files of a directory get their times and names side by
    // side: one record per file of the group, made as needed and kept.
    std::vector<std::unique_ptr<VfsOpenFileJob>> settleTimes;
    std::vector<std::unique_ptr<VfsMoveJob>> settleMoves;
    std::vector<std::unique_ptr<VfsCloseFileJob>> closes; // of verified files
    std::vector<std::unique_ptr<VfsDeleteFileJob>> deletes; // destinations opened in vain
    std::vector<std::unique_ptr<LaneRecords>> lanes; // made as needed and kept
};

// Paths of both peers use '/'.
inline QString nameOf(const QString& path, bool* ok)
{
    const int separator = path.lastIndexOf(QLatin1Char('/'));
    *ok = separator >= 0;
    return separator >= 0 ? path.mid(separator + 1) : QString();
}

inline QString parentOf(const QString& path)
{
    const int separator = path.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        return QString();
    return separator == 0 ? QStringLiteral("/") : path.left(separator);
}

inline QString joinPath(const QString& directory, const QString& name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

inline QString cleaned(const QString& path)
{
    return QDir::cleanPath(path);
}

inline bool isBraced(const QString& name)
{
    return name.size() >= 2 && name.startsWith(QLatin1Char('{')) && name.endsWith(QLatin1Char('}'));
}

// The listing of the shares, whose entries are named by their uuid in braces.
inline QString sharesRoot()
{
    return QStringLiteral("%shares");
}

inline bool isShareRoot(const QString& path)
{
    bool ok = false;
    return isBraced(nameOf(path, &ok)) && ok && parentOf(path) == sharesRoot();
}

// An open that came back with a handle.
inline bool opened(const VfsOpenFileJob& open)
{
    return open.jobStatus == VfsClientJob::JobFinished && open.status == FSO_STATUS_OK
        && open.handle;
}

// A request that came back answered and done.
template <class Job>
bool succeeded(const Job& job)
{
    return job.jobStatus == VfsClientJob::JobFinished && job.status == FSO_STATUS_OK;
}

} // namespace VfsCopyJobParts

using namespace VfsCopyJobParts;

class VfsCopyJobPrivate
{
public:
    explicit VfsCopyJobPrivate(VfsCopyJob* job) : q(job) {}

    VfsCopyJob* const q;

    VfsCopyDto request;
    QPointer<IPeer> sourcePeer;
    QPointer<IPeer> destinationPeer;
    QPointer<VfsClient> clients[2];
    // Per side, the folder every request of the job stays below (the
    // destination folder; the folder of the chosen source items): no link
    // that appears below it while the job runs is followed.
    QString beneath[2];
    const QObject* clientKeys[2] = {nullptr, nullptr}; // compared only
    QList<QPointer<VfsClient>> watchedClients;
    bool samePeer = false;

    // Read from other threads.
    mutable QMutex mutex;
    QString userActionPrompt;
    QString currentFile;
    std::vector<VfsCopyItem> verified;
    std::atomic<quint32> jobState{StartUp};
    std::atomic<int> retryCount{0};
    std::atomic<bool> question{false};
    std::atomic<bool> countingPass{true};
    std::atomic<bool> abortRequested{false};
    std::atomic<quint64> bytesCopied{0};
    std::atomic<quint64> bytesTotal{0};
    std::atomic<int> totalFileCount{0};
    std::atomic<qint64> remainingSeconds{0};
    std::vector<VfsCopyFailedItem> failedItems;
    std::vector<VfsCopyFailedItem> skippedItems;
    int failureReason = VfsCopyJob::FailureNone;
    int failureSide = -1; // the side of the last failure, -1 when none is known
    QString failureText;
    QString failurePeer;
    QString failurePath;
    QDateTime nextRetryAt;
    std::atomic<quint64> bytesPerSecond{0};

    // The walk.
    std::vector<Batch> batches;
    std::vector<PendingItem> pending;
    PendingItem current;         // the file being copied
    VfsCopyItem pendingDirectory; // times to set once pending is empty
    int pendingDirectoryNode = -1;
    QString targetDirectory;
    quint64 fileSize = 0;
    std::vector<DirectoryNode> nodes;
    bool abortEmitted = false;
    bool abortAnnounced = false; // jobAborted() went out
    bool answersWaitArmed = false;
    bool answersAwaited = false; // or waited for long enough
    bool finishEmitted = false;
    bool waitingForRecords = false;
    bool replaceCurrent = false;
    bool replaceAllActive = false;
    QSet<QString> replaceList;     // destinations the user allowed to replace
    QSet<QString> ownDestinations; // destinations this job opened itself
    QSet<QString> skipList;        // destinations the user chose to keep
    bool namesResolved = false;
    enum LookUpStep {
        LookUpShares,
        LookUpSharesSent,
        LookUpDestination,
        LookUpDestinationSent,
        LookUpSources,    // the folders of the request's items, one after another
        LookUpSourceSent,
    };
    int lookUpStep = LookUpShares;
    // The destination folder itself: its file system's key and its inode on
    // the destination machine, 0 when its server does not tell. A source
    // folder that is the same folder is never entered.
    quint64 destinationVolume = 0;
    quint64 destinationInode = 0;
    QSet<QString> destinationNames;   // its entries, while names are looked up
    QStringList foldersToCompare;     // folders of request items still to look at
    QSet<QString> sameFolders;        // folders of request items that are the destination
    // The entries those folders held when they were looked at, by folder
    // (cleaned): the first baseline of the request's items in each takes
    // them instead of listing the folder again; a restart lets them go.
    QHash<QString, std::vector<VfsDirectoryEntry>> lookedUp;
    QSet<QString> alreadyThere;       // request items moved into their own folder
    // Source folders that are the destination folder, met by the counting
    // walk: each fails alone, never entered by the copy.
    QSet<QString> loops;
    QHash<QString, QString> renames;    // source path -> destination of a copy beside it
    QHash<QString, QString> shareNames; // share uuid -> share name
    quint16 sourceHandle = 0;
    quint16 destinationHandle = 0;

    // Where the current file goes, and the files that wait to be settled.
    QString writePath;   // the temporary file, or the final path of a file that existed
    QString finalPath;
    // The temporary file replaces what stands at finalPath (a file or a link).
    bool replacing = false;
    // Its blocks are first taken from the file it replaces, on the
    // destination machine itself, so that only the blocks that differ from
    // the source cross the link. The source's digests are asked for beside
    // that copy, and the destination's of each batch once the copy has
    // covered it.
    enum BaseStep { BaseNone = 0, BaseOpening = 1, BaseCopying = 2 };
    bool baseWanted = false; // for the file being opened
    int baseStep = BaseNone;
    quint16 baseHandle = 0;
    quint64 baseOffset = 0; // where the next range to ask for begins
    quint64 baseCopied = 0; // the blocks copied, from the start, as answered
    quint64 baseEnd = 0;    // no range is asked for from here on
    int baseAsked = 0;      // ranges asked for, for their sizes
    std::deque<int> baseOut; // the records of the ranges out, in the order asked
    // The temporary files this job opened and has not yet renamed.
    VfsCopyTemporaryFiles temporaries;
    // What the jobs of this machine through each side's client share of its
    // peer (the same for both sides when the job copies within one peer):
    // taken at each start, left when the job ends. The destination's holds
    // what the job's temporary files take there.
    std::shared_ptr<VfsCopyBudget> budgets[2];
    // The walk waits for room on the destination that other jobs hold
    // (inLine: since it took its place in line, until it found room or goes
    // on otherwise).
    bool waitingForRoom = false;
    bool inLine = false;
    // Per side: an open there succeeded in this job, so a later refusal as
    // not permitted means the share was taken back.
    bool sideGranted[2] = {false, false};
    bool listingDestination = false;
    QString namesDirectory;        // the destination directory whose names are known
    QSet<QString> names;           // its entries
    QSet<QString> notFiles;        // those of its entries that are neither file nor link
    // Those that are symbolic links, with where they lead: a file copied to
    // such a name replaces the link itself and never opens what it leads to.
    QHash<QString, QString> links;
    QSet<QString> freshDirectories; // made by this pass: empty when made
    // The files and folders the walks of this job listed, by folder and
    // name, until they are copied: a later listing that misses one (gone
    // after the counting walk, or before the job started over) tells it.
    struct Listed
    {
        bool file = false;
        quint64 size = 0;
    };
    QHash<QString, QHash<QString, Listed>> listed;
    // Copied, or kept by the user's choice: a later listing may miss it.
    void forgetListed(const QString& path);
    std::vector<SettlingFile> settling;
    // While a group is checked, given its times and renamed, the small files
    // after it are copied meanwhile: those closed by then wait here for the
    // group after.
    std::vector<SettlingFile> settlingNext;
    QString settleDirectory; // the source directory of the group being settled
    // The source directory of the last group, and how many of its copied
    // files were checked so far: the next group there may be as large.
    QString groupedDirectory;
    size_t groupedFiles = 0;
    std::vector<ClosingFile> closing; // same directory as settling
    bool waitingForCloses = false;    // the walk waits until closing is empty
    // The destination refused a temporary file for the unfinished files it
    // holds for the peer's copies: the job settles all it holds before it
    // opens another one.
    bool settleFirst = false;
    std::deque<Lane> lanes;           // small files in flight, in the walk's order
    bool waitingForLanes = false;     // the walk waits until a lane is free
    bool aheadSent = false;           // the destination's open went with the source's
    bool aheadDropped = false;        // its source failed to open while it was out
    QString questionPath;             // the destination the open question is about
    size_t settleIndex = 0; // the next file of the group whose request goes out
    QHash<QString, int> changedTries; // source path -> copies in a row that saw it change
    bool sourceMoved = false;  // the source changed under the transfer of the current file
    quint64 fileCounted = 0;   // bytes the current file added to bytesCopied
    bool failureNoted = false; // this try's failure has its reason
    bool peersWatched = false;
    // Per side: how often the peer's link has left LinkUp (counted as it
    // happens, on the thread that sets the state), and the count when this
    // try started. A link that dropped and came back before the failed
    // requests reached the job still tells the failure's reason, and lets
    // the job start over without its delay.
    std::atomic<quint32> linkDrops[2] = {{0}, {0}};
    quint32 linkDropsAtStart[2] = {0, 0};

    // The block transfer of one file.
    quint32 hashState = HashAsking;
    quint64 hashOffset = 0;               // where the next digest batch starts
    std::deque<DigestRequest> digestsOut; // batches asked for, in file order
    std::deque<quint64> piecesWanted;     // differing blocks to compare in pieces
    std::vector<DigestRequest> piecesOut; // blocks whose pieces are asked for
    int piecesInVain = 0;  // blocks in a row whose pieces saved little
    int piecesSkipped = 0; // differing blocks still to move whole without asking
    std::deque<Chunk> chunks;
    std::deque<Block> blocks;
    std::deque<QueuedWrite> writeQueue;
    bool readFailed = false;
    bool writeFailed = false;
    bool verifyFailed = false;
    int verifyRun = 0;
    bool lastBlockCopied = false;
    bool destinationHadLast = false;
    bool destinationLonger = false;
    bool haveLastDigest = false;
    quint64 lastOffset = 0;
    quint8 lastDigest[DigestBytes];
    quint64 endOffset = 0;  // the number of source blocks times the block size
    quint64 sourceEnd = 0;  // where the last block's data ended
    int finalStep = FinalDecide;
    quint16 cutHandle = 0;
    bool fileVerified = false;

    // Progress.
    quint32 changes = 0;
    VfsCopyJob::Clock clock;
    QElapsedTimer ownClock;
    qint64 windowStart = -1;
    quint64 windowBytes = 0;
    qint64 lastCopiedSignal = 0;
    int restartDelay = VfsCopyJob::DefaultRestartDelay;
    // What the job keeps in flight: as asked (setInFlight()), and as it
    // does now, within its share of what the peers take from the jobs of
    // this machine at once (shareLimits()).
    VfsCopyJob::InFlight asked;
    VfsCopyJob::InFlight limits;
    int requestShare = -1; // VfsCopyBudget::share(), the least of both sides

    std::shared_ptr<Records> records = std::make_shared<Records>();
    QHash<const VfsClientJob*, int> out;  // at a client, by side
    // Records out at each side, and since when each side has not answered:
    // its last reply, or the request that found none of its records out.
    int outCount[2] = {0, 0};
    qint64 quietSince[2] = {0, 0};
    void putOut(const VfsClientJob* job, int side)
    {
        auto it = out.find(job);
        if (it != out.end())
            --outCount[it.value()];
        if (outCount[side]++ == 0)
            quietSince[side] = now();
        out.insert(job, side);
    }
    QHash<const VfsClientJob*, int>::iterator eraseOut(QHash<const VfsClientJob*, int>::iterator it)
    {
        --outCount[it.value()];
        return out.erase(it);
    }
    QSet<const VfsClientJob*> back;       // handed back, not yet looked at

    qint64 now() const { return clock ? clock() : ownClock.elapsed(); }
    void schedule(int action, int line, int ms = 0) { q->startTimer(ms, action, line); }

    void setJobState(quint32 state, int line);
    void abortJob(const char* reason, int line);
    void failFinally(const QString& prompt, const char* reason, int line);
    void setPrompt(const QString& text);
    void setCurrentFile(const QString& text);

    template <class Job>
    bool send(int side, Job* job, void (VfsClient::*operation)(Job*), int line);
    // Sends the open record: flags, path, and the times (from an item) and
    // the size the open sets.
    // A file opened for writing is asked to have mode (within 0777) when it
    // is made; -1: the destination's default.
    bool sendOpen(int side, quint32 flags, const QString& path, const VfsCopyItem& times,
                  quint64 size, int line, VfsOpenFileJob* record = nullptr, int mode = -1);
    // Sends the list record for a listing of path, without a watch.
    bool sendList(int side, const QString& path, int line);
    bool returned(const VfsClientJob* job, int* side);
    bool take(const VfsClientJob* job) { return back.remove(job); }
    bool isOut(const VfsClientJob* job) const { return out.contains(job); }
    void recordsSettled();
    bool inState(std::initializer_list<quint32> states) const
    {
        return std::find(states.begin(), states.end(), jobState.load()) != states.end();
    }
    // The transfer waits for the cut of the destination at this step.
    bool finalStepWaits(int step) const { return jobState == Transfer && finalStep == step; }
    // How a reply reaches the step that waits for it: on the next pass of
    // the event loop, or at once (the reads and writes of the transfer,
    // many of which are out at a time).
    enum Delivery { Scheduled, AtOnce };
    // A record came back from a client. If it is one of the job's and the
    // current step waits for it (stepWaits, and no abort), the step gets
    // ActionUpdate. Otherwise the record is let go: letGo(side) frees what
    // it still holds, and the job looks whether every record is back.
    void replied(const VfsClientJob* job, bool stepWaits, Delivery delivery,
                 const std::function<void(int side)>& letGo = nullptr);
    void closeLeftHandle(int side, quint16 handle);
    void windDown();
    void watchPeers();
    void onLinkStateChanged();
    // Whether the side's link left LinkUp since this try started.
    bool linkDroppedSinceStart(int side) const;
    void clientGone(const QObject* client);
    void watchClient(VfsClient* client);

    // True on the job's thread; elsewhere answer is posted to it.
    bool onJobThread(void (VfsCopyJob::*answer)());
    // The question whether to replace a destination waits for an answer.
    bool questionOpen() const;
    void closeQuestion();
    void replaceAnswered();
    // The user keeps what stands at the current (last pending) item's
    // destination: the item is left out as skipped, with its share of the
    // totals, and the job asks no more of its source.
    void skipCurrent(const QString& destination);

    void addCopied(quint64 bytes);
    void countCopied(quint64 bytes);
    void report();
    void flushProgress();
    void updateSpeed(quint64 bytes);

    void addVerified(const VfsCopyItem& item);
    void settle(int node, bool complete);
    std::vector<PendingItem> requestItems() const;

    bool lookUpPeers();
    bool nameCopies();
    void destinationListingFailed(const VfsListDirectoryJob& list, const QString& path, int line);
    // Whether a listed source folder is the destination folder itself.
    bool isDestinationFolder(const VfsListDirectoryJob& list) const
    {
        return destinationVolume && list.volume == destinationVolume
            && list.fileId == destinationInode;
    }
    QString loopText(const QString& path) const;
    bool checkRequest(QString* prompt, const char** reason) const;
    QString shareName(const QString& name) const;
    // Whether the protocol can carry a path of the side, as the job's
    // requests name it (below the folder they stay below, with its mark).
    bool pathFits(int side, const QString& path) const
    {
        return VfsClientJob::carries(path, beneath[side]);
    }

    void startUp(int action);
    void lookUpNames(int action);
    void nextItem(int action);
    void openSource(int action);
    void openDestination(int action);
    void destinationOpened(const VfsOpenFileJob& open);
    // Asks whether the destination is to be replaced: a file, or a link
    // that leads to linkTarget.
    void askReplace(const QString& destination, bool link, const QString& linkTarget);
    bool sendDestinationOpen(VfsOpenFileJob* record, bool ahead);
    // Lets go of a destination opened beside a source that failed to open.
    void dropAhead();
    void aheadReturned(const VfsOpenFileJob* job);
    // A temporary file of the job goes: one it made, held by an open of
    // the job or not; or, byToken, whatever the destination made for the
    // job's token at the name, if anything (an open whose answer was lost).
    void deleteMadeFile(const QString& path, bool held = false, bool byToken = false);
    // Sends a DELETE_FILE of the destination with the job's token.
    void sendDelete(quint32 flags, const QString& path, const char* why);
    void removePartFiles();
    // What the job knows of directory's names, for the choice of a
    // temporary name there (see VfsCopyTemporaryFiles::openFor()).
    VfsCopyTemporaryFiles::Folder folderOf(const QString& directory) const
    {
        VfsCopyTemporaryFiles::Folder folder;
        folder.listed = namesDirectory == directory;
        folder.names = &names;
        folder.notFiles = &notFiles;
        folder.links = &links;
        return folder;
    }
    // The path a failure names: a file's own, never its hidden temporary name.
    QString shownPath(const QString& path) const { return temporaries.shownPath(path); }
    // What the answer to an open of a destination means, for the file on
    // its own and in a lane alike.
    enum OpenAnswer {
        AnswerOpened,
        AnswerOtherName,    // the temporary name is not free: another one
        AnswerExists,       // the file is there: ask whether to replace it
        AnswerItemRefused,  // about this one item: *reason says why
        AnswerHeldBack,     // too many unfinished files of the peer's copies there
        AnswerShareGone,    // refused as not permitted after the share granted it
        AnswerRefused,      // refused as not permitted from the start
        AnswerFailed,       // anything else: the try fails
    };
    OpenAnswer destinationAnswer(const VfsOpenFileJob& open, bool temporary, QString* reason);
    // Every answer to an open of the destination passes here first: the
    // record of temporary files learns what the open did.
    void openAnswered(const VfsOpenFileJob& open, int side);
    void closeFile(int action, int side);
    void makeDirectory(int action);
    static bool clashesWithNonFolder(const VfsMakeDirectoryJob& job, QString* reason);
    void listDirectory(int action);
    // A listing of folder (every name in it, and the items taken from it)
    // against what earlier walks listed there: the items are remembered, and
    // the paths of those no longer there are returned, with their sizes.
    std::vector<std::pair<QString, Listed>> missedBy(const QString& folder,
                                                     const QSet<QString>& names,
                                                     const std::vector<PendingItem>& items);
    void directoryTimes(int action);
    void failed(int action);
    void finished(int action);
    void waitRestart(int action);
    void aborting(int action);
    // jobAborted(), once no open of a temporary file is still out.
    void announceAborted();

    bool sourceListing(QString* path, QHash<QString, VfsDirectoryEntry>* entries);
    // Whether an item waits for a listing of its directory before it is
    // copied: a file not taken from a listing of this pass, or a folder the
    // request names.
    bool needsBaseline(const PendingItem& item) const;
    void baseline(int action);
    // How a folder of the request's items was looked at.
    enum FolderLook {
        FolderListed,   // its entries (none: the folder is gone)
        FolderUnlisted, // the peer may not list it: the items tell for themselves
        FolderTooLong,  // its path is longer than a request carries
    };
    // The request's items waiting in path, against its entries.
    void takeBaseline(const QString& path, const QHash<QString, VfsDirectoryEntry>& entries,
                      FolderLook look);
    void checkSource(int action);
    void fileTimes(int action);
    void rename(int action);
    void settleNext();
    bool settleNeedsTimes(const SettlingFile& file) const;
    // Sends the next requests of the group's step, up to SettleSlots out.
    void sendSettleRequests();
    // True once every request of the group's step is back.
    bool settleRequestsBack();
    void finishSettling();
    // The file's folder was replaced while it was copied: it fails alone,
    // with that reason, and its temporary file goes where its folder went.
    void folderReplaced(const SettlingFile& file);
    // A verified file's handles are closed on both sides at once, and the
    // walk goes on meanwhile; the file settles once both closes are back.
    void closeInBackground();
    void closeReturned(const VfsCloseFileJob* job);
    VfsCloseFileJob* freeCloseRecord(const VfsCloseFileJob* taken);
    void closeAside(const SettlingFile& settled, quint16 sourceHandle, quint16 destinationHandle);

    // Small new files copied side by side (vfscopylanes.cpp). A file takes a
    // lane when it is a new file of at most one block whose directory's
    // names are known; where it is written then, and how it is opened.
    bool laneFits(const PendingItem& item, VfsCopyTemporaryFiles::OpenPlan* plan,
                  QString* finalPath);
    // From the walk: true when the walk is done with the item for now (it
    // took a lane, or waits for one, or waits for the lanes before a file
    // that cannot take one).
    bool walkLanes();
    // Takes a lane for the last pending item, which fits one.
    void startLane(const VfsCopyTemporaryFiles::OpenPlan& plan, const QString& finalTo);
    // While a group settles: small files of the same directory take free
    // lanes for the next group.
    void walkAhead();
    // A group is being checked against its source, given its times or renamed.
    bool settlingGroup() const { return inState({CheckSource, FileTimes, Rename}); }
    // How many copied files of the source directory one group may hold.
    size_t settleGroupLimit(const QString& directory) const;
    // Whether one more temporary file, the next pending item's, keeps what
    // the job holds unfinished on the destination within quarters / 4 of
    // its bound (VfsCopyJob::MaxUnfinishedFiles, MaxUnfinishedBytes).
    bool roomForUnfinished(int quarters) const;
    // The budgets of this start's clients, and what the job holds there.
    void joinBudgets();
    // The job ended: it gives back all it held there.
    void leaveBudgets();
    // Before the next pending item's temporary file, with no group of the
    // job's to settle for room: when there is no room for it beside the
    // other jobs into the destination, true when the walk waits in line for
    // room (it holds none), false when it goes on all the same (it holds
    // only files of an earlier try, which it takes up on its way; waiting
    // for them would keep them held). False when there is room.
    bool waitForRoom();
    void roomGiven();
    void leaveLine();
    // The limits of what the job keeps in flight, within its share of
    // what the peers take from the jobs of this machine: taken anew before
    // each item (the reads and writes of a transfer only between files).
    void shareLimits();
    // Whether one more small file may be opened beside the others of the
    // job: within its share of the peers' open files.
    bool openRoom() const;
    // The destination refused the temporary file of item for the unfinished
    // files it holds for the peer's copies: it goes back to the walk, which
    // settles what the job holds first, or (refused before) it fails. True
    // when it went back.
    bool holdBack(PendingItem* item);
    bool laneReplied(const VfsClientJob* job);
    void laneAdvance(Lane* lane);
    void laneFailed(Lane* lane, int side, const VfsClientJob& job, const char* reason, int line);
    void laneChanged(Lane* lane);
    void removeLane(Lane* lane);
    void closeVerifiedLanes();
    void wakeWalk();
    // Lets go of the lanes of a failed try: their handles are closed.
    void dropLanes();
    LaneRecords* freeLaneRecords();
    // The current file goes back to the walk: copied again (fresh: its
    // baseline is known) or, after too many changes, given up.
    void copyAgain(PendingItem item, quint64 counted, bool changed);
    void giveUp(const PendingItem& item, const QString& reason);
    // An item left out with its reason: failed or skipped, its total taken
    // back.
    void leaveOutItem(const PendingItem& item, const QString& reason, bool failed);
    static QString specialText(quint8 special);
    // An item of this pass left out with a reason, failed or skipped; its
    // directory is incomplete (the caller settles it when it was counted).
    void leaveOut(const QString& path, const QString& reason, bool failed);
    // The current (last pending) item fails alone; the walk goes on with
    // next.
    void failItem(const QString& reason, quint32 next, int line);
    // A request on a file the side had opened was refused as not permitted:
    // the share was taken back, or lost the right, while the item was
    // copied. The item fails with that reason, the temporary files go, and
    // the job ends.
    void shareTakenBack(int side, const PendingItem& item, const QString& path, int line);
    QString refusedOn(int side) const;
    QString goneFrom(int side) const;
    // Whether a failed open of a source is about that one item (its
    // permissions, or the file is gone); *reason then says why.
    bool sourceFailsAlone(const VfsOpenFileJob& open, const PendingItem& item,
                          QString* reason) const;
    QString tooLongFor(int side) const;
    // Whether a finished request's status is about the one item alone (its
    // permissions, a name too long for the file system); *reason then says
    // why, for the side that answered.
    bool itemRefused(const VfsClientJob& job, int side, QString* reason) const;
    void adjustTotal(quint64 from, quint64 to);
    // Records why this try failed: the side, the path and what the request
    // answered, then fails the step.
    void failRequest(int side, const QString& path, const VfsClientJob& job, const char* reason,
                     int line);
    // Whether a failed request is refused in a way no restart changes (not
    // permitted, a name not valid there); *prompt then says why.
    bool refusedForGood(int side, const QString& path, const VfsClientJob& job,
                        QString* prompt) const;
    // Records only; the transfer fails its step once its pumps are done.
    void noteRequest(int side, const QString& path, const VfsClientJob& job);
    void noteFailure(int reason, int side, const QString& path);
    void clearFailure();
    QString peerName(int side) const;

    void transfer(int action);
    // The copy of the replaced file's blocks into the temporary file, beside
    // the digests: started when the transfer is entered, taken on with each
    // update; false when it ended the job (no room for the blocks).
    void startBase();
    bool pumpBase();
    // Whether the destination's digests of the batch at offset may be asked
    // for: no copy of the replaced file runs, or it has covered the batch.
    bool baseCovers(quint64 offset) const;
    void endBase();
    bool drainTransfers();
    void resetTransfer();
    void pumpDigests();
    void compareDigests(const VfsHashFileJob& source, const VfsHashFileJob& destination,
                        quint64 offset);
    void pumpPieces();
    void comparePieces(const VfsHashFileJob& source, const VfsHashFileJob& destination,
                       quint64 offset);
    void queueBlock(Block* block);
    void notePieces(quint64 moved);
    void pumpVerify();
    void pumpReads();
    void pumpWrites();
    bool finishFile();
    void sendTail();
    Block* blockAt(quint64 offset);
    bool transfersIdle() const;
};

template <class Job>
bool VfsCopyJobPrivate::send(int side, Job* job, void (VfsClient::*operation)(Job*), int line)
{
    VfsClient* client = clients[side].data();
    if (!client) {
        abortJob("the peer's file-system client is gone", line);
        return false;
    }
    // A record carries one request at a time: sent again while out, the
    // answer to the first would be taken for the second (a handle of
    // another file, data of another offset).
    if (isOut(job)) {
        Logger::log(Logger::ERR1, "copy job: request record %p sent again while out, line %d",
                    static_cast<const void*>(job), line);
        abortJob("request record still out", line);
        return false;
    }
    back.remove(job);
    putOut(job, side);
    job->beneath = beneath[side];
    (client->*operation)(job);
    return true;
}
