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

VfsFileIdentity VfsFileMetadata::prepareTemporary(VfsTemporaryFileLedger& ledger,
                                                  const QByteArray& source,
                                                  const VfsWalkRoot& sourceRoot,
                                                  const QByteArray& destination,
                                                  const VfsWalkRoot& destinationRoot)
{
    QByteArray name;
    const VfsDescriptor folder(VfsFileOperations::openParent(source, sourceRoot, &name));
    if (!folder.valid())
        return VfsFileIdentity();
    // A destination folder that cannot be opened has no file to take from.
    QByteArray replaced;
    const VfsDescriptor directory(VfsFileOperations::openParent(destination, destinationRoot, &replaced));
    return prepareTemporaryIn(ledger, folder.get(), name.constData(), directory.get(),
                              replaced.constData());
}

VfsFileIdentity VfsFileMetadata::prepareTemporaryIn(VfsTemporaryFileLedger& ledger, int folder,
                                                    const char* name, int destinationFolder,
                                                    const char* destinationName)
{
    // Looked at before anything is opened: a move of anything else opens
    // nothing (a fifo or a device may do something when opened).
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || !ledger.mayNote(quint64(st.st_ino)))
        return VfsFileIdentity();
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const VfsDescriptor file(::openat(folder, name, kFlags));
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return VfsFileIdentity();
    // Only the very file a copy made.
    const VfsFileIdentity identity = VfsFileIdentity::of(file.get());
    VfsTemporaryFileLedger::Entry noted;
    if (!ledger.find(identity, &noted))
        return VfsFileIdentity();
    if (takeFrom(file.get(), destinationFolder, destinationName))
        return identity;
    const mode_t mode = newFileMode(noted.mode >= 0 ? quint32(noted.mode) : 0666u);
    if (::fchmod(file.get(), mode) != 0) {
        Logger::log(Logger::VSRV, "cannot give %s the mode 0%o: %s", name, unsigned(mode),
                    std::strerror(errno));
    }
    return identity;
}
