/*
 * Serves a peer's file-system commands. processIncomingCommand drops commands while the link is
 * backed up. It holds back any command whose paths touch a rename or work still out, and
 * dispatches the rest to per-command handlers. Held commands are kept in heldRequests as copies
 * and replayed in arrival order by runHeldRequests. setShares rebuilds the grants under
 * sharesMutex, closes files the new shares no longer grant, and queues their cleanup onto this
 * object's thread. directoryChanged turns watcher notices into DIRECTORY_CHANGED frames, but only
 * for paths the current shares let the peer see.
 */
#include "vfs/server/vfsservervelm_p.h"

#include "core/logger.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfsdesktoptrash.h"
#include "vfs/watch/vfswatcher.h"

#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using C = VfsMirkCommand;

const QString kDrivesPath = QStringLiteral("%drives");

} // namespace

// Maps a refused path check to a status byte. A malformed path gets INVALID_PARAMETER, a link
// leading out of a share gets LEADS_OUT (only for peers at CopyEndVersion or later), and anything
// else gets NOT_PERMITTED.
quint8 VfsServerVelmPrivate::refusal(const VfsPathGuard::Decision& decision) const
{
    if (decision.verdict == VfsPathGuard::Malformed)
        return FSO_STATUS_INVALID_PARAMETER;
    // A share that stands is not said to be taken back when a link on the
    // way leads out of it (to a peer that knows the difference).
    if (decision.leadsOut && peerVersion >= VfsMirkCommand::CopyEndVersion)
        return FSO_STATUS_LEADS_OUT;
    return FSO_STATUS_NOT_PERMITTED;
}

// Turns an errno from a failed write into a status. ENAMETOOLONG maps to NAME_TOO_LONG, ENOSPC and
// EDQUOT map to NO_SPACE, and every other value, zero included, maps to IO_ERROR.
quint8 VfsServerVelmPrivate::writeFailure(int error)
{
    if (error == ENAMETOOLONG)
        return FSO_STATUS_NAME_TOO_LONG;
    return error == ENOSPC || error == EDQUOT ? FSO_STATUS_NO_SPACE : FSO_STATUS_IO_ERROR;
}

// Returns the injected errno for this operation and path, or 0 when no fault is set or the stored
// function is empty.
int VfsServerVelmPrivate::faultOf(const std::shared_ptr<const VfsServerVelm::WriteFault>& fault,
                                  VfsServerVelm::WriteOperation operation,
                                  const QByteArray& nativePath)
{
    return fault && *fault ? (*fault)(operation, nativePath) : 0;
}

// Uses lstat, so a symbolic link counts as existing even when its target does not. When st is
// null, the result goes into a local buffer.
bool VfsServerVelmPrivate::exists(const QByteArray& nativePath, struct stat* st)
{
    struct stat local;
    return ::lstat(nativePath.constData(), st ? st : &local) == 0;
}

// Draws again until the value is nonzero, so zero is never returned as a session key.
quint64 VfsServerVelmPrivate::newKey()
{
    quint64 key = 0;
    while (key == 0)
        key = QRandomGenerator::system()->generate64();
    return key;
}

// Builds the key used to order requests by path. Paths starting with '%' are first mapped through
// the shares. If normalising fails, the unmarked wire path is used, so even a malformed path still
// gets a key to compare.
QByteArray VfsServerVelmPrivate::orderKey(const QByteArray& wirePath) const
{
    QByteArray mapped = wirePath;
    if (wirePath.startsWith('%'))
        mapped = VfsPathGuard::mapSharesPath(guard().shares(), wirePath);
    QByteArray normalised;
    return VfsPathGuard::normalise(mapped, &normalised) ? normalised
                                                        : VfsPathGuard::unmarked(wirePath);
}

namespace {

// Whether one path is the other, or a folder above it.
bool related(const QByteArray& a, const QByteArray& b)
{
    // An empty key never relates to anything, so the unused second slot of a non-Move request
    // matches nothing.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QByteArray& shorter = a.size() <= b.size() ? a : b;
    const QByteArray& longer = a.size() <= b.size() ? b : a;
    // Only a match at a path boundary counts. "a/b" against "a/b/c" relates because the character
    // after "a/b" is '/'. "a/b" against "a/bc" does not, because that character is 'c'. "a/"
    // against "a/x" relates because the shorter path ends with '/'.
    return longer.startsWith(shorter)
        && (longer.size() == shorter.size() || shorter.endsWith('/')
            || longer.at(shorter.size()) == '/');
}

// Only these five commands are ordered by path; commands that work through a handle are never held
// back.
bool namesPaths(quint8 command)
{
    return command == C::ListDirectory || command == C::Move || command == C::OpenFile
        || command == C::DeleteFile || command == C::MakeDirectory;
}

// Recognises the delete of a temporary file that closes a copy; it needs both flags set.
bool endsCopy(const VfsMirkCommand* cmd)
{
    return cmd->command == C::DeleteFile && (cmd->flags & C::DeleteTemporary)
        && (cmd->flags & C::DeleteCopyEnded);
}

} // namespace

// Decides whether a command must queue behind earlier work. It compares its one or two order keys
// against every work item still out and every held request.
bool VfsServerVelmPrivate::mustWait(const VfsMirkCommand* cmd) const
{
    if (!namesPaths(cmd->command))
        return false;
    // A copy-ending delete ignores paths. It waits while anything at all is held, or while any
    // rename is still out.
    if (endsCopy(cmd))
        return !heldRequests.empty()
            || std::any_of(workOut.begin(), workOut.end(),
                           [](const PathWorkOut& work) { return work.rename; });
    // The second key stays empty unless the command is a Move, so only a rename checks its
    // destination.
    const QByteArray named[2] = {
        orderKey(cmd->pathBytes()),
        cmd->command == C::Move ? orderKey(cmd->destinationPathBytes()) : QByteArray()};
    const auto meets = [&named](const QByteArray (&other)[2]) {
        for (const QByteArray& mine : named) {
            for (const QByteArray& theirs : other) {
                if (related(mine, theirs))
                    return true;
            }
        }
        return false;
    };
    for (const PathWorkOut& work : workOut) {
        if (meets(work.named))
            return true;
    }
    for (const HeldRequest& held : heldRequests) {
        // A held copy-end blocks every later path request, so nothing overtakes it.
        if (held.copyEnd || meets(held.named))
            return true;
    }
    return false;
}

bool VfsServerVelmPrivate::holdBack(const VfsMirkCommand* cmd)
{
    // Returns false once MaxHeldRequests are waiting, and the caller then drops the command.
    if (int(heldRequests.size()) >= MaxHeldRequests)
        return false;
    // Copies every field it needs, because the caller emits processedCommand for cmd right after
    // holding it.
    HeldRequest held;
    held.command = cmd->command;
    held.trId = cmd->trId;
    held.flags = cmd->flags;
    held.fields = cmd->fields;
    held.path = cmd->pathBytes();
    held.destination = cmd->destinationPathBytes();
    held.accessTime = cmd->accessTime;
    held.birthTime = cmd->birthTime;
    held.modificationTime = cmd->modificationTime;
    held.fileSize = cmd->fileSize;
    held.stamp = cmd->stamp;
    held.copyToken = cmd->copyToken;
    held.fileMode = cmd->fileMode;
    // Order keys are computed now, with the shares as they stand at hold time.
    held.named[0] = orderKey(held.path);
    if (cmd->command == C::Move)
        held.named[1] = orderKey(held.destination);
    held.copyEnd = endsCopy(cmd);
    heldRequests.push_back(std::move(held));
    return true;
}

// Records one piece of work under an opaque key. A Move is marked as a rename, so copy-ending
// deletes wait for it.
void VfsServerVelmPrivate::workStarted(const void* key, const VfsMirkCommand* cmd)
{
    PathWorkOut work;
    work.key = key;
    work.named[0] = orderKey(cmd->pathBytes());
    work.rename = cmd->command == C::Move;
    if (work.rename)
        work.named[1] = orderKey(cmd->destinationPathBytes());
    workOut.push_back(std::move(work));
}

void VfsServerVelmPrivate::workAnswered(const void* key)
{
    // Removes only the first entry with this key; an unknown key is ignored.
    const auto it = std::find_if(workOut.begin(), workOut.end(),
                                 [key](const PathWorkOut& work) { return work.key == key; });
    if (it != workOut.end())
        workOut.erase(it);
}

// --- the server ---------------------------------------------------------------

VfsServerVelm::VfsServerVelm(int accessMode, QObject* parent)
    : QObject(parent), d(new VfsServerVelmPrivate(this))
{
    // Registered so that VfsMirkCommand* can travel through queued connections.
    qRegisterMetaType<VfsMirkCommand*>();
    d->accessMode = accessMode == Unrestricted ? VfsPathGuard::Unrestricted
                                               : VfsPathGuard::Restricted;
    d->trash.reset(new VfsDesktopTrash);
    // Reads the watcher at the time of each call, and returns no drives when there is no watcher.
    d->driveSource = [] {
        VfsWatcher* watcher = VfsWatcher::instance();
        return watcher ? watcher->drives() : std::vector<DriveCache>();
    };

    if (VfsWatcher* watcher = VfsWatcher::instance()) {
        // Queued, so notices from the watcher's thread are handled on this object's thread.
        connect(watcher, &VfsWatcher::directoryChanged, this, &VfsServerVelm::directoryChanged,
                Qt::QueuedConnection);
    }
    // notifyDirectoryChanged loops back through a queued connection, so setShares can be called
    // from any thread and still sends its notices on this thread.
    connect(this, &VfsServerVelm::notifyDirectoryChanged, this,
            &VfsServerVelm::directoryChanged, Qt::QueuedConnection);

    d->jobTimer = new QTimer(this);
    d->jobTimer->setInterval(d->timings.jobTick);
    connect(d->jobTimer, &QTimer::timeout, this, &VfsServerVelm::jobTimerFired);

    d->idleTimer = new QTimer(this);
    d->idleTimer->setSingleShot(true);
    connect(d->idleTimer, &QTimer::timeout, this, &VfsServerVelm::closeFileTimerFired);
    closeFileTimerFired();

    // Runs only while folders are held: one not used for a while is let
    // go, so that no file system a job worked on is kept busy long after it.
    d->heldTimer = new QTimer(this);
    d->heldTimer->setSingleShot(true);
    d->heldTimer->setInterval(d->timings.heldFolderIdle);
    // Releases folders idle for heldFolderIdle, and starts the timer again while releaseIdle
    // reports more than zero.
    connect(d->heldTimer, &QTimer::timeout, this, [this] {
        if (d->held->releaseIdle(d->timings.heldFolderIdle) > 0)
            d->heldTimer->start();
    });
}

VfsServerVelm::~VfsServerVelm()
{
    // Timers stop first so no tick starts new work while the workers are being drained.
    d->jobTimer->stop();
    d->idleTimer->stop();
    // Workers hold raw pointers to their jobs: let every one finish first.
    for (const auto& job : d->listingJobs)
        job->watcher.waitForFinished();
    d->stopFileWork();
    // Each move task is waited on before it is deleted, so no worker outlives its watcher.
    for (QFutureWatcher<quint8>* task : d->moveTasks) {
        task->waitForFinished();
        delete task;
    }
    d->files.closeAll(); // without the kept times: those files were not finished
    // Temporaries recorded under the current session are let go before this server is forgotten by
    // the ledger.
    d->ledger->letGo(d->session.load());
    d->ledger->forgetServer(d->server);
}

void VfsServerVelm::endSession()
{
    // Re-posts itself to this object's thread when called from elsewhere, so files and queues are
    // only touched there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &VfsServerVelm::endSession, Qt::QueuedConnection);
        return;
    }
    const int open = d->files.count();
    // Its handles mean nothing to the peer's next session: closed, without
    // the kept times (the copies that had them open were not finished).
    d->files.closeAll();
    // Swaps in a fresh key atomically, and the ledger lets go of what it kept under the ended one.
    const quint64 ended = d->session.exchange(VfsServerVelmPrivate::newKey());
    d->ledger->letGo(ended);
    d->held->clear();
    // What the ended session asked and was held back behind its work is
    // let go unanswered, as if the link had lost it.
    d->heldRequests.clear();
    Logger::log(Logger::VSRV, "peer session ended: %d open file(s) closed", open);
}

void VfsServerVelm::setTemporaryFileLedger(std::shared_ptr<VfsTemporaryFileLedger> ledger)
{
    // A null ledger is ignored, and the current one stays.
    if (ledger)
        d->ledger = std::move(ledger);
}

int VfsServerVelm::accessMode() const
{
    return d->accessMode;
}

// Files the new shares no longer grant are closed here and now, from
// whichever thread the shares come: nothing more is read from them, written
// to them or hashed, and the peer is refused what it asks of them later.
void VfsServerVelm::setShares(const std::vector<PeerAclDto>& shares)
{
    // Starts as changed when the number of shares differs.
    bool changed;
    std::vector<std::shared_ptr<VfsOpenFile>> revoked;
    std::vector<VfsTemporaryFileLedger::Entry> temporaries;
    {
        QMutexLocker lock(&d->sharesMutex);
        changed = shares.size() != d->grants.size();
        // A share set again keeps its grant, and the folder that grant
        // stands for; a new one takes its folder as it stands now.
        VfsShareGrants grants;
        grants.reserve(shares.size());
        for (size_t i = 0; i < shares.size(); ++i) {
            const PeerAclDto& share = shares[i];
            // sameShare decides identity, so a share that is set again keeps its existing grant
            // object.
            auto same = std::find_if(d->grants.begin(), d->grants.end(), [&share](const auto& g) {
                return g && VfsShareGrant::sameShare(g->share(), share);
            });
            if (same == d->grants.end()) {
                grants.push_back(std::make_shared<VfsShareGrant>(share));
                changed = true;
                continue;
            }
            // Changed contents or a new position both count as a change. For example, [A,B]
            // followed by [B,A] finds both shares, but at different indexes, so changed becomes
            // true.
            if ((*same)->share() != share || same - d->grants.begin() != std::ptrdiff_t(i))
                changed = true;
            (*same)->update(share);
            grants.push_back(std::move(*same));
        }
        // Grants carried over were moved out and are null here, so only grants of shares that are
        // gone get revoked.
        for (const auto& gone : d->grants) {
            if (gone)
                gone->revoke();
        }
        d->grants = std::move(grants);
        // What was judged by the shares before is judged afresh.
        d->held->clear();
        // The first shares of a peer are a change too: what its copies left
        // in an earlier run where they no longer reach is taken back.
        const bool first = !d->sharesSet;
        d->sharesSet = true;
        // Files and temporaries are taken back only in restricted mode, and only on a change or on
        // the peer's first shares.
        if ((changed || first) && d->restricted()) {
            revoked = d->files.revokeUnless([](VfsOpenFile& file) { return file.isGranted(); });
            const VfsPathGuard now(d->accessMode, d->grants);
            // Takes the ledger entries of this server and peer whose paths the new guard no longer
            // admits for writing.
            temporaries = d->ledger->takeUngranted(d->server, d->peerId, [&now](const QByteArray& path) {
                return now.admitsResolved(path, VfsPathGuard::NeedWrite);
            });
        }
    }
    // The cleanup runs after the mutex is released and is queued to this object's thread.
    if (!revoked.empty()) {
        Logger::log(Logger::VSRV, "shares changed: %d open file(s) no longer shared, closed",
                    int(revoked.size()));
        QMetaObject::invokeMethod(
            this, [this, revoked] { d->discardUnfinished(revoked); }, Qt::QueuedConnection);
    }
    if (!temporaries.empty()) {
        QMetaObject::invokeMethod(
            this, [this, temporaries] { d->removeTemporaries(temporaries); },
            Qt::QueuedConnection);
    }
    // Both the shares root and the drive list are announced, since either listing may now differ.
    if (changed) {
        emit notifyDirectoryChanged(VfsPathGuard::SharesRoot);
        emit notifyDirectoryChanged(kDrivesPath);
    }
}

std::vector<PeerAclDto> VfsServerVelm::shares() const
{
    return d->guard().shares();
}

void VfsServerVelm::setPeerVersion(quint16 version)
{
    d->peerVersion = version;
}

quint16 VfsServerVelm::peerVersion() const
{
    return d->peerVersion;
}

void VfsServerVelm::setPeerId(const QByteArray& id)
{
    // An id that the ledger does not accept is stored as empty.
    d->peerId = VfsTemporaryFileLedger::isPeerId(id) ? id : QByteArray();
}

void VfsServerVelm::setTimings(const Timings& timings)
{
    d->timings = timings;
    d->jobTimer->setInterval(timings.jobTick);
    // This starts the idle timer with the new interval. The held timer's new interval takes effect
    // only at its next start.
    d->idleTimer->start(timings.idleCheckInterval);
    d->heldTimer->setInterval(timings.heldFolderIdle);
}

void VfsServerVelm::setAccessTest(const VfsAccessTest& test)
{
    d->access = test;
}

void VfsServerVelm::setTrash(std::unique_ptr<VfsTrash> trash)
{
    if (trash)
        d->trash = std::move(trash);
}

void VfsServerVelm::setBacklogCheck(BacklogCheck backedUp)
{
    d->backedUp = std::move(backedUp);
}

quint64 VfsServerVelm::droppedWhileBackedUp() const
{
    return d->droppedWhileBackedUp;
}

void VfsServerVelm::setWriteFault(WriteFault fault)
{
    // Workers already running keep the one they were given.
    d->writeFault = fault ? std::make_shared<const WriteFault>(std::move(fault)) : nullptr;
}

void VfsServerVelm::setDriveSource(DriveSource source)
{
    // A null source is ignored, and the current one stays.
    if (source)
        d->driveSource = std::move(source);
}

int VfsServerVelm::openFileCount() const
{
    return d->files.count();
}

int VfsServerVelm::heldFolderCount() const
{
    return d->held->count();
}

int VfsServerVelm::listingJobCount() const
{
    return int(d->listingJobs.size());
}

bool VfsServerVelm::hasRunningWork() const
{
    // Any file job or move task counts as running. A listing job counts only while it is running
    // or built.
    if (!d->fileJobs.empty() || !d->moveTasks.empty())
        return true;
    for (const auto& job : d->listingJobs) {
        if (job->state == JobRunning || job->state == JobBuilt)
            return true;
    }
    return false;
}

void VfsServerVelm::send(const QByteArray& frame, const char* failure, unsigned trId)
{
    // A null frame means the writer could not build it, so the failure is logged with the trId and
    // nothing is sent.
    if (frame.isNull()) {
        Logger::log(Logger::VSRV, failure, trId);
        return;
    }
    emit fsoTransmit(frame);
}

void VfsServerVelm::processIncomingCommand(VfsMirkCommand* cmd)
{
    // Every non-null path below ends with exactly one processedCommand(cmd).
    if (!cmd)
        return;
    // CloseFile is never dropped. Drops are logged on the first one and then every thousandth: the
    // 1st logs, the 2nd to 999th are silent, and the 1000th logs.
    if (cmd->command != C::CloseFile && d->backedUp && d->backedUp()) {
        if (d->droppedWhileBackedUp++ == 0 || d->droppedWhileBackedUp % 1000 == 0)
            Logger::log(Logger::VSRV, "drop command 0x%02X TrId %u: the link is backed up (%llu dropped)",
                        unsigned(cmd->command), unsigned(cmd->trId),
                        static_cast<unsigned long long>(d->droppedWhileBackedUp));
        emit processedCommand(cmd);
        return;
    }
    // A rename, and an open for writing, run on runners of their own: a
    // later request that names their paths waits for them, wherever that
    // request itself is done.
    if ((!d->workOut.empty() || !d->heldRequests.empty()) && d->mustWait(cmd)) {
        if (d->holdBack(cmd)) {
            Logger::log(Logger::VSRV,
                        "hold command 0x%02X TrId %u until the work before it is done",
                        unsigned(cmd->command), unsigned(cmd->trId));
        } else {
            Logger::log(Logger::VSRV, "drop command 0x%02X TrId %u: too many wait already",
                        unsigned(cmd->command), unsigned(cmd->trId));
        }
        emit processedCommand(cmd);
        return;
    }
    dispatch(cmd);
    emit processedCommand(cmd);
}

void VfsServerVelm::dispatch(VfsMirkCommand* cmd)
{
    // Unknown commands are logged and otherwise ignored.
    switch (cmd->command) {
    case C::ListDrives:
        Logger::log(Logger::VSRV, "process LIST_DRIVES request TrId %u index: %u",
                    unsigned(cmd->trId), unsigned(cmd->driveStart));
        processListDrivesCommand(cmd);
        break;
    case C::ListDirectory:
        Logger::log(Logger::VSRV, "process LIST_DIRECTORY request TrId %u path: %s",
                    unsigned(cmd->trId), cmd->path);
        processListDirectoryCommand(cmd);
        break;
    case C::QueryListDirectory:
        Logger::log(Logger::VSRV, "process QUERY_LIST_DIRECTORY request TrId %u index: %u",
                    unsigned(cmd->trId), unsigned(cmd->index));
        processQueryListDirectoryCommand(cmd);
        break;
    case C::Move:
        Logger::log(Logger::VSRV,
                    "process MOVE request TrId %u flags: 0x%08X srcPath: %s, dstPath: %s",
                    unsigned(cmd->trId), unsigned(cmd->flags), cmd->path, cmd->destinationPath);
        processMoveCommand(cmd);
        break;
    case C::OpenFile:
        Logger::log(Logger::VSRV, "process OPEN_FILE request TrId %u flags: 0x%08X path: %s",
                    unsigned(cmd->trId), unsigned(cmd->flags), cmd->path);
        processOpenFileCommand(cmd);
        break;
    case C::CloseFile:
        Logger::log(Logger::VSRV, "process CLOSE_FILE request TrId %u flags: 0x%08X handle: %u",
                    unsigned(cmd->trId), unsigned(cmd->flags), unsigned(cmd->handle));
        processCloseFileCommand(cmd);
        break;
    case C::ReadFile:
        Logger::log(Logger::VSRV,
                    "process READ_FILE request TrId %u flags: 0x%02X handle: %u, offset: %llu, "
                    "size: %u",
                    unsigned(cmd->trId), unsigned(cmd->flags), unsigned(cmd->handle),
                    static_cast<unsigned long long>(cmd->offset), unsigned(cmd->size));
        processReadFileCommand(cmd);
        break;
    case C::WriteFile:
        Logger::log(Logger::VSRV,
                    "process WRITE_FILE request TrId %u, thread: %p, flags: 0x%02X handle: %u, "
                    "offset: %llu, size: %u",
                    unsigned(cmd->trId), static_cast<void*>(QThread::currentThread()),
                    unsigned(cmd->flags), unsigned(cmd->handle),
                    static_cast<unsigned long long>(cmd->offset), unsigned(cmd->dataLength));
        processWriteFileCommand(cmd);
        break;
    case C::DeleteFile:
        Logger::log(Logger::VSRV, "process DELETE_FILE request TrId %u flags: 0x%08X path: %s",
                    unsigned(cmd->trId), unsigned(cmd->flags), cmd->path);
        processDeleteFileCommand(cmd);
        break;
    case C::HashFile:
        Logger::log(Logger::VSRV, "process HASH_FILE request TrId %u flags: 0x%02X handle: %u",
                    unsigned(cmd->trId), unsigned(cmd->flags), unsigned(cmd->handle));
        processHashFileCommand(cmd);
        break;
    case C::CopyBlocks:
        Logger::log(Logger::VSRV,
                    "process COPY_BLOCKS request TrId %u handle: %u from: %u offset: %llu size: %u",
                    unsigned(cmd->trId), unsigned(cmd->handle), unsigned(cmd->sourceHandle),
                    static_cast<unsigned long long>(cmd->offset), unsigned(cmd->size));
        processCopyBlocksCommand(cmd);
        break;
    case C::MakeDirectory:
        Logger::log(Logger::VSRV, "process MAKE_DIRECTORY request TrId %u path: %s",
                    unsigned(cmd->trId), cmd->path);
        processMakeDirectoryCommand(cmd);
        break;
    default:
        Logger::log(Logger::VSRV, "drop unknown command 0x%02X", unsigned(cmd->command));
        break;
    }
    // Handlers may hold folders; the release timer is started here if it is not already running.
    if (!d->heldTimer->isActive() && d->held->count() > 0)
        d->heldTimer->start();
}

void VfsServerVelm::runHeldRequests()
{
    if (d->heldRequests.empty())
        return;
    // Each one that waits no longer goes, in the order they came; one that
    // still waits holds back those behind it that name its paths.
    std::deque<HeldRequest> waiting;
    // Swapping first means requests that still wait are held again into the now-empty queue, in
    // their original order. Later requests naming their paths then wait behind them, because
    // mustWait also checks heldRequests.
    waiting.swap(d->heldRequests);
    while (!waiting.empty()) {
        HeldRequest held = std::move(waiting.front());
        waiting.pop_front();
        // One replay command is allocated on first use and then reused for every held request.
        if (!d->replay)
            d->replay.reset(new VfsMirkCommand());
        VfsMirkCommand* cmd = d->replay.get();
        cmd->magic = C::MagicRequest;
        cmd->command = held.command;
        cmd->trId = held.trId;
        cmd->status = 0;
        cmd->flags = held.flags;
        cmd->fields = held.fields;
        // Both came from a request that carried them: they fit.
        const int pathLength = std::min(held.path.size(), C::PathSize - 1);
        const int destinationLength = std::min(held.destination.size(), C::PathSize - 1);
        cmd->pathLength = quint32(pathLength);
        std::memcpy(cmd->path, held.path.constData(), size_t(pathLength));
        cmd->path[pathLength] = '\0';
        cmd->destinationPathLength = quint32(destinationLength);
        std::memcpy(cmd->destinationPath, held.destination.constData(), size_t(destinationLength));
        cmd->destinationPath[destinationLength] = '\0';
        cmd->accessTime = held.accessTime;
        cmd->birthTime = held.birthTime;
        cmd->modificationTime = held.modificationTime;
        cmd->fileSize = held.fileSize;
        cmd->stamp = held.stamp;
        cmd->copyToken = held.copyToken;
        cmd->fileMode = held.fileMode;
        if (d->mustWait(cmd))
            d->holdBack(cmd);
        else
            dispatch(cmd);
    }
}

// --- change notices -------------------------------------------------------------------------

void VfsServerVelm::directoryChanged(const QString& path)
{
    QStringList names;
    // The shares root and the drive list are passed on without a path check.
    if (path == VfsPathGuard::SharesRoot || path == kDrivesPath) {
        names.append(path);
    } else {
        const VfsPathGuard guard = d->guard();
        // A change the peer may not see is dropped silently.
        const VfsPathGuard::Decision decision = guard.check(path, VfsPathGuard::FollowLastLink);
        if (!decision.allowed())
            return; // not something this peer may see
        names.append(path);
        // The client hears of a directory under the names it listed it by.
        for (const QString& local : { decision.path, path }) {
            for (const QString& alias : d->watchAliases.value(local)) {
                if (!names.contains(alias)
                    && guard.check(alias, VfsPathGuard::FollowLastLink).allowed()) {
                    names.append(alias);
                }
            }
        }
    }
    for (const QString& name : names) {
        Logger::log(Logger::VSRV, "directory changed %s", qPrintable(name));
        // The notice trId comes from a 16-bit counter, which wraps around.
        const quint16 trId = d->notificationCounter++;
        send(VfsMirkCommandWriter::directoryChangedNotice(trId, name.toUtf8()),
             "failed to send DIRECTORY_CHANGED %u", trId);
    }
}
