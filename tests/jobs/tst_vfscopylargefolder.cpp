// A folder of more files than the destination keeps unfinished for one
// peer's copies at once, copied in one job: the job stays within that, and
// every file arrives. In a test of its own: ten thousand files take their
// time under the sanitizers.

#include "copyjobtestutil.h"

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
    void aFolderOfManyNewFilesArrivesWhole_data();
    void aFolderOfManyNewFilesArrivesWhole();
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
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, 4 * Slow);
    QCOMPARE(run.retries, 0);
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

QTEST_GUILESS_MAIN(TestVfsCopyLargeFolder)
#include "tst_vfscopylargefolder.moc"
