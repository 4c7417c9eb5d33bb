#include "vfs/server/vfsheldgrants.h"

#include "vfs/server/vfspathguard.h"

VfsHeldGrants::VfsHeldGrants(const VfsShareGrants& grants, bool readable, bool writable)
{
    const quint32 rights = (readable ? quint32(VfsPathGuard::ShareRead) : 0u)
        | (writable ? quint32(VfsPathGuard::ShareWrite) : 0u);
    m_grants.reserve(grants.size());
    for (const auto& grant : grants) {
        // A folder share that became a share of the folder alone no longer
        // holds what lies below it.
        m_grants.push_back(Grant{ grant, rights | (grant->rights() & VfsPathGuard::ShareDirectory) });
    }
}

bool VfsHeldGrants::hold() const
{
    for (const Grant& held : m_grants) {
        if (!held.grant->grants(held.needs))
            return false;
    }
    return true;
}
