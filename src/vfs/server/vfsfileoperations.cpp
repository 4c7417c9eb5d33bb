#include "vfs/server/vfsfileoperations.h"

#include "core/epochtime.h"
#include "core/logger.h"
#include "vfs/protocol/vfsfilestamp.h"
#include "vfs/server/vfsdescriptor.h"
#include "vfs/server/vfsfileidentity.h"

#include <QList>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kCopyChunk = 1 << 20;
// Directories one walk may hold open at once, one per level: a deeper tree
// is refused rather than running the process out of descriptors.
constexpr int kMaxDepth = 512;

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Calls visit(name) for every entry of the open directory fd but "." and
// ".."; takes fd over. False when the directory cannot be read or a visit
// failed, with errno telling why. With stopAtFailure the walk ends at the
// first failed visit, otherwise it visits every entry all the same.
template <class Visit>
bool visitChildren(int fd, bool stopAtFailure, Visit visit)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    bool ok = true;
    int error = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                ok = false;
                error = errno;
            }
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!visit(name)) {
            ok = false;
            error = errno;
            if (stopAtFailure)
                break;
        }
    }
    ::closedir(dir);
    errno = error;
    return ok;
}

// Opens the directory name in dirfd for reading, never through a link, and
// only when it is the directory that st describes.
int openDirectoryAt(int dirfd, const char* name, const struct stat& st)
{
    VfsDescriptor fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return -1;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0)
        return -1;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        errno = ESTALE; // replaced since it was looked at
        return -1;
    }
    return fd.release();
}

bool copyFileAt(int fromDir, const char* fromName, const struct stat& st, int toDir,
                const char* toName)
{
    // Not blocking: what was a file may have been swapped for a pipe.
    VfsDescriptor in(::openat(fromDir, fromName,
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid())
        return false;
    struct stat opened;
    if (::fstat(in.get(), &opened) != 0)
        return false;
    if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        errno = ESTALE;
        return false;
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    VfsDescriptor out(::openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600));
    if (!out.valid())
        return false;
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), kCopyChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.data(), size_t(n)))
            return false;
    }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return false;
    const timespec times[2] = { st.st_atim, st.st_mtim };
    ::futimens(out.get(), times);
    const int fd = out.release();
    return ::close(fd) == 0;
}

// Copies the entry fromName of fromDir to toName in toDir, which must not
// exist: a file, a link (itself) or a directory with everything below it.
bool copyAt(int fromDir, const char* fromName, int toDir, const char* toName, int depth)
{
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const timespec times[2] = { st.st_atim, st.st_mtim };
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length =
            ::readlinkat(fromDir, fromName, target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            return false;
        target.truncate(int(length));
        if (::symlinkat(target.constData(), toDir, toName) != 0)
            return false;
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISREG(st.st_mode))
        return copyFileAt(fromDir, fromName, st, toDir, toName);
    if (!S_ISDIR(st.st_mode)) { // devices, pipes and sockets are not carried over
        errno = ENOTSUP;
        return false;
    }
    if (depth >= kMaxDepth) {
        errno = ELOOP;
        return false;
    }
    VfsDescriptor source(openDirectoryAt(fromDir, fromName, st));
    if (!source.valid() || ::mkdirat(toDir, toName, 0700) != 0)
        return false;
    VfsDescriptor to(::openat(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.valid())
        return false;
    const int toFd = to.get();
    const int from = source.release(); // the walk owns it now
    const bool ok = visitChildren(from, true, [from, toFd, depth](const QByteArray& name) {
        return copyAt(from, name.constData(), toFd, name.constData(), depth + 1);
    });
    if (ok) {
        ::fchmod(toFd, st.st_mode & 07777);
        ::futimens(toFd, times);
    }
    return ok;
}

// Removes the entry name of dirfd, never following a link and never leaving
// the file system device.
bool removeAt(int dirfd, const char* name, dev_t device, int depth)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
    if (st.st_dev != device) { // a mount point below: leave that file system alone
        errno = EXDEV;
        return false;
    }
    if (depth >= kMaxDepth) {
        errno = ELOOP;
        return false;
    }
    const int fd = openDirectoryAt(dirfd, name, st);
    if (fd < 0)
        return false;
    // Remove all that can be removed, even after a failure.
    const bool ok = visitChildren(fd, false, [fd, device, depth](const QByteArray& child) {
        return removeAt(fd, child.constData(), device, depth + 1);
    });
    return ok && ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

bool removeEntry(int dirfd, const char* name)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return removeAt(dirfd, name, st.st_dev, 0);
}

VfsFileOperations::Result renameAt(int fromDir, const char* fromName, int toDir,
                                   const char* toName, bool noReplace)
{
    int rc;
    if (noReplace) {
        rc = ::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse atomically; a hard link can, for files.
            struct stat st;
            if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) == 0
                && !S_ISDIR(st.st_mode) && ::linkat(fromDir, fromName, toDir, toName, 0) == 0) {
                ::unlinkat(fromDir, fromName, 0);
                return VfsFileOperations::Done;
            }
            if (errno == EEXIST)
                return VfsFileOperations::Exists;
            if (::fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                return VfsFileOperations::Exists;
            rc = ::renameat(fromDir, fromName, toDir, toName);
        }
    } else {
        rc = ::renameat(fromDir, fromName, toDir, toName);
    }
    if (rc == 0)
        return VfsFileOperations::Done;
    if (errno == EEXIST && noReplace)
        return VfsFileOperations::Exists;
    if (errno == EXDEV)
        return VfsFileOperations::CrossDevice;
    return VfsFileOperations::Failed;
}

// True when folder is path or one of its ancestors, by whole components.
bool holds(const QByteArray& folder, const QByteArray& path)
{
    if (folder == "/")
        return true;
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

// Opens the root's folder, only while it is the folder the root names. A
// held root is that folder already: it is opened again through its
// descriptor, not by its path.
int openRoot(const VfsWalkRoot& root, int flags)
{
    if (root.isHeld())
        return ::openat(root.descriptor->get(), ".", flags | O_DIRECTORY | O_CLOEXEC);
    VfsDescriptor fd(::open(root.folder.constData(), flags | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return -1;
    if (st.st_dev != root.device || st.st_ino != root.inode) {
        errno = EXDEV; // another folder stands where the root was
        return -1;
    }
    return fd.release();
}

// The path of folder (the root's folder or one below it) relative to the
// root's folder: empty for the folder itself.
QByteArray relativeTo(const VfsWalkRoot& root, const QByteArray& folder)
{
    if (folder == root.folder)
        return QByteArray();
    return folder.mid(root.folder == "/" ? 1 : root.folder.size() + 1);
}

// Whether the kernel lacks openat2(2) (before Linux 5.6): then every name
// is opened one by one.
std::atomic<bool> noOpenat2{ false };

} // namespace

int VfsFileOperations::openBeneath(int dirfd, const QByteArray& relative, int flags,
                                   mode_t createMode)
{
    const QList<QByteArray> parts = relative.split('/');
    for (const QByteArray& part : parts) {
        if (part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
    }
    if (!noOpenat2.load()) {
        // One call: the kernel walks the names, refusing any link (and any
        // way out of the folder) on the way and at the end.
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = quint64(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? quint64(createMode) : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const long fd = ::syscall(SYS_openat2, dirfd, path.constData(), &how, sizeof how);
            if (fd >= 0)
                return int(fd);
            // EAGAIN: a rename elsewhere raced the walk.
            if (errno != EAGAIN && errno != EINTR)
                break;
        }
        if (errno != ENOSYS)
            return -1;
        noOpenat2.store(true);
    }
    // Name by name, none followed as a link.
    int remaining = 0;
    for (const QByteArray& part : parts)
        remaining += part.isEmpty() ? 0 : 1;
    if (remaining == 0)
        return ::openat(dirfd, ".", flags | O_CLOEXEC);
    VfsDescriptor dir;
    int at = dirfd;
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            continue;
        const bool last = --remaining == 0;
        const int fd = ::openat(at, part.constData(),
                                (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC,
                                createMode);
        if (fd < 0 || last)
            return fd;
        dir.reset(fd);
        at = dir.get();
    }
    return -1; // not reached
}

int VfsFileOperations::openFolder(const QByteArray& folder, const VfsWalkRoot& root, int flags)
{
    if (!holds(root.folder, folder)) {
        errno = EACCES;
        return -1;
    }
    const QByteArray relative = relativeTo(root, folder);
    if (root.isHeld())
        return openBeneath(root.descriptor->get(), relative, flags | O_DIRECTORY);
    if (relative.isEmpty())
        return openRoot(root, flags);
    const VfsDescriptor dir(openRoot(root, O_PATH));
    if (!dir.valid())
        return -1;
    return openBeneath(dir.get(), relative, flags | O_DIRECTORY);
}

int VfsFileOperations::openParent(const QByteArray& path, const VfsWalkRoot& root,
                                  QByteArray* name)
{
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    if (path == "/") {
        if (root.isSet()) { // nothing is below a root and holds "/"
            errno = EACCES;
            return -1;
        }
        *name = ".";
        return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const int slash = path.lastIndexOf('/');
    const QByteArray last = path.mid(slash + 1);
    if (last.isEmpty() || last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    *name = last;
    if (!root.isSet())
        return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return openFolder(folder, root, O_PATH);
}

int VfsFileOperations::openFile(const QByteArray& path, int flags, const VfsWalkRoot& root,
                                mode_t createMode)
{
    if (!root.isSet())
        return ::open(path.constData(), flags | O_CLOEXEC, createMode);
    if (path == root.folder)
        return openFolder(path, root, flags & ~O_NOFOLLOW);
    QByteArray name;
    const VfsDescriptor dir(openParent(path, root, &name));
    if (!dir.valid())
        return -1;
    return ::openat(dir.get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, createMode);
}

int VfsFileOperations::openFileIn(const QByteArray& path, int flags, const VfsWalkRoot& root,
                                  mode_t createMode, int* folder)
{
    QByteArray name;
    *folder = openParent(path, root, &name);
    if (*folder < 0)
        return -1;
    return ::openat(*folder, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, createMode);
}

bool VfsFileOperations::namesFileIn(int folder, const QByteArray& name, int fd)
{
    struct stat open;
    struct stat named;
    return folder >= 0 && fd >= 0 && ::fstat(fd, &open) == 0
        && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

VfsFileIdentity VfsFileOperations::identityOf(const QByteArray& nativePath,
                                              const VfsWalkRoot& root)
{
    QByteArray name;
    const VfsDescriptor dir(openParent(nativePath, root, &name));
    return dir.valid() ? VfsFileIdentity::at(dir.get(), name.constData()) : VfsFileIdentity();
}

bool VfsFileOperations::removeTree(const QByteArray& nativePath, const VfsWalkRoot& root)
{
    if (nativePath == "/") { // never the whole system, whoever asks
        errno = EBUSY;
        return false;
    }
    QByteArray name;
    const VfsDescriptor dir(openParent(nativePath, root, &name));
    return dir.valid() && removeEntry(dir.get(), name.constData());
}

bool VfsFileOperations::removeIfEmpty(const QByteArray& nativePath, const VfsWalkRoot& root)
{
    if (nativePath == "/") {
        errno = EBUSY;
        return false;
    }
    QByteArray name;
    const VfsDescriptor dir(openParent(nativePath, root, &name));
    if (!dir.valid())
        return false;
    struct stat st;
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return ::unlinkat(dir.get(), name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool VfsFileOperations::removeIfSameFile(const QByteArray& nativePath, int fd,
                                         const VfsWalkRoot& root)
{
    const VfsFileIdentity identity = VfsFileIdentity::of(fd);
    return identity.isValid() && removeIfIdentical(nativePath, identity, root);
}

bool VfsFileOperations::namesFile(const QByteArray& nativePath, int fd, const VfsWalkRoot& root,
                                  int* folder)
{
    if (folder)
        *folder = -1;
    if (fd < 0)
        return false;
    QByteArray name;
    VfsDescriptor dir(openParent(nativePath, root, &name));
    const bool names = namesFileIn(dir.get(), name, fd);
    if (names && folder)
        *folder = dir.release();
    return names;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames the entry name of dir to a fresh hidden name of its own in the
// same directory (in *aside), never over anything that stands there.
bool moveAside(int dir, const char* name, QByteArray* aside)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        *aside = ".velm-delete-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (::renameat2(dir, name, dir, aside->constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // The file system cannot refuse a name atomically: one that nothing
        // stands at now, made up just now and known to nobody, is taken.
        struct stat st;
        if (::fstatat(dir, aside->constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            return false;
        return ::renameat(dir, name, dir, aside->constData()) == 0;
    }
    errno = EEXIST;
    return false;
}

// Puts back an entry moved aside to the name it had, never over anything
// that came to the name meanwhile: both then stay, the one moved aside
// under its hidden name, so that nothing is lost.
void putBack(int dir, const QByteArray& aside, const QByteArray& name, const QByteArray& nativePath)
{
    int rc = ::renameat2(dir, aside.constData(), dir, name.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A new link refuses a name that is taken just as atomically.
        rc = ::linkat(dir, aside.constData(), dir, name.constData(), 0);
        if (rc == 0)
            ::unlinkat(dir, aside.constData(), 0);
    }
    if (rc != 0)
        Logger::log(Logger::VSRV, "%s came back while it was set aside: kept as %s (%s)",
                    nativePath.constData(), aside.constData(), std::strerror(errno));
}

// Removes the entry name of dir only while it is the file isIt() says it is,
// however names change meanwhile: no system call removes a name only while
// it leads to a given file, and one renamed onto the name since the caller
// looked would go in its place. The entry is moved aside to a fresh name of
// its own first and removed there only when it is the one; anything else
// goes back to its name (ESTALE).
bool removeNameIf(int dir, const QByteArray& name, const QByteArray& nativePath,
                  const std::function<bool(const char* aside)>& isIt)
{
    QByteArray aside;
    if (!moveAside(dir, name.constData(), &aside))
        return false;
    if (isIt(aside.constData())) {
        if (::unlinkat(dir, aside.constData(), 0) == 0)
            return true;
        const int error = errno;
        putBack(dir, aside, name, nativePath);
        errno = error;
        return false;
    }
    putBack(dir, aside, name, nativePath);
    errno = ESTALE;
    return false;
}

} // namespace

bool VfsFileOperations::removeIfIdentical(const QByteArray& nativePath,
                                          const VfsFileIdentity& identity, const VfsWalkRoot& root,
                                          int folder)
{
    QByteArray name;
    VfsDescriptor walked;
    if (folder >= 0) {
        name = nativePath.mid(nativePath.lastIndexOf('/') + 1);
    } else {
        walked.reset(openParent(nativePath, root, &name));
        if (!walked.valid())
            return false;
        folder = walked.get();
    }
    struct stat named;
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const auto isIt = [folder, &identity](const char* entry) {
        struct stat st;
        return ::fstatat(folder, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && identity.sameFile(VfsFileIdentity::at(folder, entry));
    };
    if (!isIt(name.constData())) {
        errno = ESTALE;
        return false;
    }
    return removeNameIf(folder, name, nativePath, isIt);
}

bool VfsFileOperations::removeIfUnheld(const QByteArray& nativePath, const VfsWalkRoot& root,
                                       const std::function<int()>& beforeRemoval)
{
    QByteArray name;
    const VfsDescriptor dir(openParent(nativePath, root, &name));
    if (!dir.valid())
        return false;
    const VfsDescriptor file(::openat(dir.get(), name.constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return false;
    struct stat open;
    if (::fstat(file.get(), &open) != 0)
        return false;
    if (!S_ISREG(open.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat named;
    if (::fstatat(dir.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!sameFile(named, open)) {
        errno = ESTALE;
        return false;
    }
    if (beforeRemoval) {
        if (const int error = beforeRemoval()) {
            errno = error;
            return false;
        }
    }
    // What is removed is the locked file itself, never one renamed onto
    // its name since the look above.
    return removeNameIf(dir.get(), name, nativePath, [&dir, &open](const char* aside) {
        struct stat moved;
        return ::fstatat(dir.get(), aside, &moved, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(moved, open);
    });
}

bool VfsFileOperations::removeIfUnchanged(const QByteArray& nativePath, const VfsFileStamp& stamp,
                                          const VfsWalkRoot& root)
{
    if (nativePath == "/") {
        errno = EBUSY;
        return false;
    }
    QByteArray name;
    const VfsDescriptor dir(openParent(nativePath, root, &name));
    if (!dir.valid())
        return false;
    struct statx now;
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (::statx(dir.get(), name.constData(), AT_SYMLINK_NOFOLLOW, kWanted, &now) != 0)
        return false;
    if ((now.stx_mask & kWanted) != kWanted) {
        errno = ESTALE;
        return false;
    }
    if (S_ISDIR(now.stx_mode)) {
        // A directory's times follow its entries, which the caller removes
        // itself: the same directory, and rmdir(2) takes only an empty one.
        if (now.stx_ino != stamp.inode) {
            errno = ESTALE;
            return false;
        }
        return ::unlinkat(dir.get(), name.constData(), AT_REMOVEDIR) == 0;
    }
    // As a listing stamps it (a time beyond 2262 clamped alike).
    VfsFileStamp current;
    current.size = now.stx_size;
    current.inode = now.stx_ino;
    current.modificationNs = EpochTime::nanoseconds(now.stx_mtime);
    current.changeNs = EpochTime::nanoseconds(now.stx_ctime);
    if (!S_ISREG(now.stx_mode) || current != stamp) {
        errno = ESTALE;
        return false;
    }
    // Nothing lies between the look and the unlink but this call. No system
    // call removes a name only while it leads to a given version, so what
    // happens in that moment is not seen: a write through a descriptor open
    // already, or another file moved onto the name (which then goes).
    return ::unlinkat(dir.get(), name.constData(), 0) == 0;
}

VfsFileOperations::Result VfsFileOperations::rename(const QByteArray& source,
                                                    const QByteArray& destination, bool noReplace,
                                                    const VfsWalkRoot& sourceRoot,
                                                    const VfsWalkRoot& destinationRoot,
                                                    int* replaced)
{
    if (replaced)
        *replaced = -1;
    QByteArray fromName;
    QByteArray toName;
    const VfsDescriptor from(openParent(source, sourceRoot, &fromName));
    if (!from.valid())
        return Failed;
    // A rename within one folder (a copy's temporary file taking its name)
    // walks to that folder once.
    const int slash = source.lastIndexOf('/');
    const bool beside = slash > 0 && destination.lastIndexOf('/') == slash
        && destination.startsWith(source.left(slash + 1)) && sourceRoot.folder == destinationRoot.folder
        && sourceRoot.device == destinationRoot.device && sourceRoot.inode == destinationRoot.inode
        && sourceRoot.descriptor == destinationRoot.descriptor;
    if (beside) {
        toName = destination.mid(slash + 1);
        if (toName.isEmpty() || toName == "." || toName == "..") {
            errno = EINVAL;
            return Failed;
        }
        return renameIn(from.get(), fromName.constData(), from.get(), toName.constData(), noReplace,
                        replaced);
    }
    const VfsDescriptor to(openParent(destination, destinationRoot, &toName));
    if (!to.valid())
        return Failed;
    return renameIn(from.get(), fromName.constData(), to.get(), toName.constData(), noReplace,
                    replaced);
}

VfsFileOperations::Result VfsFileOperations::renameIn(int fromDir, const char* fromName, int toDir,
                                                      const char* toName, bool noReplace,
                                                      int* replaced)
{
    if (replaced)
        *replaced = -1;
    // What stands at the destination is held across the rename, when asked.
    VfsDescriptor held(replaced && !noReplace ? ::openat(toDir, toName, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                              : -1);
    const Result result = renameAt(fromDir, fromName, toDir, toName, noReplace);
    if (result == Done && replaced)
        *replaced = held.release();
    return result;
}

bool VfsFileOperations::makePath(const QByteArray& path, const VfsWalkRoot& root, mode_t mode)
{
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return false;
    }
    if (root.isSet() && !holds(root.folder, path)) {
        errno = EACCES;
        return false;
    }
    // From the root's folder, made already, or from "/". Below a root the
    // walk starts at the deepest folder on the way that stands already
    // (usually the parent), reached in one call.
    const bool below = root.isSet() && root.folder != "/";
    const int follow = root.isSet() ? O_NOFOLLOW : 0;
    QList<QByteArray> parts = path.mid(below ? root.folder.size() : 0).split('/');
    parts.removeAll(QByteArray());
    VfsDescriptor dir;
    int standing = 0; // leading parts that stand already
    if (!root.isSet()) {
        dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    } else {
        for (standing = int(parts.size());; --standing) {
            const QByteArray rest = parts.mid(0, standing).join('/');
            const QByteArray folder = rest.isEmpty() ? root.folder
                : root.folder == "/"                 ? "/" + rest
                                                     : root.folder + '/' + rest;
            dir.reset(openFolder(folder, root, O_PATH));
            if (dir.valid() || errno != ENOENT || standing == 0)
                break;
        }
    }
    for (int i = standing; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        if (!dir.valid())
            return false;
        if (part == "." || part == "..") {
            errno = EINVAL;
            return false;
        }
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | follow;
        int next = ::openat(dir.get(), part.constData(), flags);
        if (next < 0 && errno == ENOENT) {
            const mode_t made = i + 1 == parts.size() ? mode & 0777 : 0777;
            if (::mkdirat(dir.get(), part.constData(), made) != 0 && errno != EEXIST)
                return false;
            next = ::openat(dir.get(), part.constData(), flags);
        }
        dir.reset(next);
    }
    return dir.valid();
}

VfsFileOperations::Result VfsFileOperations::moveAcrossDevices(const QByteArray& source,
                                                               const QByteArray& destination,
                                                               bool noReplace,
                                                               const VfsWalkRoot& sourceRoot,
                                                               const VfsWalkRoot& destinationRoot)
{
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return Failed;
    if (S_ISDIR(st.st_mode) && holds(source, destination)) {
        errno = EINVAL;
        return Failed;
    }
    if (noReplace && ::lstat(destination.constData(), &st) == 0)
        return Exists;

    QByteArray fromName;
    QByteArray toName;
    const VfsDescriptor from(openParent(source, sourceRoot, &fromName));
    if (!from.valid())
        return Failed;
    const VfsDescriptor to(openParent(destination, destinationRoot, &toName));
    if (!to.valid())
        return Failed;

    const QByteArray temporary =
        ".velm-move-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    if (!copyAt(from.get(), fromName.constData(), to.get(), temporary.constData(), 0)) {
        const int error = errno;
        removeEntry(to.get(), temporary.constData());
        Logger::log(Logger::VSRV, "failed to copy %s across file systems, errno %d",
                    source.constData(), error);
        errno = error;
        return Failed;
    }
    const Result placed =
        renameAt(to.get(), temporary.constData(), to.get(), toName.constData(), noReplace);
    if (placed != Done) {
        const int error = errno;
        removeEntry(to.get(), temporary.constData());
        errno = error;
        return placed == CrossDevice ? Failed : placed;
    }
    if (!removeEntry(from.get(), fromName.constData())) {
        // Both copies exist now; nothing is lost, but the move is not complete.
        Logger::log(Logger::VSRV, "failed to remove %s after copying it", source.constData());
        return Failed;
    }
    return Done;
}
