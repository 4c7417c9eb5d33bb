/*
 * Builds an in-process GUI test environment. It has a QML warning guard that fails the test on QML
 * messages, a connection manager on an io thread that records network calls, and peers each served
 * by a local VFS server reached over a loopback link. The constructor points HOME and the XDG
 * directories into the rig's directory and writes a config before the database and models are
 * made. Per-peer helpers find a peer's served entry by its row in the peer model, used as an index
 * into m_served. The destructor tears down in a fixed order, from the io thread to the guard.
 */
#include "support/gui/guitestrig.h"

#include "core/databasesqlite.h"
#include "models/vfsmodelfactory.h"
#include "peer/invitationmodel.h"
#include "peer/peeraclmodel.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "vfs/client/vfsclientvelm.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/drivecache.h"
#include "vfs/server/vfsservervelm.h"
#include "window/mainwindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QPointer>
#include <QUuid>
#include <QWindow>
#include <QtTest>

// ---- QmlWarningGuard

namespace {
// The handler that was replaced on install. It is called after every message and put back by the
// guard's destructor.
QtMessageHandler s_previousHandler = nullptr;
QMutex s_messagesMutex;
// Filled from whichever thread logs, so every access holds s_messagesMutex.
QStringList s_messages;

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // QML's console prints count as well: the program's QML prints nothing.
    const QLatin1String category(context.category ? context.category : "");
    // Messages in the qml and js categories count even at debug or info level. Other debug and
    // info messages are ignored.
    const bool consolePrint = category == QLatin1String("qml") || category == QLatin1String("js");
    if ((consolePrint || (type != QtDebugMsg && type != QtInfoMsg)) && QmlWarningGuard::isQmlMessage(context, message)) {
        {
            QMutexLocker lock(&s_messagesMutex);
            s_messages << message;
        }
        // The test is failed only from the main thread. Messages from other threads are still
        // recorded for messages().
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            QTest::qFail(qPrintable(QStringLiteral("QML warning: ") + message), __FILE__, __LINE__);
    }
    // Chaining on keeps the usual output printed.
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}
} // namespace

QmlWarningGuard::QmlWarningGuard()
{
    // Clears messages left by an earlier guard.
    clear();
    s_previousHandler = qInstallMessageHandler(guardHandler);
}

QmlWarningGuard::~QmlWarningGuard()
{
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
}

QStringList QmlWarningGuard::messages()
{
    QMutexLocker lock(&s_messagesMutex);
    return s_messages;
}

void QmlWarningGuard::clear()
{
    QMutexLocker lock(&s_messagesMutex);
    s_messages.clear();
}

bool QmlWarningGuard::isQmlMessage(const QMessageLogContext& context, const QString& message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js") || category.startsWith(QLatin1String("qt.qml"))
        || category.startsWith(QLatin1String("qt.quick")))
        return true;
    // Matches a message that begins with a qrc:, file: or image: location, then a line and an
    // optional column, then a space, such as "qrc:/Main.qml:12:5: ...". It is static, so it is
    // compiled once.
    static const QRegularExpression located(QStringLiteral("^(qrc|file|image):.*:\\d+(:\\d+)?:? "));
    return located.match(message).hasMatch() || message.contains(QLatin1String("QQmlComponent"))
           || message.contains(QLatin1String("QQmlExpression")) || message.contains(QLatin1String("QQuickStyle")) || message.contains(QLatin1String("Binding loop"));
}

// ---- StandInConnectionManager

StandInConnectionManager::StandInConnectionManager(IDatabase* db) : ConnectionManager(db) {}

void StandInConnectionManager::setNetworkEnabled(bool networkEnabled)
{
    QMutexLocker lock(&m_mutex);
    // Each call is recorded with its calling thread, so a test can check which thread switched the
    // network.
    m_calls.push_back(Call{ networkEnabled, QThread::currentThread() });
}

void StandInConnectionManager::announceStarted()
{
    // Queued, so started is delivered by the event loop of the manager's thread, not inside the
    // caller's stack.
    QMetaObject::invokeMethod(this, [this] { emit started(); }, Qt::QueuedConnection);
}

std::vector<TransportDto> StandInConnectionManager::localTransports() const
{
    // A single tcp transport, stamped with the current time.
    return { TransportDto{ QStringLiteral("{5a0c6e4e-4b7a-4f7e-9a51-6f0d1c0a7e01}"), QStringLiteral("tcp"),
                           QStringLiteral("192.0.2.1"), 60391, QDateTime::currentSecsSinceEpoch(), true } };
}

std::vector<StandInConnectionManager::Call> StandInConnectionManager::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// ---- RigPeer

RigPeer::RigPeer(const QString& uuid, QObject* parent)
    : IPeer(parent), m_uuid(uuid), m_aclModel(new PeerAclModel(this))
{
    setType(QStringLiteral("velm"));
    setId(uuid);
}

PeerDto RigPeer::identity() const
{
    return PeerDto{ m_uuid, QStringLiteral("velm"), QDateTime() };
}

PeerAclModel* RigPeer::aclModel() const
{
    return m_aclModel;
}

VfsClient* RigPeer::vfsClient() const
{
    // Null until addServedPeer assigns the public client field.
    return client;
}

// ---- GuiTestRig

struct GuiTestRig::Served
{
    QString root;
    std::unique_ptr<VfsServerVelm> server;
    std::unique_ptr<VfsClientVelm> client;
    // Declared last, so it is destroyed before the client and server it was built on.
    std::unique_ptr<VfsLoopbackLink> link;
};

GuiTestRig::GuiTestRig()
{
    // Kept so the destructor can put HOME back.
    m_oldHome = qgetenv("HOME");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    // Created first, so the settings and database paths exist once the environment points there.
    QDir().mkpath(home + QStringLiteral("/.config/velm"));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    QFile config(configDirectory() + QStringLiteral("/config.ini"));
    // The config gets an empty Network/stunServers value. If the file cannot be opened, the rig
    // goes on without it.
    if (config.open(QIODevice::WriteOnly))
        config.write("[Network]\nstunServers=\n");
    config.close();

    // Installed before the models and QML are made, so their messages are caught.
    m_guard.reset(new QmlWarningGuard);
    VfsModelFactory::install();
    m_peerModel.reset(new PeerModel);
    m_database.reset(new DatabaseSqlite(configDirectory() + QStringLiteral("/velm.db")));
    m_invitations.reset(new InvitationModel(m_database.get()));

    m_ioThread.setObjectName(QStringLiteral("ioThread"));
    m_manager = new StandInConnectionManager(m_database.get());
    // Moved before the thread starts, so the manager's queued work, such as started, runs on
    // ioThread.
    m_manager->moveToThread(&m_ioThread);
    m_ioThread.start();

    // The own peer is served first, without delay and with its link up, and is also stored in the
    // database.
    m_ownPeer = addServedPeer(ownPeerUuid(), QStringLiteral("This PC"), 0, IPeer::LinkUp);
    storePeer(ownPeerUuid());
}

GuiTestRig::~GuiTestRig()
{
    // The io thread is stopped first, so the manager is idle when it is deleted here.
    m_ioThread.quit();
    m_ioThread.wait();
    delete m_manager;
    // The peers (and their models) before the links their clients hang on.
    m_peerModel.reset();
    // Pool tasks are awaited before the served servers and links are destroyed.
    QThreadPool::globalInstance()->waitForDone();
    m_served.clear();
    m_invitations.reset();
    m_database.reset();
    // Delivers pending deleteLater calls while the guard is still installed, so their messages are
    // caught.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_guard.reset();
    // Only HOME is restored.
    qputenv("HOME", m_oldHome);
}

QString GuiTestRig::home() const
{
    return m_dir.filePath(QStringLiteral("home"));
}

QString GuiTestRig::configDirectory() const
{
    return home() + QStringLiteral("/.config/velm");
}

DatabaseSqlite* GuiTestRig::database() const { return m_database.get(); }
PeerModel* GuiTestRig::peerModel() const { return m_peerModel.get(); }
StandInConnectionManager* GuiTestRig::manager() const { return m_manager; }
RigPeer* GuiTestRig::ownPeer() const { return m_ownPeer; }

RigPeer* GuiTestRig::addPeer(const QString& name, int delayMs, IPeer::LinkState state)
{
    return addServedPeer(QUuid::createUuid().toString(), name, delayMs, state);
}

RigPeer* GuiTestRig::addRestrictedPeer(const QString& name)
{
    return addServedPeer(QUuid::createUuid().toString(), name, 0, IPeer::LinkUp, VfsServerVelm::Restricted);
}

RigPeer* GuiTestRig::addServedPeer(const QString& uuid, const QString& name, int delayMs, IPeer::LinkState state,
                                   int accessMode)
{
    auto served = std::make_unique<Served>();
    // Trees are numbered by the count served so far, so the third served peer gets trees/2.
    served->root = m_dir.filePath(QStringLiteral("trees/") + QString::number(m_served.size()));
    QDir().mkpath(served->root + QStringLiteral("/folder"));
    // Each tree holds notes.txt and folder/inner.txt, each containing "velm\n".
    for (const char* file : { "/notes.txt", "/folder/inner.txt" }) {
        QFile f(served->root + QLatin1String(file));
        if (f.open(QIODevice::WriteOnly))
            f.write("velm\n");
    }
    served->server.reset(new VfsServerVelm(accessMode));
    const QString root = served->root;
    // The shared flag is read on every call of the drive source. setDrivesAtSlash therefore
    // changes the drives of peers already added: when true, rootPath is "/" instead of the tree.
    std::shared_ptr<bool> atSlash = m_drivesAtSlash;
    served->server->setDriveSource([root, atSlash] {
        DriveCache drive;
        drive.rootPath = *atSlash ? QByteArray("/") : root.toUtf8();
        drive.name = "tree";
        drive.bytesTotal = 1000000000ull;
        drive.bytesAvailable = 500000000ull;
        drive.type = DriveCache::FixedDisk;
        return std::vector<DriveCache>{ drive };
    });
    served->client.reset(new VfsClientVelm);
    // The link joins this client to this server in-process and delays traffic by delayMs, which is
    // 0 for the own and restricted peers.
    served->link.reset(new VfsLoopbackLink(served->client.get(), served->server.get()));
    served->link->setDelay(delayMs);

    auto* peer = new RigPeer(uuid);
    peer->setName(name);
    // Set before connectClient, so vfsClient() already returns it.
    peer->client = served->client.get();
    VfsModelFactory::instance()->connectClient(peer, served->client.get());
    peer->setLinkState(state);
    m_peerModel->addPeer(peer);
    // m_served grows in the order peers are added. The lookups below use a peer's model row as its
    // index here.
    m_served.push_back(std::move(served));
    return peer;
}

// Returns an empty string when the peer is not in the model or its row has no served entry.
QString GuiTestRig::root(RigPeer* peer) const
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) == peer)
            return size_t(row) < m_served.size() ? m_served[size_t(row)]->root : QString();
    }
    return QString();
}

// Applies the shares to every row holding the peer. A peer that is not found is ignored.
void GuiTestRig::setShares(RigPeer* peer, const std::vector<PeerAclDto>& shares)
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) == peer && size_t(row) < m_served.size())
            m_served[size_t(row)]->server->setShares(shares);
    }
}

// Affects only drive sources made by addServedPeer, not those replaced by setDrivePath or
// setDrives.
void GuiTestRig::setDrivesAtSlash(bool atSlash)
{
    *m_drivesAtSlash = atSlash;
}

VfsServerVelm* GuiTestRig::server(RigPeer* peer) const
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) == peer)
            return size_t(row) < m_served.size() ? m_served[size_t(row)]->server.get() : nullptr;
    }
    return nullptr;
}

VfsLoopbackLink* GuiTestRig::link(RigPeer* peer) const
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) == peer)
            return size_t(row) < m_served.size() ? m_served[size_t(row)]->link.get() : nullptr;
    }
    return nullptr;
}

void GuiTestRig::storePeer(const QString& uuid)
{
    // The peer is stored with the current UTC time.
    m_database->putPeer(PeerDto{ uuid, QStringLiteral("velm"), QDateTime::currentDateTimeUtc() });
}

void GuiTestRig::setDrivePath(RigPeer* peer, const QString& drivePath)
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) != peer || size_t(row) >= m_served.size())
            continue;
        const QByteArray path = drivePath.toUtf8();
        // Replaces the source with a fixed path that ignores setDrivesAtSlash. Unlike setDrives,
        // no change is signalled.
        m_served[size_t(row)]->server->setDriveSource([path] {
            DriveCache drive;
            drive.rootPath = path;
            drive.name = "tree";
            drive.bytesTotal = 1000000000ull;
            drive.bytesAvailable = 500000000ull;
            drive.type = DriveCache::FixedDisk;
            return std::vector<DriveCache>{ drive };
        });
    }
}

void GuiTestRig::setDrives(RigPeer* peer, const std::vector<DriveCache>& drives)
{
    for (int row = 0; row < m_peerModel->rowCount(); ++row) {
        if (m_peerModel->getPeerForRow(row) != peer || size_t(row) >= m_served.size())
            continue;
        // The drive list is copied into the source, so later changes to the caller's vector do not
        // reach it.
        m_served[size_t(row)]->server->setDriveSource([drives] { return drives; });
        // As the watcher tells of a change of the drive list.
        m_served[size_t(row)]->server->directoryChanged(QStringLiteral("%drives"));
    }
}

std::unique_ptr<MainWindow> GuiTestRig::createWindow()
{
    // The window shares the rig's manager and database.
    return std::make_unique<MainWindow>(m_manager, m_database.get());
}

void pressClosingKey(QWindow* window, Qt::Key key)
{
    // The key press may close and delete the window. The QPointer then becomes null, and the
    // release is skipped.
    QPointer<QWindow> guard(window);
    QTest::keyPress(window, key);
    if (guard)
        QTest::keyRelease(window, key);
}
