// A folder of more files than the destination keeps unfinished for one
// peer's copies at once, copied in one job: the job stays within that, and
// every file arrives. In a test of its own: ten thousand files take their
// time under the sanitizers.

#include "copyjobtestutil.h"

#include "jobs/vfscopybudget.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QtTest>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

} // namespace

class TestVfsCopyLargeFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
        QCoreApplication::installTranslator(&m_english);
    }
    void aFolderOfManyNewFilesArrivesWhole_data();
    void aFolderOfManyNewFilesArrivesWhole();
    void severalJobsIntoOneMachineArriveWhole_data();
    void severalJobsIntoOneMachineArriveWhole();
    void aJobWithoutRoomWaitsAndSaysWhy_data();
    void aJobWithoutRoomWaitsAndSaysWhy();

private:
    IdTranslator m_english;
};

void TestVfsCopyLargeFolder::aFolderOfManyNewFilesArrivesWhole_data()
{
    QTest::addColumn<int>("pathBytes"); // of each file's path on both machines, about
    QTest::newRow("short paths") << 0;
    QTest::newRow("paths of 500 bytes") << 500;
}

// One job copies a folder of more new files than the destination keeps
// unfinished for one peer's copies at once (the files it renamed from their
// temporary names are finished): it never holds more than that, whatever
// the folder's size and the paths' lengths, and ends with every file in
// place and no temporary file left.
void TestVfsCopyLargeFolder::aFolderOfManyNewFilesArrivesWhole()
{
    QFETCH(int, pathBytes);
    constexpr int Files = 10000;
    Machine a, b;
    // Folders named so that the files' paths have about pathBytes bytes.
    const auto deepFolder = [pathBytes](const Machine& machine, const QString& top) {
        QString folder = machine.path(top);
        while (folder.toUtf8().size() + 220 < pathBytes)
            folder += QLatin1Char('/') + QString(200, QLatin1Char('p'));
        while (folder.toUtf8().size() + 20 < pathBytes)
            folder += QStringLiteral("/q");
        return folder;
    };
    const QString source = deepFolder(a, QStringLiteral("src")) + QStringLiteral("/in");
    const QString destination = deepFolder(b, QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(source));
    QVERIFY(QDir().mkpath(destination));
    QList<QByteArray> contents;
    for (int i = 0; i < Files; ++i) {
        contents << pattern(64, quint32(i));
        QVERIFY(writeFile(source + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0')),
                          contents.last()));
    }
    QVERIFY(QString(source + "/f00000").toUtf8().size() >= pathBytes - 20);
    QVERIFY(QString(destination + "/in/f00000").toUtf8().size() >= pathBytes - 20);
    // The destination knows the copying machine as a peer, whose copies'
    // unfinished files it bounds; what it holds of them, as each open comes.
    const QByteArray peer = a.peer.id().toUtf8();
    QVERIFY(VfsTemporaryFileLedger::isPeerId(peer));
    b.server.setPeerId(peer);
    Traffic target;
    target.attach(b.link);
    int mostHeld = 0;
    target.hook = [&](const C& request) {
        if (request.command == C::OpenFile)
            mostHeld = std::max(mostHeld, VfsTemporaryFileLedger::shared()->countOf(peer));
        return false;
    };
    CopyRun run(requestFor(a, b, {source}, destination), &a.peer, &b.peer);
    run.start();
    // Waits for the end: a job that hits the bound tries again for ever.
    // One try more is no fault in itself: a request that waited too long
    // on a slow machine is tried again.
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, 4 * Slow);
    QCOMPARE(run.finished, 1);
    QVERIFY2(mostHeld > VfsCopyJob::SettleGroup && mostHeld <= VfsCopyJob::MaxUnfinishedFiles,
             qPrintable(QString::number(mostHeld)));
    const auto verifiedFiles = std::count_if(run.verified.begin(), run.verified.end(), [](const VfsCopyItem& item) {
        return item.type == VfsCopyItem::TypeFile;
    });
    QCOMPARE(int(verifiedFiles), Files);
    const QString copy = destination + QStringLiteral("/in");
    QCOMPARE(QDir(copy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), Files);
    for (int i = 0; i < Files; ++i) {
        const QString name = QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0'));
        QCOMPARE(readFile(copy + name), contents.at(i));
        QCOMPARE(QFileInfo(copy + name).permissions(), QFileInfo(source + name).permissions());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    QCOMPARE(partFiles(b.dir.path()), QStringList());
}

void TestVfsCopyLargeFolder::severalJobsIntoOneMachineArriveWhole_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("files"); // of each job's folder
    QTest::addColumn<int>("nameBytes"); // of each file's name, about
    QTest::addColumn<int>("delay"); // ms, of each answer
    QTest::newRow("three jobs") << 3 << 2500 << 6 << 0;
    QTest::newRow("four jobs") << 4 << 2000 << 6 << 0;
    QTest::newRow("three jobs, long names") << 3 << 1200 << 200 << 0;
    // More small files open side by side than a machine keeps open for
    // the copies of one peer, were each job to open as many as alone.
    QTest::newRow("six jobs, far away") << 6 << 400 << 6 << 20;
}

// Several jobs of one machine copy a large folder each into the same
// machine at once, as a user who queues three photo folders does. The
// destination bounds what the copies of one peer hold unfinished together,
// and the files they keep open and the requests they keep out: the jobs
// share that, so the destination refuses none of their opens, and every
// file of every job arrives and none failed.
void TestVfsCopyLargeFolder::severalJobsIntoOneMachineArriveWhole()
{
    QFETCH(int, jobs);
    QFETCH(int, files);
    QFETCH(int, nameBytes);
    QFETCH(int, delay);
    Machine a, b;
    a.link.setDelay(delay);
    b.link.setDelay(delay);
    QVERIFY(QDir().mkpath(b.path("dest")));
    const auto nameOf = [nameBytes](int i) {
        const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        return QString(std::max(0, nameBytes - 6), QLatin1Char('n')) + QLatin1Char('f') + number;
    };
    QList<QByteArray> contents;
    for (int i = 0; i < files; ++i)
        contents << pattern(64, quint32(i));
    for (int job = 0; job < jobs; ++job) {
        for (int i = 0; i < files; ++i) {
            QVERIFY(writeFile(a.path(QStringLiteral("in%1/").arg(job) + nameOf(i)),
                              contents.at(i)));
        }
    }
    b.server.setPeerId(a.peer.id().toUtf8());
    QStringList refused;
    for (VfsClient* client : {static_cast<VfsClient*>(&a.client), static_cast<VfsClient*>(&b.client)}) {
        QObject::connect(client, &VfsClient::openFileUpdate, client, [&refused](VfsOpenFileJob* open) {
            // (Times set answer "complete"; one that waited too long on a
            // slow machine was not refused, and is tried again.)
            if (open->status != FSO_STATUS_OK && open->status != FSO_STATUS_COMPLETE
                && open->status != FSO_STATUS_TIMEOUT)
                refused << QStringLiteral("%1: %2").arg(open->path).arg(int(open->status));
        });
    }
    std::vector<std::unique_ptr<CopyRun>> runs;
    std::vector<std::vector<VfsCopyFailedItem>> failed(static_cast<size_t>(jobs));
    for (int job = 0; job < jobs; ++job) {
        runs.emplace_back(new CopyRun(requestFor(a, b, {a.path(QStringLiteral("in%1").arg(job))},
                                                 b.path("dest")),
                                      &a.peer, &b.peer));
        CopyRun* run = runs.back().get();
        QObject::connect(run->job.data(), &VfsJob::jobFinished, &run->context,
                         [run, &failed, job] { failed[size_t(job)] = run->job->failedItems(); });
    }
    for (const auto& run : runs)
        run->start();
    const auto ended = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const std::unique_ptr<CopyRun>& run) {
            return run->finished + run->aborted > 0;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 4 * Slow);
    QVERIFY2(refused.isEmpty(), qPrintable(QString::number(refused.size()) + QLatin1Char(' ')
                                           + refused.mid(0, 3).join(QLatin1Char('\n'))));
    for (int job = 0; job < jobs; ++job) {
        const CopyRun& run = *runs[size_t(job)];
        QCOMPARE(run.finished, 1);
        QStringList reasons;
        for (const VfsCopyFailedItem& item : failed[size_t(job)])
            reasons << item.path + QStringLiteral(": ") + item.reason;
        QVERIFY2(reasons.isEmpty(), qPrintable(QString::number(reasons.size()) + QLatin1Char(' ')
                                               + reasons.mid(0, 3).join(QLatin1Char('\n'))));
        const QString copy = b.path(QStringLiteral("dest/in%1").arg(job));
        QCOMPARE(QDir(copy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 files);
        for (int i = 0; i < files; ++i)
            QCOMPARE(readFile(copy + QLatin1Char('/') + nameOf(i)), contents.at(i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    QCOMPARE(partFiles(b.dir.path()), QStringList());
}

void TestVfsCopyLargeFolder::aJobWithoutRoomWaitsAndSaysWhy_data()
{
    QTest::addColumn<int>("heldFiles"); // by other copies into the destination
    QTest::addColumn<qint64>("heldBytes");
    QTest::newRow("all files held") << int(VfsCopyBudget::Files) << qint64(0);
    QTest::newRow("all bytes held") << 1 << VfsCopyBudget::Bytes;
}

// Other copies of this machine hold all the room there is on the
// destination: a job that starts then waits for them, without failing an
// item or trying again, says why it waits, and goes on as soon as they give
// room back (no timer: it would wait for ever else).
void TestVfsCopyLargeFolder::aJobWithoutRoomWaitsAndSaysWhy()
{
    QFETCH(int, heldFiles);
    QFETCH(qint64, heldBytes);
    constexpr int Files = 20;
    Machine a, b;
    QVERIFY(QDir().mkpath(b.path("dest")));
    for (int i = 0; i < Files; ++i)
        QVERIFY(writeFile(a.path(QStringLiteral("in/f%1").arg(i)), pattern(64, quint32(i))));
    const std::shared_ptr<VfsCopyBudget> budget = VfsCopyBudget::of(&b.client);
    int others = 0;
    budget->join(&others, 1);
    budget->hold(&others, heldFiles, heldBytes);
    Traffic target;
    target.attach(b.link);
    CopyRun run(requestFor(a, b, {a.path("in")}, b.path("dest")), &a.peer, &b.peer,
                10 * Slow);
    run.start();
    const auto saysWhy = [&run] {
        const QString why = run.job->waitingFor();
        return why.startsWith(QStringLiteral("waiting for other copies into "))
            && why.endsWith(QStringLiteral(" to finish some of their files"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(saysWhy(), Slow);
    QCOMPARE(target.count(C::OpenFile), 0);
    QVERIFY(QDir(b.path("dest/in")).isEmpty());
    budget->leave(&others);
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    QVERIFY(run.job->failedItems().empty());
    QCOMPARE(run.job->waitingFor(), QString());
    for (int i = 0; i < Files; ++i)
        QCOMPARE(readFile(b.path(QStringLiteral("dest/in/f%1").arg(i))), pattern(64, quint32(i)));
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    QCOMPARE(partFiles(b.dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestVfsCopyLargeFolder)
#include "tst_vfscopylargefolder.moc"
