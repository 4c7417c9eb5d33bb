#include "vfs/server/vfsservervelm_p.h"

#include "core/logger.h"
#include "vfs/protocol/vfsentryname.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfsfiletimes.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The opens and closes of files, and the copies' temporary files among
// them (see VfsTemporaryFileLedger).

namespace {

using C = VfsMirkCommand;

} // namespace

// Temporary files of the peer's copies that the shares no longer grant: the
// peer can no longer remove them, so the server does, each only while it is
// the very file the copy made.
void VfsServerVelmPrivate::removeTemporaries(const std::vector<VfsTemporaryFileLedger::Entry>& entries)
{
    for (const VfsTemporaryFileLedger::Entry& entry : entries) {
        if (removeNoted(*ledger, entry))
            Logger::log(Logger::VSRV, "removed the temporary %s: no longer shared",
                        entry.nativePath.constData());
        else if (errno != ENOENT)
            Logger::log(Logger::VSRV, "temporary %s no longer shared, not removed: %s",
                        entry.nativePath.constData(), std::strerror(errno));
    }
}

bool VfsServerVelmPrivate::removeNoted(VfsTemporaryFileLedger& ledger,
                                       const VfsTemporaryFileLedger::Entry& entry)
{
    const int folder = entry.folder ? entry.folder->fd() : -1;
    const bool removed =
        VfsFileOperations::removeIfIdentical(entry.nativePath, entry.identity, entry.root, folder);
    const int error = errno;
    // Not in the folder it was made in any more (removed, or renamed by
    // someone): no copy's temporary file is left of it. One looked for by
    // its path may only be elsewhere with its folder: it stays noted.
    if (removed || (folder >= 0 && (error == ENOENT || error == ESTALE)))
        ledger.forgetEntry(entry.id);
    errno = error;
    return removed;
}

// --- OPEN_FILE and CLOSE_FILE -------------------------------------------------------

void VfsServerVelm::processOpenFileCommand(VfsMirkCommand* cmd)
{
    const quint16 trId = cmd->trId;
    auto reply = [this, trId](quint8 status, quint16 handle = 0) {
        send(VfsMirkCommandWriter::openFileReply(trId, status, handle),
             "failed to send OPEN_FILE response TrId %u", trId);
    };
    const quint32 flags = cmd->flags;
    const quint32 timeFields = cmd->fields.value(0);
    const bool wantRead = flags & C::OpenRead;
    const bool wantWrite = flags & C::OpenWrite;
    const bool timesOnly = !wantRead && !wantWrite && (flags & C::OpenTimes);

    // A final name longer than any file system takes is refused as it comes:
    // neither the file it is to become nor the record of temporary files
    // could hold it.
    if ((flags & C::OpenHeld) && (flags & C::OpenFinalName) && d->peerVersion >= C::CopyEndVersion
        && cmd->destinationPathLength > quint32(MaxEntryNameBytes)) {
        reply(FSO_STATUS_NAME_TOO_LONG);
        return;
    }

    quint32 need = VfsPathGuard::FollowLastLink;
    if (wantRead)
        need |= VfsPathGuard::NeedRead;
    if (wantWrite || timesOnly)
        need |= VfsPathGuard::NeedWrite;
    const VfsPathGuard guard = d->guard();
    VfsPathGuard::Decision decision = guard.check(cmd->pathBytes(), need);
    // A file is read through a link at its name, but never written through
    // one, nor are a link's times set on what it leads to: what is touched
    // is the name itself (a link there then fails the open for writing),
    // admitted as it is and where it leads. (The own machine's answer is
    // the same either way.)
    if (decision.allowed() && (wantWrite || timesOnly) && d->restricted())
        decision = guard.check(cmd->pathBytes(), need & ~quint32(VfsPathGuard::FollowLastLink),
                               decision);
    if (!decision.allowed()) {
        reply(d->refusal(decision));
        return;
    }
    const QByteArray& path = decision.nativePath;
    if (wantRead || wantWrite) {
        // A file opened for writing may be made, which can take long on a
        // busy file system: the open runner does that. One opened for
        // reading only is opened here and now.
        FileJob here;
        here.kind = FileJob::Open;
        here.trId = trId;
        FileJob* job = wantWrite ? d->newFileJob(FileJob::Open, cmd) : &here;
        if (!job) {
            reply(FSO_STATUS_IO_ERROR);
            return;
        }
        job->path = path;
        job->openFlags = flags;
        job->timeFields = timeFields;
        job->accessTime = cmd->accessTime;
        job->birthTime = cmd->birthTime;
        job->modificationTime = cmd->modificationTime;
        job->openSize = cmd->fileSize;
        job->keepTimes =
            d->peerVersion > 1 && wantWrite && (flags & C::OpenTimes) && cmd->fields.has(0);
        job->root = decision.root;
        job->tableFull = d->files.isFull();
        job->mode = wantWrite && (flags & C::OpenMode) && d->peerVersion >= C::CopyTokenVersion
            ? int(cmd->fileMode & C::ModeBits)
            : -1;
        job->grants.clear();
        if (decision.share >= 0)
            job->grants.push_back(guard.grants()[size_t(decision.share)]);
        if (decision.holder >= 0 && decision.holder != decision.share)
            job->grants.push_back(guard.grants()[size_t(decision.holder)]);
        // A copy's temporary file is noted as the copy's, known by its
        // token; a peer of an earlier protocol sends none, and all its
        // copies of one session count as one.
        job->ledger = d->ledger;
        job->session = d->session.load();
        job->server = d->server;
        job->copyToken = cmd->copyToken ? cmd->copyToken : job->session;
        job->peerId = d->peerId;
        job->requestPath = QFile::encodeName(decision.lexicalPath);
        job->finalName = (flags & C::OpenHeld) && (flags & C::OpenFinalName)
                && d->peerVersion >= C::CopyEndVersion
            ? cmd->destinationPathBytes()
            : QByteArray();
        if (wantWrite) {
            d->workStarted(job, cmd);
            d->start(job, &VfsServerVelmPrivate::openWorker);
        } else {
            VfsServerVelmPrivate::openWorker(job);
            openAnswered(job);
        }
        return;
    }
    if (flags & C::OpenExclusive) {
        struct stat st;
        if (::stat(path.constData(), &st) == 0 || VfsServerVelmPrivate::exists(path)) {
            reply(FSO_STATUS_EXISTS);
            return;
        }
    }
    if (!timesOnly) {
        reply(FSO_STATUS_INVALID_PARAMETER);
        return;
    }
    // Only the times that were given; the others are left as they are.
    const qint64 accessTime =
        (timeFields & C::TimeAccess) && cmd->accessTime > 0 ? cmd->accessTime : 0;
    const qint64 modificationTime =
        (timeFields & C::TimeModification) && cmd->modificationTime > 0 ? cmd->modificationTime
                                                                          : 0;
    if (accessTime == 0 && modificationTime == 0) {
        reply(FSO_STATUS_INVALID_PARAMETER);
        return;
    }
    reply(d->setTimes(decision, accessTime, modificationTime));
}

// For a peer confined to its shares, no name on the way may have become a
// link since the path was checked. A link at the end gets the times itself,
// whoever asks: what it leads to is left as it is. A copy's temporary file
// gets them through a descriptor of its own, proven the file its copy made;
// where the session's copy made one at the path and the path leads to
// another file now, or none, in a folder that stands (the folder was
// replaced since), nothing gets them.
quint8 VfsServerVelmPrivate::setTimes(const VfsPathGuard::Decision& decision, qint64 accessTime,
                                      qint64 modificationTime)
{
    QByteArray name;
    const VfsDescriptor dir(VfsFileOperations::openParent(decision.nativePath, decision.root, &name));
    if (!dir.valid()) {
        Logger::log(Logger::ERR1, "failed to set atime, mtime: %s", std::strerror(errno));
        return FSO_STATUS_IO_ERROR;
    }
    struct stat st;
    const bool found = ::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISREG(st.st_mode) && ledger->mayNote(quint64(st.st_ino))) {
        constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const VfsDescriptor file(::openat(dir.get(), name.constData(), kFlags));
        VfsTemporaryFileLedger::Entry noted;
        if (file.valid() && ledger->find(VfsFileIdentity::of(file.get()), &noted)) {
            if (VfsFileTimes::apply(file.get(), accessTime, modificationTime))
                return FSO_STATUS_COMPLETE;
            Logger::log(Logger::ERR1, "failed to set atime, mtime: %s", std::strerror(errno));
            return FSO_STATUS_IO_ERROR;
        }
    }
    if (ledger->heldAt(server, session.load(), QFile::encodeName(decision.lexicalPath))) {
        Logger::log(Logger::VSRV, "times of %s not set: not the file its copy made there",
                    decision.nativePath.constData());
        return FSO_STATUS_CHANGED;
    }
    if (!VfsFileTimes::applyAt(dir.get(), name, accessTime, modificationTime)) {
        Logger::log(Logger::ERR1, "failed to set atime, mtime: %s", std::strerror(errno));
        return FSO_STATUS_IO_ERROR;
    }
    return FSO_STATUS_COMPLETE;
}

// On the open runner: the checks that look at the disk, and the open itself.
// The file is added to the table when the reply is built.
void VfsServerVelmPrivate::openWorker(FileJob* job)
{
    const QByteArray& path = job->path;
    const quint32 flags = job->openFlags;
    const bool wantRead = flags & C::OpenRead;
    const bool wantWrite = flags & C::OpenWrite;
    const bool exclusive = flags & C::OpenExclusive;
    // Written only as itself: a link at the name is not followed.
    struct stat st;
    const bool present = wantWrite ? ::lstat(path.constData(), &st) == 0
                                   : ::stat(path.constData(), &st) == 0;
    // A copy's temporary file: what is found at its name is opened only
    // when it is a copy's (see VfsTemporaryFileLedger), decided once it is
    // open; an open that may only make its file answers at once that the
    // name is taken.
    const bool held = wantWrite && (flags & C::OpenHeld);
    if (exclusive && !held && (present || exists(path))) {
        job->status = FSO_STATUS_EXISTS;
        return;
    }
    // An open that would make a file where the session's copy made its
    // temporary file, and that file is not there now (its folder was
    // replaced, or it was removed), makes nothing: a copy reaches its file
    // only through what it holds, and a new empty file there would take
    // the copy's place (an earlier version of this program cut its copy
    // to size by such an open).
    if (wantWrite && !held && !present
        && job->ledger->heldAt(job->server, job->session, job->requestPath)) {
        Logger::log(Logger::VSRV, "file %s not made: its copy made its own elsewhere",
                    path.constData());
        job->status = FSO_STATUS_CHANGED;
        return;
    }
    if (job->tableFull) {
        Logger::log(Logger::VSRV, "open-file table full, TrId %u", unsigned(job->trId));
        job->status = FSO_STATUS_IO_ERROR;
        return;
    }
    if (!wantWrite && !present) {
        job->status = FSO_STATUS_NOT_FOUND;
        return;
    }
    // Only regular files: a pipe or a device would block or never end, and
    // a link is not written through.
    if (present && !S_ISREG(st.st_mode)) {
        job->status = wantWrite ? FSO_STATUS_NOT_A_FILE : FSO_STATUS_IO_ERROR;
        return;
    }

    int mode = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (wantRead && wantWrite)
        mode |= O_RDWR | O_CREAT;
    else if (wantWrite)
        mode |= O_WRONLY | O_CREAT | (held ? 0 : O_TRUNC);
    else
        mode |= O_RDONLY;
    // Made only where nothing stands (below): an open that may only make its
    // file answers that the name is taken.
    const bool onlyMake = exclusive && wantWrite && !held;
    const int fault = wantWrite ? faultOf(job->writeFault, VfsServerVelm::OpenForWrite, path) : 0;
    if (wantWrite)
        mode |= O_NOFOLLOW;
    struct stat opened;
    int fd = -1;
    // Whether this open makes the file: it then makes it only where nothing
    // stands, and otherwise opens only what stands there, so that what it
    // made (cut, noted, removed when it is not finished) is never a file
    // that came meanwhile.
    bool made = wantWrite && !present;
    VfsTemporaryFileLedger::Standing standing = VfsTemporaryFileLedger::NotACopys;
    int folder = -1; // the directory that holds a copy's temporary file
    const auto dropFolder = [&folder] {
        if (folder >= 0)
            ::close(folder);
        folder = -1;
    };
    const auto closeFolder = qScopeGuard(dropFolder);
    // A name that changes between the look above and the open is looked at
    // again. A held file is locked, then looked at again as well: a removal
    // that spares held files may have unlinked it between the open and the
    // lock, and the lock would hold a file no name leads to. The name is
    // then opened anew, a few times at most; one that keeps changing is
    // answered as in use.
    constexpr int kTries = 3;
    // A copy's temporary file is made open to this process's user alone:
    // it gets its final bits right before its rename (VfsFileMetadata). A
    // file made under its own name gets the bits asked for at once.
    const mode_t createMode = held ? 0600 : job->mode >= 0 ? mode_t(job->mode) : 0666;
    // A copy's temporary file is opened in its directory, which is then
    // held for it (see VfsTemporaryFileLedger::Folder).
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const bool inFolder = held && path != job->root.folder;
    for (int attempt = 1;; ++attempt) {
        const int openMode = (mode & ~(O_CREAT | O_EXCL)) | (made ? O_CREAT | O_EXCL : 0);
        dropFolder();
        fd = fault ? -1
            : inFolder ? VfsFileOperations::openFileIn(path, openMode, job->root, createMode, &folder)
                       : VfsFileOperations::openFile(path, openMode, job->root, createMode);
        if (fd < 0) {
            const int error = fault ? fault : errno;
            const bool changed =
                (made && error == EEXIST && !onlyMake) || (!made && error == ENOENT && wantWrite);
            if (!fault && changed && attempt < kTries) {
                made = !made;
                continue;
            }
            Logger::log(Logger::VSRV, "failed to open file %s %s (%u), open mode 0x%X",
                        path.constData(), std::strerror(error), unsigned(error), unsigned(openMode));
            if (error == EEXIST)
                job->status = FSO_STATUS_EXISTS;
            else if (error == EACCES || error == EPERM)
                job->status = FSO_STATUS_ACCESS_DENIED;
            else if (wantWrite && (error == ELOOP || error == EISDIR))
                job->status = FSO_STATUS_NOT_A_FILE; // one came since the look above
            else
                job->status = wantWrite ? writeFailure(error) : quint8(FSO_STATUS_IO_ERROR);
            return;
        }
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            job->status = FSO_STATUS_IO_ERROR;
            return;
        }
        if (!held)
            break;
        if (!made) {
            // Found, not made: only a copy's file that is this copy's own or
            // left by one that stopped; nothing another live copy holds, and
            // nothing no copy made (a user's file of that name).
            standing = job->ledger->standing(VfsFileIdentity::of(fd), job->copyToken);
            const quint8 refusal = temporaryRefusal(standing, exclusive);
            if (refusal != FSO_STATUS_OK) {
                ::close(fd);
                job->status = refusal;
                return;
            }
        }
        // Held for this open alone, before the file is cut or written: a
        // file another open holds stays as it is.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            Logger::log(Logger::VSRV, "file %s is held by another open: %s", path.constData(),
                        std::strerror(error));
            job->status = error == EWOULDBLOCK ? FSO_STATUS_IN_USE : FSO_STATUS_IO_ERROR;
            return;
        }
        if (const int holdFault = faultOf(job->writeFault, VfsServerVelm::HoldFile, path)) {
            ::close(fd);
            job->status = writeFailure(holdFault);
            return;
        }
        if (inFolder ? VfsFileOperations::namesFileIn(folder, name, fd)
                     : VfsFileOperations::namesFile(path, fd, job->root, &folder))
            break;
        ::close(fd);
        Logger::log(Logger::VSRV, "file %s changed under its open (try %d)", path.constData(),
                    attempt);
        if (attempt >= kTries) {
            job->status = FSO_STATUS_IN_USE;
            return;
        }
        struct stat again;
        made = ::lstat(path.constData(), &again) != 0;
    }
    bool cut = held && !wantRead;
    if (held) {
        VfsTemporaryFileLedger::Entry entry;
        entry.folder = job->ledger->folder(job->server, folder);
        folder = -1; // the ledger's now
        entry.nativePath = path;
        entry.requestPath = job->requestPath;
        entry.finalName = job->finalName;
        entry.identity = VfsFileIdentity::of(fd);
        entry.token = job->copyToken;
        entry.peer = job->peerId;
        entry.session = job->session;
        entry.server = job->server;
        entry.grants = VfsHeldGrants(job->grants, wantRead, wantWrite);
        entry.root = job->root;
        entry.mode = job->mode;
        if (made) {
            const VfsTemporaryFileLedger::NoteResult noted = job->ledger->made(entry);
            if (noted != VfsTemporaryFileLedger::Noted) {
                // The copy ended before this open came to run, or the peer
                // has too many such files already: nothing stays of it.
                VfsFileOperations::removeIfIdentical(path, entry.identity, job->root,
                                                     entry.folder ? entry.folder->fd() : -1);
                ::close(fd);
                Logger::log(Logger::VSRV, "temporary %s not kept: %s", path.constData(),
                            noted == VfsTemporaryFileLedger::CopyEnded ? "its copy ended"
                                : noted == VfsTemporaryFileLedger::Unrecordable
                                ? "its path is too long for the record"
                                : "the peer's copies have too many unfinished files here");
                job->status = noted == VfsTemporaryFileLedger::Unrecordable
                    ? quint8(FSO_STATUS_NAME_TOO_LONG)
                    : noted == VfsTemporaryFileLedger::Full
                    ? quint8(FSO_STATUS_TOO_MANY_UNFINISHED)
                    : quint8(FSO_STATUS_IO_ERROR);
                return;
            }
        } else {
            // Held now: looked at again, and noted as this copy's only while
            // nothing changed meanwhile.
            standing = job->ledger->standing(entry.identity, job->copyToken);
            if (temporaryRefusal(standing, exclusive) != FSO_STATUS_OK
                || !job->ledger->take(entry, standing)) {
                ::close(fd);
                job->status = FSO_STATUS_IN_USE;
                return;
            }
            // As private as a made one (an earlier version of this
            // program made them open to all).
            ::fchmod(fd, S_IRUSR | S_IWUSR);
            // Begun anew, as a made one would be: one another copy left,
            // and any asked for as new.
            if (standing == VfsTemporaryFileLedger::LeftOver || exclusive) {
                Logger::log(Logger::VSRV, "taking the temporary file %s a copy left",
                            path.constData());
                cut = true;
            }
        }
        // What other copies left over for the same name under other
        // temporary names would never be taken over: this copy has it now.
        for (const VfsTemporaryFileLedger::Entry& other :
             job->ledger->leftOversFor(path, job->finalName, job->copyToken)) {
            if (removeNoted(*job->ledger, other))
                Logger::log(Logger::VSRV, "removed %s, left over for the name %s",
                            other.nativePath.constData(), job->finalName.constData());
        }
    }
    if (cut && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        if (held)
            job->ledger->forget(VfsFileIdentity::of(fd));
        ::close(fd);
        job->status = writeFailure(error);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto file = std::make_shared<VfsOpenFile>(fd, path, wantRead, wantWrite);
    file->setGrants(job->grants, job->root);
    file->setCreated(made || held);
    if (job->keepTimes) {
        const quint32 fields = job->timeFields;
        file->keepTimes(fields & C::TimeAccess ? job->accessTime : 0,
                        fields & C::TimeBirth ? job->birthTime : 0,
                        fields & C::TimeModification ? job->modificationTime : 0);
        if ((flags & C::OpenTruncate) && (fields & C::TimeSize)
            && job->openSize < quint64(opened.st_size)
            && ::ftruncate(fd, off_t(job->openSize)) != 0) {
            Logger::log(Logger::VSRV, "failed to truncate file: %s", path.constData());
        }
    }
    job->file = std::move(file);
    job->status = FSO_STATUS_OK;
}

quint8 VfsServerVelmPrivate::temporaryRefusal(VfsTemporaryFileLedger::Standing standing,
                                              bool exclusive)
{
    switch (standing) {
    case VfsTemporaryFileLedger::NotACopys:
        return FSO_STATUS_EXISTS;
    case VfsTemporaryFileLedger::HeldByAnother:
        return FSO_STATUS_IN_USE;
    case VfsTemporaryFileLedger::OwnHeld:
        // A new file asked for where the copy's own live one stands: never
        // cut what it may still rename.
        return exclusive ? quint8(FSO_STATUS_IN_USE) : quint8(FSO_STATUS_OK);
    case VfsTemporaryFileLedger::Own:
    case VfsTemporaryFileLedger::LeftOver:
        return FSO_STATUS_OK;
    }
    return FSO_STATUS_IO_ERROR;
}

// The file leaves the table at once, so that no later request finds it. The
// reads, writes and digests asked for before the close are still done: while
// any of them waits or runs, the file is closed in its turn on the runner,
// after them, and the reply follows theirs; so does it follow that of a block
// copy that writes or reads the file.
void VfsServerVelm::processCloseFileCommand(VfsMirkCommand* cmd)
{
    quint8 status = FSO_STATUS_OK;
    std::shared_ptr<VfsOpenFile> file;
    if (cmd->flags != 0)
        status = FSO_STATUS_INVALID_PARAMETER;
    else if (!(file = d->files.take(cmd->handle)))
        status = d->files.forgetRevoked(cmd->handle) ? FSO_STATUS_OK : FSO_STATUS_NOT_FOUND;
    const bool inUse = file
        && std::any_of(d->fileJobs.begin(), d->fileJobs.end(), [&file](const std::unique_ptr<FileJob>& job) {
               return job->file == file || job->source == file;
           });
    if (inUse) {
        FileJob* job = d->newFileJob(FileJob::Close, cmd);
        job->file = std::move(file);
        if (d->copyingWith(job->file))
            d->closesAfterCopies.push_back(job);
        else
            d->start(job, &VfsServerVelmPrivate::closeWorker);
        return;
    }
    if (file)
        file->markClosed(true);
    file.reset(); // the descriptor is closed, and the kept times set, before the reply
    sendCloseReply(cmd->trId, status, cmd->handle);
}

void VfsServerVelm::sendCloseReply(quint16 trId, quint8 status, quint16 handle)
{
    const QByteArray frame = VfsMirkCommandWriter::closeFileReply(trId, status, handle);
    if (frame.isNull()) {
        Logger::log(Logger::VSRV, "failed to send CLOSE_FILE response TrId %u handle %u",
                    unsigned(trId), unsigned(handle));
        return;
    }
    emit fsoTransmit(frame);
}

// On the runner, after the work asked for before the close: later workers
// would find the file closed (none can come: it left the table), and the
// times kept for the close are applied when the last user lets go.
void VfsServerVelmPrivate::closeWorker(FileJob* job)
{
    job->file->markClosed(true);
    job->status = FSO_STATUS_OK;
}

void VfsServerVelm::closeFileTimerFired()
{
    if (const quint16 handle = d->files.closeIdle(d->timings.idleTimeout))
        Logger::log(Logger::VSRV, "closed idle file handle %u", unsigned(handle));
    d->idleTimer->start(d->timings.idleCheckInterval);
}

// The file an open opened goes into the table, and the reply with its handle;
// unless the shares changed meanwhile and no longer grant it.
void VfsServerVelm::openAnswered(FileJob* job)
{
    quint16 handle = 0;
    bool revoked = false;
    // A copy's temporary file, noted as the copy's by the open.
    const bool temporary =
        job->file && job->file->isWritable() && (job->openFlags & C::OpenHeld);
    if (job->status == FSO_STATUS_OK && job->file) {
        // Held so that a change of shares judges the file either here or
        // in the table.
        QMutexLocker lock(&d->sharesMutex);
        if (job->session != d->session.load()) {
            // Asked by a session of the peer that ended meanwhile: what it
            // opened is let go with the rest of that session's.
            job->file->markClosed(false);
            d->ledger->letGo(job->session);
            job->status = FSO_STATUS_IO_ERROR;
        } else if (!job->file->isGranted()) {
            revoked = job->file->revoke();
            job->status = FSO_STATUS_NOT_PERMITTED;
        } else {
            handle = d->files.add(job->file);
            if (handle == 0)
                job->status = FSO_STATUS_IO_ERROR;
        }
    }
    if (revoked && temporary) {
        // The shares took it back before the copy had it: it goes.
        VfsTemporaryFileLedger::Entry entry;
        if (d->ledger->find(VfsFileIdentity::of(job->file->fd()), &entry)) {
            d->ledger->forgetEntry(entry.id);
            d->removeTemporaries({entry});
        }
    } else if (revoked) {
        d->discardUnfinished({job->file});
    }
    job->grants.clear();
    job->file.reset(); // the table holds it now, or nothing does
    send(VfsMirkCommandWriter::openFileReply(job->trId, job->status, handle),
         "failed to send OPEN_FILE response TrId %u", job->trId);
}
