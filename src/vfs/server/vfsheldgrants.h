#pragma once

#include "vfs/server/vfssharegrant.h"

#include <QtGlobal>

#include <memory>
#include <vector>

// The grants of the shares that admitted one open of a confined peer, each
// with what the open needs of it (read, write, and for a file below a
// share's folder, what lies below it). The open is granted while every one
// of them still grants what it needs; an empty set holds for the own
// machine. A copy is cheap: it shares the grants.
class VfsHeldGrants
{
public:
    VfsHeldGrants() = default;
    VfsHeldGrants(const VfsShareGrants& grants, bool readable, bool writable);

    bool hold() const;

private:
    struct Grant
    {
        std::shared_ptr<VfsShareGrant> grant;
        quint32 needs; // share flags
    };
    std::vector<Grant> m_grants;
};
