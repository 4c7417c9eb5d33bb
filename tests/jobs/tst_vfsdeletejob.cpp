// The delete job over the in-process link: order, trash and its question,
// failures.

#include "copyjobtestutil.h"

#include "jobs/vfsdeletejob.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfspathguard.h"
#include "vfs/server/vfstrash.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

// A peer whose file system has no trash.
class NoTrash : public VfsTrash
{
public:
    Result moveToTrash(int, const char*, const char*) override { return NotSupported; }
};

// A trash that only remembers what it was given.
class RecordingTrash : public VfsTrash
{
public:
    explicit RecordingTrash(QStringList* trashed) : m_trashed(trashed) {}
    Result moveToTrash(int, const char*, const char* nativePath) override
    {
        m_trashed->append(QFile::decodeName(nativePath));
        return Trashed;
    }

private:
    QStringList* m_trashed;
};

VfsDeleteItem deleteItem(const QString& path)
{
    VfsDeleteItem item;
    item.path = path;
    item.type = QFileInfo(path).isDir() ? VfsCopyItem::TypeDirectory : VfsCopyItem::TypeFile;
    return item;
}

struct DeleteRun
{
    DeleteRun(IPeer* peer, quint32 flags, const QStringList& paths)
    {
        job = new VfsDeleteJob;
        job->setPeer(peer);
        job->setFlags(flags);
        std::vector<VfsDeleteItem> items;
        for (const QString& path : paths)
            items.push_back(deleteItem(path));
        job->setItems(items);
        QObject::connect(job.data(), &VfsJob::jobFinished, &context, [this] { ++finished; });
        QObject::connect(job.data(), &VfsJob::jobAborted, &context, [this] { ++aborted; });
        QObject::connect(job.data(), &VfsDeleteJob::trashFailedAskDelete, &context,
                         [this] { ++questions; });
    }
    ~DeleteRun() { delete job.data(); }

    QObject context;
    QPointer<VfsDeleteJob> job;
    int finished = 0;
    int aborted = 0;
    int questions = 0;
};

// Records the paths of the DELETE_FILE requests a link carries, in order.
QStringList* recordDeletes(Traffic& traffic)
{
    auto* paths = new QStringList;
    traffic.hook = [paths](const C& request) {
        if (request.command == C::DeleteFile)
            paths->append(QString::fromUtf8(request.pathBytes()));
        return false;
    };
    return paths;
}

} // namespace

class TestVfsDeleteJob : public QObject
{
    Q_OBJECT

private slots:
    void itemsGoInReverseOrder();
    void trashBitGoesToTheTrash();
    void missingTrashAsksBeforeDeleting_data();
    void missingTrashAsksBeforeDeleting();
    void firstFailureEndsTheJob();
    void nothingToDoIsAnAbort();
    void abortStopsBeforeTheNextItem();
    void cutDeletesOnlyWhatItWasGiven_data();
    void cutDeletesOnlyWhatItWasGiven();
    void cutKeepsAFileChangedSinceItWasCopied_data();
    void cutKeepsAFileChangedSinceItWasCopied();
    void cutKeepsWhatTookAFoldersPlace();
    void cutFromAReadOnlyShareSaysWhyInWords_data();
    void cutFromAReadOnlyShareSaysWhyInWords();
    void requestOutWhenJobAndClientGo();
};

void TestVfsDeleteJob::itemsGoInReverseOrder()
{
    Machine a;
    const QStringList paths{a.path("d"), a.path("d/one"), a.path("d/two"), a.path("three")};
    QVERIFY(writeFile(a.path("d/one"), "1"));
    QVERIFY(writeFile(a.path("d/two"), "2"));
    QVERIFY(writeFile(a.path("three"), "3"));
    Traffic traffic;
    traffic.attach(a.link);
    std::unique_ptr<QStringList> sent(recordDeletes(traffic));

    DeleteRun run(&a.peer, 0, paths);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.aborted, 0);
    QStringList reversed(paths.crbegin(), paths.crend());
    QCOMPARE(*sent, reversed);
    for (const QString& path : paths)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(run.job->remainingItems().empty());
}

void TestVfsDeleteJob::trashBitGoesToTheTrash()
{
    Machine a;
    QStringList trashed;
    a.server.setTrash(std::unique_ptr<VfsTrash>(new RecordingTrash(&trashed)));
    QVERIFY(writeFile(a.path("x"), "x"));
    QVERIFY(writeFile(a.path("y"), "y"));
    DeleteRun run(&a.peer, 3, {a.path("x"), a.path("y")});
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.questions, 0);
    QCOMPARE(trashed, (QStringList{a.path("y"), a.path("x")}));
    // The recording trash leaves the files where they are.
    QVERIFY(QFileInfo::exists(a.path("x")));
}

void TestVfsDeleteJob::missingTrashAsksBeforeDeleting_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("yes: delete permanently") << true;
    QTest::newRow("no: keep everything") << false;
}

void TestVfsDeleteJob::missingTrashAsksBeforeDeleting()
{
    QFETCH(bool, agree);
    Machine a;
    a.server.setTrash(std::unique_ptr<VfsTrash>(new NoTrash));
    const QStringList paths{a.path("p"), a.path("q"), a.path("r")};
    for (const QString& path : paths)
        QVERIFY(writeFile(path, "data"));
    Traffic traffic;
    traffic.attach(a.link);
    std::unique_ptr<QStringList> sent(recordDeletes(traffic));

    DeleteRun run(&a.peer, 3, paths);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.questions, 1, Slow);
    // Waiting for the answer: nothing was deleted, nothing more is sent.
    QCOMPARE(*sent, QStringList{a.path("r")});
    QCoreApplication::processEvents();
    QCOMPARE(sent->size(), 1);
    for (const QString& path : paths)
        QVERIFY(QFileInfo::exists(path));
    QCOMPARE(run.finished + run.aborted, 0);

    if (agree) {
        run.job->setFlags(run.job->flags() & ~quint32(VfsDeleteJob::FlagTrash));
        run.job->process(0);
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
        QCOMPARE(run.questions, 1); // asked once, then the rest went without the trash
        for (const QString& path : paths)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(*sent, (QStringList{a.path("r"), a.path("r"), a.path("q"), a.path("p")}));
    } else {
        run.job->abort();
        run.job->process(0);
        QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
        QCOMPARE(run.finished, 0);
        for (const QString& path : paths)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(sent->size(), 1);
    }
}

void TestVfsDeleteJob::firstFailureEndsTheJob()
{
    Machine a;
    QVERIFY(writeFile(a.path("first"), "1"));
    QVERIFY(writeFile(a.path("last"), "3"));
    // The middle one does not exist: the job ends there.
    DeleteRun run(&a.peer, 0, {a.path("first"), a.path("missing"), a.path("last")});
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.finished, 0);
    QVERIFY(!QFileInfo::exists(a.path("last")));
    QVERIFY(QFileInfo::exists(a.path("first")));
    QCOMPARE(run.job->remainingItems().size(), size_t(2));
}

void TestVfsDeleteJob::nothingToDoIsAnAbort()
{
    Machine a;
    DeleteRun empty(&a.peer, 0, {});
    empty.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(empty.aborted, 1, Slow);
    DeleteRun noPeer(nullptr, 0, {a.path("x")});
    noPeer.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(noPeer.aborted, 1, Slow);
}

void TestVfsDeleteJob::abortStopsBeforeTheNextItem()
{
    Machine a;
    QVERIFY(writeFile(a.path("one"), "1"));
    QVERIFY(writeFile(a.path("two"), "2"));
    Traffic traffic;
    traffic.attach(a.link);
    DeleteRun run(&a.peer, 0, {a.path("one"), a.path("two")});
    bool aborted = false;
    // Abort as soon as the first item is gone.
    QObject::connect(&a.client, &VfsClient::deleteFileUpdate, &run.context, [&] {
        if (!aborted) {
            aborted = true;
            run.job->abort();
        }
    });
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.finished, 0);
    QVERIFY(!QFileInfo::exists(a.path("two")));
    QVERIFY(QFileInfo::exists(a.path("one")));
    QCOMPARE(traffic.count(C::DeleteFile), 1);
}

// A cut is given what a copy verified. Files go one by one, then each
// directory, deepest first, only when it is empty: one that holds anything
// it was not given (a file that arrived during the copy, or just before the
// directory's turn) stays with every directory on its path, and is reported
// as kept. A plain delete still removes a whole tree.
void TestVfsDeleteJob::cutDeletesOnlyWhatItWasGiven_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QStringList>("files");   // created first, relative
    QTest::addColumn<QStringList>("items");   // handed to the job, relative
    QTest::addColumn<QString>("arriveAt");    // a file appears in it as its DELETE_FILE passes
    QTest::addColumn<QStringList>("survive");
    QTest::addColumn<QStringList>("kept");

    const QStringList nested{"d/top", "d/x/y/f"};
    const QStringList nestedItems{"d/x/y/f", "d/x/y", "d/x", "d/top", "d"};
    QTest::newRow("flat folder") << true << QStringList{"d/a", "d/b"}
                                 << QStringList{"d/a", "d/b", "d"} << QString()
                                 << QStringList{} << QStringList{};
    QTest::newRow("nested folder with a file that came during the copy")
        << true << (nested + QStringList{"d/x/y/late"}) << nestedItems << QString()
        << QStringList{"d", "d/x", "d/x/y", "d/x/y/late"} << QStringList{"d/x/y", "d/x", "d"};
    QTest::newRow("a file arrives after the directory was looked at")
        << true << nested << nestedItems << QString("d/x")
        << QStringList{"d", "d/x", "d/x/late"} << QStringList{"d/x", "d"};
    QTest::newRow("an item gone already") << true << QStringList{"d/a"}
                                          << QStringList{"d/a", "d/gone", "d"} << QString()
                                          << QStringList{} << QStringList{};
    QTest::newRow("plain delete of a folder: the whole tree")
        << false << (nested + QStringList{"d/x/y/late"}) << QStringList{"d"} << QString()
        << QStringList{} << QStringList{};
}

void TestVfsDeleteJob::cutDeletesOnlyWhatItWasGiven()
{
    QFETCH(bool, cut);
    QFETCH(QStringList, files);
    QFETCH(QStringList, items);
    QFETCH(QString, arriveAt);
    QFETCH(QStringList, survive);
    QFETCH(QStringList, kept);

    Machine a;
    for (const QString& file : files)
        QVERIFY(writeFile(a.path(file), file.toUtf8()));
    QStringList paths;
    std::vector<VfsDeleteItem> given;
    for (const QString& item : items) {
        VfsDeleteItem entry = cutItem(a.path(item));
        if (item == "d" || item.endsWith("/x") || item.endsWith("/y"))
            entry.type = VfsCopyItem::TypeDirectory;
        given.push_back(entry);
    }
    Traffic traffic;
    traffic.attach(a.link);
    QList<quint32> directoryFlags;
    const QByteArray arrive = arriveAt.isEmpty() ? QByteArray() : a.path(arriveAt).toUtf8();
    traffic.hook = [&](const C& request) {
        if (request.command != C::DeleteFile)
            return false;
        if (QFileInfo(QString::fromUtf8(request.pathBytes())).isDir())
            directoryFlags << request.flags;
        if (!arrive.isEmpty() && request.pathBytes() == arrive)
            writeFile(QString::fromUtf8(arrive) + "/late", "late");
        return false;
    };

    DeleteRun run(&a.peer, 2, {});
    run.job->setItems(given);
    run.job->setCut(cut);
    QSignalSpy keptChanged(run.job.data(), &VfsDeleteJob::keptItemsChanged);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.aborted, 0);

    QStringList everything = files + items;
    everything.removeDuplicates();
    for (const QString& path : everything) {
        if (survive.contains(path))
            QVERIFY2(QFileInfo::exists(a.path(path)), qPrintable(path));
        else
            QVERIFY2(!QFileInfo::exists(a.path(path)), qPrintable(path));
    }
    for (const QString& path : survive)
        QVERIFY2(QFileInfo::exists(a.path(path)), qPrintable(path));

    QStringList keptPaths;
    for (const VfsKeptItem& item : run.job->keptItems()) {
        keptPaths << QDir(a.dir.path()).relativeFilePath(item.path);
        QCOMPARE(item.reason, VfsDeleteJob::notEmptyReason());
    }
    QCOMPARE(keptPaths, kept);
    QCOMPARE(keptChanged.count(), kept.size());
    // A cut asks every directory to go only when empty; a plain delete never does.
    for (quint32 flags : directoryFlags)
        QCOMPARE(bool(flags & C::DeleteOnlyEmpty), cut);
}

// A file changed after its copy was verified is no longer what the copy
// holds: the cut keeps it, with its folder, and says why. A server that
// knows stamps checks the file itself right before the unlink (size, inode,
// both times to the nanosecond); for a peer that sends no stamps the job
// lists the folder right before the delete and compares size, modification
// time and inode.
void TestVfsDeleteJob::cutKeepsAFileChangedSinceItWasCopied_data()
{
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");

    for (bool stamped : {true, false}) {
        const char* how = stamped ? "server checks" : "listing checks";
        QTest::addRow("%s: unchanged", how) << stamped << "none" << false;
        QTest::addRow("%s: appended to", how) << stamped << "append" << true;
        QTest::addRow("%s: cut short", how) << stamped << "truncate" << true;
        QTest::addRow("%s: replaced by another file", how) << stamped << "replace" << true;
        QTest::addRow("%s: gone already", how) << stamped << "remove" << false;
    }
    // Only the change time tells this one: the modification time was put back.
    QTest::addRow("server checks: rewritten in place, time put back")
        << true << "rewrite" << true;
}

void TestVfsDeleteJob::cutKeepsAFileChangedSinceItWasCopied()
{
    QFETCH(bool, stamped);
    QFETCH(QString, change);
    QFETCH(bool, kept);

    Machine a;
    const QString file = a.path("d/log.txt");
    QVERIFY(writeFile(file, QByteArray(4000, 'a')));
    QVERIFY(writeFile(a.path("d/other"), "other"));
    const std::vector<VfsDeleteItem> given{deleteItem(a.path("d")),
                                           cutItem(a.path("d/other"), stamped),
                                           cutItem(file, stamped)};
    QFile f(file);
    if (change == "append") {
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write("more"), qint64(4));
        f.close();
    } else if (change == "truncate") {
        QVERIFY(f.resize(100));
    } else if (change == "replace") {
        QVERIFY(writeFile(a.path("d/new"), QByteArray(4000, 'a')));
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::rename(a.path("d/new"), file));
    } else if (change == "remove") {
        QVERIFY(QFile::remove(file));
    } else if (change == "rewrite") {
        const qint64 ns = given.back().stamp.modificationNs;
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {time_t(ns / 1000000000), long(ns % 1000000000)}};
        QVERIFY(writeFile(file, QByteArray(4000, 'b')));
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    const QByteArray content = readFile(file);

    DeleteRun run(&a.peer, 2, {});
    run.job->setItems(given);
    run.job->setCut(true);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.aborted, 0);

    QVERIFY(!QFileInfo::exists(a.path("d/other")));
    QCOMPARE(QFileInfo::exists(file), kept);
    QCOMPARE(QFileInfo::exists(a.path("d")), kept);
    if (kept)
        QCOMPARE(readFile(file), content);
    std::vector<VfsKeptItem> expected;
    if (kept) {
        expected.push_back(VfsKeptItem{file, VfsDeleteJob::changedReason()});
        expected.push_back(VfsKeptItem{a.path("d"), VfsDeleteJob::notEmptyReason()});
    }
    const std::vector<VfsKeptItem> got = run.job->keptItems();
    QCOMPARE(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].path, expected[i].path);
        QCOMPARE(got[i].reason, expected[i].reason);
    }
}

// A folder the copy verified, found empty by the cut's listing, and a file
// put in its place before the delete arrives: the server removes only the
// folder that was listed, so the file stays and the cut says why.
void TestVfsDeleteJob::cutKeepsWhatTookAFoldersPlace()
{
    Machine a;
    QVERIFY(QDir().mkpath(a.path("d/e")));
    const std::vector<VfsDeleteItem> given{cutItem(a.path("d")), cutItem(a.path("d/e"))};
    Traffic traffic;
    traffic.attach(a.link);
    const QByteArray folder = a.path("d/e").toUtf8();
    std::atomic<bool> swapped{false};
    traffic.hook = [&](const C& request) {
        if (request.command == C::DeleteFile && request.pathBytes() == folder && !swapped)
            swapped = QDir().rmdir(a.path("d/e")) && writeFile(a.path("d/e"), "a file now");
        return false;
    };

    DeleteRun run(&a.peer, 2, {});
    run.job->setItems(given);
    run.job->setCut(true);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.aborted, 0);
    QVERIFY(swapped);
    QCOMPARE(readFile(a.path("d/e")), QByteArray("a file now"));
    const std::vector<VfsKeptItem> got = run.job->keptItems();
    QCOMPARE(int(got.size()), 2);
    QCOMPARE(got[0].path, a.path("d/e"));
    QCOMPARE(got[0].reason, VfsDeleteJob::changedReason());
    QCOMPARE(got[1].path, a.path("d"));
    QCOMPARE(got[1].reason, VfsDeleteJob::notEmptyReason());
}

// A cut from a share that may only be read keeps everything, and says why
// in words, in the user's language.
void TestVfsDeleteJob::cutFromAReadOnlyShareSaysWhyInWords_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("reason");
    QTest::newRow("English") << "en" << "Kept: it could not be deleted (not permitted)";
    QTest::newRow("German") << "de" << "Behalten: konnte nicht gelöscht werden (nicht erlaubt)";
}

void TestVfsDeleteJob::cutFromAReadOnlyShareSaysWhyInWords()
{
    QFETCH(QString, language);
    QFETCH(QString, reason);
    IdTranslator texts;
    QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_%1.ts").arg(language)));
    QCoreApplication::installTranslator(&texts);
    Machine a(VfsServerVelm::Restricted);
    QVERIFY(writeFile(a.path("ro/f.txt"), "f"));
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QStringLiteral("read only");
    share.selector = a.path("ro");
    share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory;
    a.server.setShares({share});

    DeleteRun run(&a.peer, 2, {});
    run.job->setItems({cutItem(a.path("ro/f.txt"))});
    run.job->setCut(true);
    run.job->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCoreApplication::removeTranslator(&texts);
    QCOMPARE(readFile(a.path("ro/f.txt")), QByteArray("f"));
    const std::vector<VfsKeptItem> got = run.job->keptItems();
    QCOMPARE(int(got.size()), 1);
    QCOMPARE(got[0].path, a.path("ro/f.txt"));
    QCOMPARE(got[0].reason, reason);
}

// The job goes while its request is out, and the client goes before the
// answer comes back (the program's end): the record is freed with the
// client, neither leaked (the sanitizer build checks) nor freed twice.
void TestVfsDeleteJob::requestOutWhenJobAndClientGo()
{
    auto a = std::make_unique<Machine>();
    QVERIFY(writeFile(a->path("f.txt"), "f"));
    Traffic traffic;
    traffic.attach(a->link);
    traffic.hook = [](const C& request) { return request.command == C::DeleteFile; }; // unanswered
    auto run = std::make_unique<DeleteRun>(&a->peer, 2, QStringList{a->path("f.txt")});
    run->job->start();
    QTRY_VERIFY_WITH_TIMEOUT(traffic.count(C::DeleteFile) == 1, Slow);
    run.reset();
    a.reset();
    QCoreApplication::processEvents();
}

QTEST_GUILESS_MAIN(TestVfsDeleteJob)
#include "tst_vfsdeletejob.moc"
