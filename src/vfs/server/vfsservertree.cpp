#include "vfs/server/vfsservervelm_p.h"

#include "core/logger.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfsfilemetadata.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfsheldgrants.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves across file systems a peer may have running at once.
constexpr int kMaxMoveTasks = 8;

// The request path less its last component.
QString parentOfRequestPath(const QByteArray& path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const int slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return QString();
    return QString::fromUtf8(slash == 0 ? QByteArray("/") : trimmed.left(slash));
}

} // namespace

// --- MOVE -----------------------------------------------------------------------

void VfsServerVelm::processMoveCommand(VfsMirkCommand* cmd)
{
    const quint16 trId = cmd->trId;
    auto reply = [this, trId](quint8 status) {
        send(VfsMirkCommandWriter::moveReply(trId, status), "failed to send MOVE response %u",
             trId);
    };
    const VfsPathGuard guard = d->guard();
    const VfsPathGuard::Decision source = guard.check(cmd->pathBytes(), VfsPathGuard::NeedWrite);
    const VfsPathGuard::Decision destination =
        guard.check(cmd->destinationPathBytes(), VfsPathGuard::NeedWrite, source);
    if (!source.allowed()) {
        reply(d->refusal(source));
        return;
    }
    if (!destination.allowed()) {
        reply(d->refusal(destination));
        return;
    }
    // A share's own folder is neither moved away nor replaced.
    if (guard.holdsShareFolder(source) || guard.holdsShareFolder(destination)) {
        reply(FSO_STATUS_NOT_PERMITTED);
        return;
    }
    const bool noReplace = cmd->flags & 0x02;
    const bool refuseCrossDevice = cmd->flags & 0x01;
    // One folder (reached from one root) that holds both names is on one
    // file system: a copy's temporary file taking its name, or a file
    // renamed where it is. The move runner does that, walking to the
    // folder once.
    const int slash = source.nativePath.lastIndexOf('/');
    const bool beside = slash > 0 && destination.nativePath.lastIndexOf('/') == slash
        && destination.nativePath.startsWith(source.nativePath.left(slash + 1))
        && source.root.folder == destination.root.folder
        && source.root.descriptor == destination.root.descriptor;
    if (beside && source.nativePath != destination.nativePath) {
        FileJob here;
        here.kind = FileJob::Move;
        here.trId = trId;
        here.writeFault = d->writeFault;
        FileJob* job = d->newFileJob(FileJob::Move, cmd);
        const bool queued = job != nullptr;
        if (!queued)
            job = &here; // too many queued already: done here and now
        job->path = source.nativePath;
        job->destination = destination.nativePath;
        job->root = source.root;
        job->noReplace = noReplace;
        job->ledger = d->ledger;
        job->server = d->server;
        job->session = d->session.load();
        job->requestPath = QFile::encodeName(source.lexicalPath);
        job->grants.clear();
        for (const VfsPathGuard::Decision* decision : {&source, &destination}) {
            for (const int share : {decision->share, decision->holder}) {
                if (share >= 0)
                    job->grants.push_back(guard.grants()[size_t(share)]);
            }
        }
        if (queued) {
            d->workStarted(job, cmd);
            d->start(job, &VfsServerVelmPrivate::moveWorker);
        } else {
            VfsServerVelmPrivate::moveWorker(job);
            job->state = JobBuilt;
            answer(job);
        }
        return;
    }
    struct stat st;
    if (!VfsServerVelmPrivate::exists(source.nativePath, &st)) {
        reply(FSO_STATUS_NOT_FOUND);
        return;
    }
    if (source.nativePath == destination.nativePath) {
        reply(FSO_STATUS_SAME_PATH);
        return;
    }
    if (noReplace && VfsServerVelmPrivate::exists(destination.nativePath)) {
        reply(FSO_STATUS_EXISTS);
        return;
    }
    if (refuseCrossDevice) {
        // Compare the file systems the source and the destination's directory live on.
        const QByteArray parent = destination.nativePath.left(
            qMax(1, destination.nativePath.lastIndexOf('/')));
        struct stat target;
        if (::stat(parent.constData(), &target) != 0) {
            reply(FSO_STATUS_IO_ERROR);
            return;
        }
        if (target.st_dev != st.st_dev) {
            reply(FSO_STATUS_CROSS_DEVICE);
            return;
        }
    }

    // For a peer confined to its shares each path is walked from the folder
    // of its share, and no name on the way may have become a link since the
    // paths were checked.
    // A copy's temporary file gets what the file it replaces has (or the
    // bits of a new one) before it takes the name, never more open before.
    const VfsFileIdentity temporary = VfsFileMetadata::prepareTemporary(
        *d->ledger, source.nativePath, source.root, destination.nativePath, destination.root);
    if (const int fault = VfsServerVelmPrivate::faultOf(d->writeFault, MoveInto,
                                                        destination.nativePath)) {
        reply(VfsServerVelmPrivate::writeFailure(fault));
        return;
    }
    int replaced = -1;
    switch (VfsFileOperations::rename(source.nativePath, destination.nativePath, noReplace,
                                      source.root, destination.root, &replaced)) {
    case VfsFileOperations::Done:
        // A copy's temporary file that took its name is no longer one.
        if (temporary.isValid())
            d->ledger->forget(temporary);
        reply(FSO_STATUS_OK);
        // The file it replaced (an older version, often large) is let go of
        // on the pool, after the answer: freeing its blocks takes a while.
        if (replaced >= 0)
            runWork(d->timings.workInline, [replaced] { ::close(replaced); });
        return;
    case VfsFileOperations::Exists:
        reply(FSO_STATUS_EXISTS);
        return;
    case VfsFileOperations::Failed: {
        const int error = errno;
        Logger::log(Logger::VSRV, "failed to move %s TrId %u: %s", source.nativePath.constData(),
                    unsigned(trId), std::strerror(error));
        reply(VfsServerVelmPrivate::writeFailure(error));
        return;
    }
    case VfsFileOperations::CrossDevice:
        break;
    }
    if (refuseCrossDevice) {
        reply(FSO_STATUS_CROSS_DEVICE);
        return;
    }
    if (int(d->moveTasks.size()) >= kMaxMoveTasks) {
        reply(FSO_STATUS_IO_ERROR);
        return;
    }
    // Copying may take long: do it on the pool and answer when it is done.
    auto* task = new QFutureWatcher<quint8>(this);
    task->setProperty("trId", unsigned(trId));
    connect(task, &QFutureWatcher<quint8>::finished, this, &VfsServerVelm::moveFutureFinished);
    d->moveTasks.push_back(task);
    d->workStarted(task, cmd);
    const QByteArray from = source.nativePath;
    const QByteArray to = destination.nativePath;
    const VfsWalkRoot fromRoot = source.root;
    const VfsWalkRoot toRoot = destination.root;
    task->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [from, to, noReplace,
                                                                       fromRoot, toRoot] {
        switch (VfsFileOperations::moveAcrossDevices(from, to, noReplace, fromRoot, toRoot)) {
        case VfsFileOperations::Done:
            return quint8(FSO_STATUS_OK);
        case VfsFileOperations::Exists:
            return quint8(FSO_STATUS_EXISTS);
        default:
            return VfsServerVelmPrivate::writeFailure(errno);
        }
    }));
}

// On the move runner: a rename within one folder, which is walked to once
// for all it looks at. A copy's temporary file gets what the file it
// replaces has (or the bits of a new one) before it takes the name, never
// more open before; the shares are asked again right before the rename,
// as they may have changed since the request was checked.
//
// A copy's temporary file takes its name only in the folder its copy made
// it in, as that very file: where the session's copy made one at the path
// and the path leads to a folder that holds another file there, or none
// (the folder was replaced by a new one, or by a link to another, since),
// nothing is renamed, and the answer says the file is not where its path
// leads (FSO_STATUS_CHANGED). Renaming what stands there instead would put
// another file, or a user's, under the name.
void VfsServerVelmPrivate::moveWorker(FileJob* job)
{
    QByteArray name;
    const VfsDescriptor folder(VfsFileOperations::openParent(job->path, job->root, &name));
    struct stat st;
    if (!folder.valid() || ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (folder.valid() && error == ENOENT
            && job->ledger->heldAt(job->server, job->session, job->requestPath)) {
            job->status = FSO_STATUS_CHANGED;
            return;
        }
        job->status = error == ENOENT || error == ENOTDIR ? quint8(FSO_STATUS_NOT_FOUND)
                                                          : writeFailure(error);
        return;
    }
    const QByteArray toName = job->destination.mid(job->destination.lastIndexOf('/') + 1);
    if (toName.isEmpty() || toName == "." || toName == "..") {
        job->status = writeFailure(EINVAL);
        return;
    }
    if (job->noReplace && ::fstatat(folder.get(), toName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        job->status = FSO_STATUS_EXISTS;
        return;
    }
    const VfsFileIdentity temporary = VfsFileMetadata::prepareTemporaryIn(
        *job->ledger, folder.get(), name.constData(), folder.get(), toName.constData());
    if (!temporary.isValid() && job->ledger->heldAt(job->server, job->session, job->requestPath)) {
        job->status = FSO_STATUS_CHANGED;
        return;
    }
    if (const int fault = faultOf(job->writeFault, VfsServerVelm::MoveInto, job->destination)) {
        job->status = writeFailure(fault);
        return;
    }
    if (!VfsHeldGrants(job->grants, false, true).hold()) {
        job->status = FSO_STATUS_NOT_PERMITTED;
        return;
    }
    int replaced = -1;
    switch (VfsFileOperations::renameIn(folder.get(), name.constData(), folder.get(),
                                        toName.constData(), job->noReplace, &replaced)) {
    case VfsFileOperations::Done:
        // A copy's temporary file that took its name is no longer one.
        if (temporary.isValid())
            job->ledger->forget(temporary);
        job->replaced.reset(replaced);
        job->status = FSO_STATUS_OK;
        return;
    case VfsFileOperations::Exists:
        job->status = FSO_STATUS_EXISTS;
        return;
    case VfsFileOperations::CrossDevice: // not within one folder
    case VfsFileOperations::Failed: {
        const int error = errno;
        Logger::log(Logger::VSRV, "failed to move %s TrId %u: %s", job->path.constData(),
                    unsigned(job->trId), std::strerror(error));
        job->status = writeFailure(error);
        return;
    }
    }
}

void VfsServerVelm::moveFutureFinished()
{
    auto* task = static_cast<QFutureWatcher<quint8>*>(sender());
    auto it = std::find(d->moveTasks.begin(), d->moveTasks.end(), task);
    if (it == d->moveTasks.end())
        return;
    d->moveTasks.erase(it);
    const quint16 trId = quint16(task->property("trId").toUInt());
    const quint8 status = task->result();
    task->deleteLater();
    send(VfsMirkCommandWriter::moveReply(trId, status), "failed to send MOVE response %u", trId);
    d->workAnswered(task);
    runHeldRequests();
}

// --- DELETE_FILE and MAKE_DIRECTORY ------------------------------------------------------

void VfsServerVelm::processDeleteFileCommand(VfsMirkCommand* cmd)
{
    const QByteArray requestPath = VfsPathGuard::unmarked(cmd->pathBytes());
    const VfsPathGuard guard = d->guard();
    // The link itself is deleted, never what it points to.
    const VfsPathGuard::Decision decision = guard.check(cmd->pathBytes(), VfsPathGuard::NeedWrite);
    quint8 status = FSO_STATUS_IO_ERROR;
    const bool copyEnded = (cmd->flags & VfsMirkCommand::DeleteTemporary)
        && (cmd->flags & VfsMirkCommand::DeleteCopyEnded)
        && d->peerVersion >= VfsMirkCommand::CopyEndVersion;
    if ((cmd->flags & VfsMirkCommand::DeleteTemporary)
        && (copyEnded || !decision.lexicalPath.isEmpty())) {
        // What the copy made is looked for where it made it, not where the
        // path leads now: a link on the way since then hides nothing, and
        // only files the copy made go. Its end needs no path at all.
        status = d->removeTemporary(decision, cmd->copyToken, copyEnded);
    } else if (!decision.allowed()) {
        status = d->refusal(decision);
    } else if (guard.holdsShareFolder(decision)) {
        status = FSO_STATUS_NOT_PERMITTED;
    } else if (!VfsServerVelmPrivate::exists(decision.nativePath)) {
        status = FSO_STATUS_NOT_FOUND;
    } else if (cmd->flags & 0x01) {
        // The trash acts on the entry of the directory reached here, walked
        // without following links like every other operation, never on a
        // name looked up again: a folder on the way swapped for a link since
        // the check fails instead of sending something outside to the trash.
        QByteArray name;
        const int folder = VfsFileOperations::openParent(decision.nativePath, decision.root, &name);
        const VfsTrash::Result trashed = folder < 0
            ? (errno == ENOENT ? VfsTrash::NotFound : VfsTrash::Failed)
            : d->trash->moveToTrash(folder, name.constData(), decision.nativePath.constData());
        if (folder >= 0)
            ::close(folder);
        switch (trashed) {
        case VfsTrash::Trashed:
            status = FSO_STATUS_OK;
            break;
        case VfsTrash::PermissionDenied:
            status = FSO_STATUS_NOT_PERMITTED;
            break;
        case VfsTrash::NotSupported:
            status = FSO_STATUS_NOT_SUPPORTED;
            break;
        case VfsTrash::NotFound:
            status = FSO_STATUS_NOT_FOUND;
            break;
        case VfsTrash::Failed:
            status = FSO_STATUS_IO_ERROR;
            break;
        }
    } else if (cmd->flags & VfsMirkCommand::DeleteIfUnchanged) {
        // An item the caller copied goes only while it is still what was
        // copied: a file written to since then stays, and so does whatever
        // took the place of a file or a directory.
        if (VfsFileOperations::removeIfUnchanged(decision.nativePath, cmd->stamp, decision.root))
            status = FSO_STATUS_OK;
        else if (errno == ESTALE)
            status = FSO_STATUS_CHANGED;
        else if (errno == ENOTEMPTY || errno == EEXIST)
            status = FSO_STATUS_NOT_EMPTY;
        else if (errno == ENOENT)
            status = FSO_STATUS_NOT_FOUND;
        else
            Logger::log(Logger::VSRV, "failed to delete %s: %s", decision.nativePath.constData(),
                        std::strerror(errno));
    } else if (cmd->flags & VfsMirkCommand::DeleteIfUnheld) {
        // A file another open holds stays: whoever holds it is writing it;
        // so does one another live session's copy made.
        const auto fault = [this, &decision] {
            return VfsServerVelmPrivate::faultOf(d->writeFault, RemoveUnheld, decision.nativePath);
        };
        if (d->heldByAnotherSession(decision))
            status = FSO_STATUS_IN_USE;
        else if (VfsFileOperations::removeIfUnheld(decision.nativePath, decision.root, fault))
            status = FSO_STATUS_OK;
        else if (errno == EWOULDBLOCK)
            status = FSO_STATUS_IN_USE;
        else if (errno == ENOENT)
            status = FSO_STATUS_NOT_FOUND;
        else
            Logger::log(Logger::VSRV, "failed to delete %s: %s", decision.nativePath.constData(),
                        std::strerror(errno));
    } else if (cmd->flags & VfsMirkCommand::DeleteOnlyEmpty) {
        // Only what the caller knows about: a directory that holds anything
        // (a file that arrived since the caller looked) stays.
        if (VfsFileOperations::removeIfEmpty(decision.nativePath, decision.root))
            status = FSO_STATUS_OK;
        else if (errno == ENOTEMPTY || errno == EEXIST)
            status = FSO_STATUS_NOT_EMPTY;
        else if (errno == ENOENT)
            status = FSO_STATUS_NOT_FOUND;
        else
            Logger::log(Logger::VSRV, "failed to delete %s: %s", decision.nativePath.constData(),
                        std::strerror(errno));
    } else if (VfsFileOperations::removeTree(decision.nativePath, decision.root)) {
        status = FSO_STATUS_OK;
    } else {
        Logger::log(Logger::VSRV, "failed to delete %s: %s", decision.nativePath.constData(),
                    std::strerror(errno));
    }

    send(VfsMirkCommandWriter::deleteFileReply(cmd->trId, status, requestPath),
         "failed to send DELETE_FILE response TrId %u", cmd->trId);
    if (status == FSO_STATUS_OK) {
        const QString parent = parentOfRequestPath(requestPath);
        if (!parent.isEmpty())
            emit notifyDirectoryChanged(parent);
    }
}

// A copy removes a temporary file of its own, made or taken over by it and
// still that same file; nothing else. Each is looked for where it is now:
// in the directory it was made in while the copy's session holds that,
// however another program renamed or moved that directory or swapped it
// for a link meanwhile. At the copy's end every file it made goes so.
quint8 VfsServerVelmPrivate::removeTemporary(const VfsPathGuard::Decision& decision, quint64 token,
                                             bool copyEnded)
{
    if (token == 0)
        token = session.load(); // a peer before tokens: its session's copies are one
    const std::vector<VfsTemporaryFileLedger::Entry> noted = copyEnded
        ? ledger->endCopy(server, peerId, token)
        : ledger->ofCopy(server, peerId, token, QFile::encodeName(decision.lexicalPath),
                         decision.allowed() ? decision.nativePath : QByteArray());
    int removed = 0;
    int failure = 0;
    for (const VfsTemporaryFileLedger::Entry& entry : noted) {
        if (removeNoted(*ledger, entry)) {
            ++removed;
        } else if (errno != ENOENT && errno != ESTALE) {
            failure = errno;
            Logger::log(Logger::VSRV, "failed to delete %s: %s", entry.nativePath.constData(),
                        std::strerror(errno));
        }
    }
    if (removed > 0 || copyEnded)
        return failure && !removed ? quint8(FSO_STATUS_IO_ERROR) : quint8(FSO_STATUS_OK);
    if (failure)
        return FSO_STATUS_IO_ERROR;
    if (!noted.empty())
        return FSO_STATUS_CHANGED; // its file is not where the copy made it
    // None of the copy's: what stands at the path stays, whoever's it is.
    if (!decision.allowed())
        return refusal(decision);
    const VfsFileIdentity found = VfsFileOperations::identityOf(decision.nativePath, decision.root);
    if (!found.isValid())
        return errno == ENOENT ? quint8(FSO_STATUS_NOT_FOUND) : quint8(FSO_STATUS_IO_ERROR);
    return ledger->standing(found, token) == VfsTemporaryFileLedger::HeldByAnother
        ? quint8(FSO_STATUS_IN_USE)
        : quint8(FSO_STATUS_CHANGED);
}

bool VfsServerVelmPrivate::heldByAnotherSession(const VfsPathGuard::Decision& decision)
{
    const VfsFileIdentity found = VfsFileOperations::identityOf(decision.nativePath, decision.root);
    return found.isValid()
        && ledger->standing(found, session.load()) == VfsTemporaryFileLedger::HeldByAnother;
}

void VfsServerVelm::processMakeDirectoryCommand(VfsMirkCommand* cmd)
{
    using C = VfsMirkCommand;
    // A link at the name is no folder, wherever it leads: the name is taken
    // by something that is not a folder.
    const VfsPathGuard::Decision decision = d->guard().check(cmd->pathBytes(),
                                                             VfsPathGuard::NeedWrite);
    // The bits the folder copied has, for a new one (mkdir(2) masks them
    // with the umask, as it does 0777 without them).
    const mode_t folderMode = (cmd->flags & C::MakeMode) && d->peerVersion >= C::FolderModeVersion
        ? mode_t(cmd->fileMode & C::ModeBits)
        : mode_t(0777);
    quint8 status = FSO_STATUS_IO_ERROR;
    quint32 existing = 0;
    struct stat st;
    int fault = 0;
    if (!decision.allowed()) {
        status = d->refusal(decision);
    } else if (::lstat(decision.nativePath.constData(), &st) == 0) {
        // A folder that stands there keeps its bits, whatever the request
        // asks for.
        const bool directory = S_ISDIR(st.st_mode);
        existing = directory ? 4 : 12;
        status = (cmd->flags & C::MakeExclusive) || !directory ? FSO_STATUS_IO_ERROR
                                                               : FSO_STATUS_OK;
    } else if ((fault = VfsServerVelmPrivate::faultOf(d->writeFault, MakeDirectory,
                                                      decision.nativePath))) {
        status = VfsServerVelmPrivate::writeFailure(fault);
    } else if (VfsFileOperations::makePath(decision.nativePath, decision.root, folderMode)) {
        status = FSO_STATUS_OK;
    } else {
        const int error = errno;
        status = error == EACCES || error == EPERM ? quint8(FSO_STATUS_ACCESS_DENIED)
                                                   : VfsServerVelmPrivate::writeFailure(error);
    }
    send(VfsMirkCommandWriter::makeDirectoryReply(cmd->trId, status, existing),
         "failed to send MAKE_DIRECTORY response TrId %u", cmd->trId);
}
