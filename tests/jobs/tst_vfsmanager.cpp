// The job manager over the in-process link: copies and moves between two
// machines, the delete that follows a cut, and requests naming unknown peers.

#include "copyjobtestutil.h"

#include "models/vfsmodel.h"
#include "models/vfsmodelfactory.h"
#include "peer/peermodel.h"
#include "jobs/vfsdeletejob.h"
#include "jobs/vfsjobmodel.h"
#include "jobs/vfsmanager.h"
#include "jobs/vfsmoveexjob.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfspathguard.h"

#include <QSignalSpy>
#include <QtTest>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

// A test peer that the peer model finds by its uuid.
class ListedPeer : public TestPeer
{
public:
    using TestPeer::TestPeer;
    PeerDto identity() const override
    {
        PeerDto dto;
        dto.uuid = id();
        return dto;
    }
};

// Two machines known to a peer model, a job model, and a manager whose copy
// jobs are children of a parent object of their own.
struct Setup
{
    Setup()
    {
        // The clients of these machines live on the test's thread, so the
        // copy jobs' parent does too.
        ioParent = new QObject;
        // Each peer gets its file model, as in the program, before it is made.
        VfsModelFactory::install();
        // The model owns the peers it lists; the machines own their clients.
        peerA = new ListedPeer(&a.client);
        peerA->setId(a.peer.id());
        peerB = new ListedPeer(&b.client);
        peerB->setId(b.peer.id());
        for (Machine* m : {&a, &b}) {
            m->server.setDriveSource([] {
                DriveCache root;
                root.rootPath = "/";
                root.name = "root";
                root.type = DriveCache::FixedDisk;
                return std::vector<DriveCache>{root};
            });
        }
        VfsModelFactory::instance()->connectClient(peerA, &a.client);
        VfsModelFactory::instance()->connectClient(peerB, &b.client);
        peers.addPeer(peerA);
        peers.addPeer(peerB);
        manager.reset(new VfsManager(&peers, ioParent));
        QObject::connect(&jobs, &VfsJobModel::jobAdded, &context, [this](VfsJob* job) {
            added << job->type();
            addedJobs << QPointer<VfsJob>(job);
        });
        QObject::connect(manager.get(), &VfsManager::copyFinished, &context,
                         [this](const VfsCopyDto& dto) { finishedIds << dto.id; });
        QObject::connect(manager.get(), &VfsManager::copyFailed, &context,
                         [this](const VfsCopyDto& dto) { failedIds << dto.id; });
    }
    ~Setup()
    {
        manager.reset();
        delete ioParent;
        QThreadPool::globalInstance()->waitForDone();
    }

    // The path's entry in the peer's file model, every directory on the way
    // listed, as a window showing it would have.
    static bool reach(IPeer* peer, const QString& path)
    {
        auto* model = qobject_cast<VfsModel*>(peer->vfsFileSystemModel());
        if (!model)
            return false;
        auto listed = [model](const QModelIndex& index) {
            const QPersistentModelIndex kept(index);
            model->fetchMore(kept);
            return QTest::qWaitFor([&] { return !model->isBusy(kept); }, Slow);
        };
        model->fetchMore(QModelIndex());
        if (!QTest::qWaitFor([model] { return model->rowCount() > 1; }, Slow))
            return false;
        QModelIndex index = model->indexForPath(QStringLiteral("/"));
        QString prefix;
        for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!index.isValid() || !listed(index))
                return false;
            prefix += QLatin1Char('/') + component;
            index = model->indexForPath(prefix);
        }
        return index.isValid();
    }

    VfsCopyJob* copyJob() const
    {
        for (const QPointer<VfsJob>& job : addedJobs)
            if (auto* copy = qobject_cast<VfsCopyJob*>(job.data()))
                return copy;
        return nullptr;
    }

    Machine a, b;
    QObject* ioParent = nullptr;
    PeerModel peers;
    TestPeer* peerA = nullptr;
    TestPeer* peerB = nullptr;
    VfsJobModel jobs;
    std::unique_ptr<VfsManager> manager;
    QObject context;
    QStringList added;
    QList<QPointer<VfsJob>> addedJobs;
    QStringList finishedIds;
    QStringList failedIds;
};

VfsCopyDto cutRequest(const Machine& source, const Machine& destination, const QStringList& paths,
                      const QString& destinationPath)
{
    VfsCopyDto dto = requestFor(source, destination, paths, destinationPath);
    dto.move = 1;
    return dto;
}

} // namespace

class TestVfsManager : public QObject
{
    Q_OBJECT

private slots:
    void moveBetweenPeersCopiesThenDeletes();
    void unknownPeerStartsNoJob_data();
    void unknownPeerStartsNoJob();
    void abortedCutCopyDeletesNothing();
    void skippedSourceSurvivesACut();
    void failedListingSurvivesACut();
    void copyWithoutCutKeepsTheSources();
    void moveOnOnePeerUsesMove();
    void moveOntoAnExistingNameCopiesInstead();
    void moveOfAnItemTheModelDoesNotKnowFails();
    void cutKeepsWhatItDidNotCopy_data();
    void cutKeepsWhatItDidNotCopy();
    void copyRefreshesTheDestinationInItsModel();
    void cutOverLinksReplacesThemNotWhatTheyLeadTo();
};

void TestVfsManager::moveBetweenPeersCopiesThenDeletes()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("top/one.txt"), "one"));
    QVERIFY(writeFile(s.a.path("top/sub/two.bin"), pattern(3 * VfsCopyJob::BlockSize, 5)));
    QVERIFY(writeFile(s.a.path("lone.txt"), "lone"));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    const QMap<QString, QByteArray> before = treeOf(s.a.path("top"));
    Traffic traffic;
    traffic.attach(s.a.link);

    VfsCopyDto request = requestFor(s.a, s.b, {s.a.path("top"), s.a.path("lone.txt")},
                                    s.b.path("dest"));
    s.manager->move(request);
    QTRY_COMPARE_WITH_TIMEOUT(s.added, (QStringList{"move", "copy", "delete"}), Slow);
    QTRY_COMPARE_WITH_TIMEOUT(s.finishedIds.size(), 1, Slow);
    QVERIFY(s.finishedIds.first() != request.id); // the fallback is a request of its own
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s.a.path("top")), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s.a.path("lone.txt")), Slow);
    QCOMPARE(treeOf(s.b.path("dest/top")), before);
    QCOMPARE(readFile(s.b.path("dest/lone.txt")), QByteArray("lone"));
    QCOMPARE(traffic.count(C::Move), 0); // between peers no MOVE is sent
    // Every job goes away in the end.
    QTRY_COMPARE_WITH_TIMEOUT(s.jobs.rowCount(), 0, Slow);
    for (const QPointer<VfsJob>& job : s.addedJobs)
        QVERIFY(!job);
}

void TestVfsManager::unknownPeerStartsNoJob_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("unknownSource");
    QTest::newRow("copy, unknown destination") << false << false;
    QTest::newRow("copy, unknown source") << false << true;
    QTest::newRow("move, unknown destination") << true << false;
    QTest::newRow("move, unknown source") << true << true;
}

void TestVfsManager::unknownPeerStartsNoJob()
{
    QFETCH(bool, move);
    QFETCH(bool, unknownSource);
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "f"));
    VfsCopyDto request = cutRequest(s.a, s.b, {s.a.path("f.txt")}, s.b.path("."));
    (unknownSource ? request.srcPeerUuid : request.dstPeerUuid) = QUuid::createUuid().toString();
    Traffic traffic;
    traffic.attach(s.a.link);
    if (move)
        s.manager->move(request);
    else
        s.manager->copy(request);
    QCoreApplication::processEvents();
    QTest::qWait(0);
    QCOMPARE(s.jobs.rowCount(), 0);
    QVERIFY(s.added.isEmpty());
    QVERIFY(traffic.counts.isEmpty());
    QVERIFY(QFileInfo::exists(s.a.path("f.txt")));
}

void TestVfsManager::abortedCutCopyDeletesNothing()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("small.txt"), "small"));
    QVERIFY(writeFile(s.a.path("big.bin"), pattern(40 * VfsCopyJob::BlockSize, 9)));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    Traffic traffic;
    traffic.attach(s.a.link);
    int reads = 0;
    // Reads of the big file are never answered, so the job can be aborted
    // while it still holds it; the small file may well be copied by then.
    traffic.hook = [&reads](const C& request) {
        if (request.command != C::ReadFile)
            return false;
        return ++reads > 2;
    };
    s.a.client.setTimeouts(VfsClientVelm::RequestTimeout, 3000);
    s.manager->copy(cutRequest(s.a, s.b, {s.a.path("small.txt"), s.a.path("big.bin")},
                               s.b.path("dest")));
    QTRY_VERIFY_WITH_TIMEOUT(s.copyJob(), Slow);
    QPointer<VfsCopyJob> job = s.copyJob();
    QSignalSpy aborted(job.data(), &VfsJob::jobAborted);
    QTRY_VERIFY_WITH_TIMEOUT(reads > 4, Slow);
    QMetaObject::invokeMethod(job.data(), "abort", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(aborted.count(), 1, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!job, Slow);
    QCoreApplication::processEvents();
    QCOMPARE(s.added, QStringList{"copy"});
    QVERIFY(s.finishedIds.isEmpty());
    // Its end is told to whoever waits for the copy (a launch after it).
    QTRY_COMPARE_WITH_TIMEOUT(s.failedIds.size(), 1, Slow);
    QCOMPARE(traffic.count(C::DeleteFile), 0);
    QCOMPARE(readFile(s.a.path("small.txt")), QByteArray("small"));
    QVERIFY(QFileInfo::exists(s.a.path("big.bin")));
}

void TestVfsManager::skippedSourceSurvivesACut()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("src/keep.bin"), pattern(2 * VfsCopyJob::BlockSize, 3)));
    QVERIFY(writeFile(s.a.path("src/new.bin"), "new"));
    QVERIFY(writeFile(s.a.path("plain.txt"), "plain"));
    QVERIFY(writeFile(s.b.path("dest/src/keep.bin"), "mine"));
    const QByteArray keep = readFile(s.a.path("src/keep.bin"));
    s.manager->copy(cutRequest(s.a, s.b, {s.a.path("src"), s.a.path("plain.txt")},
                               s.b.path("dest")));
    QTRY_VERIFY_WITH_TIMEOUT(s.copyJob(), Slow);
    QPointer<VfsCopyJob> job = s.copyJob();
    QTRY_VERIFY_WITH_TIMEOUT(job && job->state() == VfsJob::VfsJobStateQuestion, Slow);
    QStringList skipped;
    QObject::connect(job.data(), &VfsJob::jobFinished, &s.context, [&] {
        for (const VfsCopyFailedItem& item : job->skippedItems())
            skipped << item.path;
    });
    QMetaObject::invokeMethod(job.data(), "skipCurrentItem", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(s.added, (QStringList{"copy", "delete"}), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!s.addedJobs.at(1), Slow); // the delete job is done
    // The copy told the skipped file as skipped.
    QCOMPARE(skipped, QStringList{s.a.path("src/keep.bin")});
    // The skipped file and the directory that holds it stay; the rest went.
    QCOMPARE(readFile(s.a.path("src/keep.bin")), keep);
    QVERIFY(!QFileInfo::exists(s.a.path("src/new.bin")));
    QVERIFY(!QFileInfo::exists(s.a.path("plain.txt")));
    QCOMPARE(readFile(s.b.path("dest/src/keep.bin")), QByteArray("mine"));
    QCOMPARE(readFile(s.b.path("dest/src/new.bin")), QByteArray("new"));
    QCOMPARE(readFile(s.b.path("dest/plain.txt")), QByteArray("plain"));
}

void TestVfsManager::failedListingSurvivesACut()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("tree/inner/deep.txt"), "deep"));
    QVERIFY(writeFile(s.a.path("tree/top.txt"), "top"));
    QVERIFY(writeFile(s.a.path("other.txt"), "other"));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    Traffic traffic;
    traffic.attach(s.a.link);
    const QByteArray inner = s.a.path("tree/inner").toUtf8();
    // Every listing of the inner directory is refused.
    traffic.hook = [&](const C& request) {
        if (request.command != C::ListDirectory || VfsPathGuard::unmarked(request.pathBytes()) != inner)
            return false;
        VfsMirkFieldMask fields;
        s.a.link.sendToClient(VfsMirkCommandWriter::listDirectoryReply(
            request.trId, FSO_STATUS_NOT_PERMITTED, request.flags & C::ListReplyFlags, fields,
            0));
        return true;
    };
    s.manager->copy(cutRequest(s.a, s.b, {s.a.path("tree"), s.a.path("other.txt")},
                               s.b.path("dest")));
    QTRY_VERIFY_WITH_TIMEOUT(s.copyJob(), Slow);
    QPointer<VfsCopyJob> job = s.copyJob();
    QSignalSpy finished(job.data(), &VfsJob::jobFinished);
    QSignalSpy aborted(job.data(), &VfsJob::jobAborted);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + aborted.count() > 0 || !job, Slow);
    // A finished job goes soon after, and the cut it hands on is queued
    // before that; an aborted one stays for the user to see.
    if (finished.count() > 0)
        QTRY_VERIFY_WITH_TIMEOUT(!job, Slow);
    QCoreApplication::processEvents();
    if (s.added.size() > 1)
        QTRY_VERIFY_WITH_TIMEOUT(!s.addedJobs.at(1), Slow);
    // Nothing below the refused directory, nor the directories above it, is
    // deleted.
    QCOMPARE(readFile(s.a.path("tree/inner/deep.txt")), QByteArray("deep"));
    QVERIFY(QFileInfo(s.a.path("tree")).isDir());
}

void TestVfsManager::copyWithoutCutKeepsTheSources()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "f"));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    VfsCopyDto request = requestFor(s.a, s.b, {s.a.path("f.txt")}, s.b.path("dest"));
    s.manager->copy(request);
    QTRY_COMPARE_WITH_TIMEOUT(s.finishedIds, QStringList{request.id}, Slow);
    QVERIFY(s.failedIds.isEmpty());
    QCOMPARE(readFile(s.b.path("dest/f.txt")), QByteArray("f"));
    QCOMPARE(readFile(s.a.path("f.txt")), QByteArray("f"));
    QCOMPARE(s.added, QStringList{"copy"});
}

void TestVfsManager::moveOnOnePeerUsesMove()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "f"));
    QVERIFY(writeFile(s.a.path("d/g.txt"), "g"));
    QVERIFY(QDir().mkpath(s.a.path("dest")));
    Traffic traffic;
    traffic.attach(s.a.link);
    VfsCopyDto request = requestFor(s.a, s.a, {s.a.path("f.txt"), s.a.path("d")},
                                    s.a.path("dest"));
    for (const VfsCopyItem& item : request.entries)
        QVERIFY(Setup::reach(s.peerA, item.path));
    s.manager->move(request);
    QTRY_COMPARE_WITH_TIMEOUT(s.jobs.rowCount(), 0, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!s.addedJobs.value(0), Slow);
    QCOMPARE(s.added, QStringList{"move"});
    QCOMPARE(traffic.count(C::Move), 2);
    QCOMPARE(readFile(s.a.path("dest/f.txt")), QByteArray("f"));
    QCOMPARE(readFile(s.a.path("dest/d/g.txt")), QByteArray("g"));
    QVERIFY(!QFileInfo::exists(s.a.path("f.txt")));
    QVERIFY(!QFileInfo::exists(s.a.path("d")));
}

void TestVfsManager::moveOntoAnExistingNameCopiesInstead()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "new"));
    QVERIFY(writeFile(s.a.path("free.txt"), "free"));
    QVERIFY(writeFile(s.a.path("dest/f.txt"), "old"));
    const VfsCopyDto request =
        requestFor(s.a, s.a, {s.a.path("f.txt"), s.a.path("free.txt")}, s.a.path("dest"));
    for (const VfsCopyItem& item : request.entries)
        QVERIFY(Setup::reach(s.peerA, item.path));
    s.manager->move(request);
    // The clash is copied, and the copy asks before it overwrites.
    QTRY_VERIFY_WITH_TIMEOUT(s.copyJob(), Slow);
    QPointer<VfsCopyJob> job = s.copyJob();
    QTRY_VERIFY_WITH_TIMEOUT(job && job->state() == VfsJob::VfsJobStateQuestion, Slow);
    QCOMPARE(readFile(s.a.path("dest/free.txt")), QByteArray("free"));
    QMetaObject::invokeMethod(job.data(), "replaceCurrentItem", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(s.added, (QStringList{"move", "copy", "delete"}), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s.a.path("f.txt")), Slow);
    QCOMPARE(readFile(s.a.path("dest/f.txt")), QByteArray("new"));
    // The file is gone before its delete job has its answer.
    QTRY_VERIFY_WITH_TIMEOUT(!s.addedJobs.at(2), Slow);
}

// The name comes from the source peer's file model: a path it has no entry
// for fails the move without sending anything.
void TestVfsManager::moveOfAnItemTheModelDoesNotKnowFails()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "f"));
    QVERIFY(QDir().mkpath(s.a.path("dest")));
    Traffic traffic;
    traffic.attach(s.a.link);
    s.manager->move(requestFor(s.a, s.a, {s.a.path("f.txt")}, s.a.path("dest")));
    QTRY_COMPARE_WITH_TIMEOUT(s.jobs.rowCount(), 0, Slow);
    QCOMPARE(traffic.count(C::Move), 0);
    QCOMPARE(s.added, QStringList{"move"});
    QCOMPARE(readFile(s.a.path("f.txt")), QByteArray("f"));
}

// Whether the copy job checks that a source did not change while it was
// read (it then keeps such a file out of what it verified).
static bool copyJobChecksChangingSources()
{
    const QMetaObject& meta = VfsCopyJob::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (QByteArray(meta.method(i).name()).startsWith("failedItems"))
            return true;
    }
    return false;
}

// A cut over the manager: what the copy verified goes, what came into a
// copied folder during the copy stays with the folders on its path, and a
// file that kept changing while it was copied stays.
void TestVfsManager::cutKeepsWhatItDidNotCopy_data()
{
    QTest::addColumn<QString>("during"); // what happens while the copy runs
    QTest::addColumn<QStringList>("survive");
    QTest::newRow("flat folder") << QString() << QStringList{};
    QTest::newRow("nested folder, a file added during the copy")
        << "add" << QStringList{"src", "src/x", "src/x/y", "src/x/y/late.txt"};
    QTest::newRow("a source that keeps changing")
        << "change" << QStringList{"src", "src/x", "src/x/y", "src/x/y/deep.bin"};
}

void TestVfsManager::cutKeepsWhatItDidNotCopy()
{
    QFETCH(QString, during);
    QFETCH(QStringList, survive);
    if (during == "change" && !copyJobChecksChangingSources())
        QSKIP("the copy job does not yet check that a source stayed the same while read");
    Setup s;
    QVERIFY(writeFile(s.a.path("src/top.txt"), "top"));
    QVERIFY(writeFile(s.a.path("src/x/y/deep.bin"), pattern(3 * VfsCopyJob::BlockSize, 9)));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    Traffic traffic;
    traffic.attach(s.a.link);
    const QString deep = s.a.path("src/x/y/deep.bin");
    int changes = 0;
    traffic.hook = [&](const C& request) {
        // Its folder has been listed once deep.bin is opened: a file added
        // now is not part of the copy.
        if (during == "add" && request.command == C::OpenFile
            && VfsPathGuard::unmarked(request.pathBytes()) == deep.toUtf8())
            writeFile(s.a.path("src/x/y/late.txt"), "late");
        // deep.bin's first block is rewritten before every digest of the
        // source and again before every read: each try reads something other
        // than what it took the digest of, so the file never settles. (A
        // change on reads alone stops once a try needs no read, and that try
        // then copies a version that did stay put.)
        if (during == "change"
            && (request.command == C::ReadFile || request.command == C::HashFile)) {
            QFile file(deep);
            if (file.open(QIODevice::ReadWrite))
                file.write(pattern(1000, quint32(100 + ++changes)));
        }
        return false;
    };
    // What the cut kept is taken as it finishes, which may be before the
    // test looks at it.
    QStringList kept;
    QObject::connect(&s.jobs, &VfsJobModel::jobAdded, &s.context, [&](VfsJob* job) {
        auto* cut = qobject_cast<VfsDeleteJob*>(job);
        if (!cut)
            return;
        QObject::connect(cut, &VfsJob::jobFinished, &s.context, [&, cut] {
            for (const VfsKeptItem& item : cut->keptItems())
                kept << QDir(s.a.dir.path()).relativeFilePath(item.path);
        }, Qt::DirectConnection);
    });
    s.manager->copy(cutRequest(s.a, s.b, {s.a.path("src")}, s.b.path("dest")));
    QTRY_COMPARE_WITH_TIMEOUT(s.added, (QStringList{"copy", "delete"}), Slow * 3);
    QPointer<VfsJob> cut = s.addedJobs.at(1);
    QTRY_VERIFY_WITH_TIMEOUT(!cut, Slow);
    for (const QString& path : QStringList{"src", "src/top.txt", "src/x", "src/x/y",
                                           "src/x/y/deep.bin", "src/x/y/late.txt"}) {
        if (survive.contains(path))
            QVERIFY2(QFileInfo::exists(s.a.path(path)), qPrintable(path));
        else
            QVERIFY2(!QFileInfo::exists(s.a.path(path)), qPrintable(path));
    }
    QCOMPARE(readFile(s.b.path("dest/src/top.txt")), QByteArray("top"));
    if (during == "add") {
        QCOMPARE(kept, (QStringList{"src/x/y", "src/x", "src"}));
        QCOMPARE(readFile(s.b.path("dest/src/x/y/deep.bin")), pattern(3 * VfsCopyJob::BlockSize, 9));
    }
}

// After a copy the destination directory is listed again in the
// destination peer's file model, so the new entries show.
void TestVfsManager::copyRefreshesTheDestinationInItsModel()
{
    Setup s;
    QVERIFY(writeFile(s.a.path("f.txt"), "f"));
    QVERIFY(QDir().mkpath(s.b.path("dest")));
    QVERIFY(Setup::reach(s.peerB, s.b.path("dest")));
    auto* model = qobject_cast<VfsModel*>(s.peerB->vfsFileSystemModel());
    const QPersistentModelIndex dest = model->indexForPath(s.b.path("dest"));
    model->fetchMore(dest);
    QVERIFY(QTest::qWaitFor([&] { return !model->isBusy(dest); }, Slow));
    QCOMPARE(model->rowCount(dest), 0);
    Traffic traffic;
    traffic.attach(s.b.link);
    s.manager->copy(requestFor(s.a, s.b, {s.a.path("f.txt")}, s.b.path("dest")));
    QTRY_COMPARE_WITH_TIMEOUT(s.finishedIds.size(), 1, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(s.b.path("dest/f.txt")).isValid(), Slow);
}

// A cut into a folder holding links where the items go, answered Replace:
// the file replaces its link and its source goes; what the links lead to
// keeps its bytes; the folder that met a link to a folder stays at the
// source, with all it holds.
void TestVfsManager::cutOverLinksReplacesThemNotWhatTheyLeadTo()
{
    Setup s;
    const QByteArray secret = pattern(2 * VfsCopyJob::BlockSize + 9, 20);
    const QByteArray v = pattern(VfsCopyJob::BlockSize + 3, 21);
    QVERIFY(writeFile(s.a.path("src/v.txt"), v));
    QVERIFY(writeFile(s.a.path("src/sub/w.txt"), "w"));
    QVERIFY(writeFile(s.b.path("elsewhere/secret.txt"), secret));
    QVERIFY(writeFile(s.b.path("elsewhere/dir/w.txt"), "outside"));
    QVERIFY(QDir().mkpath(s.b.path("dest/src")));
    QVERIFY(QFile::link(s.b.path("elsewhere/secret.txt"), s.b.path("dest/src/v.txt")));
    QVERIFY(QFile::link(s.b.path("elsewhere/dir"), s.b.path("dest/src/sub")));
    s.manager->copy(cutRequest(s.a, s.b, {s.a.path("src")}, s.b.path("dest")));
    QTRY_VERIFY_WITH_TIMEOUT(s.copyJob(), Slow);
    QPointer<VfsCopyJob> job = s.copyJob();
    QTRY_VERIFY_WITH_TIMEOUT(job && job->state() == VfsJob::VfsJobStateQuestion, Slow);
    QMetaObject::invokeMethod(job.data(), "replaceCurrentItem", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(s.added, (QStringList{"copy", "delete"}), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!s.addedJobs.at(1), Slow);
    QCOMPARE(readFile(s.b.path("elsewhere/secret.txt")), secret);
    QCOMPARE(treeOf(s.b.path("elsewhere/dir")), (QMap<QString, QByteArray>{{"w.txt", "outside"}}));
    QVERIFY(!QFileInfo(s.b.path("dest/src/v.txt")).isSymLink());
    QCOMPARE(readFile(s.b.path("dest/src/v.txt")), v);
    QVERIFY(QFileInfo(s.b.path("dest/src/sub")).isSymLink());
    QVERIFY(!QFileInfo::exists(s.a.path("src/v.txt")));
    QCOMPARE(readFile(s.a.path("src/sub/w.txt")), QByteArray("w"));
}

QTEST_GUILESS_MAIN(TestVfsManager)
#include "tst_vfsmanager.moc"
