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

namespace {

using C = VfsMirkCommand;

const QString kDrivesPath = QStringLiteral("%drives");

} // namespace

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

quint8 VfsServerVelmPrivate::writeFailure(int error)
{
    if (error == ENAMETOOLONG)
        return FSO_STATUS_NAME_TOO_LONG;
    return error == ENOSPC || error == EDQUOT ? FSO_STATUS_NO_SPACE : FSO_STATUS_IO_ERROR;
}

int VfsServerVelmPrivate::faultOf(const std::shared_ptr<const VfsServerVelm::WriteFault>& fault,
                                  VfsServerVelm::WriteOperation operation,
                                  const QByteArray& nativePath)
{
    return fault && *fault ? (*fault)(operation, nativePath) : 0;
}

bool VfsServerVelmPrivate::exists(const QByteArray& nativePath, struct stat* st)
{
    struct stat local;
    return ::lstat(nativePath.constData(), st ? st : &local) == 0;
}

quint64 VfsServerVelmPrivate::newKey()
{
    quint64 key = 0;
    while (key == 0)
        key = QRandomGenerator::system()->generate64();
    return key;
}

// --- the server ---------------------------------------------------------------

VfsServerVelm::VfsServerVelm(int accessMode, QObject* parent)
    : QObject(parent), d(new VfsServerVelmPrivate(this))
{
    qRegisterMetaType<VfsMirkCommand*>();
    d->accessMode = accessMode == Unrestricted ? VfsPathGuard::Unrestricted
                                               : VfsPathGuard::Restricted;
    d->trash.reset(new VfsDesktopTrash);
    d->driveSource = [] {
        VfsWatcher* watcher = VfsWatcher::instance();
        return watcher ? watcher->drives() : std::vector<DriveCache>();
    };

    if (VfsWatcher* watcher = VfsWatcher::instance()) {
        connect(watcher, &VfsWatcher::directoryChanged, this, &VfsServerVelm::directoryChanged,
                Qt::QueuedConnection);
    }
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
    connect(d->heldTimer, &QTimer::timeout, this, [this] {
        if (d->held->releaseIdle(d->timings.heldFolderIdle) > 0)
            d->heldTimer->start();
    });
}

VfsServerVelm::~VfsServerVelm()
{
    d->jobTimer->stop();
    d->idleTimer->stop();
    // Workers hold raw pointers to their jobs: let every one finish first.
    for (const auto& job : d->listingJobs)
        job->watcher.waitForFinished();
    d->stopFileWork();
    for (QFutureWatcher<quint8>* task : d->moveTasks) {
        task->waitForFinished();
        delete task;
    }
    d->files.closeAll(); // without the kept times: those files were not finished
    d->ledger->letGo(d->session.load());
    d->ledger->forgetServer(d->server);
}

void VfsServerVelm::endSession()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &VfsServerVelm::endSession, Qt::QueuedConnection);
        return;
    }
    const int open = d->files.count();
    // Its handles mean nothing to the peer's next session: closed, without
    // the kept times (the copies that had them open were not finished).
    d->files.closeAll();
    const quint64 ended = d->session.exchange(VfsServerVelmPrivate::newKey());
    d->ledger->letGo(ended);
    d->held->clear();
    Logger::log(Logger::VSRV, "peer session ended: %d open file(s) closed", open);
}

void VfsServerVelm::setTemporaryFileLedger(std::shared_ptr<VfsTemporaryFileLedger> ledger)
{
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
            auto same = std::find_if(d->grants.begin(), d->grants.end(), [&share](const auto& g) {
                return g && VfsShareGrant::sameShare(g->share(), share);
            });
            if (same == d->grants.end()) {
                grants.push_back(std::make_shared<VfsShareGrant>(share));
                changed = true;
                continue;
            }
            if ((*same)->share() != share || same - d->grants.begin() != std::ptrdiff_t(i))
                changed = true;
            (*same)->update(share);
            grants.push_back(std::move(*same));
        }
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
        if ((changed || first) && d->restricted()) {
            revoked = d->files.revokeUnless([](VfsOpenFile& file) { return file.isGranted(); });
            const VfsPathGuard now(d->accessMode, d->grants);
            temporaries = d->ledger->takeUngranted(d->server, d->peerId, [&now](const QByteArray& path) {
                return now.admitsResolved(path, VfsPathGuard::NeedWrite);
            });
        }
    }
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
    d->peerId = VfsTemporaryFileLedger::isPeerId(id) ? id : QByteArray();
}

void VfsServerVelm::setTimings(const Timings& timings)
{
    d->timings = timings;
    d->jobTimer->setInterval(timings.jobTick);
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
    if (frame.isNull()) {
        Logger::log(Logger::VSRV, failure, trId);
        return;
    }
    emit fsoTransmit(frame);
}

void VfsServerVelm::processIncomingCommand(VfsMirkCommand* cmd)
{
    if (!cmd)
        return;
    if (cmd->command != C::CloseFile && d->backedUp && d->backedUp()) {
        if (d->droppedWhileBackedUp++ == 0 || d->droppedWhileBackedUp % 1000 == 0)
            Logger::log(Logger::VSRV, "drop command 0x%02X TrId %u: the link is backed up (%llu dropped)",
                        unsigned(cmd->command), unsigned(cmd->trId),
                        static_cast<unsigned long long>(d->droppedWhileBackedUp));
        emit processedCommand(cmd);
        return;
    }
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
    if (!d->heldTimer->isActive() && d->held->count() > 0)
        d->heldTimer->start();
    emit processedCommand(cmd);
}

// --- change notices -------------------------------------------------------------------------

void VfsServerVelm::directoryChanged(const QString& path)
{
    QStringList names;
    if (path == VfsPathGuard::SharesRoot || path == kDrivesPath) {
        names.append(path);
    } else {
        const VfsPathGuard guard = d->guard();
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
        const quint16 trId = d->notificationCounter++;
        send(VfsMirkCommandWriter::directoryChangedNotice(trId, name.toUtf8()),
             "failed to send DIRECTORY_CHANGED %u", trId);
    }
}
