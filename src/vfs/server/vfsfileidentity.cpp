#include "vfs/server/vfsfileidentity.h"

#include "core/epochtime.h"
#include "vfs/server/vfsdescriptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel's answer to FS_IOC_GETFSUUID (from Linux 6.10; the system's
// headers may be older).
struct FsUuid
{
    quint8 length;
    quint8 bytes[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

// XFS_IOC_FSGEOMETRY_V1, which every XFS has answered since long before the
// kernel's generic one: its UUID lies after eight 32-bit and four 64-bit
// fields.
struct XfsGeometry
{
    quint32 sizes[8];
    quint64 counts[4];
    quint8 uuid[16];
    quint32 rest[7];
};
constexpr unsigned long kXfsGeometry = _IOR('X', 100, XfsGeometry);
constexpr quint32 kXfsMagic = 0x58465342;

// Whether f_fsid is only the device number (as XFS, vfat, exFAT and F2FS
// make it: huge_encode_dev(), low word first), or none at all.
bool fsidFollowsDevice(const quint32 words[2], dev_t device)
{
    const quint64 major = ::major(device);
    const quint64 minor = ::minor(device);
    const quint64 encoded = (minor & 0xff) | (major << 8) | ((minor & ~quint64(0xff)) << 12);
    return (words[0] == 0 && words[1] == 0)
        || (words[0] == quint32(encoded) && words[1] == quint32(encoded >> 32));
}

QByteArray uuidAsked(int fd, quint32 fsType, bool viaFileSystem)
{
    if (!viaFileSystem) {
        FsUuid answer;
        memset(&answer, 0, sizeof(answer));
        if (::ioctl(fd, kGetFsUuid, &answer) == 0 && answer.length > 0
            && answer.length <= sizeof(answer.bytes)) {
            return QByteArray(reinterpret_cast<const char*>(answer.bytes), answer.length);
        }
    }
    if (fsType == kXfsMagic) {
        XfsGeometry geometry;
        memset(&geometry, 0, sizeof(geometry));
        if (::ioctl(fd, kXfsGeometry, &geometry) == 0)
            return QByteArray(reinterpret_cast<const char*>(geometry.uuid), sizeof(geometry.uuid));
    }
    return QByteArray();
}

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
    if (!handle.isEmpty() || !other.handle.isEmpty()) {
        // A file system that gives handles gives one for each of its files:
        // a handle on one side only is another file system. The file
        // system's key where both know it: a disk mounted again under
        // another device number is the same file system.
        if (other.handle.isEmpty())
            return false;
        if (!handle.isEmpty())
            return sameVolume(other) && handleType == other.handleType && handle == other.handle;
        // Noted without a handle (by an earlier version): by its device and
        // birth time alone, as below.
    }
    // No handle to prove it by: the same device, and then the birth time,
    // or a file system that never gives a freed inode number to a new file.
    if (device != other.device
        && !(volume != 0 && (volume == other.volume || volume == other.fsid)))
        return false;
    if (birthNs != 0 && other.birthNs != 0)
        return true;
    return other.inodesNeverReused() && boot != 0 && boot == other.boot;
}

bool VfsFileIdentity::sameVolume(const VfsFileIdentity& other) const
{
    if (volume != 0 && other.volume != 0)
        return volume == other.volume || (other.fsid != 0 && volume == other.fsid);
    return device == other.device;
}

QByteArray VfsFileIdentity::fileSystemUuid(int fd, quint32 fsType, bool viaFileSystem)
{
    errno = 0;
    QByteArray uuid = uuidAsked(fd, fsType, viaFileSystem);
    if (uuid.isEmpty() && errno == EBADF) {
        // Opened as a path only, which no ioctl takes: the same file (a
        // file or a folder; nothing that an open could set going) opened
        // again to be asked.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            return QByteArray();
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const int again = ::open(self.constData(),
                                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK
                                     | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
        if (again < 0)
            return QByteArray();
        struct stat reopened;
        if (::fstat(again, &reopened) == 0 && reopened.st_dev == st.st_dev
            && reopened.st_ino == st.st_ino)
            uuid = uuidAsked(again, fsType, viaFileSystem);
        ::close(again);
    }
    for (char c : uuid) {
        if (c != 0)
            return uuid;
    }
    return QByteArray(); // all zero: none
}

quint64 VfsFileIdentity::volumeOfUuid(const QByteArray& uuid)
{
    if (uuid.isEmpty())
        return 0;
    const QByteArray digest =
        QCryptographicHash::hash("volume " + uuid, QCryptographicHash::Sha256);
    quint64 value = 0;
    memcpy(&value, digest.constData(), sizeof(value));
    return value ? value : 1;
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
        // Where f_fsid is only the device number, the UUID is the key;
        // f_fsid stays beside it for what was noted by it.
        const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
        if (fsidFollowsDevice(words, device)) {
            if (const quint64 lasting = volumeOfUuid(fileSystemUuid(fd, identity.fsType))) {
                identity.fsid = identity.volume;
                identity.volume = lasting;
            }
        }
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
