/*
 * Implements the base peer: its display properties sit in a private object behind one mutex. Each
 * getter copies a field under that mutex, and each setter compares and stores it in one critical
 * section, then emits the matching signal outside it, and only when the value changed. The
 * constructor takes the drive and file-system models from the installed model factory when there
 * is one, falls back to empty string-list models for any it lacks, and moves both to the
 * application's thread. The destructor frees them on whichever thread owns them. The virtual hooks
 * return empty defaults.
 */
#include "peer/ipeer.h"
#include "peer/ipeermodelfactory.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringListModel>
#include <QThread>

class IPeerPrivate
{
public:
    mutable QMutex mutex; // not recursive: identity() runs under it
    bool display = false;
    QString id;
    QString displayName;
    QString icon;
    QString name;
    QString type;
    int activeDisplay = 0;
    // Kept as an int so that load() and store() compare plain ints; linkState() and setLinkState()
    // cast at the boundary.
    int linkState = IPeer::LinkDown;
    int deviceType = IPeer::DeviceUnknown;
    QString platform;
    QAbstractItemModel* driveModel = nullptr;      // owned
    QAbstractItemModel* fileSystemModel = nullptr; // owned

    template <typename T>
    T load(T IPeerPrivate::*field) const
    {
        QMutexLocker lock(&mutex);
        return this->*field;
    }

    // Compares and stores in one critical section; true when the value changed.
    template <typename T>
    bool store(T IPeerPrivate::*field, const T& value)
    {
        QMutexLocker lock(&mutex);
        // Storing an equal value reports no change, so setName("box") twice emits nameChanged only
        // once.
        if (this->*field == value)
            return false;
        this->*field = value;
        return true;
    }
};

namespace {
// Process-wide and unguarded; a peer reads it only in its constructor, so a peer built before
// install() gets string-list models.
IPeerModelFactory* s_factory = nullptr;
}

IPeerModelFactory* IPeerModelFactory::installed()
{
    return s_factory;
}

void IPeerModelFactory::install(IPeerModelFactory* factory)
{
    s_factory = factory;
}

IPeer::IPeer(QObject* parent) : QObject(parent), d(new IPeerPrivate)
{
    // The factory may return null for either model, and each null one is replaced on its own
    // below.
    if (IPeerModelFactory* factory = IPeerModelFactory::installed()) {
        d->driveModel = factory->createDriveModel(this);
        d->fileSystemModel = factory->createFileSystemModel(this);
    }
    if (!d->driveModel)
        d->driveModel = new QStringListModel;
    if (!d->fileSystemModel)
        d->fileSystemModel = new QStringListModel;
    // The views use the models; they belong to the main thread even when the
    // peer is built on the io thread.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        d->driveModel->moveToThread(app->thread());
        d->fileSystemModel->moveToThread(app->thread());
    }
}

// delete is used only on the owning thread; otherwise deleteLater() hands the deletion to the
// event loop of that thread.
IPeer::~IPeer()
{
    // The models may live on another thread than the one destroying the peer.
    if (d->driveModel->thread() == QThread::currentThread())
        delete d->driveModel;
    else
        d->driveModel->deleteLater();
    if (d->fileSystemModel->thread() == QThread::currentThread())
        delete d->fileSystemModel;
    else
        d->fileSystemModel->deleteLater();
}

PeerDto IPeer::identity() const
{
    return PeerDto();
}

QObject* IPeer::extension() const
{
    return nullptr;
}

VfsClient* IPeer::vfsClient() const
{
    return nullptr;
}

QString IPeer::uuid() const
{
    // Holding the mutex here is why an identity() override must not lock it.
    QMutexLocker lock(&d->mutex);
    return identity().uuid;
}

QString IPeer::id() const { return d->load(&IPeerPrivate::id); }
QString IPeer::displayName() const { return d->load(&IPeerPrivate::displayName); }
QString IPeer::icon() const { return d->load(&IPeerPrivate::icon); }
QString IPeer::name() const { return d->load(&IPeerPrivate::name); }
QString IPeer::type() const { return d->load(&IPeerPrivate::type); }
QString IPeer::platform() const { return d->load(&IPeerPrivate::platform); }
bool IPeer::display() const { return d->load(&IPeerPrivate::display); }
int IPeer::activeDisplay() const { return d->load(&IPeerPrivate::activeDisplay); }

QString IPeer::shownName() const
{
    // displayName and name are read in two separate critical sections, so a change between them
    // can mix old and new values. With displayName "" and name "box", the result is "box".
    const QString shown = displayName();
    return shown.isEmpty() ? name() : shown;
}

IPeer::LinkState IPeer::linkState() const
{
    return LinkState(d->load(&IPeerPrivate::linkState));
}

IPeer::DeviceType IPeer::deviceType() const
{
    return DeviceType(d->load(&IPeerPrivate::deviceType));
}

QAbstractItemModel* IPeer::vfsDriveModel() const
{
    return d->driveModel;
}

QAbstractItemModel* IPeer::vfsFileSystemModel() const
{
    return d->fileSystemModel;
}

void IPeer::setId(const QString& id)
{
    if (d->store(&IPeerPrivate::id, id))
        emit idChanged();
}

void IPeer::setDisplayName(const QString& displayName)
{
    if (d->store(&IPeerPrivate::displayName, displayName))
        emit displayNameChanged();
}

void IPeer::setIcon(const QString& icon)
{
    if (d->store(&IPeerPrivate::icon, icon))
        emit iconChanged();
}

void IPeer::setName(const QString& name)
{
    if (d->store(&IPeerPrivate::name, name))
        emit nameChanged();
}

void IPeer::setType(const QString& type)
{
    if (d->store(&IPeerPrivate::type, type))
        emit typeChanged();
}

void IPeer::setPlatform(const QString& platform)
{
    if (d->store(&IPeerPrivate::platform, platform))
        emit platformChanged();
}

void IPeer::setDisplay(bool display)
{
    if (d->store(&IPeerPrivate::display, display))
        emit displayChanged();
}

void IPeer::setLinkState(LinkState state)
{
    if (d->store(&IPeerPrivate::linkState, int(state)))
        emit linkStateChanged();
}

// The comparison and the write share one critical section. For example, with expected LinkDown and
// state LinkConnecting, the call stores 2 and emits once; if another thread has already set
// LinkUp, it returns false and emits nothing.
bool IPeer::compareAndSetLinkState(LinkState expected, LinkState state)
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->linkState != int(expected))
            return false;
        // A matching state equal to the target counts as success but emits nothing.
        if (expected == state)
            return true;
        d->linkState = int(state);
    }
    // Emitted after the lock is released, so a directly connected slot that reads linkState() does
    // not wait on the mutex this thread holds.
    emit linkStateChanged();
    return true;
}

void IPeer::setDeviceType(DeviceType type)
{
    if (d->store(&IPeerPrivate::deviceType, int(type)))
        emit deviceTypeChanged();
}

void IPeer::setActiveDisplay(int activeDisplay)
{
    if (d->store(&IPeerPrivate::activeDisplay, activeDisplay))
        emit activeDisplayChanged();
}

// The base peer has no file-system link, so these slots do nothing.
void IPeer::connectVfs() {}

void IPeer::disconnectVfs() {}

void IPeer::testSendTimer() {}
