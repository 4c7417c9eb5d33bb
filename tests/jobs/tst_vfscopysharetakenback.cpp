// A copy whose share is taken back while a file is under way: from a share
// that could be read, or into one that could be written. The job fails the
// file with the reason in words, leaves no temporary file on either machine,
// and ends.

#include "copyjobtestutil.h"

#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/server/vfspathguard.h"

#include <QtTest>

#include <functional>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

constexpr qint64 B = VfsCopyJob::BlockSize;
constexpr qint64 Size = 200 * B + 77;

PeerAclDto folderShare(const QString& folder, quint32 flags)
{
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QFileInfo(folder).fileName();
    share.selector = folder;
    share.flags = flags | VfsPathGuard::ShareDirectory;
    share.timestamp = QDateTime::currentDateTimeUtc();
    return share;
}

// Holds the first opens of temporary files until released; the others go on.
// Once the last of them is held, allHeld runs before the job goes on.
class HeldOpens : public RelayClient
{
public:
    using RelayClient::RelayClient;
    void openFile(VfsOpenFileJob* job) override
    {
        if (held.size() < toHold && job->path.endsWith(QStringLiteral(".velm-part"))) {
            held.push_back(job);
            if (held.size() == toHold && allHeld)
                allHeld();
            return;
        }
        m_inner->openFile(job);
    }
    void release()
    {
        toHold = 0;
        for (VfsOpenFileJob* job : held)
            m_inner->openFile(job);
        held.clear();
    }
    size_t toHold = 2;
    std::vector<VfsOpenFileJob*> held;
    std::function<void()> allHeld;
};

} // namespace

class TestVfsCopyShareTakenBack : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void copyEndsWithTheReason_data();
    void copyEndsWithTheReason();
    void opensAnsweredAfterTheEndLeaveNothing();

private:
    IdTranslator m_english;
};

void TestVfsCopyShareTakenBack::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

void TestVfsCopyShareTakenBack::copyEndsWithTheReason_data()
{
    QTest::addColumn<bool>("intoShare");
    QTest::newRow("from a share that could be read") << false;
    QTest::newRow("into a share that could be written") << true;
}

void TestVfsCopyShareTakenBack::copyEndsWithTheReason()
{
    QFETCH(bool, intoShare);
    // Machine a is the peer that shares; b is the own machine.
    Machine a(VfsServerVelm::Restricted), b;
    const QByteArray content = pattern(Size, 61);
    QString source, target;
    PeerAclDto share;
    if (intoShare) {
        QVERIFY(QDir().mkpath(a.path("inbox")));
        share = folderShare(a.path("inbox"), VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite);
        source = b.path("big.bin");
        target = a.path("inbox");
    } else {
        share = folderShare(a.path("shared"), VfsPathGuard::ShareRead);
        source = a.path("shared/big.bin");
        QVERIFY(QDir().mkpath(b.path("dest")));
        target = b.path("dest");
    }
    QVERIFY(writeFile(source, content));
    a.server.setShares({share});

    // The share goes once a few blocks have passed through a's server.
    Traffic traffic;
    traffic.attach(a.link);
    int passed = 0;
    traffic.hook = [&](const VfsMirkCommand& request) {
        const quint8 counted = intoShare ? quint8(C::WriteFile) : quint8(C::ReadFile);
        if (request.command == counted && ++passed == 8)
            a.server.setShares({});
        return false;
    };
    Machine& from = intoShare ? b : a;
    Machine& to = intoShare ? a : b;
    CopyRun run(requestFor(from, to, {source}, target), &from.peer, &to.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.finished, 0);
    QVERIFY(run.retries >= VfsCopyJob::FinalFailure); // given up, not to be tried again
    const QString peerName = run.job->property("lastFailurePeer").toString();
    QVERIFY2(run.prompt.contains(QStringLiteral("no longer shares")), qPrintable(run.prompt));
    QVERIFY2(run.prompt.contains(intoShare ? target + QStringLiteral("/big.bin") : source),
             qPrintable(run.prompt));
    const std::vector<VfsCopyFailedItem> failed = run.job->failedItems();
    QCOMPARE(int(failed.size()), 1);
    QCOMPARE(failed.front().path, source);
    QCOMPARE(failed.front().reason, QStringLiteral("No longer shared by %1.").arg(peerName));

    // Requests the job let go of may still be coming back: wait for both
    // machines to be idle before looking.
    QTRY_VERIFY_WITH_TIMEOUT(!a.server.hasRunningWork() && !b.server.hasRunningWork(), Slow);
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(partFiles(a.dir.path()).isEmpty() && partFiles(b.dir.path()).isEmpty(),
                             Slow);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/big.bin")));
    QCOMPARE(readFile(source), content);
    QCOMPARE(a.server.openFileCount(), 0);
}

// Small files copied side by side out of a share that is taken back while
// the opens of two of their temporary files are still on their way: those
// opens answer only after the job ended, and what they made goes all the
// same, before the job says it ended.
void TestVfsCopyShareTakenBack::opensAnsweredAfterTheEndLeaveNothing()
{
    Machine a(VfsServerVelm::Restricted), b;
    const PeerAclDto share = folderShare(a.path("shared"), VfsPathGuard::ShareRead);
    for (int i = 0; i < 40; ++i)
        QVERIFY(writeFile(a.path(QStringLiteral("shared/many/f%1.bin").arg(i)), pattern(3000, i)));
    a.server.setShares({share});
    QVERIFY(QDir().mkpath(b.path("dest")));
    HeldOpens destination(&b.client);
    // The share goes before any file after the held ones is opened on a, so
    // the job meets it there whatever the other files have done by then.
    destination.allHeld = [&a] { a.server.setShares({}); };
    b.peer.setClient(&destination);
    CopyRun run(requestFor(a, b, {a.path("shared/many")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(destination.held.size() == destination.toHold, Slow);
    // The job gave up; the two opens come back only now.
    QTRY_VERIFY_WITH_TIMEOUT(run.retries >= VfsCopyJob::FinalFailure, Slow);
    destination.release();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QVERIFY2(run.prompt.contains(QStringLiteral("no longer shares")), qPrintable(run.prompt));
    QTRY_VERIFY_WITH_TIMEOUT(!a.server.hasRunningWork() && !b.server.hasRunningWork(), Slow);
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(partFiles(b.dir.path()).isEmpty(), Slow);
    QTRY_COMPARE_WITH_TIMEOUT(b.server.openFileCount(), 0, Slow);
}

QTEST_GUILESS_MAIN(TestVfsCopyShareTakenBack)
#include "tst_vfscopysharetakenback.moc"
