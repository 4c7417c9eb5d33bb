/*
 * Qt Test cases for how a node view places nodes and keeps them current. First,
 * NodeRelations::compute is checked on bare node lists through a data-driven table. Then the same
 * relations, peer names, page rescaling, the periodic visitor and drive updates are checked on
 * live items built by NodeViewFixture. Before each slot, init stretches the visitor interval to a
 * day (24 * 3600 * 1000 ms), so visits happen only when a test calls visitorTimerFired itself.
 * Each test builds its own fixture in f, adds sectors and node rows, calls start, and reads QML
 * properties of items reached through f->node(sector, uuid)->item(). Several tests then close the
 * window and read back what the store holds.
 */
#include "nodeviewtestutil.h"

#include "models/vfsdrivemodel.h"
#include "models/vfsmodel.h"
#include "nodeview/noderelations.h"
#include "peer/peermodel.h"

#include <QAbstractListModel>
#include <QDir>
#include <QSignalSpy>

// Registers the node vector with QMetaType so that QTest::addColumn and QFETCH can carry it as a
// column in relations_data and relations.
Q_DECLARE_METATYPE(QVector<NodeRelations::Node>)

namespace {
// Drives that arrive all in one insertion, as a model may deliver them.
class BatchDrives : public QAbstractListModel
{
public:
    // One row of the model: the values handed out for the four VfsDriveModel roles that data
    // serves.
    struct Drive
    {
        QString path;
        QString name;
        // Handed out wrapped as quint64 under BytesTotalRole, so readers get the exact 64-bit
        // value.
        quint64 bytesTotal;
        QString iconName;
    };
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat list: only the invisible root has rows, and any valid parent has none, as a list
        // model must report.
        return parent.isValid() ? 0 : m_drives.size();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The index must be one of this model's own, with its row in 0..size-1; QVector::at relies
        // on that.
        const Drive& drive = m_drives.at(index.row());
        switch (role) {
        case VfsDriveModel::PathRole:
            return drive.path;
        case VfsDriveModel::NameRole:
            return drive.name;
        case VfsDriveModel::BytesTotalRole:
            return QVariant::fromValue<quint64>(drive.bytesTotal);
        case VfsDriveModel::IconNameRole:
            return drive.iconName;
        // Any other role, Qt::DisplayRole included, gives an invalid QVariant.
        default:
            return QVariant();
        }
    }
    void insert(const QVector<Drive>& drives)
    {
        // Announces the new rows as one range appended at the end. For example, three drives into
        // an empty model give first 0 and last 2, so a single rowsInserted covers all of them.
        beginInsertRows(QModelIndex(), m_drives.size(), m_drives.size() + drives.size() - 1);
        // The vector grows between begin and end, so connected views see the rows only when
        // endInsertRows emits rowsInserted.
        m_drives += drives;
        endInsertRows();
    }

private:
    QVector<Drive> m_drives;
};

// Builds a node from literals: type and peer are read as Latin-1 and path as UTF-8. The peer
// defaults to "p", so rows that give none share one peer, and the last field is always true.
NodeRelations::Node node(const char* type, const char* path, const char* peer = "p")
{
    return NodeRelations::Node{ QLatin1String(type), QLatin1String(peer), QString::fromUtf8(path), true };
}
} // namespace

// QTest runs the private slots in declaration order, calling init before and cleanup after each
// one; every foo_data slot feeds the rows of foo.
class TestNodeLayout : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void relations_data();
    void relations();
    void relationsOnItems();
    void nodeWithoutParentShowsPeerName_data();
    void nodeWithoutParentShowsPeerName();

    void rescale();
    void emptySectorNeverGrows();

    void visitorMarksUnreachableAndFound();
    void visitorFollowsRenamedDirectory();
    void visitorSkipsPeerWithoutLink();
    void driveBatchRefreshesEveryDrive();

private:
    QVector<GuiNode*> visitUntil(GuiNode* node, int visits);
    // The fixture of the running test; each test replaces it, and cleanup destroys it, so no
    // window, view or store outlives its test.
    std::unique_ptr<NodeViewFixture> f;
};

void TestNodeLayout::init()
{
    // The tests call the visitor themselves.
    NodeView::setDefaultVisitorIntervalMs(24 * 3600 * 1000);
    // A 50 ms save delay lets the store tests see node writes soon after a change; cleanup puts
    // back 5000 ms.
    GuiNode::setSaveDelayMs(50);
}

void TestNodeLayout::cleanup()
{
    // The fixture is destroyed first, while the short intervals still hold, and only then are the
    // static defaults set back to 5000 ms.
    f.reset();
    NodeView::setDefaultVisitorIntervalMs(5000);
    GuiNode::setSaveDelayMs(5000);
}

void TestNodeLayout::relations_data()
{
    // Each row gives a node list and an index into it, plus the relation compute is expected to
    // give that node.
    QTest::addColumn<QVector<NodeRelations::Node>>("nodes");
    QTest::addColumn<int>("index");       // the node looked at
    QTest::addColumn<int>("parent");      // -1: none
    QTest::addColumn<bool>("hasChildren");
    QTest::addColumn<bool>("indirect");
    QTest::addColumn<int>("depth");

    const QVector<NodeRelations::Node> homeA{ node("directory", "/home/a"), node("directory", "/home/a/b/c") };
    // /home/a/b/c has no /home/a/b in the list, so it hangs from index 0 across a missing level:
    // indirect, at depth 2.
    QTest::newRow("/home/a/b/c hangs from /home/a, indirect") << homeA << 1 << 0 << false << true << 2;
    QTest::newRow("/home/a has children") << homeA << 0 << -1 << true << false << 1;
    // A drive at / holds /data directly: parent 0, depth 1, not indirect.
    QTest::newRow("/data under the drive /") << QVector<NodeRelations::Node>{ node("drive", "/"), node("directory", "/data") }
                                             << 1 << 0 << false << false << 1;
    const QVector<NodeRelations::Node> data2{ node("directory", "/data"), node("directory", "/data2/x") };
    // /data is a string prefix of /data2/x but not a path prefix, so neither node relates to the
    // other, as this row and the next check.
    QTest::newRow("/data2/x not under /data") << data2 << 1 << -1 << false << false << 1;
    QTest::newRow("/data has no child /data2/x") << data2 << 0 << -1 << false << false << 1;
    // The same prefix trap for drives: /media/usb does not hold /media/usb2/x.
    QTest::newRow("drive /media/usb holds not /media/usb2/x")
        << QVector<NodeRelations::Node>{ node("drive", "/media/usb"), node("directory", "/media/usb2/x") } << 1 << -1
        << false << false << 1;
    // A drive written as C: without a separator still holds C:\Users\me, but that relation is
    // marked indirect at depth 1.
    QTest::newRow("a lettered drive without separator")
        << QVector<NodeRelations::Node>{ node("drive", "C:"), node("directory", "C:\\Users\\me") } << 1 << 0 << false
        << true << 1;
    QTest::newRow("a backslash drive root")
        << QVector<NodeRelations::Node>{ node("drive", "D:\\"), node("directory", "D:\\work") } << 1 << 0 << false
        << false << 1;
    QTest::newRow("a backslash drive has children")
        << QVector<NodeRelations::Node>{ node("drive", "D:\\"), node("directory", "D:\\work") } << 0 << -1 << true
        << false << 1;
    // A peer node with path % holds a directory of its own peer when no drive or directory does.
    QTest::newRow("the peer node when nothing else holds it")
        << QVector<NodeRelations::Node>{ node("peer", "%"), node("directory", "/srv") } << 1 << 0 << false << false
        << 1;
    // With both a peer node and a drive / in the list, /srv hangs from the drive at index 1, not
    // from the peer node at index 0.
    QTest::newRow("a drive wins over the peer node")
        << QVector<NodeRelations::Node>{ node("peer", "%"), node("drive", "/"), node("directory", "/srv") } << 2 << 1
        << false << false << 1;
    // The list is not in path order: /a/b comes before /a, yet f.txt, which lies under /, /a and
    // /a/b, still gets /a/b (index 1), the closest of its three holders.
    QTest::newRow("the deepest holder wins")
        << QVector<NodeRelations::Node>{ node("drive", "/"), node("directory", "/a/b"), node("directory", "/a"),
                                         node("file", "/a/b/f.txt") }
        << 3 << 1 << false << false << 3;
    // A holder must share the node's peer: /a of p does not hold /a/b of q.
    QTest::newRow("another peer's directory is no parent")
        << QVector<NodeRelations::Node>{ node("directory", "/a", "p"), node("directory", "/a/b", "q") } << 1 << -1
        << false << false << 1;
    // A file node never acts as a parent, even when its path is a prefix of another node's path.
    QTest::newRow("a file holds nothing")
        << QVector<NodeRelations::Node>{ node("file", "/a"), node("directory", "/a/b") } << 1 << -1 << false << false
        << 1;
    // Path matching is case-sensitive: /Data does not hold /data/x.
    QTest::newRow("case counts") << QVector<NodeRelations::Node>{ node("directory", "/Data"), node("directory", "/data/x") }
                                 << 1 << -1 << false << false << 1;
}

void TestNodeLayout::relations()
{
    QFETCH(QVector<NodeRelations::Node>, nodes);
    QFETCH(int, index);
    QFETCH(int, parent);
    QFETCH(bool, hasChildren);
    QFETCH(bool, indirect);
    QFETCH(int, depth);
    // compute returns one Relation per input node in the same order, which both the size check and
    // the lookup by index rely on.
    const QVector<NodeRelations::Relation> relations = NodeRelations::compute(nodes);
    QCOMPARE(relations.size(), nodes.size());
    const NodeRelations::Relation& r = relations.at(index);
    // Every row expects the node to be placed, whether or not it found a parent.
    QVERIFY(r.placed);
    QCOMPARE(r.parent, parent);
    QCOMPARE(r.hasChildren, hasChildren);
    QCOMPARE(r.indirect, indirect);
    QCOMPARE(r.depth, depth);
}

// The relations as the node items show them.
void TestNodeLayout::relationsOnItems()
{
    // The first table pair again, /home/a and /home/a/b/c, plus /home/a2/x, which shares the
    // string prefix but not the path.
    f.reset(new NodeViewFixture);
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto a = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/home/a"), 1100, 1100));
    const VNodeDto c = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/home/a/b/c"), 1200, 1200));
    const VNodeDto x = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/home/a2/x"), 1300, 1300));
    // Items exist only once start has built the view, so they are looked up afterwards.
    f->start();
    QQuickItem* itemA = f->node(sector, a.uuid)->item();
    QQuickItem* itemC = f->node(sector, c.uuid)->item();
    QQuickItem* itemX = f->node(sector, x.uuid)->item();
    // The parent chosen by compute shows as the parent node's item in parentDir; indirect and
    // depth show as indirect and dirDepth.
    QCOMPARE(itemC->property("parentDir").value<QQuickItem*>(), itemA);
    QCOMPARE(itemC->property("indirect").toBool(), true);
    QCOMPARE(itemC->property("dirDepth").toInt(), 2);
    QCOMPARE(itemA->property("hasChildren").toBool(), true);
    QCOMPARE(itemA->property("parentDir").value<QQuickItem*>(), static_cast<QQuickItem*>(nullptr));
    QCOMPARE(itemX->property("parentDir").value<QQuickItem*>(), static_cast<QQuickItem*>(nullptr));
    // The GuiNode side is linked too: parentNode points at the GuiNode of /home/a.
    QCOMPARE(f->node(sector, c.uuid)->parentNode, f->node(sector, a.uuid));
    // A directory item is also handed its peer object.
    QVERIFY(f->node(sector, c.uuid)->item()->property("peer").value<QObject*>());
}

void TestNodeLayout::nodeWithoutParentShowsPeerName_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("display name") << "Cellar server" << "Cellar server";
    // With an empty display name the peer's own name shows, here srv, as given to addPeer.
    QTest::newRow("no display name: the name") << "" << "srv";
    // Markup stays literal; the test confirms this through the label's plain-text format below.
    QTest::newRow("markup stays text") << "<b>srv</b>" << "<b>srv</b>";
}

void TestNodeLayout::nodeWithoutParentShowsPeerName()
{
    QFETCH(QString, displayName);
    QFETCH(QString, shown);
    f.reset(new NodeViewFixture);
    // A peer besides the own one is stored so the view knows it; the directory row below is placed
    // on it through the last argument of row.
    RigPeer* server = f->rig->addPeer(QStringLiteral("srv"));
    server->setDisplayName(displayName);
    f->rig->storePeer(server->uuid());
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/srv/music"),
                                                         1100, 1100, server->uuid()));
    f->start();
    QQuickItem* item = f->node(sector, dir.uuid)->item();
    QCOMPARE(item->property("peerName").toString(), shown);
    // The label is found by its objectName among the item's children.
    auto* info = item->findChild<QQuickItem*>(QStringLiteral("infoLabel"));
    QVERIFY(info);
    QCOMPARE(info->property("text").toString(), shown);
    QCOMPARE(info->property("textFormat").toInt(), 0); // Text.PlainText

    // A new name of the peer reaches the node.
    server->setDisplayName(QString());
    // Checked at once, with no event loop turn between, so the new name must reach the item
    // synchronously once the display name is cleared.
    server->setName(QStringLiteral("renamed"));
    QCOMPARE(item->property("peerName").toString(), QStringLiteral("renamed"));
}

// Nodes spanning 100 x 100 in 4096 x 4096 leave the page as it is; a box
// 2100 wide makes the content the box plus 2048 on each side, and every
// node keeps its place on the screen.
void TestNodeLayout::rescale()
{
    f.reset(new NodeViewFixture);
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto a = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/a"), 1100, 1100));
    const VNodeDto b = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/b"), 1200, 1200));
    f->start();
    NodeView* view = f->view();
    QQuickItem* page = view->sectorPage(sector);
    QQuickItem* itemA = f->node(sector, a.uuid)->item();
    QQuickItem* itemB = f->node(sector, b.uuid)->item();

    itemB->setPosition(QPointF(1200, 1200)); // no move
    // A one-pixel move keeps the two nodes' box within the page, so after two ticks the content
    // stays 4096 square, scrolled to 1024.
    itemB->setX(1199);
    // The view applies a rescale only on the second tick after a change, as the single tick below
    // shows, so each change here is followed by two calls.
    view->rescaleViewTimerFired();
    view->rescaleViewTimerFired();
    QCOMPARE(page->property("contentWidth").toDouble(), 4096.0);
    QCOMPARE(page->property("contentHeight").toDouble(), 4096.0);
    QCOMPARE(page->property("contentX").toDouble(), 1024.0);

    // B moves to x 3200, so the box runs from 1100 to 3200 across (2100 wide) and from 1100 to
    // 1200 down (100 high).
    itemB->setPosition(QPointF(1100 + 2100, 1200));
    view->rescaleViewTimerFired(); // one tick left
    QCOMPARE(page->property("contentWidth").toDouble(), 4096.0);
    view->rescaleViewTimerFired();
    // The content gains a 2048 margin on each side, so every item shifts by 2048 minus the box's
    // left or top edge, 2048 - 1100 = 948. contentX grows by the same amount to keep items in
    // place on screen: 1024 + 948 = 1972.
    const double dx = 2048 - 1100;
    const double dy = 2048 - 1100;
    // Width is 2100 + 2 * 2048 = 6196; height is 100 + 4096 = 4196.
    QCOMPARE(page->property("contentWidth").toDouble(), 2100.0 + 4096);
    QCOMPARE(page->property("contentHeight").toDouble(), 100.0 + 4096);
    QCOMPARE(page->property("contentX").toDouble(), 1024 + dx);
    QCOMPARE(page->property("contentY").toDouble(), 1024 + dy);
    QCOMPARE(itemA->position(), QPointF(1100 + dx, 1100 + dy));
    // A lands at 1100 + 948 = 2048, exactly the new left margin; B lands at 3200 + 948 = 4148.
    QCOMPARE(itemB->position(), QPointF(3200 + dx, 1200 + dy));

    // Stored with the view.
    f->window.reset();
    // Closing the window stores the grown sector width and the shifted node positions.
    QCOMPARE(f->storedSector(sector).w, 2100.0 + 4096);
    QCOMPARE(f->storedNode(sector, a.uuid).x, 1100 + dx);
}

// A node moved far out grows its own sector; the empty one keeps its place
// and size, on its laid-out page and in the store. Its content is smaller
// than any grown sector, so that growth would show, but larger than the page:
// a content smaller than its page is pulled back to the page's origin as soon
// as the page is laid out, which is the page keeping its bounds, not growth.
void TestNodeLayout::emptySectorNeverGrows()
{
    f.reset(new NodeViewFixture);
    // The empty sector's stored geometry is x 10, y 20, size 1500 by 1600, and every check below
    // expects those exact numbers back.
    const QString empty = f->addSector(QStringLiteral("empty"), 10, 20, 1500, 1600);
    const QString busy = f->addSector(QStringLiteral("busy"));
    // Both busy nodes start at 0, 0, so moving one of them spreads busy's box.
    const VNodeDto a = f->addNode(NodeViewFixture::row(busy, QStringLiteral("directory"), QStringLiteral("/a"), 0, 0));
    f->addNode(NodeViewFixture::row(busy, QStringLiteral("directory"), QStringLiteral("/b"), 0, 0));
    f->start();
    // The first stored sector is the one shown; its page is sized by the
    // view's first frame, whenever that comes.
    QCOMPARE(f->view()->currentSectorUuid(), empty);
    // The page is laid out only with the view's first frame, so the wait below allows up to 20 s
    // for it to get a size.
    QQuickItem* page = f->view()->sectorPage(empty);
    QTRY_VERIFY_WITH_TIMEOUT(page->width() > 0 && page->height() > 0, 20000);
    QVERIFY(10 + page->width() <= 1500 && 20 + page->height() <= 1600);

    // Node a of busy moves to x 5000, so busy's box spans 0 to 5000 and, after two ticks, its
    // width becomes 5000 + 4096; the shown empty sector must not change.
    f->node(busy, a.uuid)->item()->setX(5000);
    f->view()->rescaleViewTimerFired();
    f->view()->rescaleViewTimerFired();
    QCOMPARE(page->property("contentX").toDouble(), 10.0);
    QCOMPARE(page->property("contentY").toDouble(), 20.0);
    QCOMPARE(page->property("contentWidth").toDouble(), 1500.0);
    QCOMPARE(page->property("contentHeight").toDouble(), 1600.0);
    QCOMPARE(f->view()->sectorPage(busy)->property("contentWidth").toDouble(), 5000.0 + 4096);

    // Closing the window writes the sectors; the empty one must be stored with its original
    // numbers and busy with its grown width.
    f->window.reset();
    const VSectorDto stored = f->storedSector(empty);
    QCOMPARE(stored.x, 10.0);
    QCOMPARE(stored.y, 20.0);
    QCOMPARE(stored.w, 1500.0);
    QCOMPARE(stored.h, 1600.0);
    QCOMPARE(f->storedSector(busy).w, 5000.0 + 4096);
}

// Ticks the visitor until it has looked at the node `visits` more times.
QVector<GuiNode*> TestNodeLayout::visitUntil(GuiNode* node, int visits)
{
    // The target is counted from the current visitCount. The loop stops there or after 1000 ticks,
    // so a node that is never visited cannot hang the test; callers check the outcome themselves.
    const int target = node->visitCount + visits;
    for (int i = 0; i < 1000 && node->visitCount < target; ++i)
        f->view()->visitorTimerFired();
    return {};
}

// A directory its peer does not list is unreachable from the second visit
// on, a resolve of its path asked for at each; once it is there it is
// reachable again and its file id is stored.
void TestNodeLayout::visitorMarksUnreachableAndFound()
{
    f.reset(new NodeViewFixture);
    RigPeer* own = f->rig->ownPeer();
    // The own peer's drive is set to /, and root(own) then gives the directory under which the
    // test makes its paths.
    f->rig->setDrivePath(own, QStringLiteral("/"));
    // later does not exist yet; the test creates it further down.
    const QString path = f->rig->root(own) + QStringLiteral("/later");
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), path, 1100, 1100));
    f->start();
    auto* files = qobject_cast<VfsModel*>(own->vfsFileSystemModel());
    QVERIFY(files);
    // Records every pathResolved emission; the second argument is the path, which resolvesOf
    // counts.
    QSignalSpy resolved(files, &VfsModel::pathResolved);
    auto resolvesOf = [&] {
        int n = 0;
        // Each matching emission adds a bool, counted as 1.
        for (const QList<QVariant>& args : resolved)
            n += args.at(1).toString() == path;
        return n;
    };
    GuiNode* node = f->node(sector, dir.uuid);
    QQuickItem* item = node->item();

    // After the first visit the node is still reachable while a resolve of its path is asked for.
    visitUntil(node, 1);
    QCOMPARE(item->property("reachable").toBool(), true);
    // The resolve arrives asynchronously, hence the wait of up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(resolvesOf() >= 1, 30000);
    visitUntil(node, 1);
    QCOMPARE(item->property("reachable").toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(resolvesOf() >= 2, 30000);
    // The model still has no index for the missing path.
    QVERIFY(!files->indexForPath(path).isValid());

    // The directory now exists; the loop below waits for the node to find it.
    QVERIFY(QDir().mkpath(path));
    // Up to 600 rounds of one visit plus 50 ms, so at least 30 s before giving up. Every 20th
    // round (i = 0, 20, 40, and so on) the root listing is fetched again.
    for (int i = 0; i < 600 && !item->property("reachable").toBool(); ++i) {
        // The machine's notice of the change: its folder is listed again.
        if (i % 20 == 0)
            files->fetchMore(files->indexForPath(f->rig->root(own)));
        visitUntil(node, 1);
        QTest::qWait(50);
    }
    QCOMPARE(item->property("reachable").toBool(), true);
    // A found directory gets a nonzero file id, and after the save delay the store holds the same
    // id.
    QVERIFY(node->fileId() != 0);
    QTRY_COMPARE(f->storedNode(sector, dir.uuid).fileid, node->fileId());
}

// A watched directory renamed on its machine is followed to its new path
// and name.
void TestNodeLayout::visitorFollowsRenamedDirectory()
{
    f.reset(new NodeViewFixture);
    RigPeer* own = f->rig->ownPeer();
    f->rig->setDrivePath(own, QStringLiteral("/"));
    const QString root = f->rig->root(own);
    // old/inside exists on disk; deeper below it does not, and serves only as a path child of old.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/old/inside")));
    const QString sector = f->addSector(QStringLiteral("s"));
    // The old node carries the name "old", so the rename can be seen to turn it into "new".
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), root + QStringLiteral("/old"),
                                                         1100, 1100, NodeViewFixture::nullUuid(), QStringLiteral("old")));
    // Before the rename, inner hangs from old by path.
    const VNodeDto inner = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"),
                                                           root + QStringLiteral("/old/inside/deeper"), 1200, 1200));
    f->start();
    auto* files = qobject_cast<VfsModel*>(own->vfsFileSystemModel());
    GuiNode* node = f->node(sector, dir.uuid);
    // Waits until a visit has recorded the node's file id; the same id must remain after the
    // rename.
    for (int i = 0; i < 600 && node->fileId() == 0; ++i) {
        visitUntil(node, 1);
        QTest::qWait(50);
    }
    QVERIFY(node->fileId() != 0);
    const quint64 id = node->fileId();

    // Renamed on disk; the node's path stays at old until the model notices.
    QVERIFY(QDir(root).rename(QStringLiteral("old"), QStringLiteral("new")));
    // The spy is set up after the rename, so it sees only what is found while following.
    QSignalSpy found(files, &VfsModel::foundWatchItem);
    // The machine's notice of the change: its folder is listed again.
    for (int i = 0; i < 600 && node->path() == root + QStringLiteral("/old"); ++i) {
        if (i % 20 == 0)
            files->fetchMore(files->indexForPath(root));
        visitUntil(node, 1);
        QTest::qWait(50);
    }
    QCOMPARE(node->path(), root + QStringLiteral("/new"));
    QCOMPARE(node->item()->property("path").toString(), root + QStringLiteral("/new"));
    QCOMPARE(node->item()->property("name").toString(), QStringLiteral("new"));
    // The same file id: the node was followed, not made anew.
    QCOMPARE(node->fileId(), id);
    QVERIFY(!found.isEmpty());
    QTRY_COMPARE(f->storedNode(sector, dir.uuid).path, root + QStringLiteral("/new"));
    // The relations follow the new path: the inner node no longer hangs from it.
    QCOMPARE(f->node(sector, inner.uuid)->item()->property("parentDir").value<QQuickItem*>(),
             static_cast<QQuickItem*>(nullptr));
}

// While its peer's link is down a node is not visited and keeps its mark;
// with the link back the visits go on.
void TestNodeLayout::visitorSkipsPeerWithoutLink()
{
    f.reset(new NodeViewFixture);
    RigPeer* own = f->rig->ownPeer();
    f->rig->setDrivePath(own, QStringLiteral("/"));
    // absent is never created, so the node ends up unreachable.
    const QString path = f->rig->root(own) + QStringLiteral("/absent");
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), path, 1100, 1100));
    f->start();
    GuiNode* node = f->node(sector, dir.uuid);
    // Two visits, since a missing directory is marked unreachable only from the second visit on.
    visitUntil(node, 2);
    QCOMPARE(node->item()->property("reachable").toBool(), false);

    // With the link down, 20 ticks must leave visitCount and the mark unchanged.
    own->setLinkState(IPeer::LinkDown);
    const int visits = node->visitCount;
    for (int i = 0; i < 20; ++i)
        f->view()->visitorTimerFired();
    QCOMPARE(node->visitCount, visits);
    QCOMPARE(node->item()->property("reachable").toBool(), false);

    // With the link back, exactly one more visit happens, because visitUntil stops at the first
    // one.
    own->setLinkState(IPeer::LinkUp);
    visitUntil(node, 1);
    QCOMPARE(node->visitCount, visits + 1);
}

// Three drives inserted in one go refresh the nodes of all three.
void TestNodeLayout::driveBatchRefreshesEveryDrive()
{
    f.reset(new NodeViewFixture);
    RigPeer* server = f->rig->addPeer(QStringLiteral("server"));
    f->rig->storePeer(server->uuid());
    const QString sector = f->addSector(QStringLiteral("s"));
    QStringList uuids;
    // Three drive nodes on the server peer at /a, /b and /c, each with name "?" and style drive0;
    // the batch below must replace their names.
    for (const char* path : { "/a", "/b", "/c" })
        uuids << f->addNode(NodeViewFixture::row(sector, QStringLiteral("drive"), QLatin1String(path), 1100, 1100,
                                                 server->uuid(), QStringLiteral("?"), QStringLiteral("drive0")))
                     .uuid;
    f->start();

    // A model on the stack; the view hears of it only through the rowsInserted connection made
    // next.
    BatchDrives drives;
    // The model's objectName is the server's uuid, the peer that owns the three drive nodes.
    drives.setObjectName(server->uuid());
    // Connected by hand so the three rows reach NodeView::driveRowsInserted as one signal covering
    // rows 0 to 2.
    QObject::connect(&drives, &QAbstractItemModel::rowsInserted, f->view(), &NodeView::driveRowsInserted);
    drives.insert({ { QStringLiteral("/a"), QStringLiteral("Alpha"), 1000000000ull, QStringLiteral("icon/drive-disk.svg") },
                    { QStringLiteral("/b"), QStringLiteral("Beta"), 2000000000ull, QStringLiteral("icon/drive-hotplug.svg") },
                    { QStringLiteral("/c"), QStringLiteral("Gamma"), 3000000000ull, QStringLiteral("icon/drive-smb.svg") } });
    const QStringList names{ QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma") };
    const QStringList icons{ QStringLiteral("image://theme/icon/drive-disk.svg"),
                             QStringLiteral("image://theme/icon/drive-hotplug.svg"),
                             QStringLiteral("image://theme/icon/drive-smb.svg") };
    for (int i = 0; i < 3; ++i) {
        QQuickItem* item = f->node(sector, uuids.at(i))->item();
        QCOMPARE(item->property("name").toString(), names.at(i));
        QCOMPARE(item->property("icon").toString(), icons.at(i));
        // The sizes are 1, 2 and 3 GB in SI units, formatted by the current locale with 0
        // decimals.
        QCOMPARE(item->property("totalSize").toString(),
                 QLocale().formattedDataSize(qint64(i + 1) * 1000000000, 0, QLocale::DataSizeSIFormat));
    }
}

// QTEST_MAIN supplies main; the moc include compiles the Q_OBJECT parts of the class declared in
// this .cpp.
QTEST_MAIN(TestNodeLayout)
#include "tst_nodelayout.moc"
