/*
 * Builds and owns the network side of the program and keeps the own machine's identity and
 * transports in the database. The constructor only records the database and prepares the
 * file-system models and the temporary-file ledger. start() creates the crypto holder, link,
 * optional Tor service, announcer, peer factory, authenticator and job model in a fixed order.
 * setNetworkEnabled() does nothing until start() has made the link. Listening state, status text
 * and onion address are shared across threads under one mutex, and the link silence limit is
 * atomic. Command-line options and settings are read by static helpers that fall back to defaults
 * on bad input.
 */
#include "manager/connectionmanager.h"
#include "com/link/com.h"
#include "com/link/endpoint.h"
#include "com/tor/torhiddenservice.h"
#include "com/transport/transportudp.h"
#include "core/appsettings.h"
#include "core/databasetransaction.h"
#include "core/idatabase.h"
#include "core/logger.h"
#include "crypto/crypto.h"
#include "manager/proxy.h"
#include "peer/lan/upnp.h"
#include "peer/peerauthenticator.h"
#include "peer/peerfactory.h"
#include "peer/peerloadervelm.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "jobs/vfsjobmodel.h"
#include "models/vfsmodelfactory.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QSslCertificate>
#include <QUuid>

#include <atomic>

#include <sodium.h>

namespace {
// Set by every constructed manager and cleared only by the destructor of the one it points to.
ConnectionManager* s_instance = nullptr;

// Ids and timestamps are ignored: two records with the same type, host and port count as one
// transport.
bool sameTransport(const TransportDto& a, const TransportDto& b)
{
    return a.type == b.type && a.host == b.host && a.port == b.port;
}
} // namespace

class ConnectionManagerPrivate
{
public:
    std::unique_ptr<Crypto> crypto;
    IDatabase* db = nullptr;
    PeerModel* peerModel = nullptr;
    Proxy* proxy = nullptr;
    com::Com* com = nullptr;
    PeerFactory* factory = nullptr;
    PeerLoaderVelm* loader = nullptr;
    PeerAuthenticator* authenticator = nullptr;
    TorHiddenService* tor = nullptr;
    mutable QMutex statusMutex; // the three below, read from any thread
    bool listening = false;
    QString networkStatus;
    QString onionAddress;
    bool torEnabled = true;
    quint16 torControlPort = TorHiddenService::DefaultControlPort;
    quint16 torSocksPort = TorHiddenService::DefaultSocksPort;
    Upnp* upnp = nullptr;
    // Read by peers on the main thread.
    std::atomic<qint64> linkSilenceLimitMs{IPeerHost::DefaultLinkSilenceLimitMs};
};

ConnectionManager::ConnectionManager(IDatabase* db, QObject* parent)
    : QObject(parent), d(new ConnectionManagerPrivate)
{
    d->db = db;
    s_instance = this;
    // Every peer built from now on gets the real drive and file-system models.
    VfsModelFactory::install();
    // The copies' temporary files are known as theirs in the next run too:
    // one a copy left when the program stopped is taken over, never a
    // user's file of that name.
    const QString configDir = AppSettings::configDirectory(0);
    // Without a config directory, the ledger is not opened.
    if (!configDir.isEmpty())
        VfsTemporaryFileLedger::shared()->open(configDir + QStringLiteral("/temporary-files"));
}

ConnectionManager::~ConnectionManager()
{
    if (s_instance == this)
        s_instance = nullptr;
    // The children (registry, factory, authenticator, every endpoint) go
    // before the library holder.
    const QObjectList children = this->children();
    // QObject would delete the children only after this body and the members are gone. Deleting
    // them here first means none of them outlives the crypto object reset just after.
    qDeleteAll(children);
    d->crypto.reset();
}

ConnectionManager* ConnectionManager::instance()
{
    return s_instance;
}

PeerModel* ConnectionManager::peerModel() const
{
    return d->peerModel;
}

com::Com* ConnectionManager::com() const
{
    return d->com;
}

PeerFactory* ConnectionManager::peerFactory() const
{
    return d->factory;
}

PeerAuthenticator* ConnectionManager::authenticator() const
{
    return d->authenticator;
}

Upnp* ConnectionManager::upnp() const
{
    return d->upnp;
}

quint16 ConnectionManager::configuredListenPort(QString* problem)
{
    const QString name = QStringLiteral("--com-listen-port");
    const QString text = appArgument(name, QString());
    bool ok = false;
    // Parsed in base 10. Text that is not a number gives -1, which listenPortFor turns into the
    // default port.
    const int option = text.toInt(&ok, 10);
    const quint16 port = listenPortFor(ok ? option : -1);
    if (problem) {
        problem->clear();
        // Given but empty reads like absent; say so too.
        bool given = !text.isEmpty();
        for (const QString& arg : QCoreApplication::arguments())
            given |= arg == name || arg == name + QLatin1Char('=');
        // Example: --com-listen-port=70000 parses, but it maps to the default, so port differs
        // from option and a problem is set. A valid 8000, or an option not given at all, sets
        // none.
        if (given && (!ok || port != option))
            *problem = QStringLiteral("%1=%2 is not a port number from 1 to 65534; listening on %3 instead")
                           .arg(name, text)
                           .arg(port);
    }
    return port;
}

quint16 ConnectionManager::listenPortFor(int option)
{
    // 65535 is refused along with 0 and negative values.
    return option >= 1 && option <= 65534 ? quint16(option) : DefaultListenPort;
}

QStringList ConnectionManager::configuredStunServers(QSettings* settings)
{
    const QString key = QStringLiteral("Network/stunServers");
    // Without settings or the key, the default list is used. A key that is present but empty gives
    // an empty list, not the defaults.
    if (!settings || !settings->contains(key))
        return TransportUdp::defaultStunServers();
    QStringList servers;
    // An ini list reads back as a string when it holds one entry or none.
    const QVariant value = settings->value(key);
    // Example: "a:3478, ,b" splits into three entries, and the blank middle one is dropped after
    // trimming.
    const QStringList entries =
        value.type() == QVariant::StringList ? value.toStringList() : value.toString().split(QLatin1Char(','));
    for (const QString& entry : entries) {
        if (!entry.trimmed().isEmpty())
            servers.append(entry.trimmed());
    }
    return servers;
}

void ConnectionManager::start()
{
    // Every peer makes its session key at once: the library comes first.
    d->crypto.reset(new Crypto);
    d->peerModel = PeerModel::instance();
    // The announcer of invitations; it talks only once the network is on.
    d->upnp = new Upnp(d->db, this);
    // The announcer asks this object for the transports each time, so an onion address that
    // appears later is included.
    d->upnp->setLocalTransports([this] { return localTransports(); });
    d->proxy = new Proxy(this);
    d->com = new com::Com(this);
    // TURN stays on unless --turn is given below 1. The SOCKS port is the one stored by
    // setTorPorts() before start().
    d->com->setTurnEnabled(appArgumentInt(QStringLiteral("--turn"), 1) >= 1);
    d->com->setSocksProxyPort(d->torSocksPort);
    applyTurnSettings(d->com);
    {
        // The AppSettings object lives only for this block, until both values are read.
        AppSettings settings;
        d->com->setStunServers(configuredStunServers(settings.settings()));
        d->linkSilenceLimitMs = configuredLinkSilenceLimitMs(settings.settings());
    }

    QString portProblem;
    const quint16 port = configuredListenPort(&portProblem);
    // A bad port option is reported, but start goes on with the fallback port.
    if (!portProblem.isEmpty())
        reportProblem(portProblem);
    connect(d->com, &com::Com::listenStateChanged, this, [this] { updateNetworkStatus(); });
    connect(d->com, &com::Com::listenFailed, this, [this](quint16 port, const QString& reason) {
        reportProblem(QStringLiteral("cannot listen on TCP port %1: %2; invitations carry no TCP transport "
                                     "until the port is free and the network is switched on again")
                          .arg(port)
                          .arg(reason));
    });
    // setTorEnabled() and setTorPorts() take effect only when called before start(), since the
    // service is built here from their values.
    if (d->torEnabled) {
        d->tor = new TorHiddenService(d->torControlPort, port, storedOnionKey(d->db), d->proxy, this);
        d->tor->setSocksPort(d->torSocksPort);
        IDatabase* db = d->db;
        // Direct, so a newly created key is stored on the thread that emits it, through the
        // database pointer alone.
        connect(
            d->tor, &TorHiddenService::createdEd25519v3Key, this,
            [db](const QString& key) {
                db->putCryptoKey(ownPeerUuid(), CryptoKeyDto{QUuid::createUuid().toString(), key.toUtf8(),
                                                             QStringLiteral("ED25519-V3"),
                                                             QDateTime::currentDateTimeUtc()});
            },
            Qt::DirectConnection);
        // publishOnionAddress() takes the status mutex, so it may run on the emitting thread.
        connect(d->tor, &TorHiddenService::hiddenServiceOnline, this,
                [this](const QString& address) { publishOnionAddress(address); }, Qt::DirectConnection);
    }
    d->factory = new PeerFactory(d->db, this);
    // Without a peer model, created peers are added to no model.
    if (d->peerModel)
        connect(d->factory, &PeerFactory::createdPeer, d->peerModel, &PeerModel::addPeer);
    d->loader = new PeerLoaderVelm(d->com, this, d->factory);
    // The identity first, so that the own peer and its listener exist when
    // the stored peers are built.
    const int keyPairs = ensureOwnIdentity(d->db, port);
    // Example: two stored pksk records give 2, and the report names the first record's key id.
    // Zero means makeKeyPair stored nothing.
    if (keyPairs > 1)
        reportProblem(QStringLiteral("the database holds %1 key pairs of this machine; the one stored first "
                                     "(%2) is used")
                          .arg(keyPairs)
                          .arg(PeerLoaderVelm::ownKeyPair(d->db).keyUuid));
    else if (keyPairs < 1)
        reportProblem(QStringLiteral("no key pair of this machine could be stored; it cannot pair with others"));
    d->factory->addPeerLoader(d->loader);

    d->authenticator = new PeerAuthenticator(d->db, this);
    // Messages encrypted to this machine's public key are delivered to the authenticator's
    // endpoint.
    connect(d->com, &com::Com::receivedPubkeyEncryptedMessage, d->authenticator->endpoint(),
            &Endpoint::receivedPubkeyEncryptedMessage);
    // An accepted handshake vouches for the connection it came in on, which
    // the registry then keeps open. Direct: the registry knows that
    // connection only while the message is being delivered.
    com::Com* com = d->com;
    connect(
        d->authenticator, &PeerAuthenticator::receivedHandshakeRequest, com, [com] { com->acceptPubkeyMessage(); },
        Qt::DirectConnection);
    connect(d->authenticator, &PeerAuthenticator::receivedHandshakeRequest, this,
            &ConnectionManager::forwardHandshakeRequestToPeer);
    // The list of running jobs lives here, beside the copy jobs.
    new VfsJobModel(this);
    // started() is sent only after every part above exists, so its listeners can use the
    // accessors.
    Logger::log(Logger::NFO1, "connection manager started");
    emit started();
}

void ConnectionManager::setTorEnabled(bool enabled)
{
    d->torEnabled = enabled;
}

void ConnectionManager::setTorPorts(quint16 controlPort, quint16 socksPort)
{
    d->torControlPort = controlPort;
    d->torSocksPort = socksPort;
}

TorHiddenService* ConnectionManager::torService() const
{
    return d->tor;
}

QString ConnectionManager::storedOnionKey(IDatabase* db)
{
    // Returns the first ED25519-V3 key, read up to its first NUL byte, that passes the validity
    // check. It returns an empty string when none does.
    for (const CryptoKeyDto& key : db->getCryptoKeys(ownPeerUuid())) {
        if (key.type != QLatin1String("ED25519-V3") || key.key.isNull())
            continue;
        const int nul = key.key.indexOf('\0');
        const QString text = QString::fromUtf8(nul < 0 ? key.key : key.key.left(nul));
        if (TorHiddenService::isValidKey(text))
            return text;
    }
    return QString();
}

qint64 ConnectionManager::configuredLinkSilenceLimitMs(QSettings* settings)
{
    const QVariant value = settings->value(QStringLiteral("Network/linkSilenceLimitSecs"));
    if (!value.isValid())
        return DefaultLinkSilenceLimitMs;
    bool ok = false;
    const int secs = value.toString().trimmed().toInt(&ok);
    // Example: "30" gives 30000 ms. "5", "abc" or an empty value are logged and give the default.
    if (!ok || secs < 10 || secs > 3600) {
        Logger::log(Logger::NFO1, "ignore Network/linkSilenceLimitSecs=%s: not a number of seconds from 10 to 3600",
                    qUtf8Printable(value.toString()));
        return DefaultLinkSilenceLimitMs;
    }
    return qint64(secs) * 1000;
}

qint64 ConnectionManager::linkSilenceLimitMs() const
{
    return d->linkSilenceLimitMs.load();
}

void ConnectionManager::applyTurnSettings(com::Com* com)
{
    // No relay unless one is named: by default nothing is sent to one.
    AppSettings appSettings;
    QSettings* settings = appSettings.settings();
    // A missing or blank setting leaves the relay host empty.
    com->setTurnRelayHost(settings->value(QStringLiteral("Network/turnRelayHost")).toString().trimmed());
    const QString trusted = settings->value(QStringLiteral("Network/turnTrustedCertificates")).toString();
    // A path given but holding no certificates is logged, and the empty list is still applied.
    if (!trusted.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(trusted);
        if (certificates.isEmpty())
            Logger::log(Logger::NFO1, "no certificates in %s", qPrintable(trusted));
        com->setTurnTrustedCertificates(certificates);
    }
}

namespace {

// Counts only pksk records; the pk and ED25519-V3 records of the same peer are not counted.
int countKeyPairs(IDatabase* db)
{
    int count = 0;
    for (const CryptoKeyDto& key : db->getCryptoKeys(ownPeerUuid()))
        count += key.type == QLatin1String("pksk") ? 1 : 0;
    return count;
}

// The own peer, a new key pair, its public half and the machine's name, all
// or nothing, unless a key pair is stored by the time the transaction holds
// the database's write lock.
int makeKeyPair(IDatabase* db, const QDateTime& now)
{
    const QString own = ownPeerUuid();
    DatabaseTransaction transaction(db);
    // When no transaction can start, nothing is written and the present count is returned, which
    // may be 0.
    if (!transaction.isActive())
        return countKeyPairs(db);
    // Recounted under the lock, so a key pair that another writer stored since the caller's count
    // is reported instead of a second one being added.
    const int stored = countKeyPairs(db);
    if (stored > 0)
        return stored;
    // 64 bytes: generateKeyPair writes through a pointer to the start and one 32 bytes in. The
    // first 32 bytes are stored once more on their own as the pk record.
    QByteArray pksk(64, 0);
    crypto::generateKeyPair(reinterpret_cast<unsigned char*>(pksk.data()),
                            reinterpret_cast<unsigned char*>(pksk.data()) + 32);
    QString name = QHostInfo::localHostName();
    // Every ".local" in the host name is removed, so "box.local" becomes "box".
    name.replace(QLatin1String(".local"), QString());
    // The && chain stops at the first write that fails.
    const bool written =
        db->putPeer(PeerDto{own, QStringLiteral("velm"), now})
        && db->putCryptoKey(own, CryptoKeyDto{QUuid::createUuid().toString(), pksk, QStringLiteral("pksk"), now})
        && db->putCryptoKey(own,
                            CryptoKeyDto{QUuid::createUuid().toString(), pksk.left(32), QStringLiteral("pk"), now})
        && db->putPeerAttribute(own, PeerAttributeDto{QUuid::createUuid().toString(), QStringLiteral("name"), name,
                                                      now.toSecsSinceEpoch()});
    // The buffer is wiped whether or not the writes succeeded.
    sodium_memzero(pksk.data(), std::size_t(pksk.size()));
    // Returns 0 when a write or the commit fails; start() then reports that no key pair could be
    // stored.
    if (!written || !transaction.commit()) {
        Logger::log(Logger::ERR1, "failed to store the own key pair");
        return 0;
    }
    return 1;
}

} // namespace

int ConnectionManager::ensureOwnIdentity(IDatabase* db, quint16 port)
{
    const QString own = ownPeerUuid();
    const QDateTime now = QDateTime::currentDateTime();
    int keyPairs = countKeyPairs(db);
    // makeKeyPair runs only when no key pair is stored, and its result is returned without a
    // recount.
    if (keyPairs == 0)
        keyPairs = makeKeyPair(db, now);
    // The local listener, at the port this run listens on.
    for (TransportDto t : db->getTransports(own)) {
        if (t.type == QLatin1String("tcp") && t.host == QLatin1String("127.0.0.1")) {
            if (t.port != port) {
                t.port = port;
                t.timestamp = now.toSecsSinceEpoch();
                db->putTransport(own, t);
            }
            return keyPairs;
        }
    }
    // None was found, so a new local transport for this port is stored.
    db->putTransport(own, TransportDto{QUuid::createUuid().toString(), QStringLiteral("tcp"),
                                       QStringLiteral("127.0.0.1"), port, now.toSecsSinceEpoch(), true});
    return keyPairs;
}

void ConnectionManager::reportProblem(const QString& text)
{
    Logger::log(Logger::ERR1, "%s", qUtf8Printable(text));
    emit problemReported(text);
}

void ConnectionManager::updateNetworkStatus()
{
    const bool listening = d->com && d->com->isListening();
    const QString error = d->com ? d->com->listenError() : QString();
    // The status text stays empty while there is no listen error.
    const QString status =
        error.isEmpty() ? QString()
                        : QStringLiteral("cannot listen on TCP port %1: %2").arg(d->com->listenPort()).arg(error);
    {
        QMutexLocker lock(&d->statusMutex);
        // No signal unless the flag or the text changed, and it is emitted only after the lock is
        // released.
        if (d->listening == listening && d->networkStatus == status)
            return;
        d->listening = listening;
        d->networkStatus = status;
    }
    emit networkStatusChanged();
}

bool ConnectionManager::isListening() const
{
    QMutexLocker lock(&d->statusMutex);
    return d->listening;
}

QString ConnectionManager::networkStatus() const
{
    QMutexLocker lock(&d->statusMutex);
    return d->networkStatus;
}

void ConnectionManager::setNetworkEnabled(bool networkEnabled)
{
    // Before start() there is no link and nothing happens. The announcer exists whenever the link
    // does, since start() makes both.
    if (!d->com)
        return;
    if (networkEnabled) {
        // The port is read from the command line again, giving the same value that start() used.
        d->com->startTcpServer(QHostAddress::Any, configuredListenPort());
        d->upnp->start();
        if (d->tor)
            d->tor->startService();
    } else {
        d->com->stopTcpServer();
        d->upnp->stop();
        if (d->tor)
            d->tor->stopService();
        // Switching off clears the published address, so onionAddress() stays empty until the
        // service reports online again.
        publishOnionAddress(QString());
    }
}

void ConnectionManager::forwardHandshakeRequestToPeer(const PeerDto& peer, const HandshakeDto& handshake)
{
    // The factory knows a newly admitted peer at once; the peer model hears
    // of it only later, on the main thread.
    if (auto* velm = qobject_cast<PeerVelm*>(d->factory ? d->factory->findPeer(peer.uuid) : nullptr))
        velm->onHandshakeRequest(handshake);
}

QString ConnectionManager::torVersion() const
{
    return d->tor ? d->tor->torVersion() : QString();
}

QString ConnectionManager::onionAddress() const
{
    QMutexLocker lock(&d->statusMutex);
    return d->onionAddress;
}

void ConnectionManager::publishOnionAddress(const QString& address)
{
    QMutexLocker lock(&d->statusMutex);
    d->onionAddress = address;
}

QList<QHostAddress> ConnectionManager::localAddresses() const
{
    return d->com ? d->com->localAddresses() : QList<QHostAddress>();
}

std::vector<TransportDto> ConnectionManager::localTransports() const
{
    if (!d->com)
        return std::vector<TransportDto>();
    std::vector<TransportDto> transports = d->com->localTransports();
    // The onion service leads to the TCP server: nothing while it does not listen.
    const QString onion = d->tor && d->com->isListening() ? d->tor->onionAddress() : QString();
    if (!onion.isEmpty())
        transports.push_back(TransportDto{QUuid::createUuid().toString(), QStringLiteral("onion"), onion,
                                          d->com->listenPort(), QDateTime::currentSecsSinceEpoch(), true});
    return transports;
}

QObject* ConnectionManager::ioParent() const
{
    return const_cast<ConnectionManager*>(this);
}

void ConnectionManager::getTransportHosts(const TransportDto&, std::vector<TransportDto>& hosts)
{
    // The given transport is not used. Each own transport is appended unless hosts already holds
    // one with the same type, host and port, so a repeated call adds nothing.
    for (const TransportDto& own : localTransports()) {
        bool known = false;
        for (const TransportDto& h : hosts)
            known |= sameTransport(h, own);
        if (!known)
            hosts.push_back(own);
    }
}
