#pragma once

#include "peer/ipeer.h"
#include "vfs/client/vfsclient.h"

#include <QUuid>

// A machine as the copy job benchmarks see it: a peer of its own id, linked,
// whose file-system client is given.
class CopyBenchPeer : public IPeer
{
public:
    explicit CopyBenchPeer(VfsClient* client) : m_client(client)
    {
        setId(QUuid::createUuid().toString());
        setLinkState(LinkUp);
    }
    VfsClient* vfsClient() const override { return m_client; }

private:
    VfsClient* m_client;
};
