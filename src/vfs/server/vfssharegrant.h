#pragma once

#include "core/peeracldto.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <memory>
#include <vector>

// One share as it was granted to a peer: the share record, the folder it
// stood for when it was set (its path with every link resolved, its device
// and inode) and whether it was taken back since. The path guard admits
// requests through it, and the files opened under it keep it, so whether a
// path or an open file is still granted is one question asked of the grant.
//
// The folder is the share's folder for a folder or drive share, and the
// folder holding the file for a share of a file (a file may be replaced as
// editors save it; the folder that holds its name may not). A share whose
// folder was not there when the shares were set takes the folder as it
// stands when it is first found.
class VfsShareGrant
{
public:
    explicit VfsShareGrant(PeerAclDto share);
    VfsShareGrant(const VfsShareGrant&) = delete;
    VfsShareGrant& operator=(const VfsShareGrant&) = delete;

    // The share's record as last set.
    PeerAclDto share() const;
    quint32 rights() const { return m_rights.load(); }
    // The same share (sameShare()) set again, its rights or its name changed:
    // the grant and the folder it stands for stay.
    void update(const PeerAclDto& share);

    // Taken back: it grants nothing from now on.
    void revoke() { m_revoked.store(true); }
    bool isRevoked() const { return m_revoked.load(); }

    // Whether it grants all of the flags (share flags: read, write, the
    // folder and below it) and its folder is still the one it stood for.
    bool grants(quint32 flags) const;

    // The shared item with every link resolved as it was taken (the file
    // itself for a share of a file); empty when it has not been found yet.
    QByteArray item() const;
    // The folder walks below the share start from; not set when it has not
    // been found yet.
    VfsWalkRoot root() const;
    // Whether the share's folder is still the one it stood for: its path
    // leads to the same device and inode.
    bool isCurrent() const;

    // Whether two records are the same share (uuid and selector).
    static bool sameShare(const PeerAclDto& a, const PeerAclDto& b);

private:
    // Takes the folder as it stands now, once; false when it is not there.
    bool identify() const;

    std::atomic<quint32> m_rights;
    std::atomic<bool> m_revoked{ false };
    mutable QMutex m_mutex; // the record and the identity below, taken once
    PeerAclDto m_share;
    mutable bool m_identified = false;
    mutable QByteArray m_item;
    mutable VfsWalkRoot m_root;
};

using VfsShareGrants = std::vector<std::shared_ptr<VfsShareGrant>>;
