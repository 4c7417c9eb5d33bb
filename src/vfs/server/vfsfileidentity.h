#pragma once

#include <QByteArray>
#include <QtGlobal>

// Which file a name or a descriptor leads to, told apart from every other
// file that is or ever was, as far as the file system lets that be proven:
//
// - the file system's own key (volume), which stays when the disk is mounted
//   again under another device number (plugged in again, another loop
//   device, a network mount): statfs' f_fsid where the file system takes it
//   from its UUID (ext2, ext3, ext4, Btrfs), and where f_fsid follows the
//   device number instead (XFS, vfat, exFAT and others), a key of the UUID
//   the kernel tells for the file system (FS_IOC_GETFSUUID, or XFS's own
//   geometry ioctl); where it tells none, f_fsid as it is, with the device
//   number beside it for file systems without any key;
// - the file's handle (name_to_handle_at), which carries the inode's
//   generation where the file system keeps one, so that a new file on an
//   inode number freed by a removal has another handle;
// - its inode number, and its birth time where the file system keeps one.
//
// A file is proven to be one noted earlier when both have the same handle on
// the same file system, or the same birth time on the same device. Where
// neither can be told (no handle and no birth time), only a file system that
// never hands an inode number out again while it is mounted (ramfs, tmpfs)
// proves it by the inode number, and only within the boot it was noted in
// (after a reboot such a file system starts counting anew); on any other
// such file system nothing found is ever taken for a file noted before.
struct VfsFileIdentity
{
    // The longest handle kept; the kernel's own bound is 128 bytes.
    static constexpr int MaxHandleBytes = 128;

    quint64 device = 0;
    quint64 inode = 0;
    qint64 birthNs = 0;  // nanoseconds since 1970-01-01 UTC; 0: not known
    quint64 volume = 0;  // the file system's key (see above); 0: not known
    // statfs' f_fsid as found now, where the volume is a key of the UUID
    // instead: a file noted with f_fsid as its key (as this program did
    // before it knew UUIDs) is still known by it. This run only.
    quint64 fsid = 0;
    quint32 fsType = 0;  // statfs' f_type of the file found; 0: not known
    qint32 handleType = 0;
    QByteArray handle;   // empty: the file system gives none
    quint64 boot = 0;    // the system's boot it was looked at in (bootKey()); 0: not known

    bool isValid() const { return inode != 0; }
    // The same file, proven as said above; this is the one noted earlier,
    // other the one found now.
    bool sameFile(const VfsFileIdentity& other) const;
    // Whether the file system of the file found never gives an inode number
    // to another file while it is mounted.
    bool inodesNeverReused() const;

    // Whether both lie on the same file system: the same key where both know
    // one, else the same device.
    bool sameVolume(const VfsFileIdentity& other) const;

    // The UUID the kernel tells for the file system fd lies on (empty where
    // it tells none): FS_IOC_GETFSUUID, or for XFS its geometry ioctl
    // (where the kernel is older; with viaFileSystem, only that).
    static QByteArray fileSystemUuid(int fd, quint32 fsType, bool viaFileSystem = false);
    // The volume key of a file system's UUID.
    static quint64 volumeOfUuid(const QByteArray& uuid);

    // A key of the running system's boot, never 0 (where the system names
    // none, one of this process).
    static quint64 bootKey();

    // Of the file open as fd; invalid when it cannot be looked at.
    static VfsFileIdentity of(int fd);
    // Of what name in the directory dirFd is (a link as itself).
    static VfsFileIdentity at(int dirFd, const char* name);
};
