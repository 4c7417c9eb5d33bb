/*
 * Tests VfsModel, an item model of a peer's drives, shares and directories, fed either by a fake
 * server with scripted drives and entries or by real files in a temporary directory through
 * ModelRig. Each test builds a rig, sets the fake's data or changes files on disk, and then drives
 * listing through reach, list, fetchMore, loadDrives or change notices. It checks the resulting
 * rows, roles, flags and signals. RowLog and rolesChanged collect insert, remove and dataChanged
 * signals for one parent or one index, and pathWalkMismatches compares VfsModel::PathWalk with
 * PathRole over every loaded row. Fetch pauses are crossed by advancing rig.now by hand, so no
 * test waits in real time for them.
 */
#include "vfsmodeltestutil.h"

#include "crypto/crypto.h"
#include "peer/peertestutil.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <set>

namespace {

using F = FakeFileSystem;
using E = VfsMirkListEntry;

// Creates or truncates the file and fills it with size bytes of 'x'. It returns false if opening
// fails or fewer bytes were written, so callers can wrap it in QVERIFY. A size of 0 writes
// nothing, compares 0 == 0 and still returns true.
bool writeFile(const QString& path, int size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

// Zero-pads i to four digits so the names sort in numeric order, e.g. number("f", 7) gives
// "f-0007" and number("f", 567) gives "f-0567". Values above 9999 are not cut but simply get
// longer.
QString number(const char* prefix, int i)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(i, 4, 10, QChar('0'));
}

// Row ranges inserted or removed below one parent.
struct RowLog
{
    // The parent is held as a persistent index so the comparison still matches after rows move
    // around it. The connections use context as their receiver, so they are cut when the RowLog is
    // destroyed and the captured this never outlives it.
    RowLog(QAbstractItemModel* model, const QModelIndex& parent)
    {
        const QPersistentModelIndex p(parent);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context,
                         [this, p](const QModelIndex& at, int first, int last) {
                             if (at == p)
                                 inserted.append({first, last});
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context,
                         [this, p](const QModelIndex& at, int first, int last) {
                             if (at == p)
                                 removed.append({first, last});
                         });
    }
    // Adds up the sizes of the inclusive ranges, e.g. {0, 299} and {300, 349} give 300 + 50 = 350.
    int insertedRows() const
    {
        int n = 0;
        for (const auto& r : inserted)
            n += r.second - r.first + 1;
        return n;
    }

    // Serves only as the receiver object that ties both connections to this RowLog's lifetime.
    QObject context;
    // Each pair is the first and last row of one rowsInserted under the watched parent, in the
    // order the signals came.
    QVector<QPair<int, int>> inserted;
    QVector<QPair<int, int>> removed;
};

// The roles of every dataChanged for one index.
QVector<QVector<int>> rolesChanged(const QSignalSpy& spy, const QModelIndex& index)
{
    QVector<QVector<int>> out;
    // args holds the spied dataChanged arguments: top-left, bottom-right and roles.
    for (const QList<QVariant>& args : spy) {
        const QModelIndex from = args.at(0).toModelIndex();
        // Matches by row, parent and internal pointer instead of index equality, so a change whose
        // top-left sits in another column of the same row still counts.
        if (from.row() == index.row() && from.parent() == index.parent() && from.internalPointer() == index.internalPointer())
            out << args.at(2).value<QVector<int>>();
    }
    return out;
}

// Every row in the tree, depth first, through one PathWalk (whose parent
// changes at every step down and back up) against PathRole; the number of
// rows compared.
int pathWalkMismatches(VfsModel* model, int* compared)
{
    // One walk object serves every row. Because the recursion goes into each row right after
    // comparing it, consecutive pathOf calls jump between a parent, its children and back.
    VfsModel::PathWalk walk(model);
    int mismatches = 0;
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        // Only rows already in the model are visited; nothing here calls fetchMore, so the walk
        // covers just what earlier listings loaded.
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QString expected = index.data(VfsModel::PathRole).toString();
            const QString walked = walk.pathOf(index);
            // compared is only incremented, never reset, so each caller starts it at zero.
            ++*compared;
            if (walked != expected) {
                qWarning("walked path %s, PathRole %s", qUtf8Printable(walked), qUtf8Printable(expected));
                ++mismatches;
            }
            visit(index);
        }
    };
    // Starts at the invisible root, so the top-level rows are compared too.
    visit(QModelIndex());
    return mismatches;
}

} // namespace

// Lets VfsMirkListEntry be a QTest data column in entryTypes_data and be read back with QFETCH.
Q_DECLARE_METATYPE(VfsMirkListEntry)

class TestVfsModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    // Top level and drives.
    void sharesRootAndDrives();
    void driveRowsInTree_data();
    void driveRowsInTree();
    void vanishedDriveStaysInTree();
    void driveListAtMostEvery20s_data();
    void driveListAtMostEvery20s();
    void drivesNoticeSkipsThePause();

    // Fetching rules.
    void canFetchMoreRules_data();
    void canFetchMoreRules();
    void fetchPause_data();
    void fetchPause();
    void linkDownFetchesNothing_data();
    void linkDownFetchesNothing();

    // Merge.
    void slicesOf300();
    void removalOnlyAfterLastSlice();
    void changedEntryKeepsRow_data();
    void changedEntryKeepsRow();
    void failedListingKeepsRows();
    void entryTypes_data();
    void entryTypes();
    void sharesMatchedByReference();
    void linkWithNewTargetIsNewEntry();
    void duplicateNameInOneListing();
    void namesThatAreNotText();
    void sequenceNumbersDoNotComeRound();
    void noPreviewCached_data();
    void noPreviewCached();

    // Change notices.
    void changeNoticeRelists();
    void changeNoticeWhileBusyDoesNothing();

    // Paths.
    void pathsOnSlashPeer();
    void pathsOnBackslashPeer();

    // Lifetime and wiring.
    void consistentForModelTester();
    void destroyedWithRequestsOut();
    void ownPeerThroughItsOwnLink();
};

// Runs once before all test functions. It registers the argument types that QSignalSpy needs to
// record dataChanged roles and the layout signals.
void TestVfsModel::initTestCase()
{
    qRegisterMetaType<QVector<int>>();
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    VfsModelFactory::install();
}

// ---------------------------------------------------------------------------

void TestVfsModel::sharesRootAndDrives()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root"), F::drive("/media/usb", "USB stick", 64000000000ull,
                                                          DriveCache::HotPluggable)};
    VfsModel* m = rig.model;
    // Before any drive list arrives, the top level holds only the shares row.
    QCOMPARE(m->rowCount(), 1);
    // Fourteen columns; changedEntryKeepsRow relies on dataChanged spanning columns 0 to 13.
    QCOMPARE(m->columnCount(), 14);
    const QModelIndex shares = m->index(0, 0);
    QCOMPARE(shares.data().toString(), qtTrId("place-shares"));
    QCOMPARE(shares.data(VfsModel::PathRole).toString(), QStringLiteral("%shares"));
    QCOMPARE(shares.data(VfsModel::TypeRole).toInt(), int(VfsModel::DirectoryType));
    QCOMPARE(shares.data(VfsModel::OrigTypeRole).toInt(), int(VfsModel::ShareType));
    QCOMPARE(shares.data(VfsModel::InfoRole).toUInt(), uint(VfsModel::ExecUser));
    QVERIFY(m->hasChildren(shares));
    // No drive list has been fetched yet, so the top level still offers more.
    QVERIFY(m->canFetchMore(QModelIndex()));

    QVERIFY(rig.loadDrives());
    // The drive list arrives asynchronously, so the row count is polled up to kWait.
    QTRY_COMPARE_WITH_TIMEOUT(m->rowCount(), 3, kWait);
    QCOMPARE(rig.names(QModelIndex()), (QStringList{qtTrId("place-shares"), "root", "USB stick"}));
    const QModelIndex root = m->index(1, 0);
    QCOMPARE(root.data(VfsModel::TypeRole).toInt(), int(VfsModel::DriveType));
    QCOMPARE(root.data(VfsModel::PathRole).toString(), QStringLiteral("/"));
    QCOMPARE(root.data(VfsModel::InfoRole).toUInt(), uint(28672));
    QCOMPARE(root.data(VfsModel::SizeRole).toULongLong(), 500000000000ull);
    QCOMPARE(root.data(VfsModel::MimeRole).toString(), QStringLiteral("application/vnd.velm.drive"));
    QCOMPARE(m->pathSeparator(), QChar('/'));
    // The drive model holds the two drives, while the tree has three rows: shares plus both
    // drives.
    QCOMPARE(rig.driveModel->rowCount(), 2);
    // The drives are there: the top level has nothing more to fetch.
    QVERIFY(!m->canFetchMore(QModelIndex()));
}

// Each row gives the peer's separator style, the drives the fake reports, the expected display
// text of every top-level row in order, and the separator the model should report.
void TestVfsModel::driveRowsInTree_data()
{
    QTest::addColumn<bool>("backslash");
    QTest::addColumn<QVector<DriveCache>>("drives");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QChar>("separator");

    const QString shares = qtTrId("place-shares");
    // The fake lists C, E, D, but the rows come out by letter. C: with an empty label and E:
    // labelled "Data" both show the local-disk text. D: of Type(2) with a server-and-share label
    // shows the share name, the server in parentheses and then the letter.
    QTest::newRow("letters in order, SMB by share and server")
        << true
        << QVector<DriveCache>{F::drive("C:\\", ""), F::drive("E:\\", "Data"),
                               F::drive("D:\\", "\\\\srv\\media", 1000, DriveCache::Type(2))}
        << QStringList{shares, qtTrId("drive-local-disk").arg("C:"), "media (\\\\srv) (D:)",
                       qtTrId("drive-local-disk").arg("E:")}
        << QChar('\\');
    // A label of only two backslashes has no share or server part, so only the letter is shown.
    QTest::newRow("SMB name without parts")
        << true << QVector<DriveCache>{F::drive("Z:\\", "\\\\", 1000, DriveCache::Type(2))}
        << QStringList{shares, "Z:"} << QChar('\\');
    QTest::newRow("slash peer")
        << false << QVector<DriveCache>{F::drive("/", "root"), F::drive("/media/usb", "USB")}
        << QStringList{shares, "root", "USB"} << QChar('/');
}

void TestVfsModel::driveRowsInTree()
{
    QFETCH(bool, backslash);
    QFETCH(QVector<DriveCache>, drives);
    QFETCH(QStringList, rows);
    QFETCH(QChar, separator);

    // The backslash fake makes the model report '\\' as its separator.
    ModelRig rig(backslash ? ModelRig::FakeBackslashServer : ModelRig::FakeServer);
    // Copies the QVector into the fake's std::vector of drives.
    rig.fake->drives.assign(drives.begin(), drives.end());
    QVERIFY(rig.loadDrives());
    QTRY_COMPARE_WITH_TIMEOUT(rig.model->rowCount(), rows.size(), kWait);
    QCOMPARE(rig.names(QModelIndex()), rows);
    QCOMPARE(rig.model->pathSeparator(), separator);
}

void TestVfsModel::vanishedDriveStaysInTree()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root"), F::drive("/media/usb", "USB")};
    QVERIFY(rig.loadDrives());
    QTRY_COMPARE_WITH_TIMEOUT(rig.model->rowCount(), 3, kWait);
    rig.fake->drives = {F::drive("/", "root")};
    // A change notice for "%drives" makes the client ask for the drive list again.
    rig.link.sendToClient(VfsMirkCommandWriter::directoryChangedNotice(1, "%drives"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driveModel->rowCount(), 1, kWait);
    // The drive model follows the peer down to one drive, while the tree keeps both drive rows.
    QCOMPARE(rig.model->rowCount(), 3);
}

// The boundary is exact: 19999 ms after the empty reply gives no fetch, 20000 ms does.
void TestVfsModel::driveListAtMostEvery20s_data()
{
    QTest::addColumn<qint64>("later");
    QTest::addColumn<bool>("fetches");
    QTest::newRow("at once") << qint64(0) << false;
    QTest::newRow("19999 ms") << qint64(19999) << false;
    QTest::newRow("20000 ms") << qint64(20000) << true;
    QTest::newRow("a minute") << qint64(60000) << true;
}

// The peer has no drives yet: the top level holds only the shares root and
// keeps asking, but not more often than every 20 s.
void TestVfsModel::driveListAtMostEvery20s()
{
    QFETCH(qint64, later);
    QFETCH(bool, fetches);

    ModelRig rig(ModelRig::FakeServer);
    // The spy shows when the drive list reply has reached the client.
    QSignalSpy back(&rig.client, &VfsClient::listDrivesUpdate);
    QVERIFY(rig.model->canFetchMore(QModelIndex()));
    rig.model->fetchMore(QModelIndex());
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, kWait);
    // Delivers the queued calls waiting for the model now, so rowCount and canFetchMore see the
    // empty reply.
    QCoreApplication::sendPostedEvents(rig.model, QEvent::MetaCall);
    QCOMPARE(rig.model->rowCount(), 1);

    // Moves the rig's clock forward without waiting.
    rig.now += later;
    QCOMPARE(rig.model->canFetchMore(QModelIndex()), fetches);
    rig.model->fetchMore(QModelIndex());
    // pendingJobs is 1 only when fetchMore really sent a new drive list request.
    QCOMPARE(rig.client.pendingJobs(), fetches ? 1 : 0);
}

void TestVfsModel::drivesNoticeSkipsThePause()
{
    ModelRig rig(ModelRig::FakeServer);
    QSignalSpy back(&rig.client, &VfsClient::listDrivesUpdate);
    rig.model->fetchMore(QModelIndex());
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, kWait);
    // Same start as driveListAtMostEvery20s: one empty drive list received and handled.
    QCoreApplication::sendPostedEvents(rig.model, QEvent::MetaCall);

    // Within the pause, a change of the drive list is asked for at once.
    rig.fake->drives = {F::drive("/", "root")};
    rig.link.sendToClient(VfsMirkCommandWriter::directoryChangedNotice(1, "%drives"));
    // The row for the new root drive appears although the 20 s pause has not passed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.model->rowCount(), 2, kWait);
    // One request came from the first fetchMore and one from the notice.
    QCOMPARE(rig.fake->driveRequests, 2);

    // Not while the link is down.
    rig.peer->setLinkState(IPeer::LinkDown);
    // The notice handler is called directly, so the test does not depend on the link delivering
    // it.
    rig.model->onDirectoryChanged(QStringLiteral("%drives"));
    QCOMPARE(rig.client.pendingJobs(), 0);
}

// ---------------------------------------------------------------------------

void TestVfsModel::canFetchMoreRules_data()
{
    // startListing starts a held listing before the check; fetchable is what canFetchMore must
    // return.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("startListing");
    QTest::addColumn<bool>("fetchable");
    QTest::newRow("directory") << "/d/ok" << false << true;
    // This entry is readable but lacks the ExecUser bit, so it may not be opened.
    QTest::newRow("directory without ExecUser") << "/d/closed" << false << false;
    QTest::newRow("file") << "/d/f" << false << false;
    // The fake holds this listing, so it stays busy for the whole check.
    QTest::newRow("directory being listed") << "/d/held" << true << false;
    QTest::newRow("drive") << "/" << false << true;
    QTest::newRow("shares root") << "%shares" << false << true;
}

void TestVfsModel::canFetchMoreRules()
{
    QFETCH(QString, path);
    QFETCH(bool, startListing);
    QFETCH(bool, fetchable);

    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("d")};
    rig.fake->dirs["/d"].entries = {F::dir("ok"), F::entry("closed", E::TypeDirectory, 0, 0, E::AccessReadable),
                                    F::file("f"), F::dir("held")};
    rig.fake->dirs["/d/held"].hold = true;
    // Reaching the file also brings its parents' rows into the model, so every path used below
    // resolves.
    QVERIFY(rig.reach("/d/f").isValid());
    rig.now += 60000; // long after every listing

    const QModelIndex index = rig.model->indexForPath(path);
    QVERIFY(index.isValid());
    if (startListing) {
        rig.model->fetchMore(index);
        // The held listing keeps the directory busy, and a busy directory must not be fetched
        // again.
        QVERIFY(rig.model->isBusy(index));
    }
    QCOMPARE(rig.model->canFetchMore(index), fetchable);
}

// The boundary is 4000 ms after a listing: 3999 ms still refuses, 4000 ms allows.
void TestVfsModel::fetchPause_data()
{
    QTest::addColumn<qint64>("later");
    QTest::addColumn<bool>("fetchable");
    QTest::newRow("at once") << qint64(0) << false;
    QTest::newRow("3 s") << qint64(3000) << false;
    QTest::newRow("3999 ms") << qint64(3999) << false;
    QTest::newRow("4 s") << qint64(4000) << true;
    QTest::newRow("a minute") << qint64(60000) << true;
}

void TestVfsModel::fetchPause()
{
    QFETCH(qint64, later);
    QFETCH(bool, fetchable);

    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("d")};
    rig.fake->dirs["/d"].entries = {F::file("f")};
    const QPersistentModelIndex d = rig.reach("/d");
    QVERIFY(d.isValid());
    QVERIFY(rig.model->canFetchMore(d)); // never listed
    // Listing d starts the pause that the rows below measure.
    QVERIFY(rig.list(d));
    QCOMPARE(rig.names(d), QStringList{"f"});

    rig.now += later;
    QCOMPARE(rig.model->canFetchMore(d), fetchable);
}

void TestVfsModel::linkDownFetchesNothing_data()
{
    QTest::addColumn<IPeer::LinkState>("state");
    // Counts the layoutChanged signals emitted on switching into this state; only going down emits
    // one.
    QTest::addColumn<int>("layoutChanges"); // going there
    QTest::newRow("down") << IPeer::LinkDown << 1;
    QTest::newRow("reachable") << IPeer::LinkReachable << 0;
    QTest::newRow("connecting") << IPeer::LinkConnecting << 0;
}

void TestVfsModel::linkDownFetchesNothing()
{
    QFETCH(IPeer::LinkState, state);
    QFETCH(int, layoutChanges);

    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("d")};
    rig.fake->dirs["/d"].entries = {F::file("f")};
    const QPersistentModelIndex d = rig.reach("/d");
    QVERIFY(d.isValid());
    const QPersistentModelIndex drive = rig.model->indexForPath("/");
    const QPersistentModelIndex shares = rig.model->indexForPath("%shares");
    // Far past every pause, so only the link state decides what may be fetched.
    rig.now += 60000;
    QVERIFY(rig.model->canFetchMore(d));
    // The link's request count before the switch; it must not grow while fetching is barred.
    const int requests = rig.link.requestCount();

    QSignalSpy layout(rig.model, &QAbstractItemModel::layoutChanged);
    rig.peer->setLinkState(state);
    QCOMPARE(layout.count(), layoutChanges);
    // Covers the invisible root, a directory, a drive and the shares root.
    for (const QModelIndex& index : {QModelIndex(), QModelIndex(d), QModelIndex(drive), QModelIndex(shares)})
        QVERIFY(!rig.model->canFetchMore(index));
    // Every path that could start a request is tried: fetchMore on a directory, a drive and the
    // root, and notices for a directory and the drives.
    rig.model->fetchMore(d);
    rig.model->fetchMore(drive);
    rig.model->fetchMore(QModelIndex());
    rig.model->onDirectoryChanged(QStringLiteral("/d"));
    rig.model->onDirectoryChanged(QStringLiteral("%drives"));
    QVERIFY(!rig.model->isBusy(d));
    QVERIFY(!rig.model->isBusy(drive));
    QCOMPARE(rig.client.pendingJobs(), 0);
    // Not one request reached the link.
    QCOMPARE(rig.link.requestCount(), requests);

    // Up again: the views are told to ask again, and may.
    rig.peer->setLinkState(IPeer::LinkUp);
    // Going back up emits one more layoutChanged on top of what the switch down gave.
    QCOMPARE(layout.count(), layoutChanges + 1);
    QVERIFY(rig.model->canFetchMore(d));
}

// ---------------------------------------------------------------------------

void TestVfsModel::slicesOf300()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkdir("list"));
    quint64 sum = 0;
    // Sizes run 0 to 9 in turn, so the thousand files sum to 100 × 45 = 4500.
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(writeFile(tmp.filePath("list/" + number("f", i)), i % 10));
        sum += quint64(i % 10);
    }
    ModelRig rig;
    const QPersistentModelIndex dir = rig.reach(tmp.filePath("list"));
    QVERIFY(dir.isValid());
    // Logs only rows inserted or removed directly under the listed directory.
    RowLog log(rig.model, dir);
    QSignalSpy changed(rig.model, &QAbstractItemModel::dataChanged);

    QVERIFY(rig.list(dir));
    // The 1000 records arrive as three slices of 300 rows and a last one of 100.
    const QVector<QPair<int, int>> slices{{0, 299}, {300, 599}, {600, 899}, {900, 999}};
    QCOMPARE(log.inserted, slices);
    QVERIFY(log.removed.isEmpty());
    QCOMPARE(rig.model->rowCount(dir), 1000);
    // The directory's ChildSizeRole is the summed size, 4500.
    QCOMPARE(dir.data(VfsModel::ChildSizeRole).toULongLong(), sum);
    // The directory gets exactly one dataChanged during the listing, carrying only ChildSizeRole,
    // and not one per slice.
    QCOMPARE(rolesChanged(changed, dir), QVector<QVector<int>>{{VfsModel::ChildSizeRole}});
    const QModelIndex some = rig.model->indexForPath(tmp.filePath("list/" + number("f", 567)));
    QVERIFY(some.isValid());
    QCOMPARE(some.parent(), QModelIndex(dir));
    // 567 % 10 gives 7.
    QCOMPARE(some.data(VfsModel::SizeRole).toULongLong(), quint64(7));
    QCOMPARE(some.data(VfsModel::TypeRole).toInt(), int(VfsModel::FileType));
    QVERIFY(rig.model->hasChildren(dir));
}

// 100 files go and 600 come: the 1500 records merge in five slices, and the
// 100 rows go only once the last record is merged.
void TestVfsModel::removalOnlyAfterLastSlice()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("list"));
    const QString list = tmp.filePath("list");
    for (int i = 0; i < 1000; ++i)
        QVERIFY(writeFile(list + '/' + number("f", i), 1));
    ModelRig rig;
    const QPersistentModelIndex dir = rig.reach(list);
    QVERIFY(dir.isValid());
    QVERIFY(rig.list(dir));
    QCOMPARE(rig.model->rowCount(dir), 1000);

    // After this the listing holds 900 old and 600 new names, 1500 records, which merge in five
    // slices of 300.
    for (int i = 0; i < 100; ++i)
        QVERIFY(QFile::remove(list + '/' + number("f", i)));
    for (int i = 0; i < 600; ++i)
        QVERIFY(writeFile(list + '/' + number("g", i), 1));

    // True only if every name from `from` up to `to` - 1 has a row; an empty range gives true.
    auto present = [&](const char* prefix, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (!rig.model->indexForPath(list + '/' + number(prefix, i)).isValid())
                return false;
        }
        return true;
    };
    RowLog log(rig.model, dir);
    bool vanishedKeptWhileMerging = true;
    int rowsAtFirstRemoval = -1;
    bool allNewAtFirstRemoval = false;
    QObject context;
    // At every insertion under the directory, the hundred deleted files must still have their
    // rows.
    connect(rig.model, &QAbstractItemModel::rowsInserted, &context, [&](const QModelIndex& at) {
        if (at == dir)
            vanishedKeptWhileMerging &= present("f", 0, 100);
    });
    // At the first removal, records the row count and whether all 600 new files are already in.
    connect(rig.model, &QAbstractItemModel::rowsAboutToBeRemoved, &context, [&](const QModelIndex& at) {
        if (at == dir && rowsAtFirstRemoval < 0) {
            rowsAtFirstRemoval = rig.model->rowCount(dir);
            allNewAtFirstRemoval = present("g", 0, 600);
        }
    });

    QVERIFY(rig.list(dir));
    QVERIFY(vanishedKeptWhileMerging);
    // 1000 old rows plus 600 new ones, and none taken away yet.
    QCOMPARE(rowsAtFirstRemoval, 1600);
    QVERIFY(allNewAtFirstRemoval);
    QCOMPARE(log.insertedRows(), 600);
    // At most five insert blocks, each of at most 300 rows.
    QVERIFY(log.inserted.size() <= 5);
    for (const auto& block : log.inserted)
        QVERIFY(block.second - block.first < 300);
    QCOMPARE(rig.model->rowCount(dir), 1500);
    // Checks the first and the last of the deleted names, f-0000 and f-0099.
    QVERIFY(!present("f", 0, 1) && !present("f", 99, 100));
    QVERIFY(present("f", 100, 1000) && present("g", 0, 600));
}

void TestVfsModel::changedEntryKeepsRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QVector<QVector<int>>>("roles");
    // Each row names the change made to b.txt and the role lists of every dataChanged expected for
    // it; an unchanged file must get none.
    QTest::newRow("nothing") << "none" << QVector<QVector<int>>{};
    QTest::newRow("size") << "size" << QVector<QVector<int>>{{VfsModel::SizeRole}};
    QTest::newRow("modification time")
        << "mtime" << QVector<QVector<int>>{{VfsModel::MtimeStringRole, VfsModel::MtimeRole}};
    QTest::newRow("mode") << "mode" << QVector<QVector<int>>{{VfsModel::InfoRole}};
}

void TestVfsModel::changedEntryKeepsRow()
{
    QFETCH(QString, change);
    QFETCH(QVector<QVector<int>>, roles);

    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("list"));
    const QString list = tmp.filePath("list");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(writeFile(list + '/' + name, 10));
    ModelRig rig;
    const QPersistentModelIndex dir = rig.reach(list);
    QVERIFY(dir.isValid() && rig.list(dir));
    const QPersistentModelIndex b = rig.model->indexForPath(list + "/b.txt");
    QVERIFY(b.isValid());
    const int row = b.row();

    QFile file(list + "/b.txt");
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Read before any change so it can be put back or shifted.
    const QDateTime mtime = file.fileTime(QFileDevice::FileModificationTime);
    if (change == "size") {
        QVERIFY(file.resize(20));
        // Resizing moves the modification time, so it is set back and only the size differs.
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    } else if (change == "mtime") {
        QVERIFY(file.setFileTime(mtime.addSecs(-3600), QFileDevice::FileModificationTime));
    } else if (change == "mode") {
        // Only the owner's read bit is left, which must show as a change of InfoRole.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
    }
    file.close();

    RowLog log(rig.model, dir);
    QSignalSpy changed(rig.model, &QAbstractItemModel::dataChanged);
    QVERIFY(rig.list(dir));
    QVERIFY(b.isValid());
    // The changed entry stays in its row and no row is inserted or removed.
    QCOMPARE(b.row(), row);
    QVERIFY(log.inserted.isEmpty() && log.removed.isEmpty());
    QCOMPARE(rolesChanged(changed, b), roles);
    // Every dataChanged spans the whole row, columns 0 to 13.
    for (const QList<QVariant>& args : changed) {
        QCOMPARE(args.at(0).toModelIndex().column(), 0);
        QCOMPARE(args.at(1).toModelIndex().column(), 13);
    }
    if (change == "size")
        QCOMPARE(b.data(VfsModel::SizeRole).toULongLong(), quint64(20));
    // Gives write permission back before QTemporaryDir deletes the directory.
    QVERIFY(QFile::setPermissions(list + "/b.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// The second page of the listing is refused: the directory keeps what the
// last good listing showed, and may be listed again after the pause.
void TestVfsModel::failedListingKeepsRows()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("list"));
    const QString list = tmp.filePath("list");
    // The long name makes 3000 entries need several pages, so later pages can be refused.
    const QString longName = QStringLiteral("a-file-with-a-name-long-enough-to-need-pages-");
    for (int i = 0; i < 3000; ++i)
        QVERIFY(writeFile(list + '/' + number(qPrintable(longName), i), 1));
    ModelRig rig;
    const QPersistentModelIndex dir = rig.reach(list);
    QVERIFY(dir.isValid() && rig.list(dir));
    const QStringList before = rig.names(dir);
    QCOMPARE(before.size(), 3000);

    // After this the directory has 3000 − 100 + 50 = 2950 files.
    for (int i = 0; i < 100; ++i)
        QVERIFY(QFile::remove(list + '/' + number(qPrintable(longName), i)));
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(list + '/' + number("g", i), 1));
    int refused = 0;
    // Answers every list-directory request for a page after the first with a not-permitted page
    // and counts it; other requests return false.
    rig.link.setRequestHook([&](const VfsMirkCommand& request) {
        if (request.command != VfsMirkCommand::QueryListDirectory || request.index == 0)
            return false;
        ++refused;
        VfsMirkListPageWriter writer(request.trId, FSO_STATUS_NOT_PERMITTED, request.index, E::FieldsAll);
        rig.link.sendToClient(writer.finish());
        return true;
    });
    RowLog log(rig.model, dir);
    QSignalSpy failed(&rig.client, &VfsClient::listDirectoryUpdate);
    // Past the 4000 ms pause since the first listing.
    rig.now += 10000;
    QVERIFY(rig.model->canFetchMore(dir));
    QVERIFY(rig.list(dir));
    // Only one page is refused: the listing ends at the first failed page.
    QCOMPARE(refused, 1);
    QCOMPARE(failed.count(), 1);
    // Although the first page already held the new state, nothing is inserted or removed.
    QVERIFY(log.inserted.isEmpty() && log.removed.isEmpty());
    QCOMPARE(rig.names(dir), before);
    // A failed listing also waits for the pause before a view asks again.
    QVERIFY(!rig.model->canFetchMore(dir));
    // The pause counts from the failed listing: 3999 ms refuses and one more millisecond allows.
    rig.now += 3999;
    QVERIFY(!rig.model->canFetchMore(dir));
    rig.now += 1;
    QVERIFY(rig.model->canFetchMore(dir));

    // With the hook gone, the next listing reaches the files on disk.
    rig.link.setRequestHook(nullptr);
    QVERIFY(rig.list(dir));
    // 3000 − 100 + 50 = 2950 rows.
    QCOMPARE(rig.model->rowCount(dir), 2950);
}

void TestVfsModel::entryTypes_data()
{
    // record is the entry the fake returns; the other columns are the roles expected for it.
    QTest::addColumn<E>("record");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("origType");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("hidden");
    const QString dirMime = QStringLiteral("application/x-directory");
    // Files take their MIME type from their names (the file is remote).
    QTest::newRow("file") << F::file("f.txt", 12) << int(VfsModel::FileType) << int(VfsModel::FileType)
                          << quint64(12) << QStringLiteral("text/plain") << false;
    // A directory's reported size of 4096 is shown as 0.
    QTest::newRow("directory") << F::entry("d", E::TypeDirectory, 4096) << int(VfsModel::DirectoryType)
                               << int(VfsModel::DirectoryType) << quint64(0) << dirMime << false;
    // A link to a directory is shown as a directory with size 0, while OrigTypeRole keeps the link
    // type.
    E linkToDir = F::link("l", "/t", E::TypeDirectory);
    linkToDir.size = 7;
    QTest::newRow("link to a directory") << linkToDir << int(VfsModel::DirectoryType)
                                         << int(VfsModel::SymlinkType) << quint64(0) << dirMime << false;
    // A link to a file keeps its size 5 and takes its MIME type from its own name.
    E linkToFile = F::link("lf.png", "/t/f", E::TypeFile);
    linkToFile.size = 5;
    QTest::newRow("link to a file") << linkToFile << int(VfsModel::FileType) << int(VfsModel::SymlinkType)
                                    << quint64(5) << QStringLiteral("image/png") << false;
    // The hidden flag is set together with the file type bit.
    QTest::newRow("hidden file") << F::entry(".h.txt", E::TypeFile | E::TypeHidden, 3) << int(VfsModel::FileType)
                                 << int(VfsModel::FileType) << quint64(3) << QStringLiteral("text/plain") << true;
}

void TestVfsModel::entryTypes()
{
    QFETCH(E, record);
    QFETCH(int, type);
    QFETCH(int, origType);
    QFETCH(quint64, size);
    QFETCH(QString, mime);
    QFETCH(bool, hidden);

    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    // Milliseconds since the epoch; MtimeRole must give the same instant back.
    record.modificationTime = 1600000000000;
    // IdRole must carry this inode number.
    record.inode = 77;
    rig.fake->dirs["/"].entries = {record};
    QVERIFY(rig.loadDrives());
    const QModelIndex drive = rig.model->indexForPath("/");
    QVERIFY(rig.list(drive));
    QCOMPARE(rig.model->rowCount(drive), 1);
    const QModelIndex e = rig.model->index(0, 0, drive);
    QCOMPARE(e.data().toString(), QString::fromUtf8(record.name));
    QCOMPARE(e.data(VfsModel::TypeRole).toInt(), type);
    QCOMPARE(e.data(VfsModel::OrigTypeRole).toInt(), origType);
    QCOMPARE(e.data(VfsModel::SizeRole).toULongLong(), size);
    QCOMPARE(e.data(VfsModel::MimeRole).toString(), mime);
    QCOMPARE(e.data(VfsModel::HiddenRole).toBool(), hidden);
    QCOMPARE(e.data(VfsModel::IdRole).toULongLong(), quint64(77));
    QCOMPARE(e.data(VfsModel::MtimeRole).toDateTime(), QDateTime::fromMSecsSinceEpoch(1600000000000));
    QVERIFY(!e.data(VfsModel::AtimeRole).toDateTime().isValid());
    QCOMPARE(rig.model->hasChildren(e), type == int(VfsModel::DirectoryType));
    // What cannot list children says so in its flags, as does every column
    // but the first; a drive and a directory never do.
    QCOMPARE(bool(e.flags() & Qt::ItemNeverHasChildren), type != int(VfsModel::DirectoryType));
    // Even a directory's size column says it never has children, as the comment above says of
    // every column but the first.
    QVERIFY(rig.model->index(0, VfsModel::SizeColumn, drive).flags() & Qt::ItemNeverHasChildren);
    QVERIFY(!(drive.flags() & Qt::ItemNeverHasChildren));
    QCOMPARE(e.data(VfsModel::PathRole).toString(), "/" + QString::fromUtf8(record.name));
}

// Two shares of one name are told apart by their reference, which is also
// their part of a path.
void TestVfsModel::sharesMatchedByReference()
{
    ModelRig rig(ModelRig::FakeServer);
    // Two shares with the same display name but different references.
    rig.fake->dirs["%shares"].entries = {F::share("Photos", "{aaaa}"), F::share("Photos", "{bbbb}")};
    rig.fake->dirs["%shares/{bbbb}"].entries = {F::file("x.jpg")};
    const QPersistentModelIndex shares = rig.model->indexForPath("%shares");
    QVERIFY(rig.list(shares));
    QCOMPARE(rig.names(shares), (QStringList{"Photos", "Photos"}));
    const QPersistentModelIndex a = rig.model->indexForPath("%shares/{aaaa}");
    const QPersistentModelIndex b = rig.model->indexForPath("%shares/{bbbb}");
    // Each reference resolves to its own row.
    QVERIFY(a.isValid() && b.isValid() && a != b);
    QCOMPARE(b.data(VfsModel::TypeRole).toInt(), int(VfsModel::DirectoryType));
    QCOMPARE(b.data(VfsModel::OrigTypeRole).toInt(), int(VfsModel::ShareType));
    QCOMPARE(b.data(VfsModel::PathRole).toString(), QStringLiteral("%shares/{bbbb}"));
    QVERIFY(rig.list(b));
    // The fake was asked to list the share by its reference path.
    QCOMPARE(rig.fake->listed.last(), QStringLiteral("%shares/{bbbb}"));
    QVERIFY(rig.model->indexForPath("%shares/{bbbb}/x.jpg").isValid());
    // Shares are named by their reference in a path, also in a walk.
    int compared = 0;
    QCOMPARE(pathWalkMismatches(rig.model, &compared), 0);
    // At least the shares root, both shares and x.jpg were compared.
    QVERIFY(compared >= 4);

    // Only {aaaa} is dropped: its index goes invalid while {bbbb} keeps its row and its child.
    rig.fake->dirs["%shares"].entries = {F::share("Photos", "{bbbb}")};
    QVERIFY(rig.list(shares));
    QVERIFY(!a.isValid());
    QVERIFY(b.isValid());
    QCOMPARE(rig.model->rowCount(b), 1);
}

void TestVfsModel::linkWithNewTargetIsNewEntry()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::link("l", "/a", E::TypeDirectory), F::file("f")};
    QVERIFY(rig.loadDrives());
    const QPersistentModelIndex drive = rig.model->indexForPath("/");
    QVERIFY(rig.list(drive));
    const QPersistentModelIndex oldLink = rig.model->indexForPath("/l");
    const QPersistentModelIndex f = rig.model->indexForPath("/f");
    QVERIFY(oldLink.isValid() && f.isValid());

    // Same name "l", new target.
    rig.fake->dirs["/"].entries = {F::link("l", "/b", E::TypeDirectory), F::file("f")};
    RowLog log(rig.model, drive);
    QVERIFY(rig.list(drive));
    // The link with a new target is removed and inserted as a new entry, not changed in place,
    // while f keeps its row.
    QVERIFY(!oldLink.isValid());
    QVERIFY(f.isValid());
    // One row inserted and one removal for the new and the old link.
    QCOMPARE(log.insertedRows(), 1);
    QCOMPARE(log.removed.size(), 1);
    QCOMPARE(rig.names(drive), (QStringList{"f", "l"}));
}

void TestVfsModel::duplicateNameInOneListing()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    // Two records named "a" in one listing, sizes 1 and 9.
    rig.fake->dirs["/"].entries = {F::file("a", 1), F::file("a", 9), F::file("b", 2)};
    QVERIFY(rig.loadDrives());
    const QPersistentModelIndex drive = rig.model->indexForPath("/");
    QSignalSpy changed(rig.model, &QAbstractItemModel::dataChanged);
    QVERIFY(rig.list(drive));
    // The first "a", size 1, is the one kept.
    QCOMPARE(rig.names(drive), (QStringList{"a", "b"}));
    QCOMPARE(rig.model->indexForPath("/a").data(VfsModel::SizeRole).toULongLong(), quint64(1));
    // The child size counts 1 + 2 = 3, without the dropped duplicate's 9.
    QCOMPARE(drive.data(VfsModel::ChildSizeRole).toULongLong(), quint64(3));
    // The duplicate does not overwrite the kept row, so no dataChanged reaches it.
    QVERIFY(rolesChanged(changed, rig.model->indexForPath("/a")).isEmpty());
}

// Names that are not text on the server come with replacement characters:
// each is shown, greyed and not to be chosen, with the reason; none makes a
// path, none is taken for the text name it looks like or for another of
// its kind, and a listing again keeps their rows.
void TestVfsModel::namesThatAreNotText()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    // shown holds the bytes used as the name of the text entry and of two of the others.
    const QByteArray shown = QString::fromUtf8("a\xEF\xBF\xBD").toUtf8();
    // Marks an entry's name as not text and gives it its own inode so entries of one name stay
    // apart.
    auto notText = [](E e, quint64 inode) {
        e.nature = E::NatureNameNotText;
        e.inode = inode;
        return e;
    };
    E text = F::file(shown.constData(), 3);
    text.inode = 9;
    // Order: not-text file of size 5, the text file, not-text file of size 6, not-text directory.
    rig.fake->dirs["/"].entries = {notText(F::file(shown.constData(), 5), 7), text,
                                   notText(F::file(shown.constData(), 6), 8),
                                   notText(F::dir("d\xEF\xBF\xBD"), 10)};
    QVERIFY(rig.loadDrives());
    const QPersistentModelIndex drive = rig.model->indexForPath("/");
    QVERIFY(rig.list(drive));
    // All four entries get rows, although three of them carry the same name.
    QCOMPARE(rig.model->rowCount(drive), 4);
    const QString name = QString::fromUtf8(shown);
    const QModelIndex found = rig.model->indexForPath("/" + name);
    // Size 3 shows the path found the text entry and not one that only looks like it.
    QCOMPARE(found.data(VfsModel::SizeRole).toULongLong(), quint64(3));
    QVERIFY(found.flags() & Qt::ItemIsSelectable);
    QCOMPARE(found.data(VfsModel::PathRole).toString(), "/" + name);
    // A not-text directory cannot be reached by a path either.
    QVERIFY(!rig.model->indexForPath(QString::fromUtf8("/d\xEF\xBF\xBD")).isValid());
    int unusable = 0;
    for (int row = 0; row < 4; ++row) {
        const QModelIndex index = rig.model->index(row, 0, drive);
        if (index == found)
            continue;
        ++unusable;
        QVERIFY(!(index.flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                                    | Qt::ItemIsDragEnabled)));
        QVERIFY(index.data(VfsModel::PathRole).toString().isEmpty());
        QVERIFY(!rig.model->hasChildren(index));
        QVERIFY(!rig.model->canFetchMore(index));
        // Even the not-text directory is reported as a file.
        QCOMPARE(index.data(VfsModel::TypeRole).toInt(), int(VfsModel::FileType));
        // The tool tip has two lines, the second being the reason.
        const QStringList tip = index.data(Qt::ToolTipRole).toString().split('\n');
        QCOMPARE(tip.size(), 2);
        QCOMPARE(tip.last(), qtTrId("item-name-not-text"));
    }
    QCOMPARE(unusable, 3);
    QSignalSpy removed(rig.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(rig.model, &QAbstractItemModel::rowsInserted);
    // Listing again neither removes nor inserts any of the four rows.
    QVERIFY(rig.list(drive));
    QCOMPARE(rig.model->rowCount(drive), 4);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(inserted.count(), 0);
}

// An entry remembers the number of the last listing that held it. After 255
// listings of another directory the number comes back in a one-byte count,
// and a vanished entry would look as if the listing still held it.
void TestVfsModel::sequenceNumbersDoNotComeRound()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("a"), F::dir("b")};
    rig.fake->dirs["/a"].entries = {F::file("x"), F::file("y")};
    rig.fake->dirs["/b"].entries = {F::file("z")};
    const QPersistentModelIndex a = rig.reach("/a");
    const QPersistentModelIndex b = rig.model->indexForPath("/b");
    QVERIFY(a.isValid() && b.isValid());
    QVERIFY(rig.list(a));
    QCOMPARE(rig.names(a), (QStringList{"x", "y"}));
    // 255 listings of another directory.
    for (int i = 0; i < 255; ++i)
        QVERIFY2(rig.list(b), qPrintable(QString::number(i)));
    // y must be the only row left: the number from a's last listing must not look current again.
    rig.fake->dirs["/a"].entries = {F::file("y")};
    QVERIFY(rig.list(a));
    QCOMPARE(rig.names(a), QStringList{"y"});
}

void TestVfsModel::noPreviewCached_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("emitted");
    // The rig's peer uuid decides whether the signal may come; only the own peer's uuid is
    // expected to give it.
    const QString own = ownPeerUuid();
    // The upper-case extension still counts as an image.
    QTest::newRow("image of a shown directory") << own << true << QByteArray("photo.JPG") << true;
    QTest::newRow("directory not shown") << own << false << QByteArray("photo.jpg") << false;
    QTest::newRow("not an image") << own << true << QByteArray("notes.txt") << false;
    // Another peer's uuid gives no signal.
    QTest::newRow("another peer with zeros in front")
        << QStringLiteral("{0000abcd-0000-4000-8000-000000000001}") << true << QByteArray("photo.jpg") << false;
}

void TestVfsModel::noPreviewCached()
{
    QFETCH(QString, uuid);
    QFETCH(bool, shown);
    QFETCH(QByteArray, name);
    QFETCH(bool, emitted);

    ModelRig rig(ModelRig::FakeServer, uuid);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("pics")};
    // Between the listings below, only the third argument of the named file changes, from 1000 to
    // 2000 and then 3000; other.jpg stays the same.
    rig.fake->dirs["/pics"].entries = {F::file(name.constData(), 100, 1000), F::file("other.jpg", 1, 1000)};
    const QPersistentModelIndex pics = rig.reach("/pics");
    QVERIFY(pics.isValid() && rig.list(pics));
    // Marks /pics as shown; without this no signal is expected.
    if (shown)
        rig.model->retainEntry("/pics");

    rig.fake->dirs["/pics"].entries = {F::file(name.constData(), 100, 2000), F::file("other.jpg", 1, 1000)};
    QSignalSpy outdated(rig.model, &VfsModel::noPreviewCached);
    QVERIFY(rig.list(pics));
    QCOMPARE(outdated.count(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(outdated.at(0).at(0).toModelIndex(), rig.model->indexForPath("/pics/" + QString(name)));

    // Released: no longer shown.
    rig.model->releaseEntry("/pics");
    rig.fake->dirs["/pics"].entries = {F::file(name.constData(), 100, 3000), F::file("other.jpg", 1, 1000)};
    QVERIFY(rig.list(pics));
    // The count is unchanged: after the release the new change gives no further signal.
    QCOMPARE(outdated.count(), emitted ? 1 : 0);
}

// ---------------------------------------------------------------------------

void TestVfsModel::changeNoticeRelists()
{
    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir("list"));
    const QString list = tmp.filePath("list");
    QVERIFY(writeFile(list + "/a.txt", 1) && writeFile(list + "/b.txt", 1));
    ModelRig rig;
    const QPersistentModelIndex dir = rig.reach(list);
    QVERIFY(dir.isValid() && rig.list(dir));
    QCOMPARE(rig.model->rowCount(dir), 2);
    // The pause has not passed, so only the notice can make the model list the directory again.
    QVERIFY(!rig.model->canFetchMore(dir)); // a view would wait; a notice does not

    QVERIFY(QFile::remove(list + "/b.txt"));
    QVERIFY(writeFile(list + "/c.txt", 1));
    // A notice for the directory on the link triggers a new listing of it.
    rig.link.sendToClient(VfsMirkCommandWriter::directoryChangedNotice(1, list.toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.names(dir), (QStringList{"a.txt", "c.txt"}), kWait);

    // A notice for a directory that is not in the tree lists nothing.
    rig.model->onDirectoryChanged(tmp.filePath("elsewhere"));
    QCOMPARE(rig.client.pendingJobs(), 0);
}

void TestVfsModel::changeNoticeWhileBusyDoesNothing()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("d")};
    rig.fake->dirs["/d"].entries = {F::file("f")};
    const QPersistentModelIndex d = rig.reach("/d");
    QVERIFY(d.isValid());
    // The next listing of /d is held by the fake.
    rig.fake->dirs["/d"].hold = true;
    rig.model->fetchMore(d);
    // Waits until the fake holds the listing, so the directory is busy.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->heldCount(), 1, kWait);

    rig.model->onDirectoryChanged(QStringLiteral("/d"));
    // Still one job: the notice during the listing added no second one.
    QCOMPARE(rig.client.pendingJobs(), 1);
    rig.fake->dirs["/d"].hold = false;
    rig.fake->releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.model->isBusy(d), kWait);
    // /d was listed only once, and the held listing still delivers f.
    QCOMPARE(rig.fake->listed.count("/d"), 1);
    QCOMPARE(rig.names(d), QStringList{"f"});
}

// ---------------------------------------------------------------------------

void TestVfsModel::pathsOnSlashPeer()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root"), F::drive("/media/usb", "USB")};
    rig.fake->dirs["/"].entries = {F::dir("media"), F::dir("home")};
    rig.fake->dirs["/media"].entries = {F::dir("usb"), F::dir("usb2")};
    rig.fake->dirs["/media/usb"].entries = {F::file("x")};
    // Reaching it goes through "/", "/media" and "/media/usb", as the listed check below confirms.
    const QPersistentModelIndex usb = rig.reach("/media/usb");
    QVERIFY(usb.isValid() && rig.list(usb));

    // Drives mounted in the tree are reached through "/", not through
    // their own row.
    QVERIFY(usb.parent().isValid());
    QCOMPARE(usb.parent().data().toString(), QStringLiteral("media"));
    const QModelIndex x = rig.model->indexForPath("/media/usb/x");
    QVERIFY(x.isValid());
    QCOMPARE(x.parent(), QModelIndex(usb));
    QCOMPARE(x.data(VfsModel::PathRole).toString(), QStringLiteral("/media/usb/x"));
    QCOMPARE(rig.model->pathForIndex(x), QStringLiteral("/media/usb/x"));
    // A path with the other separator finds the same row.
    QCOMPARE(rig.model->indexForPath("\\media\\usb\\x"), x); // the other separator
    // A trailing separator is ignored.
    QCOMPARE(rig.model->indexForPath("/media/usb/x/"), x);
    QVERIFY(rig.model->indexForPath("/media/usb2").isValid());
    // usb2 exists but was never listed, so nothing is known below it.
    QVERIFY(!rig.model->indexForPath("/media/usb2/x").isValid());
    // A path must match whole names; a prefix of a name finds nothing.
    QVERIFY(!rig.model->indexForPath("/med").isValid());
    QVERIFY(!rig.model->indexForPath("/media/us").isValid());
    QVERIFY(!rig.model->indexForPath("").isValid());
    // "/" is the root drive's row, second at the top level after shares.
    QCOMPARE(rig.model->indexForPath("/"), rig.model->index(1, 0));
    // Exactly these three directories were listed, in this order.
    QCOMPARE(rig.fake->listed, (QStringList{"/", "/media", "/media/usb"}));
    // A walk over many rows builds the same paths, also right below "/".
    int compared = 0;
    QCOMPARE(pathWalkMismatches(rig.model, &compared), 0);
    // At least shares, root, USB, media, home, usb, usb2 and x were compared.
    QVERIFY(compared >= 8);
}

void TestVfsModel::pathsOnBackslashPeer()
{
    ModelRig rig(ModelRig::FakeBackslashServer);
    rig.fake->drives = {F::drive("C:\\", "")};
    rig.fake->dirs["C:\\"].entries = {F::dir("Users")};
    rig.fake->dirs["C:\\Users"].entries = {F::file("a.txt")};
    QVERIFY(rig.loadDrives());
    QCOMPARE(rig.model->pathSeparator(), QChar('\\'));
    // The drive is found by its letter without a separator.
    const QPersistentModelIndex c = rig.model->indexForPath("C:");
    QVERIFY(c.isValid());
    QVERIFY(rig.list(c));
    QCOMPARE(rig.fake->listed.last(), QStringLiteral("C:\\")); // the drive's root
    // A forward slash finds the same row as the backslash path.
    const QPersistentModelIndex users = rig.model->indexForPath("C:/Users");
    QVERIFY(users.isValid());
    QCOMPARE(users, QPersistentModelIndex(rig.model->indexForPath("C:\\Users")));
    QCOMPARE(users.data(VfsModel::PathRole).toString(), QStringLiteral("C:\\Users"));
    QVERIFY(rig.list(users));
    QCOMPARE(rig.fake->listed.last(), QStringLiteral("C:\\Users"));
    QVERIFY(rig.model->indexForPath("C:\\Users\\a.txt").isValid());
    int compared = 0;
    QCOMPARE(pathWalkMismatches(rig.model, &compared), 0);
    // At least shares, C:, Users and a.txt were compared.
    QVERIFY(compared >= 4);
}

// ---------------------------------------------------------------------------

// Qt's model checker watches every signal while the tree fills, changes and
// shrinks, and fetches by itself what it may. It walks the whole tree at
// every signal, so the tree stays small.
void TestVfsModel::consistentForModelTester()
{
    ModelRig rig(ModelRig::FakeServer);
    // Small pages, so the 320 entries of /a come in eight pages of 40.
    rig.fake->pageEntries = 40;
    rig.fake->drives = {F::drive("/", "root"), F::drive("/media/usb", "USB")};
    std::vector<E> many;
    for (int i = 0; i < 320; ++i)
        many.push_back(F::file(qPrintable(number("f", i)), quint64(i)));
    rig.fake->dirs["/"].entries = {F::dir("a"), F::dir("b"), F::file("f")};
    rig.fake->dirs["/a"].entries = many;
    rig.fake->dirs["/b"].entries = {F::dir("c"), F::file("g")};
    rig.fake->dirs["/b/c"].entries = {F::file("h")};
    rig.fake->dirs["%shares"].entries = {F::share("S", "{cccc}")};
    rig.fake->dirs["%shares/{cccc}"].entries = {F::file("s")};

    // The tester checks every signal while it lives and reports failures through QtTest.
    QAbstractItemModelTester tester(rig.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(rig.loadDrives());
    const QPersistentModelIndex a = rig.reach("/a");
    QVERIFY(a.isValid() && rig.list(a));
    QVERIFY(rig.list(rig.model->indexForPath("/b")));
    QVERIFY(rig.list(rig.model->indexForPath("/b/c")));
    QCOMPARE(rig.model->rowCount(a), 320);

    // Some files go (alone and in a run), some change, new ones come, and a
    // directory with children goes.
    std::vector<E> fewer;
    for (int i = 0; i < 320; ++i) {
        // Skips the even files below 20 and the run 100 to 109, twenty in all, and gives files 200
        // to 204 one more size unit; ten new files follow, 320 − 20 + 10 = 310.
        if ((i < 20 && i % 2 == 0) || (i >= 100 && i < 110))
            continue;
        fewer.push_back(F::file(qPrintable(number("f", i)), quint64(i >= 200 && i < 205 ? i + 1 : i)));
    }
    for (int i = 0; i < 10; ++i)
        fewer.push_back(F::file(qPrintable(number("n", i))));
    rig.fake->dirs["/a"].entries = fewer;
    // b goes, with c and h under it.
    rig.fake->dirs["/"].entries = {F::dir("a"), F::file("f")};
    QVERIFY(rig.list(a));
    QCOMPARE(rig.model->rowCount(a), 310);
    QVERIFY(rig.list(rig.model->indexForPath("/")));
    QVERIFY(!rig.model->indexForPath("/b").isValid());
    QVERIFY(!rig.model->indexForPath("/b/c").isValid());
    QCOMPARE(rig.names(rig.model->indexForPath("/")), (QStringList{"a", "f"}));
}

// The models go while a drive list and a listing are out; the answers that
// come later find nothing of them (the sanitizers watch).
void TestVfsModel::destroyedWithRequestsOut()
{
    ModelRig rig(ModelRig::FakeServer);
    rig.fake->drives = {F::drive("/", "root")};
    rig.fake->dirs["/"].entries = {F::dir("d")};
    rig.fake->dirs["/d"].entries = {F::file("f")};
    const QPersistentModelIndex d = rig.reach("/d");
    QVERIFY(d.isValid());

    // Both the drive list and the listing of /d will be held by the fake.
    rig.fake->holdDrives = true;
    rig.fake->dirs["/d"].hold = true;
    // Past every pause, so both requests are really sent.
    rig.now += 60000;
    rig.model->onDirectoryChanged(QStringLiteral("%drives"));
    rig.model->fetchMore(d);
    // Waits until the fake holds both requests.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->heldCount(), 2, kWait);
    QSignalSpy back(&rig.client, &VfsClient::listDrivesUpdate);

    // Resetting rig.peer destroys it while both requests are still held.
    rig.peer.reset();
    QCOMPARE(rig.client.pendingJobs(), 1); // the listing left, the drive list waits
    rig.fake->dirs["/d"].hold = false;
    rig.fake->releaseHeld();
    // The released drive list reply still reaches the client.
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, kWait);
    QCOMPARE(rig.client.pendingJobs(), 0);
}

void TestVfsModel::ownPeerThroughItsOwnLink()
{
    // The crypto setup must be ready before a peer is built.
    Crypto crypto;
    QVERIFY(crypto.isInitialised());
    FakePeerHost host;
    PeerVelm peer(PeerDto{ownPeerUuid(), QStringLiteral("velm"), QDateTime::currentDateTime()}, 60391, &host);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath("one"), 1) && writeFile(tmp.filePath("two"), 2));
    // The temporary path in the file system's own encoding becomes the only drive.
    const QByteArray root = QFile::encodeName(tmp.path());
    // The server reports one drive, the temporary directory, labelled "tmp".
    peer.server()->setDriveSource([root] { return std::vector<DriveCache>{F::drive(root.constData(), "tmp")}; });

    auto* model = qobject_cast<VfsModel*>(peer.vfsFileSystemModel());
    QVERIFY(model);
    QVERIFY(qobject_cast<VfsDriveModel*>(peer.vfsDriveModel()));
    QCOMPARE(model->peer(), &peer);
    QVERIFY(model->canFetchMore(QModelIndex()));
    model->fetchMore(QModelIndex());
    // The shares row plus the one drive.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, kWait);
    const QPersistentModelIndex drive = model->index(1, 0);
    QCOMPARE(drive.data(VfsModel::PathRole).toString(), tmp.path());
    // The drive's listing shows the two files written above.
    model->fetchMore(drive);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(drive), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isBusy(drive), kWait);
    QStringList names;
    for (int row = 0; row < 2; ++row)
        names << model->index(row, 0, drive).data().toString();
    // Sorted so the check does not depend on the row order.
    names.sort();
    QCOMPARE(names, (QStringList{"one", "two"}));
    // Waits for every task in the global thread pool before the peer and the temporary directory
    // go out of scope.
    QThreadPool::globalInstance()->waitForDone();
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVfsModel)
#include "tst_vfsmodel.moc"
