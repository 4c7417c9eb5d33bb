#include "vfs/server/vfsservervelm_p.h"

#include "core/epochtime.h"
#include "core/logger.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirklistpagewriter.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/watch/vfswatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using C = VfsMirkCommand;
using Entry = VfsMirkListEntry;

// A listing page ends when less than this is left in its buffer.
constexpr int kPageReserve = 160;
// Listing pages of a peer built at once; the others wait in line.
constexpr int kMaxRunningPages = 2;
// Listings a peer may hold open at once; each holds its entry list.
constexpr int kMaxListingJobs = 64;
// Client names remembered for watched directories listed under another name.
constexpr int kMaxWatchAliases = 256;
constexpr int kMaxAliasesPerDirectory = 8;

// The kind of a special file, for the nature byte.
quint8 natureOf(unsigned mode)
{
    if (S_ISFIFO(mode))
        return Entry::NatureFifo;
    if (S_ISSOCK(mode))
        return Entry::NatureSocket;
    if (S_ISCHR(mode))
        return Entry::NatureCharacterDevice;
    if (S_ISBLK(mode))
        return Entry::NatureBlockDevice;
    return Entry::NatureOrdinary;
}

// Whether the link name in the listed directory leads to a place inside the
// shares of a peer confined to them, and (given what the link led to when it
// was looked at through the directory's descriptor) to that very file still.
// Where it leads goes to *reference (when given), named within the shares:
// the way there, which may pass folders outside them, is not told.
bool leadsInside(const QueryListDirectoryJob& job, const QByteArray& name,
                 const struct statx* target, QByteArray* reference = nullptr)
{
    VfsPathGuard::Decision decision = job.guard.check(
        job.lexicalDirectory + QLatin1Char('/') + QFile::decodeName(name),
        VfsPathGuard::FollowLastLink);
    if (!decision.allowed()) {
        decision = job.guard.check(QFile::decodeName(job.directory + '/' + name),
                                   VfsPathGuard::FollowLastLink);
    }
    if (!decision.allowed())
        return false;
    if (reference)
        *reference = job.guard.sharedPath(decision);
    if (!target)
        return true;
    struct stat st;
    return ::stat(decision.nativePath.constData(), &st) == 0 && st.st_ino == target->stx_ino
        && st.st_dev == makedev(target->stx_dev_major, target->stx_dev_minor);
}

// The names of a directory as the file system holds them (bytes: a name need
// not be valid text), without "." and "..", hidden ones only when asked for,
// special files and dangling links only when asked for; directories first,
// then by name as the locale sorts them. A link that leadsOut() says leads
// out of the shares is neither put among the directories nor left out as
// dangling: where it leads is not looked at.
QList<QByteArray> readNames(int fd, bool hidden, bool special,
                            const std::function<bool(const QByteArray&)>& leadsOut)
{
    struct Name
    {
        QByteArray bytes;
        QString text;
        bool directory;
    };
    std::vector<Name> found;
    const int own = ::dup(fd);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            ::close(own);
        return {};
    }
    while (const struct dirent* child = ::readdir(dir)) {
        const QByteArray name(child->d_name);
        if (name == "." || name == ".." || (!hidden && name.startsWith('.')))
            continue;
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        bool directory = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode) && leadsOut && leadsOut(name)) {
            directory = false;
        } else if (S_ISLNK(st.st_mode)) {
            struct stat target;
            const bool dangling = ::fstatat(fd, name.constData(), &target, 0) != 0;
            if (dangling && !special)
                continue;
            directory = !dangling && S_ISDIR(target.st_mode);
        } else if (!directory && !S_ISREG(st.st_mode) && !special) {
            continue;
        }
        found.push_back(Name{name, QFile::decodeName(name), directory});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const Name& a, const Name& b) {
        if (a.directory != b.directory)
            return a.directory;
        const int order = QString::localeAwareCompare(a.text, b.text);
        return order != 0 ? order < 0 : a.bytes < b.bytes;
    });
    QList<QByteArray> names;
    names.reserve(int(found.size()));
    for (Name& name : found)
        names.append(std::move(name.bytes));
    return names;
}

} // namespace

void VfsServerVelmPrivate::startWaitingPages()
{
    while (runningPages < kMaxRunningPages && !waitingPages.empty()) {
        QueryListDirectoryJob* job = waitingPages.front();
        waitingPages.pop_front();
        ++runningPages;
        job->watcher.setFuture(runWork(timings.workInline, [job] { buildPage(job); }));
    }
}

void VfsServerVelmPrivate::rememberAlias(const QString& local, const QString& name)
{
    if (local == name)
        return;
    QStringList& names = watchAliases[local];
    if (names.contains(name))
        return;
    if (names.isEmpty())
        watchAliasOrder.append(local);
    names.append(name);
    while (names.size() > kMaxAliasesPerDirectory)
        names.removeFirst();
    while (watchAliasOrder.size() > kMaxWatchAliases)
        watchAliases.remove(watchAliasOrder.takeFirst());
}

// --- listing pages (thread pool) --------------------------------------------

bool VfsServerVelmPrivate::fillEntry(QueryListDirectoryJob* job, int position, Entry* entry)
{
    QByteArray native; // the entry's path: for a replaced access test, and for a share
    QByteArray name;   // as the directory holds it, for the calls relative to its descriptor
    QString lexical;
    int share = -1;
    entry->nature = Entry::NatureOrdinary;
    if (job->sharesRoot) {
        share = job->shareIndex[size_t(position)];
        const PeerAclDto& acl = job->guard.shares()[size_t(share)];
        native = QFile::encodeName(QDir::fromNativeSeparators(acl.selector));
        entry->name = acl.name.toUtf8();
    } else {
        entry->name = job->names.at(position);
        name = entry->name;
        native = job->directory + '/' + entry->name;
        lexical = job->lexicalDirectory + QLatin1Char('/') + QFile::decodeName(entry->name);
        if (!VfsPathGuard::isValidText(entry->name)) {
            // Text is all a listing carries: a client that cannot be told
            // the name is shown nothing of it.
            if (!(job->fieldSet & Entry::FieldNature))
                return false;
            entry->name = QString::fromUtf8(entry->name).toUtf8();
            entry->nature = Entry::NatureNameNotText;
        }
        if (job->guard.accessMode() == VfsPathGuard::Restricted) {
            share = job->guard.shareOf(lexical);
            if (share < 0)
                share = job->guard.shareOf(QFile::decodeName(job->directory + '/' + entry->name));
        }
    }

    // An entry of a directory is looked at relative to the descriptor of the
    // directory that was checked, never by its path again: a name on the way
    // swapped for a link meanwhile shows nothing of where the link leads.
    const int at = job->sharesRoot ? -1 : job->fd;
    if (!job->sharesRoot && at < 0)
        return false;
    const int dirFd = at >= 0 ? at : AT_FDCWD;
    const char* const where = at >= 0 ? name.constData() : native.constData();

    // One statx for the entry itself and, for a link, one for its target.
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE
        | STATX_ATIME | STATX_MTIME | STATX_BTIME | STATX_CTIME;
    struct statx own;
    if (::statx(dirFd, where, AT_SYMLINK_NOFOLLOW, kWanted, &own) != 0)
        return false; // gone since the listing was read
    struct statx target = own;
    bool targetKnown = true;
    if (S_ISLNK(own.stx_mode))
        targetKnown = ::statx(dirFd, where, 0, kWanted, &target) == 0;
    // For a peer confined to its shares, a link that leads out of them is
    // shown as the link itself: nothing of what it leads to (size, times,
    // kind, access, inode, its path) is told.
    bool leadsOut = false;
    bool confined = false;   // a peer's link, named by where it leads inside
    QByteArray insideTarget; // ...which is this, or nothing
    if (S_ISLNK(own.stx_mode) && !job->sharesRoot
        && job->guard.accessMode() == VfsPathGuard::Restricted) {
        confined = true;
        leadsOut = !leadsInside(*job, name, targetKnown ? &target : nullptr, &insideTarget);
        if (leadsOut) {
            target = own;
            targetKnown = true;
        }
    }

    auto kindOf = [](unsigned mode) -> quint8 {
        if (S_ISLNK(mode))
            return Entry::TypeSymbolicLink;
        return S_ISDIR(mode) ? Entry::TypeDirectory : Entry::TypeFile;
    };
    const quint8 ownKind = kindOf(own.stx_mode);
    if (!job->sharesRoot)
        entry->nature |= natureOf(own.stx_mode);
    quint8 type = job->sharesRoot ? quint8(Entry::TypeShare) : ownKind;
    const QByteArray fileName = native.mid(native.lastIndexOf('/') + 1);
    if (fileName.startsWith('.'))
        type |= Entry::TypeHidden;
    entry->type = type;

    // Sizes and times are those of what a link leads to, as a file manager shows them.
    const struct statx& shown = targetKnown ? target : own;
    entry->size = shown.stx_size;
    // Whoever may write a file may date it beyond what a count of
    // nanoseconds holds: such a time is clamped, never wrapped round.
    using T = EpochTime;
    entry->accessTime = (shown.stx_mask & STATX_ATIME) ? T::milliseconds(shown.stx_atime) : 0;
    entry->birthTime = (shown.stx_mask & STATX_BTIME) ? T::milliseconds(shown.stx_btime) : 0;
    entry->modificationTime =
        (shown.stx_mask & STATX_MTIME) ? T::milliseconds(shown.stx_mtime) : 0;
    entry->modificationTimeNs =
        (shown.stx_mask & STATX_MTIME) ? T::nanoseconds(shown.stx_mtime) : 0;
    entry->changeTimeNs = (shown.stx_mask & STATX_CTIME) ? T::nanoseconds(shown.stx_ctime) : 0;

    entry->reference.clear();
    entry->targetType = 0;
    if (job->sharesRoot) {
        entry->reference = job->guard.shares()[size_t(share)].uuid.toUtf8();
        entry->targetType = ownKind;
    } else if (ownKind == Entry::TypeSymbolicLink && leadsOut) {
        // Where a link out of the shares leads is not told, not even its path.
        entry->targetType = Entry::TypeFile;
    } else if (ownKind == Entry::TypeSymbolicLink && confined) {
        // A peer is told where a link leads, never the way it takes there:
        // that may pass a folder outside the shares.
        entry->reference = insideTarget;
        entry->targetType = targetKnown ? kindOf(target.stx_mode) : quint8(Entry::TypeFile);
    } else if (ownKind == Entry::TypeSymbolicLink) {
        // The target as an absolute path; a relative one starts at the listed directory.
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(dirFd, where, link.data(), size_t(link.size()));
        link.truncate(length > 0 && length < link.size() ? int(length) : 0);
        if (!link.isEmpty()) {
            const QString target = QFile::decodeName(link);
            entry->reference = QFile::encodeName(QDir::cleanPath(
                target.startsWith(QLatin1Char('/'))
                    ? target
                    : QFile::decodeName(job->directory) + QLatin1Char('/') + target));
        }
        entry->targetType = targetKnown ? kindOf(target.stx_mode) : quint8(Entry::TypeFile);
    }

    // The access test follows a link; one that leads out is never tested.
    quint16 access = 0;
    if (!leadsOut && job->access.allowsIn(at, name, native, VfsAccessTest::Read))
        access |= Entry::AccessReadable;
    if (!leadsOut && job->access.allowsIn(at, name, native, VfsAccessTest::Write))
        access |= Entry::AccessWritable;
    if (!leadsOut && job->access.allowsIn(at, name, native, VfsAccessTest::Execute))
        access |= Entry::AccessExecutable;
    if (targetKnown) {
        const unsigned m = target.stx_mode;
        access |= (m & S_IRUSR ? 0x0400 : 0) | (m & S_IWUSR ? 0x0200 : 0)
            | (m & S_IXUSR ? 0x0100 : 0) | (m & S_IRGRP ? 0x0040 : 0)
            | (m & S_IWGRP ? 0x0020 : 0) | (m & S_IXGRP ? 0x0010 : 0)
            | (m & S_IROTH ? 0x0004 : 0) | (m & S_IWOTH ? 0x0002 : 0)
            | (m & S_IXOTH ? 0x0001 : 0);
    }
    // A share that lets the peer only read shows none of its entries as
    // writable; a peer that knows it is told that the bits were withheld,
    // so that it can tell such an entry from one without write bits of
    // its own.
    if (share >= 0 && !(job->guard.shares()[size_t(share)].flags & VfsPathGuard::ShareWrite)) {
        access &= quint16(~quint16(Entry::AccessWriteBits));
        if (job->marksWithheld)
            access |= Entry::AccessWriteWithheld;
    }
    entry->access = access;
    entry->inode = targetKnown ? quint64(target.stx_ino) : 0;
    entry->linkCount = targetKnown ? quint32(target.stx_nlink) : 0;
    return true;
}

void VfsServerVelmPrivate::buildPage(QueryListDirectoryJob* job)
{
    Logger::log(Logger::VSRV, "future QUERY_LIST_DIRECTORY request start job: %p, path %s",
                static_cast<void*>(job), job->path.constData());
    quint8 status = FSO_STATUS_COMPLETE;
    // The directory's entries are read and examined through a descriptor of
    // the directory that was checked, so that a name on the way swapped for a
    // link meanwhile shows nothing of where the link leads.
    int fd = -1;
    bool readable = true;

    if (!job->sharesRoot) {
        // Every page is checked again: a link may have been swapped meanwhile.
        const VfsPathGuard::Decision decision =
            job->guard.check(job->path, VfsPathGuard::FollowLastLink);
        if (!decision.allowed() || (job->listed && decision.nativePath != job->directory)) {
            status = FSO_STATUS_NOT_PERMITTED;
        } else {
            if (!job->listed) {
                job->directory = decision.nativePath;
                job->lexicalDirectory = decision.lexicalPath;
            }
            fd = VfsFileOperations::openFile(decision.nativePath, O_RDONLY | O_DIRECTORY,
                                             decision.root);
            struct stat st;
            if (fd < 0) {
                // A directory that is gone has no entries left; anything else is refused.
                readable = false;
                if (errno != ENOENT)
                    status = FSO_STATUS_NOT_PERMITTED;
            } else if (::fstat(fd, &st) != 0
                       || (job->listed && (st.st_dev != job->device || st.st_ino != job->inode))) {
                status = FSO_STATUS_NOT_PERMITTED;
            } else if (!job->listed) {
                job->device = st.st_dev;
                job->inode = st.st_ino;
            }
            job->fd = fd;
        }
    }

    if (status == FSO_STATUS_COMPLETE && !job->listed) {
        job->listed = true;
        if (job->sharesRoot) {
            const std::vector<PeerAclDto>& shares = job->guard.shares();
            for (size_t i = 0; i < shares.size(); ++i) {
                if (shares[i].selector != QLatin1String("*")
                    && !(shares[i].flags & VfsPathGuard::ShareDrive)) {
                    job->shareIndex.push_back(int(i));
                }
            }
        } else {
            // Special files (pipes, sockets, devices) and dangling links are
            // listed for a client that asks for them, or for their nature.
            const bool special =
                (job->flags & C::ListSystem) || (job->fieldSet & Entry::FieldNature);
            std::function<bool(const QByteArray&)> leadsOut;
            if (job->guard.accessMode() == VfsPathGuard::Restricted) {
                leadsOut = [job](const QByteArray& name) {
                    return !leadsInside(*job, name, nullptr);
                };
            }
            if (readable)
                job->names = readNames(fd, job->flags & C::ListHidden, special, leadsOut);
        }
    }

    int position = 0;
    if (status == FSO_STATUS_COMPLETE) {
        // The client names the entries it has received; entries skipped on
        // the way (gone, or too long to send) make positions run ahead.
        if (job->index == job->sentCount)
            position = job->nextPosition;
        else if (job->index <= quint32(job->entryCount()))
            position = int(job->index);
        else
            status = FSO_STATUS_INVALID_PARAMETER;
    }

    VfsMirkListPageWriter page(job->trId, status, job->index, job->fieldSet);
    if (status == FSO_STATUS_COMPLETE) {
        const int count = readable ? job->entryCount() : position;
        Entry entry;
        while (position < count) {
            if (!fillEntry(job, position, &entry)) {
                ++position;
                continue;
            }
            const VfsMirkListPageWriter::AddResult added = page.addEntry(entry);
            if (added == VfsMirkListPageWriter::NoRoom && page.count() > 0) {
                status = FSO_STATUS_OK;
                break;
            }
            ++position; // added, or no page could ever carry it
            if (page.remaining() < kPageReserve && position < count) {
                status = FSO_STATUS_OK;
                break;
            }
        }
        page.setStatus(status);
        job->sentCount = job->index + quint32(page.count());
        job->nextPosition = position;
    }
    if (fd >= 0)
        ::close(fd);
    job->fd = -1;
    job->status = status;
    job->page = page.finish();
    Logger::log(Logger::VSRV, "future QUERY_LIST_DIRECTORY request finished job: %p",
                static_cast<void*>(job));
    job->state = JobBuilt;
}

// --- LIST_DRIVES --------------------------------------------------------------

void VfsServerVelm::processListDrivesCommand(VfsMirkCommand* cmd)
{
    const std::vector<DriveCache> drives = d->driveSource();
    const VfsPathGuard guard = d->guard();
    std::vector<DriveCache> listed;
    // What the reader on the other side keeps: 32 drives whose strings, each
    // with a terminator, share 64400 bytes.
    int stringBytes = 0;
    int capacity = 64;
    for (size_t i = cmd->driveStart; i < drives.size(); ++i) {
        const DriveCache& drive = drives[i];
        if (d->restricted()) {
            QByteArray root;
            if (!VfsPathGuard::normalise(drive.rootPath, &root))
                continue;
            const int share = VfsPathGuard::findShare(guard.shares(), root, true);
            if (share < 0 || !(guard.shares()[size_t(share)].flags & VfsPathGuard::ShareDrive))
                continue;
        }
        if (drive.rootPath.size() >= C::PathSize || drive.name.size() >= C::PathSize)
            continue;
        const int strings = drive.rootPath.size() + drive.name.size() + 2;
        if (int(listed.size()) == MaxListedDrives || stringBytes + strings > C::DriveStringSize)
            break;
        stringBytes += strings;
        capacity += 4 * 2 + 2 * 9 + 2 * 5 + drive.rootPath.size() + drive.name.size();
        listed.push_back(drive);
    }
    send(VfsMirkCommandWriter::listDrivesReply(cmd->trId, cmd->driveStart, listed, capacity),
         "failed to send LIST_DRIVES response %u", cmd->trId);
}

namespace {

// The key of a file system on this running system: its device number,
// mixed with what tells this boot of this machine from every other one.
// Two machines that see one folder (two containers of one system) give it
// the same key; two machines or two boots never do.
quint64 volumeKey(dev_t device)
{
    static const QByteArray boot = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        QByteArray id = file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
        if (id.isEmpty()) // then only this process knows its keys
            id = QUuid::createUuid().toByteArray();
        return id;
    }();
    QByteArray bytes = boot;
    const quint64 number = quint64(device);
    bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    quint64 key = 0;
    std::memcpy(&key, digest.constData(), sizeof key);
    return key ? key : 1;
}

} // namespace

// --- LIST_DIRECTORY and its pages -----------------------------------------------

void VfsServerVelm::processListDirectoryCommand(VfsMirkCommand* cmd)
{
    const quint32 flags = cmd->flags & C::ListReplyFlags;
    VfsMirkFieldMask fields;
    if (cmd->fields.has(0))
        fields.set(0, cmd->fields.value(0) & Entry::FieldsWanted);
    const QByteArray path = cmd->pathBytes();
    const VfsPathGuard guard = d->guard();
    const VfsPathGuard::Decision decision = guard.check(
        path, VfsPathGuard::FollowLastLink | VfsPathGuard::AcceptSharesRoot);

    quint8 status = FSO_STATUS_OK;
    quint64 fileId = 0;
    quint64 volume = 0;
    if (!decision.allowed()) {
        status = d->refusal(decision);
    } else if (!decision.sharesRoot) {
        struct stat st;
        if (::stat(decision.nativePath.constData(), &st) != 0)
            status = FSO_STATUS_NOT_FOUND;
        else if (!S_ISDIR(st.st_mode))
            status = FSO_STATUS_NOT_A_DIRECTORY;
        else if (!d->access.allows(decision.nativePath, VfsAccessTest::Execute))
            status = FSO_STATUS_NOT_PERMITTED;
        else {
            fileId = quint64(st.st_ino);
            volume = volumeKey(st.st_dev);
        }
    }
    if (status == FSO_STATUS_OK && int(d->listingJobs.size()) >= kMaxListingJobs) {
        Logger::log(Logger::VSRV, "too many open listings, refusing TrId %u", unsigned(cmd->trId));
        status = FSO_STATUS_IO_ERROR;
    }

    const QByteArray reply =
        VfsMirkCommandWriter::listDirectoryReply(cmd->trId, status, flags, fields, fileId, volume);
    if (reply.isNull()) {
        Logger::log(Logger::VSRV, "failed to send LIST_DIRECTORY response");
        return;
    }
    if (status != FSO_STATUS_OK) {
        emit fsoTransmit(reply);
        return;
    }

    // A client that reuses a transaction id starts that listing afresh.
    for (const auto& listing : d->listingJobs) {
        if (listing->trId == cmd->trId && listing->state == JobWaiting)
            listing->state = JobDone;
    }

    std::unique_ptr<QueryListDirectoryJob> job;
    if (!d->listingPool.empty()) {
        job = std::move(d->listingPool.back());
        d->listingPool.pop_back();
    } else {
        job.reset(new QueryListDirectoryJob);
        job->watcher.setProperty("j", QVariant::fromValue<void*>(job.get()));
        connect(&job->watcher, &QFutureWatcher<void>::finished, this,
                &VfsServerVelm::queryListDirectoryFutureFinished);
    }
    job->guard = guard;
    job->access = d->access;
    job->state = JobWaiting;
    job->countdown = d->timings.listingCountdown;
    job->index = 0;
    job->trId = cmd->trId;
    job->flags = flags;
    job->fieldSet = fields.value(0);
    job->path = path;
    job->marksWithheld = d->peerVersion >= C::WriteWithheldVersion;
    job->listed = false;
    job->sharesRoot = decision.sharesRoot;
    job->directory.clear();
    job->lexicalDirectory.clear();
    job->names.clear();
    job->shareIndex.clear();
    job->sentCount = 0;
    job->nextPosition = 0;
    job->page.clear();
    d->listingJobs.push_back(std::move(job));
    if (!d->jobTimer->isActive())
        d->jobTimer->start(d->timings.jobTick);

    if ((cmd->flags & C::ListWatch) && !decision.sharesRoot) {
        d->rememberAlias(decision.path, QString::fromUtf8(path));
        if (VfsWatcher* watcher = VfsWatcher::instance())
            watcher->watchDirectory(decision.path);
    }
    // Sent once the listing exists, so that its first page may be asked for at once.
    emit fsoTransmit(reply);
}

void VfsServerVelm::processQueryListDirectoryCommand(VfsMirkCommand* cmd)
{
    for (const auto& job : d->listingJobs) {
        if (job->trId != cmd->trId)
            continue;
        if (job->state != JobWaiting) {
            // A page is being built or sent; its answer is on the way. A
            // second worker must never share the job.
            if (job->state == JobDone)
                continue;
            Logger::log(Logger::VSRV, "page of TrId %u already in progress", unsigned(cmd->trId));
            return;
        }
        job->state = JobRunning;
        job->index = cmd->index;
        // Each page is judged by the shares as they are now: a folder no
        // longer shared lists nothing more.
        if (!job->sharesRoot && d->restricted())
            job->guard = d->guard();
        d->waitingPages.push_back(job.get());
        d->startWaitingPages();
        return;
    }
    Logger::log(Logger::VSRV, "no listing for QUERY_LIST_DIRECTORY TrId %u", unsigned(cmd->trId));
}

void VfsServerVelm::queryListDirectoryFutureFinished()
{
    QueryListDirectoryJob* job = activeJob(d->listingJobs, sender());
    if (!job) {
        Logger::log(Logger::VSRV, "no 'j' property found for QueryListDirectoryJob *");
        return;
    }
    // Its page is built: the next one may go.
    --d->runningPages;
    d->startWaitingPages();
    if (job->state != JobBuilt) {
        Logger::log(Logger::VSRV, "unexpected job->state %d", job->state);
        job->state = JobDone;
        return;
    }
    Logger::log(Logger::VSRV, "send QUERY_LIST_DIRECTORY response TrId: %u", unsigned(job->trId));
    const QByteArray page = job->page;
    job->page.clear();
    // The next request may come while the page is being sent.
    if (job->status == FSO_STATUS_OK) {
        job->state = JobWaiting;
        job->countdown = d->timings.listingCountdown;
    } else {
        job->state = JobDone; // complete, refused or asked for a page that does not exist
    }
    if (page.isNull())
        Logger::log(Logger::VSRV, "failed to send QUERY_LIST_DIRECTORY response");
    else
        emit fsoTransmit(page);
    // A finished listing frees its place at once: a client that lists one
    // directory after another (a deep tree) would otherwise outrun the
    // timer's clean-up and find every place taken.
    if (job->state == JobDone)
        d->recycleListing(job);
}

void VfsServerVelm::jobTimerFired()
{
    for (auto it = d->listingJobs.begin(); it != d->listingJobs.end(); ++it) {
        QueryListDirectoryJob* job = it->get();
        if (job->state == JobWaiting && --job->countdown <= 0) {
            Logger::log(Logger::VSRV, "timeout query job request TrId %u", unsigned(job->trId));
            job->state = JobDone;
        }
        if (job->state == JobDone) {
            d->recycleListing(job);
            break;
        }
    }
    if (d->listingJobs.empty())
        d->jobTimer->stop();
}

void VfsServerVelmPrivate::recycleListing(QueryListDirectoryJob* job)
{
    for (auto it = listingJobs.begin(); it != listingJobs.end(); ++it) {
        if (it->get() != job)
            continue;
        Logger::log(Logger::VSRV, "cleanup job request TrId %u", unsigned(job->trId));
        job->names.clear(); // a pooled job keeps no listing in memory
        job->shareIndex.clear();
        listingPool.push_back(std::move(*it));
        listingJobs.erase(it);
        return;
    }
}
