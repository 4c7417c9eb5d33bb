#include "vfs/server/vfsfileidentity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

VfsFileIdentity fromStatx(const struct statx& st)
{
    VfsFileIdentity identity;
    identity.device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birthNs = qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

VfsFileIdentity look(int dirFd, const char* name, int flags)
{
    struct statx st;
    if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &st) != 0
        || !(st.stx_mask & STATX_INO))
        return VfsFileIdentity();
    return fromStatx(st);
}

} // namespace

bool VfsFileIdentity::sameFile(const VfsFileIdentity& other) const
{
    if (!isValid() || device != other.device || inode != other.inode)
        return false;
    return birthNs == 0 || other.birthNs == 0 || birthNs == other.birthNs;
}

VfsFileIdentity VfsFileIdentity::of(int fd)
{
    if (fd < 0)
        return VfsFileIdentity();
    return look(fd, "", AT_EMPTY_PATH);
}

VfsFileIdentity VfsFileIdentity::at(int dirFd, const char* name)
{
    return look(dirFd, name, AT_SYMLINK_NOFOLLOW);
}
