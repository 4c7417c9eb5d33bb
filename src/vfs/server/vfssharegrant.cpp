#include "vfs/server/vfssharegrant.h"

#include "core/uuid.h"
#include "vfs/server/vfspathguard.h"

#include <QMutexLocker>

#include <sys/stat.h>

VfsShareGrant::VfsShareGrant(PeerAclDto share) : m_rights(share.flags), m_share(std::move(share))
{
    identify();
}

PeerAclDto VfsShareGrant::share() const
{
    QMutexLocker lock(&m_mutex);
    return m_share;
}

void VfsShareGrant::update(const PeerAclDto& share)
{
    QMutexLocker lock(&m_mutex);
    m_share = share;
    m_rights.store(share.flags);
}

bool VfsShareGrant::sameShare(const PeerAclDto& a, const PeerAclDto& b)
{
    return normalizedUuid(a.uuid) == normalizedUuid(b.uuid) && a.selector == b.selector;
}

bool VfsShareGrant::grants(quint32 flags) const
{
    return !isRevoked() && (rights() & flags) == flags;
}

QByteArray VfsShareGrant::item() const
{
    if (!identify())
        return QByteArray();
    QMutexLocker lock(&m_mutex);
    return m_item;
}

VfsWalkRoot VfsShareGrant::root() const
{
    if (!identify())
        return VfsWalkRoot();
    QMutexLocker lock(&m_mutex);
    return m_root;
}

bool VfsShareGrant::isCurrent() const
{
    const VfsWalkRoot folder = root();
    if (!folder.isSet())
        return false;
    struct stat st;
    if (::stat(folder.folder.constData(), &st) != 0 || st.st_dev != folder.device
        || st.st_ino != folder.inode) {
        return false;
    }
    // A shared file must be there (as itself or as a link, which the guard
    // then follows and judges).
    const QByteArray shared = item();
    return shared == folder.folder || ::lstat(shared.constData(), &st) == 0;
}

bool VfsShareGrant::identify() const
{
    QMutexLocker lock(&m_mutex);
    if (m_identified)
        return true;
    const QByteArray selector = VfsPathGuard::selectorPath(m_share); // the selector never changes
    QByteArray item;
    struct stat st;
    if (selector.isEmpty() || !VfsPathGuard::resolve(selector, true, &item)
        || ::stat(item.constData(), &st) != 0) {
        return false;
    }
    VfsWalkRoot root;
    root.folder = item;
    if (!S_ISDIR(st.st_mode)) {
        const int slash = item.lastIndexOf('/');
        root.folder = slash <= 0 ? QByteArray("/") : item.left(slash);
        if (::stat(root.folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    root.device = st.st_dev;
    root.inode = st.st_ino;
    m_item = item;
    m_root = root;
    m_identified = true;
    return true;
}
