// The node view's relations between nodes, the node visitor, watched
// directories, the growth of sectors and the default nodes of a first start.

#include "core/databasetransaction.h"
#include "core/datasize.h"
#include "core/idatabase.h"
#include "core/logger.h"
#include "models/vfsdrivemodel.h"
#include "models/vfsmodel.h"
#include "nodeview/connectionsitem.h"
#include "nodeview/guinode.h"
#include "nodeview/noderelations.h"
#include "nodeview/nodeview.h"
#include "nodeview/nodeview_p.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

namespace {
// Returns null both for a null peer and for a peer whose file system model is not a VfsModel, so
// callers need only one null check.
VfsModel* fileModelOf(IPeer* peer)
{
    return peer ? qobject_cast<VfsModel*>(peer->vfsFileSystemModel()) : nullptr;
}

VfsDriveModel* driveModelOf(IPeer* peer)
{
    return peer ? qobject_cast<VfsDriveModel*>(peer->vfsDriveModel()) : nullptr;
}

// Only directory nodes are visited, watched and followed when they move; drive, peer and other
// node kinds are left alone.
bool isWatchable(const QString& type)
{
    return type == QLatin1String("directory");
}
} // namespace

// ---------------------------------------------------------------- relations

namespace {
// Writes an item property only when its value changes: every write sets off
// the item's bindings.
void writeIfChanged(QQuickItem* item, const char* name, const QVariant& value)
{
    if (item->property(name) != value)
        item->setProperty(name, value);
}
} // namespace

// Recomputes parent, depth and child flags for every node of one sector from NodeRelations and
// writes them onto the QML items. Relations come back in the order of the input, which follows
// view.nodes, so relation i belongs to view.nodes[i] and a relation's parent is an index into the
// same vector. Peers are looked up once per uuid through a local cache.
void NodeViewPrivate::updateNodeRelations(SectorView& view)
{
    PeerModel* model = peerModel();
    QHash<QString, IPeer*> peers;
    // A miss is cached as nullptr too, so an unknown uuid is asked of the peer model only once per
    // call.
    auto peerOf = [&](const QString& uuid) -> IPeer* {
        auto it = peers.constFind(uuid);
        if (it != peers.constEnd())
            return *it;
        IPeer* peer = model ? model->getPeerForUuid(uuid) : nullptr;
        peers.insert(uuid, peer);
        return peer;
    };
    QVector<NodeRelations::Node> input;
    input.reserve(int(view.nodes.size()));
    for (GuiNode* node : view.nodes) {
        QQuickItem* item = node->item();
        IPeer* peer = peerOf(node->peerUuid());
        // The peer is set only on an item that has none yet; an item already bound to a peer keeps
        // it.
        if (item && peer && !item->property("peer").value<QObject*>())
            item->setProperty("peer", QVariant::fromValue<IPeer*>(peer));
        input.push_back(NodeRelations::Node{ node->type(), node->peerUuid(), node->path(), peer != nullptr });
    }
    const QVector<NodeRelations::Relation> relations = NodeRelations::compute(input);
    for (int i = 0; i < relations.size(); ++i) {
        GuiNode* node = view.nodes[size_t(i)];
        const NodeRelations::Relation& r = relations.at(i);
        // A node NodeRelations did not place keeps its previous parentNode and item properties.
        if (!r.placed)
            continue;
        if (ConnectionsItem* connector = node->connector())
            connector->markDirty();
        // A negative parent index marks a top-level node.
        GuiNode* parent = r.parent >= 0 ? view.nodes[size_t(r.parent)] : nullptr;
        node->parentNode = parent;
        QQuickItem* item = node->item();
        if (!item)
            continue;
        writeIfChanged(item, "hasChildren", r.hasChildren);
        writeIfChanged(item, "indirect", r.indirect);
        QQuickItem* parentItem = parent ? parent->item() : nullptr;
        // The validity check is needed because an item that never had parentDir reads back as a
        // null item, which equals the null parent of a top node; without it a top node would never
        // get the property written.
        if (item->property("parentDir").value<QQuickItem*>() != parentItem || !item->property("parentDir").isValid())
            item->setProperty("parentDir", QVariant::fromValue<QQuickItem*>(parentItem));
        // Only top-level nodes carry the peer name, the display name when there is one and
        // otherwise the plain name.
        if (!parent) {
            if (IPeer* peer = peerOf(node->peerUuid())) {
                const QString display = peer->displayName();
                writeIfChanged(item, "peerName", display.isEmpty() ? peer->name() : display);
            }
        }
        writeIfChanged(item, "dirDepth", r.depth);
    }
}

void NodeViewPrivate::updateAllRelations()
{
    for (auto& view : views)
        updateNodeRelations(view);
}

// Each peer is disconnected before it is connected again, so repeated model changes leave one
// connection per peer, not one per call.
void NodeView::onPeerModelChanged()
{
    d->updateAllRelations();
    PeerModel* model = NodeViewPrivate::peerModel();
    if (!model)
        return;
    for (int row = 0; row < model->rowCount(); ++row) {
        IPeer* peer = model->getPeerForRow(row);
        if (!peer)
            continue;
        disconnect(peer, &IPeer::nameChanged, this, &NodeView::onPeerNameChanged);
        connect(peer, &IPeer::nameChanged, this, &NodeView::onPeerNameChanged);
    }
}

void NodeView::onPeerNameChanged()
{
    d->updateAllRelations();
}

// ---------------------------------------------------------------- moves and growth

void NodeView::onNodeMoved()
{
    if (d->destroying)
        return;
    if (NodeViewPrivate::SectorView* view = d->currentView()) {
        if (GuiNode* node = d->nodeOfItem(*view, sender())) {
            if (ConnectionsItem* connector = node->connector())
                connector->markDirty();
            if (node->parentNode && node->parentNode->connector())
                node->parentNode->connector()->markDirty();
            node->restartTimer(d->db);
        }
    }
    // Every move sets the countdown back to 2, and each timer shot lowers it by one, so the sector
    // grows only two timer periods after the last move. Example: a move sets 2, the first shot
    // leaves 1 and restarts the timer, the second reaches 0 and rescales; a move in between sets
    // it back to 2.
    d->rescaleCountdown = 2;
    if (d->rescaleTimer && !d->rescaleTimer->isActive())
        d->rescaleTimer->start();
}

void NodeView::rescaleViewTimerFired()
{
    // A shot after the countdown has run out does nothing.
    if (d->rescaleCountdown <= 0)
        return;
    --d->rescaleCountdown;
    if (d->rescaleCountdown > 0) {
        d->rescaleTimer->start();
        return;
    }
    d->rescale();
}

// Grows each sector's content area around the bounding box of its items' positions. When either
// dimension falls short of the box plus the margin, the content becomes the box plus twice the
// margin and every item, with contentX/Y, shifts by the same amount so the visible part stays put.
// Example: minX 100, maxX 900, contentWidth 2000 < 800 + 2048, so contentWidth becomes 4896, dx is
// 1948, an item at 100 moves to 2048 and contentX 0 becomes 1948.
void NodeViewPrivate::rescale()
{
    constexpr double kMargin = 2048;
    for (SectorView& view : views) {
        if (!view.page)
            continue;
        // The maxima start at 0, so the box always reaches at least 0 on both axes, even when
        // every item lies at negative coordinates.
        double minX = 999999, minY = 999999, maxX = 0, maxY = 0;
        bool any = false;
        for (GuiNode* node : view.nodes) {
            QQuickItem* item = node->item();
            if (!item)
                continue;
            any = true;
            minX = qMin(minX, item->x());
            minY = qMin(minY, item->y());
            maxX = qMax(maxX, item->x());
            maxY = qMax(maxY, item->y());
        }
        // An empty sector never grows.
        if (!any)
            continue;
        const double w = maxX - minX;
        const double h = maxY - minY;
        const double contentX = view.page->property("contentX").toDouble();
        const double contentY = view.page->property("contentY").toDouble();
        const double contentWidth = view.page->property("contentWidth").toDouble();
        const double contentHeight = view.page->property("contentHeight").toDouble();
        // Content that is already large enough is kept; the area never shrinks here.
        if (contentWidth >= w + kMargin && contentHeight >= h + kMargin)
            continue;
        const double dx = kMargin - minX;
        const double dy = kMargin - minY;
        view.page->setProperty("contentWidth", w + 2 * kMargin);
        view.page->setProperty("contentHeight", h + 2 * kMargin);
        view.page->setProperty("contentX", contentX + dx);
        view.page->setProperty("contentY", contentY + dy);
        for (GuiNode* node : view.nodes) {
            if (QQuickItem* item = node->item())
                item->setPosition(QPointF(item->x() + dx, item->y() + dy));
        }
    }
}

// ---------------------------------------------------------------- the visitor

void NodeView::visitorTimerFired()
{
    // Visits one node per shot, round robin: the nodes of one sector in turn, then one shot to
    // move on to the next sector. The modulo keeps the index in range when sectors were removed
    // since the last shot.
    if (d->views.empty())
        return;
    NodeViewPrivate::SectorView& view = d->views[size_t(d->visitViewIndex % d->views.size())];
    // An index past the end, also after the sector lost nodes, just starts the next sector.
    if (d->visitNodeIndex < view.nodes.size()) {
        GuiNode* node = view.nodes[size_t(d->visitNodeIndex)];
        ++d->visitNodeIndex;
        d->visit(node);
    } else {
        d->visitNodeIndex = 0;
        d->visitViewIndex = (d->visitViewIndex + 1) % d->views.size();
    }
}

// Checks one directory node of a linked peer against its file model: re-registers its watch, and
// if its path is not in the tree, queues a resolution. The node is flagged unreachable only from
// its second visit on, so a first visit before the tree is loaded does not mark it; visitCount is
// never reset here, so after that any miss flags it.
void NodeViewPrivate::visit(GuiNode* node)
{
    IPeer* peer = node->peer();
    if (!peer || peer->linkState() != IPeer::LinkUp || !isWatchable(node->type()))
        return;
    VfsModel* files = fileModelOf(peer);
    if (!files)
        return;
    // A node without a known file id is not watched; zero means no identity yet.
    if (node->fileId() != 0)
        files->startWatching(node->path(), node->fileId());
    const QModelIndex index = files->indexForPath(node->path());
    ++node->visitCount;
    node->lastVisit.restart();
    QQuickItem* item = node->item();
    if (!index.isValid()) {
        // requestResolvePath queues behind a resolution in progress instead of displacing it.
        files->requestResolvePath(node->path());
        if (node->visitCount >= 2 && item)
            item->setProperty("reachable", false);
        return;
    }
    if (item && !item->property("reachable").toBool())
        item->setProperty("reachable", true);
    // The file id the model reports replaces the stored one when they differ.
    const quint64 fileId = index.data(VfsModel::IdRole).toULongLong();
    if (fileId != node->fileId()) {
        node->setFileId(fileId);
        // A new identity is worth storing now, not only at the next move.
        node->restartTimer(db);
    }
}

// ---------------------------------------------------------------- drives and watched directories

void NodeView::driveRowsInserted(const QModelIndex& parent, int first, int last)
{
    // Only top-level rows of the drive model are drives; inserted child rows are ignored.
    auto* drives = qobject_cast<QAbstractItemModel*>(sender());
    PeerModel* model = NodeViewPrivate::peerModel();
    if (!drives || !model || parent.isValid())
        return;
    // The drive model names its peer, or is the drive model of a peer.
    IPeer* peer = drives->objectName().isEmpty() ? nullptr : model->getPeerForUuid(drives->objectName());
    // The scan for the peer owning this drive model runs only when the object name named none.
    for (int row = 0; !peer && row < model->rowCount(); ++row) {
        IPeer* candidate = model->getPeerForRow(row);
        if (candidate && candidate->vfsDriveModel() == drives)
            peer = candidate;
    }
    if (peer)
        d->refreshDriveNodes(peer, drives, first, last);
}

// For each inserted drive row, refreshes name, size and icon on this peer's drive nodes with the
// same path, and starts watching this peer's directory nodes below that drive that have a file id
// and are not watched yet. The root sector is searched along with the others. The watching flag
// makes each directory node start its watch here once.
void NodeViewPrivate::refreshDriveNodes(IPeer* peer, QAbstractItemModel* drives, int first, int last)
{
    const QString peerUuid = peer->uuid();
    std::vector<SectorView*> all;
    for (auto& view : views)
        all.push_back(&view);
    all.push_back(&rootView);
    // Every row of the batch, not only its first.
    for (int row = qMax(0, first); row <= last && row < drives->rowCount(); ++row) {
        const QModelIndex index = drives->index(row, 0);
        const QString drivePath = index.data(VfsDriveModel::PathRole).toString();
        if (drivePath.isEmpty())
            continue;
        const QString name = index.data(VfsDriveModel::NameRole).toString();
        const quint64 bytesTotal = index.data(VfsDriveModel::BytesTotalRole).toULongLong();
        const QString size = dataSizeText(bytesTotal, 0);
        const QString iconUrl = QStringLiteral("image://theme/") + index.data(VfsDriveModel::IconNameRole).toString();
        const QChar sep = NodeRelations::separatorOf(QStringLiteral("drive"), drivePath);
        // When no separator can be told from the drive path, '/' is used to split it and the node
        // paths.
        const QStringList driveParts = NodeRelations::components(drivePath, sep.isNull() ? QLatin1Char('/') : sep);
        for (SectorView* view : all) {
            for (GuiNode* node : view->nodes) {
                QQuickItem* item = node->item();
                if (!item || node->peerUuid() != peerUuid)
                    continue;
                if (node->type() == QLatin1String("drive") && node->path() == drivePath) {
                    item->setProperty("name", name);
                    item->setProperty("totalSize", size);
                    item->setProperty("icon", iconUrl);
                } else if (node->type() == QLatin1String("directory") && !node->watching && node->fileId() != 0) {
                    const QStringList parts =
                        NodeRelations::components(node->path(), sep.isNull() ? QLatin1Char('/') : sep);
                    // Only directories whose components start with the drive's components belong
                    // to this drive.
                    if (!NodeRelations::isAncestor(driveParts, parts))
                        continue;
                    if (VfsModel* files = fileModelOf(peer)) {
                        node->watching = true;
                        files->startWatching(node->path(), node->fileId());
                    }
                }
            }
        }
    }
}

// Follows a watched directory that the model found under a new path with the same file id. A node
// matches on peer, file id and its current path being the watched path. It moves only when its old
// path no longer resolves and the new one does; then the item, the stored node and the sector's
// relations are updated and the watch is re-keyed from the old path to the new one.
void NodeView::onFoundWatchItem(const QString& path, qulonglong fileId, const QString& watchPath)
{
    auto* files = qobject_cast<VfsModel*>(sender());
    IPeer* peer = files ? files->peer() : nullptr;
    if (!peer)
        return;
    const QString peerUuid = peer->uuid();
    for (auto& view : d->views) {
        for (GuiNode* node : view.nodes) {
            if (node->peerUuid() != peerUuid || node->fileId() != fileId || node->path() != watchPath
                || !isWatchable(node->type()) || node->path() == path)
                continue;
            if (files->indexForPath(node->path()).isValid())
                continue; // still where it was
            const QModelIndex found = files->indexForPath(path);
            if (!found.isValid())
                continue;
            node->setPath(path);
            if (QQuickItem* item = node->item()) {
                item->setProperty("name", found.data(VfsModel::NameRole).toString());
                item->setProperty("path", path);
                item->setProperty("reachable", true);
            }
            node->restartTimer(d->db);
            d->updateNodeRelations(view);
            // stopWatching removes the entry only while it still holds the old path, so the new
            // registration below is not lost.
            files->stopWatching(watchPath, fileId);
            files->startWatching(path, fileId);
        }
    }
}

// ---------------------------------------------------------------- first start

void NodeView::initDefaultNodes()
{
    // Places default nodes in the first sector once the own peer is linked, named and has at least
    // one drive; until then it retries itself on a single-shot timer. On success it does not
    // reschedule.
    if (d->destroying || d->views.empty())
        return;
    PeerModel* model = NodeViewPrivate::peerModel();
    IPeer* own = model ? model->getPeerForUuid(QUuid().toString()) : nullptr;
    VfsDriveModel* drives = driveModelOf(own);
    if (!own || own->linkState() != IPeer::LinkUp || own->name().isEmpty() || !drives || drives->rowCount() < 1) {
        QTimer::singleShot(DefaultNodesRetryMs, this, &NodeView::initDefaultNodes);
        return;
    }
    // The nodes are placed relative to the first sector's current content offset, so they appear
    // in the visible part.
    NodeViewPrivate::SectorView& first = d->views.front();
    const double cx = first.page ? first.page->property("contentX").toDouble() : 0;
    const double cy = first.page ? first.page->property("contentY").toDouble() : 0;
    QObject* source = d->styleSource();

    struct Place
    {
        QStandardPaths::StandardLocation location;
        const char* icon;
        double dx;
        double dy;
    };
    // The offsets are added to that content offset; only the home location names an icon.
    static const Place places[] = {
        { QStandardPaths::HomeLocation, "image://theme/icon/dev-local.svg", 280, 400 },
        { QStandardPaths::DownloadLocation, "", 350, 280 },
        { QStandardPaths::PicturesLocation, "", 420, 330 },
        { QStandardPaths::DocumentsLocation, "", 420, 400 },
        { QStandardPaths::MusicLocation, "", 420, 496 },
        { QStandardPaths::MoviesLocation, "", 300, 520 },
    };
    // Stored as soon as they stand, in one write: a run that is killed
    // before its orderly end keeps them.
    std::vector<GuiNode*> made;
    QStringList placed;
    for (const Place& place : places) {
        const QString path = QStandardPaths::writableLocation(place.location);
        // Skips a location with no path, one whose path an earlier location already took, and one
        // that is not a directory.
        if (path.isEmpty() || placed.contains(path) || !QFileInfo(path).isDir())
            continue;
        const int entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
        // A folder with fewer than five entries gets no node; for example a music folder of three
        // files is left out.
        if (entries < 5)
            continue;
        placed << path;
        // The home node is named after its directory, the others after Qt's display name for the
        // location.
        const QString name = place.location == QStandardPaths::HomeLocation ? QDir(path).dirName()
                                                                           : QStandardPaths::displayName(place.location);
        const VNodeDto row{ QUuid::createUuid().toString(),
                            QUuid().toString(),
                            first.uuid,
                            name,
                            QStringLiteral("node0"),
                            path,
                            QStringLiteral("directory"),
                            QLatin1String(place.icon),
                            0,
                            cx + place.dx,
                            cy + place.dy };
        if (GuiNode* node = d->createNode(&first, row, source))
            made.push_back(node);
    }
    // A peer that names no icon of its own gets its kind of machine's.
    QString iconName = own->icon();
    if (iconName.isEmpty())
        iconName = own->deviceType() == IPeer::DeviceLaptop ? QStringLiteral("laptop") : QStringLiteral("computer");
    //% "This PC"
    const VNodeDto pc{ QUuid::createUuid().toString(),
                       QUuid().toString(),
                       first.uuid,
                       qtTrId("label-this-pc"),
                       QStringLiteral("style0"),
                       QStringLiteral("%"),
                       QStringLiteral("peer"),
                       QStringLiteral("image://theme/icon/") + iconName + QStringLiteral(".svg"),
                       0,
                       cx + 100,
                       cy + 300 };
    if (GuiNode* node = d->createNode(&first, pc, source))
        made.push_back(node);
    // Relations are set before saving so the stored nodes go out with their parents known.
    d->updateNodeRelations(first);
    // All new nodes are written in one transaction, committed only when it is active; with no
    // database or no nodes nothing is stored.
    if (d->db && !made.empty()) {
        DatabaseTransaction transaction(d->db);
        for (GuiNode* node : made)
            node->save(d->db);
        if (transaction.isActive())
            transaction.commit();
    }
}
