/*
 * Builds velm peers from the database and writes their user-visible properties back. loadPeer()
 * finds the own machine's loopback TCP port and builds the peer. It wires the peer's transport
 * signals to the com object: queued for mount, unmount and configure, direct for host queries,
 * stream and datagram events and restarts. It also wires the peer's property and handshake signals
 * back to the loader. updatePeer() then pushes transports, ACLs, keys and attributes into the
 * peer. Property changes arrive queued and are persisted through storePeerAttribute() into the
 * database last given to loadPeer().
 */
#include "peer/peerloadervelm.h"
#include "com/link/com.h"
#include "com/link/endpoint.h"
#include "core/cryptokeydto.h"
#include "core/idatabase.h"
#include "core/logger.h"
#include "peer/ipeerhost.h"
#include "peer/peervelm.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QDateTime>
#include <QUuid>

class PeerLoaderVelmPrivate
{
public:
    com::Com* com = nullptr;
    IPeerHost* host = nullptr;
    IDatabase* db = nullptr; // the one the last loadPeer() was given
};

PeerLoaderVelm::PeerLoaderVelm(com::Com* com, IPeerHost* host, QObject* parent)
    : IPeerLoader(parent), d(new PeerLoaderVelmPrivate)
{
    d->com = com;
    d->host = host;
    // The queued connections below carry these types as arguments, which needs them registered
    // with the meta-type system.
    qRegisterMetaType<TransportDto>("TransportDto");
    qRegisterMetaType<Endpoint*>("Endpoint*");
    qRegisterMetaType<std::vector<TransportDto>>("std::vector<TransportDto>");
}

PeerLoaderVelm::~PeerLoaderVelm() = default;

QString PeerLoaderVelm::typeName() const
{
    return QStringLiteral("velm");
}

IPeer* PeerLoaderVelm::loadPeer(IDatabase* db, const PeerDto& dto)
{
    d->db = db;
    quint32 ownListenPort = 0;
    for (const TransportDto& t : db->getTransports(ownPeerUuid())) {
        if (t.type == QLatin1String("tcp") && t.host == QLatin1String("127.0.0.1")) {
            ownListenPort = t.port;
            break;
        }
    }
    auto* peer = new PeerVelm(dto, ownListenPort, d->host);
    if (d->com) {
        connect(peer, &PeerVelm::mountTransport, d->com, &com::Com::mountTransport, Qt::QueuedConnection);
        connect(peer, &PeerVelm::unmountTransport, d->com, &com::Com::unmountTransport, Qt::QueuedConnection);
        connect(peer, &PeerVelm::configureTransportPeers, d->com, &com::Com::configureTransportPeers,
                Qt::QueuedConnection);
        // Direct because the slot fills the vector the emitter passed by reference, and only a
        // synchronous call returns that filling to the emitter.
        connect(peer, &PeerVelm::getTransportHosts, d->com, &com::Com::getTransportHosts, Qt::DirectConnection);
        // Direct: the handshake is sent on the io thread, where the
        // connection came up.
        connect(d->com, &com::Com::streamConnected, peer, &PeerVelm::onStreamConnected, Qt::DirectConnection);
        connect(d->com, &com::Com::datagramPathUp, peer, &PeerVelm::onDatagramPathUp, Qt::DirectConnection);
        connect(peer, &PeerVelm::heardAfterSilence, d->com, &com::Com::restartStalledStreams, Qt::DirectConnection);
    }
    // Every one of these signals runs the same slot, which rewrites all four attributes. Queued,
    // so the database is written on the loader's thread.
    connect(peer, &IPeer::nameChanged, this, &PeerLoaderVelm::onPeerPropertiesChanged, Qt::QueuedConnection);
    connect(peer, &IPeer::displayNameChanged, this, &PeerLoaderVelm::onPeerPropertiesChanged, Qt::QueuedConnection);
    connect(peer, &IPeer::iconChanged, this, &PeerLoaderVelm::onPeerPropertiesChanged, Qt::QueuedConnection);
    connect(peer, &IPeer::deviceTypeChanged, this, &PeerLoaderVelm::onPeerPropertiesChanged, Qt::QueuedConnection);
    // Queued: the handshake is built and sent from the loader's thread, whatever thread raised the
    // request.
    connect(peer, &PeerVelm::requestSendHandshakeRequest, this, &PeerLoaderVelm::onRequestSendHandshakeRequest,
            Qt::QueuedConnection);
    // Only peers other than the own machine get the UDP and TURN transports and the host query.
    // Their getTransportHosts then reaches the com slot first and the host second, because direct
    // slots run in connection order.
    if (!peer->isOwnPeer()) {
        peer->addUdpTransport();
        peer->addTurnTransport();
        IPeerHost* host = d->host;
        connect(peer, &PeerVelm::getTransportHosts, this,
                [host](TransportDto dto, std::vector<TransportDto>& hosts) { host->getTransportHosts(dto, hosts); },
                Qt::DirectConnection);
    }
    Logger::log(Logger::NFO1, "load peer %s", qUtf8Printable(dto.uuid));
    return peer;
}

void PeerLoaderVelm::updatePeer(IDatabase* db, IPeer* base)
{
    auto* peer = qobject_cast<PeerVelm*>(base);
    if (!peer)
        return;
    const QString uuid = peer->uuid();
    peer->addTransports(db->getTransports(uuid));
    peer->updateAcls(db->getAcls(uuid));
    // Only keys of type "pk" are passed on from the peer's own rows; the own key pair follows
    // separately.
    for (const CryptoKeyDto& key : db->getCryptoKeys(uuid)) {
        if (key.type == QLatin1String("pk"))
            peer->setCryptoKey(key);
    }
    // When no "pksk" pair is stored, a default-constructed CryptoKeyDto is passed.
    peer->setCryptoKey(ownKeyPair(db));
    peer->applyAttributes(db->getPeerAttributes(uuid, {}));
    Logger::log(Logger::NFO1, "update peer %s", qUtf8Printable(uuid));
}

// Every stored peer is built and has its shares by now: what an earlier
// version's copies left where no peer's shares reach any more goes.
void PeerLoaderVelm::loaderAdded(IDatabase*)
{
    VfsTemporaryFileLedger::shared()->sharesKnown();
}

CryptoKeyDto PeerLoaderVelm::ownKeyPair(IDatabase* db)
{
    // The database gives rows in no fixed order; of several pairs the one
    // stored first (by time, then by uuid) is everybody's choice.
    CryptoKeyDto chosen;
    bool found = false;
    for (const CryptoKeyDto& key : db->getCryptoKeys(ownPeerUuid())) {
        if (key.type != QLatin1String("pksk"))
            continue;
        // For pairs (100, "b"), (100, "a") and (90, "c"), the loop keeps (90, "c"); without that
        // last one the tie at 100 goes to "a".
        if (!found || key.timestamp < chosen.timestamp
            || (key.timestamp == chosen.timestamp && key.keyUuid < chosen.keyUuid)) {
            chosen = key;
            found = true;
        }
    }
    return chosen;
}

void PeerLoaderVelm::storePeerAttribute(IDatabase* db, const QString& peerUuid, const QString& key,
                                        const QString& value)
{
    // Only the first stored row for the key is updated, keeping its attrUuid.
    const std::vector<PeerAttributeDto> existing = db->getPeerAttributes(peerUuid, {key});
    PeerAttributeDto attribute;
    if (!existing.empty()) {
        attribute = existing.front();
        // An unchanged value writes nothing, so the repeated calls from onPeerPropertiesChanged()
        // stay cheap.
        if (attribute.value == value)
            return;
    } else {
        // No row is created for an empty value, but an existing row is overwritten with an empty
        // one.
        if (value.isEmpty())
            return;
        attribute.attrUuid = QUuid::createUuid().toString();
        attribute.key = key;
    }
    attribute.value = value;
    // Seconds since the epoch, taken at the time of the write.
    attribute.timestamp = QDateTime::currentSecsSinceEpoch();
    db->putPeerAttribute(peerUuid, attribute);
}

void PeerLoaderVelm::onRequestSendHandshakeRequest(int flags)
{
    // Called other than through a PeerVelm's signal, sender() is not a PeerVelm and nothing is
    // sent.
    if (auto* peer = qobject_cast<PeerVelm*>(sender()))
        peer->sendHandshakeRequest(flags);
}

void PeerLoaderVelm::onPeerPropertiesChanged()
{
    auto* peer = qobject_cast<PeerVelm*>(sender());
    // Nothing is stored before loadPeer() has given a database.
    if (!peer || !d->db)
        return;
    const QString uuid = peer->uuid();
    storePeerAttribute(d->db, uuid, QStringLiteral("name"), peer->name());
    storePeerAttribute(d->db, uuid, QStringLiteral("icon"), peer->icon());
    storePeerAttribute(d->db, uuid, QStringLiteral("displayname"), peer->displayName());
    // DeviceUnknown writes no devicetype, leaving any stored value as it is.
    if (peer->deviceType() == IPeer::DeviceLaptop)
        storePeerAttribute(d->db, uuid, QStringLiteral("devicetype"), QStringLiteral("laptop"));
    else if (peer->deviceType() == IPeer::DeviceDesktop)
        storePeerAttribute(d->db, uuid, QStringLiteral("devicetype"), QStringLiteral("desktop"));
}
