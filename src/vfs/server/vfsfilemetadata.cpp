#include "vfs/server/vfsfilemetadata.h"

#include "core/logger.h"
#include "vfs/server/vfsdescriptor.h"
#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The longest list of names and the longest value the kernel hands out.
constexpr int kListBytes = 64 * 1024;
constexpr int kValueBytes = 64 * 1024;

// The user extended attributes of the file open (O_PATH) as from onto fd,
// within MaxAttributeBytes; the replaced file is reached through its
// descriptor's entry in /proc, so that it need not be readable.
void takeAttributes(int fd, int from)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(from);
    QByteArray names(kListBytes, Qt::Uninitialized);
    const ssize_t listed = ::listxattr(path.constData(), names.data(), size_t(names.size()));
    if (listed <= 0)
        return; // none, or none the file system keeps
    names.truncate(int(listed));
    QByteArray value(kValueBytes, Qt::Uninitialized);
    qint64 taken = 0;
    for (const QByteArray& name : names.split('\0')) {
        if (!name.startsWith("user.") || name.size() <= 5)
            continue;
        const ssize_t length =
            ::getxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        if (length < 0)
            continue;
        taken += name.size() + length;
        if (taken > VfsFileMetadata::MaxAttributeBytes)
            return;
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(length), 0) != 0)
            Logger::log(Logger::VSRV, "cannot keep the attribute %s: %s", name.constData(),
                        std::strerror(errno));
    }
}

} // namespace

mode_t VfsFileMetadata::processUmask()
{
    // umask() can only be read by setting it, which a thread that makes a
    // file meanwhile would feel: the kernel tells it (Linux 4.7 on). Where
    // it does not, the strictest mask.
    static const mode_t mask = [] {
        char buffer[8192];
        ssize_t length = -1;
        const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            length = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
        }
        const QByteArray status =
            length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
        for (const QByteArray& line : status.split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok && value <= 0777)
                return mode_t(value);
        }
        return mode_t(077);
    }();
    return mask;
}

mode_t VfsFileMetadata::newFileMode(quint32 mode)
{
    return mode_t(mode & 0777) & ~processUmask();
}

bool VfsFileMetadata::takeFrom(int fd, int dirFd, const char* name)
{
    struct stat at;
    if (::fstatat(dirFd, name, &at, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(at.st_mode))
        return false;
    const VfsDescriptor replaced(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!replaced.valid() || ::fstat(replaced.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    struct stat own;
    if (::fstat(fd, &own) != 0)
        return false;
    // The attributes while this process still owns the file (user
    // attributes need write access), then the owner, then the bits: a
    // change of owner may clear some of them.
    takeAttributes(fd, replaced.get());
    if (own.st_uid != st.st_uid || own.st_gid != st.st_gid) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && own.st_gid != st.st_gid
            && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
            Logger::log(Logger::VSRV, "cannot keep the owner %u:%u of %s: %s",
                        unsigned(st.st_uid), unsigned(st.st_gid), name, std::strerror(errno));
        }
    }
    // Read, write and execute bits; set-id bits are not carried to new
    // content, as a write by anyone but root clears them too.
    if (::fchmod(fd, st.st_mode & 0777) != 0) {
        Logger::log(Logger::VSRV, "cannot keep the mode 0%o of %s: %s",
                    unsigned(st.st_mode & 0777), name, std::strerror(errno));
    }
    return true;
}

void VfsFileMetadata::prepareTemporary(VfsTemporaryFileLedger& ledger, const QByteArray& source,
                                       const VfsWalkRoot& sourceRoot,
                                       const QByteArray& destination,
                                       const VfsWalkRoot& destinationRoot)
{
    VfsTemporaryFileLedger::Entry noted;
    if (!ledger.find(source, &noted))
        return;
    // Where the copy's session holds the file's folder, the file is looked
    // for there, and so is what it replaces beside it; else both are walked to.
    const int slash = source.lastIndexOf('/');
    const QByteArray name = source.mid(slash + 1);
    const int folder = noted.folder ? noted.folder->fd() : -1;
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const VfsDescriptor file(folder >= 0 ? ::openat(folder, name.constData(), kFlags)
                                      : VfsFileOperations::openFile(source, kFlags, sourceRoot));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Only the very file the copy made.
    if (!noted.identity.sameFile(VfsFileIdentity::of(file.get())))
        return;
    const bool beside = folder >= 0 && destination.lastIndexOf('/') == slash
        && destination.startsWith(source.left(slash + 1));
    QByteArray replaced;
    const VfsDescriptor walked(beside ? -1
                                   : VfsFileOperations::openParent(destination, destinationRoot, &replaced));
    if (beside)
        replaced = destination.mid(slash + 1);
    const int directory = beside ? folder : walked.get();
    if (directory >= 0 && takeFrom(file.get(), directory, replaced.constData()))
        return;
    const mode_t mode = newFileMode(noted.mode >= 0 ? quint32(noted.mode) : 0666u);
    if (::fchmod(file.get(), mode) != 0) {
        Logger::log(Logger::VSRV, "cannot give %s the mode 0%o: %s", source.constData(),
                    unsigned(mode), std::strerror(errno));
    }
}
