#include "vfs/server/vfsfileidentity.h"

#include "core/epochtime.h"
#include "vfs/server/vfsdescriptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// Nanoseconds since the epoch, held at the ends of the range: a file dated
// centuries ahead (anyone who may write a file may set that) is no
// overflow, only a time far off. 0 stays "not known".
qint64 birthOf(const struct statx_timestamp& time)
{
    const qint64 ns = EpochTime::nanoseconds(time);
    return ns == 0 ? 1 : ns;
}

} // namespace

bool VfsFileIdentity::sameFile(const VfsFileIdentity& other) const
{
    if (!isValid() || inode != other.inode)
        return false;
    if (birthNs != 0 && other.birthNs != 0 && birthNs != other.birthNs)
        return false;
    if (!handle.isEmpty() && !other.handle.isEmpty()) {
        // The file system's key where both know it: a disk mounted again
        // under another device number is the same file system.
        const bool sameVolume =
            volume != 0 && other.volume != 0 ? volume == other.volume : device == other.device;
        return sameVolume && handleType == other.handleType && handle == other.handle;
    }
    // No handle to prove it by: the same device, and then the birth time,
    // or a file system that never gives a freed inode number to a new file.
    if (device != other.device && !(volume != 0 && volume == other.volume))
        return false;
    if (birthNs != 0 && other.birthNs != 0)
        return true;
    return other.inodesNeverReused() && boot != 0 && boot == other.boot;
}

bool VfsFileIdentity::inodesNeverReused() const
{
    return fsType == RAMFS_MAGIC || fsType == TMPFS_MAGIC;
}

quint64 VfsFileIdentity::bootKey()
{
    static const quint64 key = [] {
        QByteArray id;
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (file.open(QIODevice::ReadOnly))
            id = file.read(64).trimmed();
        if (id.isEmpty())
            id = QByteArray::number(QRandomGenerator::system()->generate64());
        const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Sha256);
        quint64 value = 0;
        memcpy(&value, digest.constData(), sizeof(value));
        return value ? value : 1;
    }();
    return key;
}

VfsFileIdentity VfsFileIdentity::of(int fd)
{
    if (fd < 0)
        return VfsFileIdentity();
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &st) != 0
        || !(st.stx_mask & STATX_INO) || st.stx_ino == 0)
        return VfsFileIdentity();
    VfsFileIdentity identity;
    identity.device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity.inode = st.stx_ino;
    identity.boot = bootKey();
    if (st.stx_mask & STATX_BTIME)
        identity.birthNs = birthOf(st.stx_btime);
    struct statfs fs;
    if (::fstatfs(fd, &fs) == 0) {
        identity.fsType = quint32(fs.f_type);
        quint32 words[2];
        static_assert(sizeof(words) == sizeof(fs.f_fsid), "f_fsid is two words");
        memcpy(words, &fs.f_fsid, sizeof(words));
        identity.volume = (quint64(words[0]) << 32) | words[1];
    }
    struct
    {
        struct file_handle head;
        unsigned char bytes[MaxHandleBytes];
    } fh;
    fh.head.handle_bytes = MaxHandleBytes;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", &fh.head, &mountId, AT_EMPTY_PATH) == 0
        && fh.head.handle_bytes > 0 && fh.head.handle_bytes <= unsigned(MaxHandleBytes)) {
        identity.handleType = fh.head.handle_type;
        identity.handle = QByteArray(reinterpret_cast<const char*>(fh.head.f_handle),
                                     int(fh.head.handle_bytes));
    }
    return identity;
}

VfsFileIdentity VfsFileIdentity::at(int dirFd, const char* name)
{
    const VfsDescriptor fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() ? of(fd.get()) : VfsFileIdentity();
}
