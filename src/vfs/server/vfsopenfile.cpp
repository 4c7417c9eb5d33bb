/*
 * Holds a peer's open descriptor with its flags, grants and kept times. The destructor runs when
 * the last shared reference goes; it applies the kept times only when markClosed() recorded a
 * regular close, then closes the descriptor.
 */
#include "vfs/server/vfsopenfile.h"

#include "core/logger.h"
#include "vfs/server/vfsfiletimes.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

VfsOpenFile::VfsOpenFile(int fd, QByteArray nativePath, bool readable, bool writable)
    : m_fd(fd), m_nativePath(std::move(nativePath)), m_readable(readable), m_writable(writable)
{
    m_idle.start();
}

VfsOpenFile::~VfsOpenFile()
{
    // With a negative fd there is nothing to set or close.
    if (m_fd < 0)
        return;
    // The times are applied only when at least one of them was given.
    if (m_applyTimes.load() && (m_accessTime > 0 || m_modificationTime > 0)) {
        if (!VfsFileTimes::apply(m_fd, m_accessTime, m_modificationTime)) {
            const int error = errno;
            Logger::log(Logger::ERR1, "failed to set atime, mtime: %s", std::strerror(error));
            Logger::log(Logger::VSRV, "failed to set file time status: %d", error);
        }
    }
    ::close(m_fd);
}

void VfsOpenFile::markClosed(bool applyTimes)
{
    // The exchange lets only the first close decide applyTimes; a later revoke or idle close
    // cannot change it.
    if (m_open.exchange(false))
        m_applyTimes.store(applyTimes);
}

bool VfsOpenFile::revoke()
{
    // Revoking an open file calls markClosed(false), so its kept times are never applied.
    const bool first = !m_revoked.exchange(true);
    markClosed(false);
    return first;
}

void VfsOpenFile::setGrants(const VfsShareGrants& grants, const VfsWalkRoot& root)
{
    m_grants = VfsHeldGrants(grants, m_readable, m_writable);
    m_root = root;
}

bool VfsOpenFile::isGranted() const
{
    return !m_revoked.load() && m_grants.hold();
}

void VfsOpenFile::keepTimes(qint64 accessTime, qint64 birthTime, qint64 modificationTime)
{
    // Zero or negative means not given and is stored as 0.
    m_accessTime = accessTime > 0 ? accessTime : 0;
    m_birthTime = birthTime > 0 ? birthTime : 0;
    m_modificationTime = modificationTime > 0 ? modificationTime : 0;
}
