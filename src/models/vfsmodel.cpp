/*
 * Serves a peer's remote file system as a lazily listed Qt tree of VfsEntry nodes. The invisible
 * root holds the shares root and one entry per drive, and each index carries its entry as internal
 * pointer. fetchMore starts a ListJob on the client; its queued update marks the job merging. The
 * check timer then merges records a slice at a time, appends new entries as one block and, after
 * the last record, removes children the listing did not hold. Drives arrive through requestDrives,
 * the peer's VfsDriveModel and onUpdatedDrives, and removed entries and finished jobs are kept on
 * free lists for reuse.
 */
#include "models/vfsmodel_p.h"

#include "core/logger.h"
#include "models/vfsdrivemodel.h"
#include "vfs/client/vfsdirectoryentry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <memory>

using namespace vfsmodel;

namespace {

// Recycled entries kept for the next listings; a directory larger than this
// that vanishes gives its memory back.
constexpr size_t kMaxFreeEntries = 4096;

bool isLettered(const QString& path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':');
}

// Links keep their link type here; mergeRecord works out the type shown from the record's target
// type. Any other record type, unknown ones included, counts as a file.
quint32 origTypeOf(quint8 recordType)
{
    switch (recordType) {
    case VfsDirectoryEntry::TypeSymbolicLink:
        return VfsModel::SymlinkType;
    case VfsDirectoryEntry::TypeShare:
        return VfsModel::ShareType;
    case VfsDirectoryEntry::TypeDirectory:
        return VfsModel::DirectoryType;
    default:
        return VfsModel::FileType;
    }
}

} // namespace

qint64 vfsmodel::defaultClock()
{
    // The timer starts on first use and is shared by all models, so the default clock counts
    // milliseconds from then and never jumps with the wall clock. The static is initialised once
    // even when threads race to it.
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

qint64 vfsmodel::wallClockNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// --- Entries -----------------------------------------------------------------

VfsEntry* VfsModelPrivate::newEntry(VfsEntry* parent)
{
    // A recycled entry was reset to a default VfsEntry by recycle, so only its parent needs
    // setting. The entry is not yet among the parent's children or in its index.
    VfsEntry* entry;
    if (!freeEntries.empty()) {
        entry = freeEntries.back();
        freeEntries.pop_back();
    } else {
        entry = new VfsEntry;
    }
    entry->parent = parent;
    return entry;
}

// The index is created with the first child. matchRecord builds its own key from a record, so it
// finds only entries for which indexKey gives that same key.
void VfsModelPrivate::addToIndex(VfsEntry* dir, VfsEntry* child)
{
    if (!dir->byComponent)
        dir->byComponent.reset(new QMultiHash<QString, VfsEntry*>);
    dir->byComponent->insert(indexKey(child), child);
}

void VfsModelPrivate::insertChild(VfsEntry* dir, VfsEntry* child, int row)
{
    // Rows from the insertion point on are renumbered, since each entry keeps its own row for
    // indexOf.
    q->beginInsertRows(indexOf(dir), row, row);
    dir->children.insert(dir->children.begin() + row, child);
    for (size_t i = size_t(row); i < dir->children.size(); ++i)
        dir->children[i]->row = int(i);
    addToIndex(dir, child);
    q->endInsertRows();
}

// Children are recycled first, depth first, so a whole subtree returns to the free list. The
// caller must still take the entry out of its parent's children and index; this only empties the
// entry itself.
void VfsModelPrivate::recycle(VfsEntry* entry)
{
    for (VfsEntry* child : entry->children)
        recycle(child);
    // With job->entry cleared, onListDirectoryUpdate and onCheckTimerFired finish that job without
    // merging it.
    if (entry->busy) {
        // Its listing comes back to nobody.
        for (ListJob* job : activeJobs) {
            if (job->entry == entry)
                job->entry = nullptr;
        }
    }
    forget(entry);
    *entry = VfsEntry();
    if (freeEntries.size() < kMaxFreeEntries)
        freeEntries.push_back(entry);
    else
        delete entry;
}

void VfsModelPrivate::removeChildren(VfsEntry* dir, int first, int last)
{
    // Removes the inclusive run first..last. The directory must already have its name index, which
    // addToIndex creates whenever a child is added.
    q->beginRemoveRows(indexOf(dir), first, last);
    for (int row = first; row <= last; ++row) {
        VfsEntry* child = dir->children[size_t(row)];
        if (Logger::isEnabled(Logger::VMDL))
            Logger::log(Logger::VMDL, "remove entry %s", qUtf8Printable(pathOf(child, '/')));
        dir->byComponent->remove(indexKey(child), child);
        recycle(child);
    }
    // The vector is shortened once for the whole run and the later rows are renumbered, all before
    // endRemoveRows.
    dir->children.erase(dir->children.begin() + first, dir->children.begin() + last + 1);
    for (size_t i = size_t(first); i < dir->children.size(); ++i)
        dir->children[i]->row = int(i);
    q->endRemoveRows();
}

// Emits no model signals. setPeer calls it inside a model reset, and the destructor calls it at
// the end.
void VfsModelPrivate::clearTree()
{
    for (VfsEntry* child : root.children)
        recycle(child);
    root.children.clear();
    root.byComponent.reset();
    root.fetched = 0;
    root.lastFetch = -1;
}

// A view shows or hides the children of a drive or directory.
void VfsModelPrivate::setExpanded(const QModelIndex& index, bool expanded)
{
    VfsEntry* e = entryOf(index);
    // Only entries that can have children keep the flag, and setting it changes nothing in the
    // tree.
    if (!e || !hasChildList(e))
        return;
    e->expanded = expanded ? 1 : 0;
    Logger::log(Logger::VMDL, "%s %s", expanded ? "expanded" : "collapsed", qUtf8Printable(pathOf(e, '/')));
}

// --- Jobs --------------------------------------------------------------------

ListJob* VfsModelPrivate::takeJob()
{
    if (freeJobs.empty())
        return new ListJob;
    ListJob* job = freeJobs.back();
    freeJobs.pop_back();
    return job;
}

void VfsModelPrivate::recycleJob(ListJob* job)
{
    job->entry = nullptr;
    job->merging = false;
    job->mergeIndex = 0;
    job->sizeSum = 0;
    job->jobStatus = VfsClientJob::JobQueued;
    job->status = 0;
    // Swapping with an empty vector gives back the memory of a large listing rather than just
    // clearing it. Path, sequence and watch are left for fetchMore to set.
    std::vector<VfsDirectoryEntry>().swap(job->entries);
    freeJobs.push_back(job);
}

// Takes a finished listing out of the running ones.
void VfsModelPrivate::finishJob(ListJob* job)
{
    Logger::log(Logger::VMDL, "finished list dir job: %s", qUtf8Printable(job->path));
    // The job must be in activeJobs when this is called.
    activeJobs.erase(std::find(activeJobs.begin(), activeJobs.end(), job));
    recycleJob(job);
}

void VfsModelPrivate::requestDrives()
{
    VfsClient* c = fileClient();
    if (!c || !drivesJob)
        return;
    {
        // inFlight is tested and set under the record's mutex, so only one drive listing runs at a
        // time. The link is checked under the same lock, so no request starts while it is down.
        QMutexLocker lock(&drivesJob->mutex);
        if (drivesJob->inFlight || !linkUp())
            return;
        drivesJob->inFlight = true;
    }
    // Both stamps feed the pause that canFetchMore and fetchMore keep before asking for drives
    // again.
    drivesRequestedAt = now();
    root.lastFetch = drivesRequestedAt;
    c->listDrives(drivesJob);
}

// The drive-list record goes; while the client still holds it, only once
// the client hands it back.
void VfsModelPrivate::retireDrivesJob()
{
    DrivesJob* job = drivesJob;
    // The member is cleared first, so onListDrivesJobUpdate ignores any answer for this record
    // from now on.
    drivesJob = nullptr;
    if (!job)
        return;
    bool inFlight;
    {
        QMutexLocker lock(&job->mutex);
        inFlight = job->inFlight;
    }
    VfsClient* c = fileClient();
    if (!inFlight || !c) {
        delete job;
        return;
    }
    // Deleted when the client hands it back, or when the client goes (its
    // destructor forgets queued records without touching them).
    struct Reaper
    {
        DrivesJob* job;
        QMetaObject::Connection returned;
        QMetaObject::Connection destroyed;
        void reap()
        {
            QObject::disconnect(returned);
            QObject::disconnect(destroyed);
            delete job;
            job = nullptr;
        }
    };
    // Both connections hold the shared Reaper. reap disconnects both, so the lambdas and with them
    // the Reaper go away, and the nulled job keeps a second signal from deleting the record again.
    auto reaper = std::make_shared<Reaper>();
    reaper->job = job;
    reaper->returned = QObject::connect(c, &VfsClient::listDrivesUpdate, c, [reaper](VfsListDrivesJob* done) {
        if (reaper->job && done == reaper->job)
            reaper->reap();
    });
    reaper->destroyed = QObject::connect(c, &QObject::destroyed, [reaper]() {
        if (reaper->job)
            reaper->reap();
    });
}

// --- Merge -------------------------------------------------------------------

VfsEntry* VfsModelPrivate::matchRecord(const VfsEntry* dir, const VfsDirectoryEntry& record) const
{
    // Without an index the directory has no children yet, so every record is new.
    if (!dir->byComponent)
        return nullptr;
    // Names that are not text are told apart by their file too: two of them
    // may show alike.
    const QString key = !record.nameIsText ? QLatin1Char('\0') + record.name
                        : record.type == VfsDirectoryEntry::TypeShare ? record.ref
                                                                       : record.name;
    // Several entries can share one key, so each entry under it is checked on name, reference and
    // special kind, and also on inode when the name is not text.
    for (auto it = dir->byComponent->constFind(key); it != dir->byComponent->cend() && it.key() == key;
         ++it) {
        VfsEntry* e = it.value();
        if (e->name == record.name && e->ref == record.ref && e->special == record.special
            && (record.nameIsText || e->inode == record.inode))
            return e;
    }
    return nullptr;
}

// Merges one record into the job's directory; a new entry is made but not
// yet a row (*added is set), the caller inserts the new ones as one block.
VfsEntry* VfsModelPrivate::mergeRecord(ListJob* job, const VfsDirectoryEntry& record, bool* added)
{
    VfsEntry* dir = job->entry;
    VfsEntry* e = matchRecord(dir, record);
    *added = !e;
    if (e && e->seen == job->sequence)
        return nullptr; // the same entry twice in one listing: the first counts
    if (!e) {
        e = newEntry(dir);
        e->name = record.name;
        e->seen = job->sequence;
        e->hidden = record.hidden;
        e->mode = record.mode;
        e->inode = record.inode;
        e->nlinks = record.nlinks;
        e->atime = record.atime;
        e->ctime = record.ctime;
        setMtime(e, record.mtime);
        e->ref = record.ref;
        e->special = record.special;
        e->nameIsText = record.nameIsText;
        e->origType = origTypeOf(record.type);
        // A target type, when set, decides what the entry is shown as, so a link to a directory
        // lists as a directory, while origType keeps the record's own type.
        const quint8 shown = record.targetType != 0 ? record.targetType : record.type;
        if (!e->nameIsText) {
            // Shown, but never opened, listed or read: its path would name
            // another file or none.
            e->type = VfsModel::FileType;
            e->origType = VfsModel::FileType;
            e->size = record.size;
            e->pending |= PendingSizeText | PendingFileIcon;
        } else if (shown == VfsDirectoryEntry::TypeDirectory) {
            e->type = VfsModel::DirectoryType;
            e->size = 0;
            e->mime = kDirectoryMime;
            e->pending |= PendingDirectoryIcon;
        } else {
            e->type = VfsModel::FileType;
            e->size = record.size;
            setFileTypeData(e);
            if (e->special != VfsDirectoryEntry::SpecialNone)
                e->previewState = VfsModel::PreviewNone; // never read for a picture
        }
        addToIndex(dir, e);
        if (Logger::isEnabled(Logger::VMDL))
            Logger::log(Logger::VMDL, "\tadd  [%u]  mode: 0x%04X, inode: %llu, nlinks: %u, %s %s %llu 0x%02X",
                        unsigned(dir->children.size()), unsigned(e->mode),
                        static_cast<unsigned long long>(e->inode), e->nlinks, qUtf8Printable(e->name),
                        qUtf8Printable(e->ref), static_cast<unsigned long long>(e->size),
                        unsigned(record.type));
        // sizeSum adds every merged entry, with directories counting 0, and becomes the
        // directory's childSize in completeListing.
        job->sizeSum += e->size;
        return e;
    }

    e->seen = job->sequence;
    // Only fields a view shows report roles; inode and link count change without a signal.
    QVector<int> roles;
    if (e->mode != record.mode) {
        e->mode = record.mode;
        roles << VfsModel::InfoRole;
    }
    e->inode = record.inode;
    e->nlinks = record.nlinks;
    // A directory's own size on the server means nothing here; it stays 0.
    const quint64 size = e->type == VfsModel::DirectoryType ? 0 : record.size;
    if (e->size != size) {
        e->size = size;
        if (e->type != VfsModel::DirectoryType)
            e->pending |= PendingSizeText;
        roles << VfsModel::SizeRole;
    }
    // A zero time in the record means unknown and keeps the stored one.
    if (record.atime != 0 && record.atime != e->atime) {
        e->atime = record.atime;
        roles << VfsModel::AtimeRole;
    }
    if (record.ctime != 0 && record.ctime != e->ctime) {
        e->ctime = record.ctime;
        roles << VfsModel::CtimeRole;
    }
    if (record.mtime != 0 && record.mtime != e->mtime) {
        setMtime(e, record.mtime);
        roles << VfsModel::MtimeStringRole << VfsModel::MtimeRole;
        // A changed file in a directory that a pane shows loses its cached preview.
        // noPreviewCached is connected to requestPreview in the constructor, so a new preview is
        // asked for.
        if (dir->useCount > 0 && peer && Preview::canPreview(peer->uuid(), pathOf(e, sep()))) {
            VfsPreviewCache::instance().remove(q, e);
            emit q->noPreviewCached(indexOf(e));
        }
    }
    if (!roles.isEmpty()) {
        if (Logger::isEnabled(Logger::VMDL))
            Logger::log(Logger::VMDL, "\tupd  mode: 0x%04X, %s %llu 0x%02X", unsigned(e->mode),
                        qUtf8Printable(e->name), static_cast<unsigned long long>(e->size),
                        unsigned(record.type));
        rowChanged(e, roles);
    }
    job->sizeSum += e->size;
    return e;
}

// The last record of a listing is merged: the directory is fetched, and the
// entries this listing did not hold go.
void VfsModelPrivate::completeListing(ListJob* job)
{
    VfsEntry* dir = job->entry;
    // busy is cleared and lastFetch set before any signal, so slots called from below already see
    // the listing as ended and the refetch pause running.
    dir->fetched = 1;
    dir->busy = 0;
    dir->lastFetch = now();
    if (dir->childSize != job->sizeSum) {
        dir->childSize = job->sizeSum;
        Logger::log(Logger::VMDL, "data changed %s, childSize: %llu", qUtf8Printable(job->path),
                    static_cast<unsigned long long>(dir->childSize));
        rowChanged(dir, {VfsModel::ChildSizeRole});
    }
    // Watched files of this listing, reported once the tree is settled.
    const std::vector<FoundWatchItem> found = watchedChildren(dir, job->sequence);
    // Runs of vanished children, from the back so that the rows in front
    // keep their numbers.
    int row = int(dir->children.size()) - 1;
    // Worked: with children seen as [yes, no, no, yes, no], row 4 goes as the run 4..4, then rows
    // 1 and 2 go together as 1..2, each run with one pair of remove signals.
    while (row >= 0) {
        if (dir->children[size_t(row)]->seen == job->sequence) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && dir->children[size_t(row)]->seen != job->sequence)
            --row;
        removeChildren(dir, row + 1, last);
    }
    Logger::log(Logger::VMDL, "mark entry %s fetched", qUtf8Printable(job->path));
    // Watch items and listingEnded follow the removals, so receivers see the final rows.
    for (const FoundWatchItem& f : found)
        emit q->foundWatchItem(f.path, f.inode, f.watchPath);
    emit q->listingEnded(job->path);
}

void VfsModelPrivate::insertDrive(const VfsDrive& drive)
{
    // Follows the drive model's order: a lettered drive goes before the first top-level entry with
    // a higher letter, and anything else goes at the end, after the shares root.
    int row = int(root.children.size());
    if (isLettered(drive.path)) {
        for (VfsEntry* top : root.children) {
            if (isLettered(top->path) && top->path.at(0) > drive.path.at(0)) {
                row = top->row;
                break;
            }
        }
    }
    const bool smb = drive.type == VfsDriveModel::SmbType;
    VfsEntry* e = newEntry(&root);
    // Like the shares root, a drive gets its path's hash in the top 16 bits of fileId.
    e->fileId = quint64(qHash(drive.path, 0)) << 48;
    e->type = VfsModel::DriveType;
    e->origType = VfsModel::DriveType;
    // User read, write and execute, so canFetchMore's execute check lets the drive be listed.
    e->mode = VfsModel::ReadUser | VfsModel::WriteUser | VfsModel::ExecUser;
    e->size = drive.bytesTotal;
    e->path = drive.path;
    if (isLettered(drive.path)) {
        if (smb) {
            const QStringList parts = drive.name.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            e->name = parts.isEmpty() ? drive.path
                                      : QStringLiteral("%1 (\\\\%2) (%3)").arg(parts.last(), parts.first(),
                                                                               drive.path);
        } else {
            // A local lettered drive always gets the local disk label with its path, whatever name
            // it reports.
            e->name = qtTrId("drive-local-disk").arg(drive.path);
        }
    } else {
        e->name = drive.name;
    }
    e->mime = smb ? kNetworkMime : kDriveMime;
    e->icon = driveIcon(smb);
    Logger::log(Logger::VMDL, "add drive name: %s, path: %s to VfsModel at index: %d",
                qUtf8Printable(e->name), qUtf8Printable(e->path), row);
    insertChild(&root, e, row);
}

// --- VfsModel ----------------------------------------------------------------

VfsModel::VfsModel(QObject* parent) : QAbstractItemModel(parent), d(new VfsModelPrivate(this))
{
    d->resolveTimer = new QTimer(this);
    d->resolveTimer->setObjectName(QStringLiteral("vfsModelResolveTimer"));
    d->resolveTimer->setSingleShot(true);
    connect(d->resolveTimer, &QTimer::timeout, this, &VfsModel::onResolvePathTimerFired);

    d->iconTimer = new QTimer(this);
    d->iconTimer->setObjectName(QStringLiteral("vfsModelIconTimer"));
    d->iconTimer->setSingleShot(true);
    connect(d->iconTimer, &QTimer::timeout, this, &VfsModel::processIconQueue);
    d->iconWatcher = new QFutureWatcher<QIcon>(this);
    connect(d->iconWatcher, &QFutureWatcherBase::finished, this, [this] { d->onIconLoaded(); });

    d->previewTimer = new QTimer(this);
    d->previewTimer->setObjectName(QStringLiteral("vfsModelPreviewTimer"));
    d->previewTimer->setSingleShot(true);
    connect(d->previewTimer, &QTimer::timeout, this, &VfsModel::onPreviewTimerFired);
    // Allows preview loads on half the pool's threads, at least one: 8 threads allow 4, and a
    // single thread still allows 1.
    d->previewLoadLimit = std::max(1, QThreadPool::globalInstance()->maxThreadCount() / 2);

    connect(this, &VfsModel::noPreviewCached, this, &VfsModel::requestPreview);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // On quit, both queues are emptied and the resolve timer stopped, so nothing new starts
        // from them.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            d->priorityQueue.clear();
            d->normalQueue.clear();
            d->resolveTimer->stop();
        });
    }
}

VfsModel::~VfsModel()
{
    // Listings still queued leave the client; the ones it already handed
    // back are only ours.
    for (ListJob* job : d->activeJobs) {
        if (job->release)
            job->release(job);
        delete job;
    }
    d->activeJobs.clear();
    for (ListJob* job : d->freeJobs)
        delete job;
    d->freeJobs.clear();
    d->retireDrivesJob();
    // A load still running finishes on the pool and finds no one.
    d->iconWatcher->disconnect(this);
    for (const VfsModelPrivate::PreviewLoad& load : d->previewLoads)
        load.watcher->disconnect(this);
    // clearTree pushes recycled entries onto freeEntries, so that list is deleted only after it.
    d->clearTree();
    VfsPreviewCache::instance().removeAll(this);
    for (VfsEntry* entry : d->freeEntries)
        delete entry;
}

void VfsModel::setPeer(IPeer* peer)
{
    // Everything up to endResetModel happens inside the reset, which is why the shares root is
    // added without insert signals.
    beginResetModel();
    d->clearTree();
    // Every running listing is cut loose, so its answer finds a null entry and is dropped without
    // merging.
    for (ListJob* job : d->activeJobs)
        job->entry = nullptr;
    if (d->driveModel)
        disconnect(d->driveModel, nullptr, this, nullptr);
    if (d->peer)
        disconnect(d->peer, nullptr, this, nullptr);
    d->peer = peer;
    d->updateOwnPeer();
    // The separator is learned again from the new peer's first drive or listing.
    d->separator = QChar();
    d->drivesRequestedAt = -1;
    // The old drive record is retired before the new one takes its place, and
    // onListDrivesJobUpdate accepts only the current record.
    d->retireDrivesJob();
    d->drivesJob = new DrivesJob;
    d->drivesJob->label = QStringLiteral("drive model");
    if (!d->checkTimer) {
        d->checkTimer = new QTimer(this);
        d->checkTimer->setObjectName(QStringLiteral("vfsModelCheckTimer"));
        d->checkTimer->setSingleShot(true);
        connect(d->checkTimer, &QTimer::timeout, this, &VfsModel::onCheckTimerFired);
    }
    d->driveModel = peer ? peer->vfsDriveModel() : nullptr;
    if (d->driveModel) {
        // The drive model's inserts and removals both rerun onUpdatedDrives, which adds top-level
        // entries for drives not yet present.
        connect(d->driveModel, &QAbstractItemModel::rowsInserted, this, &VfsModel::onUpdatedDrives);
        connect(d->driveModel, &QAbstractItemModel::rowsRemoved, this, &VfsModel::onUpdatedDrives);
    }
    if (peer) {
        connect(peer, &IPeer::linkStateChanged, this, &VfsModel::onPeerLinkStateChanged);
        connect(peer, &IPeer::uuidChanged, this, [this] { d->updateOwnPeer(); });
    }

    VfsEntry* shares = d->newEntry(&d->root);
    //% "Shares"
    shares->name = qtTrId("place-shares");
    shares->path = kSharesPath;
    shares->ref = kSharesPath;
    shares->type = DirectoryType;
    shares->origType = ShareType;
    shares->mode = ExecUser;
    shares->mime = kDriveMime;
    shares->icon = driveIcon(false);
    shares->fileId = quint64(qHash(kSharesPath, 0)) << 48;
    // The shares root is always the first top-level child; canFetchMore takes a single top-level
    // child to mean the drives have not come yet.
    d->root.children.push_back(shares);
    d->addToIndex(&d->root, shares);
    d->root.mode = ExecUser;
    endResetModel();
}

IPeer* VfsModel::peer() const
{
    return d->peer;
}

void VfsModel::connectClient(VfsClient* client)
{
    d->client = client;
    if (!client)
        return;
    connect(client, &VfsClient::listDirectoryUpdate, this, &VfsModel::onListDirectoryUpdate,
            Qt::QueuedConnection);
    connect(client, &VfsClient::listDrivesUpdate, this, &VfsModel::onListDrivesJobUpdate,
            Qt::QueuedConnection);
    connect(client, &VfsClient::directoryChanged, this, &VfsModel::onDirectoryChanged,
            Qt::QueuedConnection);
}

void VfsModel::setClock(Clock clock)
{
    // An empty function restores the default clock.
    d->clock = clock ? std::move(clock) : Clock(defaultClock);
}

void VfsModel::setWallClock(Clock clock)
{
    d->wallClock = clock ? std::move(clock) : Clock(wallClockNow);
}

QModelIndex VfsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    // Every index's internal pointer is its VfsEntry, and an invalid parent stands for the
    // invisible root.
    const VfsEntry* dir = parent.isValid() ? d->entryOf(parent) : &d->root;
    if (!dir || size_t(row) >= dir->children.size())
        return QModelIndex();
    return createIndex(row, column, dir->children[size_t(row)]);
}

QModelIndex VfsModel::parent(const QModelIndex& index) const
{
    const VfsEntry* e = d->entryOf(index);
    // Top-level entries report an invalid parent, as Qt expects for children of the root.
    if (!e || !e->parent || e->parent == &d->root)
        return QModelIndex();
    return d->indexOf(e->parent);
}

int VfsModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(d->root.children.size());
    const VfsEntry* e = d->entryOf(parent);
    // Only column 0 has children.
    if (parent.column() != 0 || !e || !hasChildList(e))
        return 0;
    return int(e->children.size());
}

int VfsModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

bool VfsModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !d->root.children.empty();
    const VfsEntry* e = d->entryOf(parent);
    if (parent.column() != 0 || !e || !hasChildList(e))
        return false;
    // An unlisted directory claims children, so views offer to expand it; once listed, it has
    // children only if some were found.
    return !e->fetched || !e->children.empty();
}

bool VfsModel::canFetchMore(const QModelIndex& parent) const
{
    if (!d->linkUp())
        return false;
    if (!parent.isValid()) {
        // Only the shares root: the drives have not come yet.
        return d->root.children.size() == 1
               && (d->drivesRequestedAt < 0 || d->now() - d->drivesRequestedAt >= DriveListPauseMs);
    }
    const VfsEntry* e = d->entryOf(parent);
    if (!e || (e->type != DriveType && e->type != DirectoryType && e->type != ShareType))
        return false;
    // No entry is listed again within RefetchPauseMs of its last listing ending, nor while a
    // listing runs, nor without the user execute bit.
    if (e->lastFetch >= 0 && d->now() - e->lastFetch < RefetchPauseMs)
        return false;
    if (e->busy)
        return false;
    return (e->mode & ExecUser) != 0;
}

void VfsModel::fetchMore(const QModelIndex& parent)
{
    Logger::log(Logger::VMDL, "fetchMore (%d,%d) %p", parent.row(), parent.column(), parent.internalPointer());
    if (!parent.isValid()) {
        // The root counts as fetched once any drive sits beside the shares root.
        if (d->root.children.size() > 1)
            d->root.fetched = 1;
        if (d->drivesRequestedAt >= 0 && d->now() - d->drivesRequestedAt < DriveListPauseMs)
            return;
        d->requestDrives();
        return;
    }
    VfsEntry* e = d->entryOf(parent);
    if (!e || !hasChildList(e))
        return;
    if (e->busy) {
        Logger::log(Logger::VMDL, "already busy fetching %s", qUtf8Printable(d->pathOf(e, '/')));
        return;
    }
    VfsClient* client = d->fileClient();
    if (!client || !d->linkUp())
        return;
    ListJob* job = d->takeJob();
    // busy is set before the request, so a second fetchMore or canFetchMore for the entry waits
    // for this listing.
    e->busy = 1;
    job->entry = e;
    job->sizeSum = 0;
    job->mergeIndex = 0;
    job->merging = false;
    job->watch = 1;
    job->path = d->pathOf(e, d->sep());
    // An ancestor listed for a resolution is watched only when the
    // resolution was asked for with priority.
    if (!d->resolveTarget.isEmpty() && d->resolveTarget.startsWith(job->path))
        job->watch = d->resolvePriority;
    // Each listing gets a new sequence number: mergeRecord stamps it on every entry the listing
    // holds, and completeListing removes the children without it.
    job->sequence = ++d->fetchSeq;
    Logger::log(Logger::VMDL, "start fetch %s, watch: %u", qUtf8Printable(job->path), unsigned(job->watch));
    // A bare lettered drive path gets the separator only after the resolution check above, so "C:"
    // is requested as "C:\".
    if (e->type == DriveType && job->path.endsWith(QLatin1Char(':')))
        job->path += d->sep();
    d->activeJobs.push_back(job);
    client->listDirectory(job);
}

void VfsModel::expanded(const QModelIndex& index)
{
    d->setExpanded(index, true);
}

void VfsModel::collapsed(const QModelIndex& index)
{
    d->setExpanded(index, false);
}

bool VfsModel::isBusy(const QModelIndex& index) const
{
    const VfsEntry* e = d->entryOf(index);
    return e && e->busy;
}

bool VfsModel::isListed(const QModelIndex& index) const
{
    const VfsEntry* e = index.isValid() ? d->entryOf(index) : nullptr;
    return e && e->fetched;
}

void VfsModel::onListDirectoryUpdate(VfsListDirectoryJob* listJob)
{
    // Only jobs this model still runs are accepted; any other job is ignored.
    auto it = std::find(d->activeJobs.begin(), d->activeJobs.end(), listJob);
    if (it == d->activeJobs.end())
        return;
    ListJob* job = *it;
    quint32 jobStatus;
    {
        // merging is set under the job's mutex, and the check timer merges only jobs that have it
        // set.
        QMutexLocker lock(&job->mutex);
        jobStatus = job->jobStatus;
        if (jobStatus == VfsClientJob::JobFinished)
            job->merging = true;
    }
    Logger::log(Logger::VMDL, "onListDirectoryUpdate status: %u, count: %u, path: %s", unsigned(jobStatus),
                unsigned(job->entries.size()), qUtf8Printable(job->path));
    // Other statuses, such as a job still running, change nothing here.
    if (jobStatus == VfsClientJob::JobFinished && job->entry) {
        d->checkTimer->start(0);
    } else if (jobStatus == VfsClientJob::JobFailed || jobStatus == VfsClientJob::JobFinished) {
        // Failed, or its directory left the tree: the children stay as they
        // were, and views may list the directory again after the pause.
        const QString path = job->entry ? job->path : QString();
        if (job->entry) {
            job->entry->busy = 0;
            job->entry->lastFetch = d->now();
        }
        d->finishJob(job);
        if (!path.isEmpty())
            emit listingEnded(path);
    }
}

void VfsModel::onListDrivesJobUpdate(VfsListDrivesJob* listJob)
{
    if (!d->drivesJob || listJob != d->drivesJob)
        return;
    DrivesJob* job = d->drivesJob;
    std::vector<VfsDrive> drives;
    bool hand = false;
    {
        QMutexLocker lock(&job->mutex);
        Logger::log(Logger::VMDL, "onListDrivesJobUpdate status: %u", unsigned(job->jobStatus));
        if (job->jobStatus != VfsClientJob::JobFailed && job->jobStatus != VfsClientJob::JobFinished)
            return;
        // A failed listing is still handed on when it brought drives, and a finished one is handed
        // on even when empty; the drive model ignores empty listings.
        hand = job->jobStatus == VfsClientJob::JobFinished || !job->drives.empty();
        drives.swap(job->drives);
        // Status and inFlight are reset so the same record can carry the next request.
        job->jobStatus = VfsClientJob::JobQueued;
        job->inFlight = false;
    }
    if (hand) {
        if (auto* driveModel = qobject_cast<VfsDriveModel*>(d->driveModel.data()))
            driveModel->updateDrives(drives);
    }
}

void VfsModel::onDirectoryChanged(const QString& path)
{
    // kDrivesPath stands for the drive list itself, which is asked for again.
    if (path == kDrivesPath) {
        d->requestDrives();
        return;
    }
    const QModelIndex index = indexForPath(path);
    // fetchMore skips an entry already being listed but keeps no refetch pause, so a reported
    // change is listed at once.
    if (index.isValid())
        fetchMore(index);
}

void VfsModel::onUpdatedDrives()
{
    QAbstractItemModel* model = d->driveModel;
    if (!model)
        return;
    auto* driveModel = qobject_cast<VfsDriveModel*>(model);
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        VfsDrive drive;
        // A VfsDriveModel gives whole records; any other model is read through its path, name and
        // size roles.
        if (driveModel) {
            drive = driveModel->drive(row);
        } else {
            const QModelIndex index = model->index(row, 0);
            drive.path = model->data(index, VfsDriveModel::PathRole).toString();
            drive.name = model->data(index, VfsDriveModel::NameRole).toString();
            drive.bytesTotal = model->data(index, VfsDriveModel::BytesTotalRole).toULongLong();
        }
        // The first drive seen fixes the separator: a bare "C:" gives a backslash, anything else a
        // slash.
        if (d->separator.isNull())
            d->separator = isLettered(drive.path) && drive.path.size() == 2 ? QLatin1Char('\\')
                                                                            : QLatin1Char('/');
        // Drives are only added here; top-level entries stay when the drive model drops a row.
        bool known = false;
        for (const VfsEntry* top : d->root.children)
            known |= top->path == drive.path;
        if (!known)
            d->insertDrive(drive);
    }
}

void VfsModel::onCheckTimerFired()
{
    Logger::log(Logger::VMDL, "check timer fired");
    // The budget caps the records merged per timer tick across all merging jobs, so the event loop
    // keeps running during a huge listing. A listing of 2.5 times MergeSliceSize records takes
    // three ticks.
    int budget = MergeSliceSize;
    bool handled = false;
    for (size_t j = 0; j < d->activeJobs.size() && budget > 0;) {
        ListJob* job = d->activeJobs[j];
        if (!job->merging) {
            ++j;
            continue;
        }
        handled = true;
        VfsEntry* dir = job->entry;
        if (!dir) {
            // finishJob erases the job from activeJobs, so j stays put and reaches the next job.
            d->finishJob(job); // its directory left the tree meanwhile
            continue;
        }
        if (d->separator.isNull() && !job->separator.isNull())
            d->separator = job->separator;

        const int oldCount = int(dir->children.size());
        if (job->mergeIndex == 0) {
            // Room for the whole listing at once: the index never grows by
            // rehashing a large directory in the middle of a slice.
            if (!dir->byComponent)
                dir->byComponent.reset(new QMultiHash<QString, VfsEntry*>);
            // Reserving for the larger of the old and new counts at the first slice keeps later
            // slices from rehashing.
            dir->byComponent->reserve(int(std::max(dir->children.size(), job->entries.size())));
        }
        std::vector<VfsEntry*> added;
        while (job->mergeIndex < job->entries.size() && budget > 0) {
            bool isNew = false;
            VfsEntry* e = d->mergeRecord(job, job->entries[job->mergeIndex], &isNew);
            if (e && isNew)
                added.push_back(e);
            ++job->mergeIndex;
            --budget;
        }
        const bool complete = job->mergeIndex >= job->entries.size();
        if (complete) {
            std::vector<VfsDirectoryEntry>().swap(job->entries);
            job->mergeIndex = 0;
        }
        if (!added.empty()) {
            // New entries are appended after the existing rows as one block, in listing order.
            beginInsertRows(d->indexOf(dir), oldCount, oldCount + int(added.size()) - 1);
            for (VfsEntry* e : added) {
                e->row = int(dir->children.size());
                dir->children.push_back(e);
            }
            endInsertRows();
        }
        if (complete) {
            // The job's directory may have gone with the signals above.
            if (job->entry) {
                d->completeListing(job);
            }
            d->finishJob(job);
            d->checkTimer->start(0);
            // Only one listing completes per tick, and the timer restarts at once for the rest.
            return;
        }
        ++j;
    }
    // Work left restarts the timer. When nothing is merging, the icon queue gets its turn if it is
    // idle.
    if (handled)
        d->checkTimer->start(0);
    else if (!d->iconTimer->isActive() && !d->iconBusy)
        d->iconTimer->start(0);
}

void VfsModel::onPeerLinkStateChanged()
{
    if (!d->peer)
        return;
    const IPeer::LinkState state = d->peer->linkState();
    // Only a settled up or down state makes views query the model again, through a layout change;
    // canFetchMore depends on the link.
    if (state != IPeer::LinkUp && state != IPeer::LinkDown)
        return;
    Logger::log(Logger::VMDL, "layout to be changed:%d %s", int(state), qUtf8Printable(d->peer->name()));
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
