// What a copy never does: report a file finished that matches no version of
// its source, leave a partial file under the final name or with the source's
// times, count past its total, or stall without saying why.

#include "copyjobtestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfspathguard.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

constexpr qint64 B = VfsCopyJob::BlockSize;
constexpr qint64 Size = 40 * B + 321;
constexpr qint64 Later = 3600000; // ms: a modification time that differs from the first

bool setModified(const QString& path, qint64 ms)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = long(ms % 1000) * 1000000;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 modified(const QString& path)
{
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

// A file written again as an editor would: new content, a new time.
bool rewrite(const QString& path, const QByteArray& content, qint64 mtime)
{
    return writeFile(path, content) && QFile::resize(path, content.size())
        && setModified(path, mtime);
}

// Answers writes to one destination file with "no space left" while full.
class FullDiskClient : public RelayClient
{
public:
    FullDiskClient(VfsClient* inner, QString path) : RelayClient(inner), m_path(std::move(path))
    {
        connect(inner, &VfsClient::openFileUpdate, this, [this](VfsOpenFileJob* job) {
            if (job->path == m_path && job->status == FSO_STATUS_OK)
                m_handle = job->handle;
        });
    }

    void writeFile(VfsWriteFileJob* job) override
    {
        if (!full || !m_handle || job->handle != m_handle) {
            m_inner->writeFile(job);
            return;
        }
        ++refused;
        job->jobStatus = VfsClientJob::JobFinished;
        job->status = FSO_STATUS_NO_SPACE;
        job->written = 0;
        QMetaObject::invokeMethod(this, [this, job] { emit writeFileUpdate(job); },
                                  Qt::QueuedConnection);
    }

    bool full = true;
    int refused = 0;

private:
    QString m_path;
    quint16 m_handle = 0;
};

// Fails every write on a link while set: a receiver that is gone.
VfsLoopbackLink::RequestHook failWrites(VfsLoopbackLink& link, const bool* failing)
{
    return [&link, failing](const C& request) {
        if (request.command != C::WriteFile || !*failing)
            return false;
        link.sendToClient(VfsMirkCommandWriter::writeFileReply(request.trId, FSO_STATUS_IO_ERROR,
                                                               0, request.offset, 0));
        return true;
    };
}

// Progress after every step, so that tests can act at a chosen offset.
void signalEveryStep(VfsCopyJob* job)
{
    auto clock = std::make_shared<qint64>(0);
    job->setClock([clock] { return *clock += VfsCopyJob::ProgressInterval; });
}

// Holds every write asked of it while closed and hands them on, in order,
// once opened: the job that uses it waits with its files open.
class WriteGate : public RelayClient
{
public:
    using RelayClient::RelayClient;
    void writeFile(VfsWriteFileJob* job) override
    {
        if (closed) {
            held.push_back(job);
            return;
        }
        m_inner->writeFile(job);
    }
    void open()
    {
        closed = false;
        for (VfsWriteFileJob* job : held)
            m_inner->writeFile(job);
        held.clear();
    }

    bool closed = true;
    std::vector<VfsWriteFileJob*> held;
};

} // namespace

class TestVfsCopySafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void changingSource_data();
    void changingSource();
    void interruptedNewFileNeverLooksFinished();
    void abortWhileWaitingRemovesThePart();
    void interruptedUpdateKeepsItsOwnTimes();
    void fileNamedAsTemporaryIsNeverTaken();
    void fullDiskEndsTheJobWithItsReason();
    void returningLinkRestartsAtOnce();
    void linkBackBeforeTheLostRequestsFail();
    void partNameFitsOneName();
    void eachWriteReachesItsOwnFile();
    void linkInTheDestinationIsReplacedNotFollowed_data();
    void linkInTheDestinationIsReplacedNotFollowed();
    void noTemporaryFileOutlivesItsJob_data();
    void noTemporaryFileOutlivesItsJob();
    void twoCopiesAtOnceWriteApart();
    void ownMachineFollowsNoLinkThatAppears_data();
    void ownMachineFollowsNoLinkThatAppears();
    void replacedFileStaysWholeUntilTheNewOneIsInPlace_data();
    void replacedFileStaysWholeUntilTheNewOneIsInPlace();

private:
    IdTranslator m_english;
};

void TestVfsCopySafety::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

void TestVfsCopySafety::changingSource_data()
{
    QTest::addColumn<double>("at");       // share of the bytes copied when the source changes
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("exists");     // the destination holds an older copy
    QTest::addColumn<bool>("givesUp");

    QTest::newRow("overwrite at the start after most is copied") << 0.75 << QString("start") << false << false;
    QTest::newRow("overwrite ahead of the copy front") << 0.1 << QString("end") << false << false;
    QTest::newRow("both at once") << 0.5 << QString("both") << false << false;
    QTest::newRow("append") << 0.5 << QString("append") << false << false;
    QTest::newRow("shrink") << 0.5 << QString("shrink") << false << false;
    QTest::newRow("replace by rename") << 0.5 << QString("rename") << false << false;
    QTest::newRow("both, over an older copy") << 0.5 << QString("both") << true << false;
    QTest::newRow("keeps changing") << 0.3 << QString("always") << false << true;
}

void TestVfsCopySafety::changingSource()
{
    QFETCH(double, at);
    QFETCH(QString, change);
    QFETCH(bool, exists);
    QFETCH(bool, givesUp);
    Machine a, b;
    const QString source = a.path("f.bin");
    const QString target = b.path("dest/f.bin");
    const QByteArray first = pattern(Size, 1);
    const qint64 firstTime = 1400000000000;
    QVERIFY(writeFile(source, first) && setModified(source, firstTime));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QByteArray older = pattern(Size, 9);
    if (exists)
        QVERIFY(writeFile(target, older) && setModified(target, firstTime - Later));

    VfsCopyDto request = requestFor(a, b, {source}, b.path("dest"));
    request.overwriteAll = 1;
    // Each copy of the file opens the source once (the destination may be
    // opened a second time, to cut it to the source's size).
    int tries = 0;
    Traffic traffic;
    traffic.attach(a.link);
    traffic.hook = [&tries](const C& request) {
        tries += request.command == C::OpenFile && (request.flags & C::OpenRead)
                && !(request.flags & C::OpenWrite)
            ? 1
            : 0;
        return false;
    };
    CopyRun run(request, &a.peer, &b.peer);
    signalEveryStep(run.job.data());
    int changes = 0;
    bool overTotal = false;
    auto check = [&] { overTotal |= run.job->bytesCopiedCount() > run.job->bytesTotalCount(); };
    QObject::connect(run.job.data(), &VfsCopyJob::bytesTotalChanged, &run.context, check);
    QObject::connect(run.job.data(), &VfsCopyJob::bytesCopiedChanged, &run.context, [&] {
        check();
        const quint64 copied = run.job->bytesCopiedCount();
        // Once, or once in every copy of the file.
        if (copied < quint64(at * double(Size)) || changes >= (change == "always" ? tries : 1))
            return;
        ++changes;
        QByteArray now = readFile(source);
        const qint64 time = firstTime + changes * Later;
        if (change == "start" || change == "both")
            now.replace(0, 1000, pattern(1000, 100 + changes));
        if (change == "end" || change == "both")
            now.replace(int(Size - 2000), 1000, pattern(1000, 200 + changes));
        if (change == "append" || change == "always")
            now.append(pattern(777 + changes, 300 + changes));
        if (change == "shrink")
            now.truncate(int(Size * 6 / 10));
        if (change == "rename") {
            const QString beside = a.path("f.bin.new");
            QVERIFY(writeFile(beside, pattern(Size, 400)) && setModified(beside, time));
            QVERIFY(::rename(QFile::encodeName(beside).constData(),
                             QFile::encodeName(source).constData()) == 0);
            return;
        }
        QVERIFY(rewrite(source, now, time));
    });
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QVERIFY(changes >= 1);
    QVERIFY(!overTotal);
    QCOMPARE(run.aborted, 0);
    const std::vector<VfsCopyFailedItem> failed = run.job->failedItems();
    if (givesUp) {
        // Never reported copied: no file under its name, and the reason.
        // At least one change per copy the job counted; a change that lands
        // at the very end of a copy can make it open the file once more
        // within the same copy, which the hook counts as another.
        QVERIFY(changes >= VfsCopyJob::MaxChangedTries);
        QVERIFY(run.verified.empty());
        QCOMPARE(int(failed.size()), 1);
        QCOMPARE(failed.front().path, source);
        QCOMPARE(failed.front().reason, QStringLiteral("Changed while copied: “%1”.").arg(source));
        QVERIFY(!QFile::exists(target));
        // Nor does its temporary file stay once the job is gone.
        QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
        QCOMPARE(treeOf(b.path("dest")).keys(), QStringList{});
        return;
    }
    // Copied exactly as the source is now, with its times.
    QVERIFY(failed.empty());
    QCOMPARE(run.verifiedPaths(), QStringList{source});
    QCOMPARE(readFile(target), readFile(source));
    QCOMPARE(modified(target) / 1000, modified(source) / 1000);
    QCOMPARE(treeOf(b.path("dest")).keys(), QStringList{"f.bin"}); // no temporary file left
    QCOMPARE(run.job->bytesCopiedCount(), run.job->bytesTotalCount());
}

void TestVfsCopySafety::interruptedNewFileNeverLooksFinished()
{
    // The receiver's writer is held up, as on a busy machine, until the job
    // has seen the refusal: the writes let through still wait in its queue
    // when the job gives up the try and closes the part file.
    QSemaphore go;
    std::atomic<bool> holding{true};
    const auto letGo = [&] {
        if (holding.exchange(false))
            go.release();
    };
    const auto atEnd = qScopeGuard(letGo);
    Machine a, b;
    b.server.setWriteFault([&](VfsServerVelm::WriteOperation op, const QByteArray&) {
        if (op == VfsServerVelm::WriteBlock && holding)
            go.tryAcquire(1, Slow);
        return 0;
    });
    const QByteArray content = pattern(Size, 2);
    QVERIFY(writeFile(a.path("f.bin"), content) && setModified(a.path("f.bin"), 1400000000000));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QString part = b.path("dest/" + VfsCopyJob::partName("f.bin"));
    Traffic target;
    target.attach(b.link);
    bool failing = false;
    bool armed = true;
    std::vector<quint64> letThrough;
    // The receiver goes away when half the blocks were sent to it (however
    // many of them were answered by then).
    target.hook = [&target, &failing, &armed, &letThrough,
                   refuse = failWrites(b.link, &failing)](const C& request) {
        if (armed && target.writes.size() > size_t(Size / B / 2)) {
            armed = false;
            failing = true;
        }
        if (armed && request.command == C::WriteFile)
            letThrough.push_back(request.offset);
        return refuse(request);
    };
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer, 600000);
    signalEveryStep(run.job.data());
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.job->nextRetryAt().isValid(), Slow); // waits to start over
    QCOMPARE(letThrough.size(), size_t(Size / B / 2));
    // Nothing under the final name; the part file is hidden and does not
    // have the source's times.
    QVERIFY(!QFile::exists(b.path("dest/f.bin")));
    QVERIFY(QFile::exists(part));
    QVERIFY(QFileInfo(part).isHidden());
    QVERIFY(run.verified.empty());
    // Every write let through before the receiver went away lands in the
    // part file, though the job closed it meanwhile.
    letGo();
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    const QByteArray partial = readFile(part);
    for (const quint64 offset : letThrough)
        QCOMPARE(partial.mid(int(offset), int(B)), content.mid(int(offset), int(B)));
    QVERIFY(modified(part) / 1000 != modified(a.path("f.bin")) / 1000);

    // The receiver is back: the part file is resumed, not written again.
    failing = false;
    const size_t writesBefore = target.writes.size();
    // Its link was down and is up again: the job starts over at once.
    b.peer.setLinkState(IPeer::LinkDown);
    b.peer.setLinkState(IPeer::LinkUp);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("dest/f.bin")), content);
    QVERIFY(!QFile::exists(part));
    QCOMPARE(modified(b.path("dest/f.bin")) / 1000, modified(a.path("f.bin")) / 1000);
    // Resumed: no block that landed is written again.
    for (size_t i = writesBefore; i < target.writes.size(); ++i) {
        const quint64 offset = target.writes[i] - target.writes[i] % B;
        QVERIFY(std::find(letThrough.begin(), letThrough.end(), offset) == letThrough.end());
    }
    QCOMPARE(run.verifiedPaths(), QStringList{a.path("f.bin")});
}

// A failed try keeps its part file to resume; the user's abort while the
// job waits to start over takes it along.
void TestVfsCopySafety::abortWhileWaitingRemovesThePart()
{
    Machine a, b;
    QVERIFY(writeFile(a.path("f.bin"), pattern(Size, 5)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QString part = b.path("dest/" + VfsCopyJob::partName("f.bin"));
    Traffic target;
    target.attach(b.link);
    bool failing = false;
    target.hook = [&target, &failing, refuse = failWrites(b.link, &failing)](const C& request) {
        if (target.writes.size() > size_t(Size / B / 2))
            failing = true;
        return refuse(request);
    };
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer, 600000);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.job->nextRetryAt().isValid(), Slow); // waits to start over
    QVERIFY(QFile::exists(part));
    QMetaObject::invokeMethod(run.job.data(), "abort");
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(part), Slow);
    QVERIFY(!QFile::exists(b.path("dest/f.bin")));
    QCOMPARE(run.finished, 0);
}

void TestVfsCopySafety::interruptedUpdateKeepsItsOwnTimes()
{
    Machine a, b;
    const QByteArray content = pattern(Size, 3);
    const qint64 sourceTime = 1400000000000, ownTime = sourceTime - 10 * Later;
    QVERIFY(writeFile(a.path("f.bin"), content) && setModified(a.path("f.bin"), sourceTime));
    QVERIFY(writeFile(b.path("dest/f.bin"), pattern(Size, 4)));
    QVERIFY(setModified(b.path("dest/f.bin"), ownTime));
    Traffic target;
    target.attach(b.link);
    bool failing = false;
    bool armed = true;
    // The receiver goes away when a third of the blocks were sent to it.
    target.hook = [&target, &failing, &armed, refuse = failWrites(b.link, &failing)](
                      const C& request) {
        if (armed && target.writes.size() > size_t(Size / B / 3)) {
            armed = false;
            failing = true;
        }
        return refuse(request);
    };
    VfsCopyDto request = requestFor(a, b, {a.path("f.bin")}, b.path("dest"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer, 600000);
    signalEveryStep(run.job.data());
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.job->nextRetryAt().isValid(), Slow); // waits to start over
    // The old version is whole under its name; the new one waits beside it.
    QCOMPARE(readFile(b.path("dest/f.bin")), pattern(Size, 4));
    QCOMPARE(modified(b.path("dest/f.bin")), ownTime);
    QCOMPARE(QDir(b.path("dest")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{VfsCopyJob::partName("f.bin"), "f.bin"}));

    failing = false;
    // Its link was down and is up again: the job starts over at once.
    b.peer.setLinkState(IPeer::LinkDown);
    b.peer.setLinkState(IPeer::LinkUp);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("dest/f.bin")), content);
    QCOMPARE(modified(b.path("dest/f.bin")) / 1000, sourceTime / 1000);
}

// A file at the temporary name that this job did not make is someone's own
// file (one named so by the user, or left by another program): the copy is
// written under another temporary name and the file stays as it was.
void TestVfsCopySafety::fileNamedAsTemporaryIsNeverTaken()
{
    Machine a, b;
    const QByteArray content = pattern(Size, 5);
    QVERIFY(writeFile(a.path("f.bin"), content));
    const QString part = b.path("dest/" + VfsCopyJob::partName("f.bin"));
    const QByteArray own = content.left(int(20 * B)) + pattern(30 * B, 6);
    QVERIFY(writeFile(part, own));
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.questions, 0);
    QCOMPARE(readFile(b.path("dest/f.bin")), content);
    QCOMPARE(readFile(part), own);
    QCOMPARE(QDir(b.path("dest")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{VfsCopyJob::partName("f.bin"), "f.bin"}));
    QCOMPARE(run.verifiedPaths(), QStringList{a.path("f.bin")});
}

// A full destination stays full however often the job would start over,
// the more so as its own temporary file fills it: the job ends at once with
// the reason, which names the file as the user knows it (never its hidden
// temporary name), and the temporary file goes.
void TestVfsCopySafety::fullDiskEndsTheJobWithItsReason()
{
    Machine a, b;
    b.peer.setName(QStringLiteral("backup box"));
    const QByteArray content = pattern(Size, 7);
    QVERIFY(writeFile(a.path("f.bin"), content));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QString part = b.path("dest/" + VfsCopyJob::partName("f.bin"));
    FullDiskClient disk(&b.client, part);
    b.peer.setClient(&disk);
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer);
    bool waited = false;
    QObject::connect(run.job.data(), &VfsCopyJob::nextRetryAtChanged, &run.context,
                     [&] { waited = waited || run.job->nextRetryAt().isValid(); });
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QVERIFY(disk.refused > 0);
    QCOMPARE(run.job->lastFailureReason(), int(VfsCopyJob::FailureNoSpace));
    QCOMPARE(run.job->lastFailurePeer(), QStringLiteral("backup box"));
    QCOMPARE(run.job->lastFailurePath(), b.path("dest/f.bin"));
    QCOMPARE(run.prompt, QStringLiteral("No space left on backup box: “%1”.").arg(b.path("dest/f.bin")));
    QVERIFY(!waited); // never waited to start over
    QCOMPARE(run.job->state(), VfsJob::VfsJobStateAborted);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(part), Slow);
    QCOMPARE(QDir(b.path("dest")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestVfsCopySafety::returningLinkRestartsAtOnce()
{
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    QVERIFY(writeFile(a.path("f.bin"), pattern(3 * B, 8)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    a.peer.setLinkState(IPeer::LinkDown);
    // The delay is far longer than the test may take.
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer, 3600000);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.job->nextRetryAt().isValid(), Slow); // waits to start over
    QCOMPARE(run.job->lastFailureReason(), int(VfsCopyJob::FailurePeerUnreachable));
    QCOMPARE(run.job->lastFailure(), QStringLiteral("laptop cannot be reached."));
    QVERIFY(run.job->nextRetryAt().isValid());
    a.peer.setLinkState(IPeer::LinkUp);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("dest/f.bin")), readFile(a.path("f.bin")));
}

// The sending machine restarts: its link drops and is up again before the
// requests lost with it come back failed. The job says the peer was
// unreachable and starts over at once, not after its delay.
void TestVfsCopySafety::linkBackBeforeTheLostRequestsFail()
{
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    const QByteArray content = pattern(Size, 9);
    QVERIFY(writeFile(a.path("f.bin"), content));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic source;
    source.attach(a.link);
    bool lost = false;
    int swallowed = 0;
    source.hook = [&](const C&) {
        swallowed += lost ? 1 : 0;
        return lost; // no answer: gone with the machine
    };
    // The delay is far longer than the test may take.
    CopyRun run(requestFor(a, b, {a.path("f.bin")}, b.path("dest")), &a.peer, &b.peer, 3600000);
    signalEveryStep(run.job.data());
    // Once: progress of the first try may still be reported after the
    // machine is back.
    bool gone = false;
    QObject::connect(run.job.data(), &VfsCopyJob::bytesCopiedChanged, &run.context, [&] {
        if (!gone && run.job->bytesCopiedCount() >= quint64(Size / 2))
            gone = lost = true;
    });
    int reason = -1;
    QObject::connect(run.job.data(), &VfsCopyJob::nextRetryAtChanged, &run.context, [&] {
        if (reason < 0 && run.job->nextRetryAt().isValid())
            reason = run.job->lastFailureReason();
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(swallowed > 0, Slow);
    // Down and up again in one go, as a restarted peer's new handshake
    // replaces its old session; then the client fails what was in flight.
    a.peer.setLinkState(IPeer::LinkDown);
    a.peer.setLinkState(IPeer::LinkUp);
    lost = false;
    a.client.failPending();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(reason, int(VfsCopyJob::FailurePeerUnreachable));
    QCOMPARE(run.retries, 1);
    QCOMPARE(readFile(b.path("dest/f.bin")), content);
}

void TestVfsCopySafety::partNameFitsOneName()
{
    QCOMPARE(VfsCopyJob::partName(QStringLiteral("a.txt")), QStringLiteral(".a.txt.velm-part"));
    const QString longName(250, QLatin1Char('x'));
    const QString part = VfsCopyJob::partName(longName);
    QVERIFY(part.toUtf8().size() <= 255);
    QVERIFY(part.startsWith(QLatin1Char('.')) && part.endsWith(QStringLiteral(".velm-part")));
    QCOMPARE(VfsCopyJob::partName(longName), part); // found again by a later try
    QVERIFY(VfsCopyJob::partName(QString(250, QLatin1Char('y'))) != part);
}

// A folder's files by their paths in it: two large ones whose bytes start
// from seed and seed + 1, a small one, and one in a subfolder.
static QMap<QString, QByteArray> mixedFiles(int seed)
{
    return {
        {"big1.bin", pattern(5 * B + 11, seed)},
        {"big2.bin", pattern(3 * B + 7, seed + 1)},
        {"small.txt", "small"},
        {"sub/s.txt", "in sub"},
    };
}

// A folder whose source refuses one of its large files, copied again and
// again after the copy was removed; the destination answers slowly, so the
// refusal is back before the destination has answered the open made beside
// it. Every file's bytes land in that file alone, and each copy finishes in
// its first pass, leaving no temporary file.
void TestVfsCopySafety::eachWriteReachesItsOwnFile()
{
    Machine a, b;
    const QString mixed = a.path("mixed");
    const QMap<QString, QByteArray> files = mixedFiles(1);
    for (auto it = files.begin(); it != files.end(); ++it)
        QVERIFY(writeFile(mixed + "/" + it.key(), it.value()));
    QVERIFY(writeFile(mixed + "/secret.bin", pattern(2 * B + 5, 3)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // The file's permissions say no (as root here they would not).
    Traffic source;
    source.attach(a.link);
    source.hook = [&](const C& request) {
        if (request.command != C::OpenFile || !VfsPathGuard::unmarked(request.pathBytes()).endsWith("/secret.bin"))
            return false;
        a.link.sendToClient(
            VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_ACCESS_DENIED, 0));
        return true;
    };
    b.link.setDelay(40);
    for (int round = 0; round < 3; ++round) {
        CopyRun run(requestFor(a, b, {mixed}, b.path("dest")), &a.peer, &b.peer, 600000);
        std::vector<VfsCopyFailedItem> failed;
        QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                         [&] { failed = run.job->failedItems(); });
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
        QCOMPARE(run.retries, 0);
        QCOMPARE(run.finished, 1);
        QCOMPARE(int(failed.size()), 1);
        QCOMPARE(failed.front().path, mixed + "/secret.bin");
        QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingJobs(), 0, Slow);
        QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
        const QMap<QString, QByteArray> arrived = treeOf(b.path("dest/mixed"));
        QMap<QString, QByteArray> expected = files;
        expected.insert("sub", "/");
        QCOMPARE(arrived.keys(), expected.keys());
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY2(arrived.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(QDir(b.path("dest/mixed")).removeRecursively());
    }
}

// Links stand where copied items go: a file replaces the link itself, as mv
// does, and what the link leads to keeps its bytes; a link to a folder where
// a folder goes is a name taken by something else, and that folder fails
// alone. On the own machine, on another and on a peer confined to a share.
void TestVfsCopySafety::linkInTheDestinationIsReplacedNotFollowed_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<qint64>("size"); // of the file copied over the link
    QTest::newRow("own machine, small file") << "own" << qint64(7);
    QTest::newRow("own machine, file of several blocks") << "own" << 3 * B + 11;
    QTest::newRow("another machine, small file") << "other" << qint64(7);
    QTest::newRow("another machine, file of several blocks") << "other" << 3 * B + 11;
    QTest::newRow("a peer confined to a share") << "share" << 3 * B + 11;
}

void TestVfsCopySafety::linkInTheDestinationIsReplacedNotFollowed()
{
    QFETCH(QString, where);
    QFETCH(qint64, size);
    Machine a;
    Machine b(where == "share" ? VfsServerVelm::Restricted : VfsServerVelm::Unrestricted);
    Machine& target = where == "own" ? a : b;
    const QByteArray secret = pattern(2 * B + 5, 40);
    const QByteArray keep = pattern(100, 41);
    const QByteArray outsideW = "outside w";
    QVERIFY(writeFile(a.path("src/v.txt"), pattern(size, 42)));
    QVERIFY(writeFile(a.path("src/inner.txt"), pattern(size, 43)));
    QVERIFY(writeFile(a.path("src/sub/w.txt"), "w from the source"));
    QVERIFY(writeFile(a.path("src/sub/x.txt"), "x from the source"));
    QVERIFY(writeFile(target.path("elsewhere/secret.txt"), secret));
    QVERIFY(writeFile(target.path("elsewhere/dir/w.txt"), outsideW));
    QVERIFY(writeFile(target.path("dest/src/keep.txt"), keep));
    const QString destination = target.path("dest/src");
    QVERIFY(QFile::link(target.path("elsewhere/secret.txt"), destination + "/v.txt"));
    QVERIFY(QFile::link("keep.txt", destination + "/inner.txt")); // inside the share
    QVERIFY(QFile::link(target.path("elsewhere/dir"), destination + "/sub"));
    if (where == "share") {
        PeerAclDto share;
        share.uuid = QUuid::createUuid().toString();
        share.name = QStringLiteral("inbox");
        share.selector = b.path("dest");
        share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
            | VfsPathGuard::ShareDirectory;
        b.server.setShares({share});
    }

    CopyRun run(requestFor(a, target, {a.path("src")}, target.path("dest")), &a.peer,
                &target.peer);
    QStringList asked;
    QObject::connect(run.job.data(), &VfsJob::stateChanged, &run.context, [&] {
        if (run.asking()) {
            asked << run.job->userActionPrompt();
            QMetaObject::invokeMethod(run.job.data(), "replaceCurrentItem", Qt::QueuedConnection);
        }
    });
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsCopyJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished + run.aborted, 1, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.retries, 0);

    // Nothing a link leads to was written.
    QCOMPARE(readFile(target.path("elsewhere/secret.txt")), secret);
    QCOMPARE(readFile(target.path("dest/src/keep.txt")), keep);
    QCOMPARE(treeOf(target.path("elsewhere/dir")),
             (QMap<QString, QByteArray>{{"w.txt", outsideW}}));
    // Asked about each link, saying it is one and where it leads; a peer
    // confined to a share does not tell where a link out of it leads.
    asked.sort();
    const QString outside = where == "share"
        ? QString("“%1/v.txt” already exists as a link out of the shared folders. Replace the "
                  "link? What it leads to stays as it is.").arg(destination)
        : QString("“%1/v.txt” already exists as a link to “%2”. Replace the link? "
                  "What it leads to stays as it is.").arg(destination,
                                                          target.path("elsewhere/secret.txt"));
    QCOMPARE(asked, (QStringList{
        QString("“%1/inner.txt” already exists as a link to “%1/keep.txt”. Replace the link? "
                "What it leads to stays as it is.").arg(destination),
        outside}));
    // The links to files are plain files now, with the source's bytes.
    for (const char* name : {"v.txt", "inner.txt"}) {
        const QFileInfo copied(destination + "/" + name);
        QVERIFY2(!copied.isSymLink() && copied.isFile(), name);
        QCOMPARE(readFile(copied.filePath()), readFile(a.path(QString("src/") + name)));
    }
    // The folder link stays, and the folder that met it failed alone.
    QVERIFY(QFileInfo(destination + "/sub").isSymLink());
    QCOMPARE(failed.size(), size_t(1));
    QCOMPARE(failed.front().path, a.path("src/sub"));
    QCOMPARE(failed.front().reason,
             QString("“%1/sub” exists and is not a folder.").arg(destination));
    QCOMPARE(run.verifiedPaths().contains(a.path("src/sub")), false);
    QCOMPARE(run.verifiedPaths().contains(a.path("src")), false);
    QVERIFY(run.verifiedPaths().contains(a.path("src/v.txt")));
    QVERIFY(run.verifiedPaths().contains(a.path("src/inner.txt")));
    // No temporary file stays.
    for (const QString& name : treeOf(target.path("dest")).keys())
        QVERIFY2(!name.endsWith(".velm-part"), qPrintable(name));
}

// Once a job is gone, none of its temporary files stays: two copies of one
// folder into one destination at once, a name taken while its file was
// copied, and sources named like temporary files, which are copied as the
// ordinary files they are.
void TestVfsCopySafety::noTemporaryFileOutlivesItsJob_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("two copies of one folder at once") << "twice at once";
    QTest::newRow("the name is taken while the file is copied") << "taken";
    QTest::newRow("sources named like temporary files, copied twice") << "named like parts";
}

void TestVfsCopySafety::noTemporaryFileOutlivesItsJob()
{
    QFETCH(QString, scenario);
    Machine a, b;
    const QString src = a.path("src");
    if (scenario == "twice at once") {
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(src + QString("/small-%1.txt").arg(i), pattern(100 + i, quint32(i))));
        for (int i = 0; i < 4; ++i)
            QVERIFY(writeFile(src + QString("/big-%1.bin").arg(i), pattern(3 * B + i, quint32(50 + i))));
    } else if (scenario == "taken") {
        QVERIFY(writeFile(src + "/f.bin", pattern(2 * B + 9, 60)));
        QVERIFY(writeFile(src + "/g.txt", "small"));
    } else {
        QVERIFY(writeFile(src + "/x.bin", pattern(2 * B + 1, 61)));
        QVERIFY(writeFile(src + "/" + VfsCopyJob::partName("x.bin"), pattern(B + 3, 62)));
        QVERIFY(writeFile(src + "/" + VfsCopyJob::partName("alone.txt"), "no file of this name"));
    }
    QVERIFY(QDir().mkpath(b.path("dest")));
    // The folder, or (for the names) its files chosen one by one, the one
    // named like the other's temporary file copied first.
    QStringList chosen{src};
    QString arrived = b.path("dest/src");
    if (scenario == "named like parts") {
        chosen = QStringList{src + "/x.bin", src + "/" + VfsCopyJob::partName("alone.txt"),
                             src + "/" + VfsCopyJob::partName("x.bin")};
        arrived = b.path("dest");
    }
    Traffic traffic;
    traffic.attach(b.link);
    if (scenario == "taken") {
        // Another program makes the files' names just before they are taken.
        traffic.hook = [&](const C& request) {
            if (request.command == C::Move) {
                const QString to = QString::fromUtf8(VfsPathGuard::unmarked(request.destinationPathBytes()));
                if (!QFile::exists(to))
                    writeFile(to, "made meanwhile");
            }
            return false;
        };
    }
    VfsCopyDto request = requestFor(a, b, chosen, b.path("dest"));
    request.overwriteAll = 1;
    const int runs = scenario == "taken" ? 1 : 2;
    std::vector<std::unique_ptr<CopyRun>> copies;
    for (int i = 0; i < runs; ++i) {
        copies.emplace_back(new CopyRun(request, &a.peer, &b.peer));
        if (i == 0)
            copies.back()->start();
    }
    if (scenario == "twice at once") {
        // The second starts while the first writes its temporary files.
        b.link.setDelay(2);
        QTRY_VERIFY_WITH_TIMEOUT(traffic.count(C::Move) > 0, Slow);
        copies.back()->start();
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        CopyRun& run = *copies[i];
        if (!run.job->timer())
            run.start(); // the second copy, after the first
        QTRY_COMPARE_WITH_TIMEOUT(run.finished + run.aborted, 1, Slow);
        QCOMPARE(run.finished, 1);
        QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    }
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingJobs(), 0, Slow);
    QCOMPARE(treeOf(arrived), treeOf(src));
}


// The same folder copied twice at once into one destination by the same
// machine: the first copy holds its first file's temporary file open, its
// writes held back, while the second copies everything. Neither writes into
// the other's temporary file nor removes it: both finish in their first
// pass, every file whole, no temporary file left.
void TestVfsCopySafety::twoCopiesAtOnceWriteApart()
{
    Machine a, b;
    const QString folder = a.path("src");
    const QMap<QString, QByteArray> files = mixedFiles(21);
    for (auto it = files.begin(); it != files.end(); ++it)
        QVERIFY(writeFile(folder + "/" + it.key(), it.value()));
    QVERIFY(QDir().mkpath(b.path("dest")));
    WriteGate gate(&b.client);
    TestPeer gated(&gate);
    gated.setId(b.peer.id());
    const VfsCopyDto request = requestFor(a, b, {folder}, b.path("dest"));
    CopyRun first(request, &a.peer, &gated, 600000);
    VfsCopyDto again = request;
    again.id = QUuid::createUuid().toString();
    CopyRun second(again, &a.peer, &b.peer, 600000);
    for (CopyRun* run : {&first, &second}) {
        // A file the other copy put there meanwhile is replaced.
        QObject::connect(run->job.data(), &VfsJob::stateChanged, &run->context, [run] {
            if (run->asking())
                QMetaObject::invokeMethod(run->job.data(), [run] { run->job->replaceAllItems(); },
                                          Qt::QueuedConnection);
        });
    }
    first.start();
    QTRY_VERIFY_WITH_TIMEOUT(!gate.held.empty(), Slow);
    const auto parts = [&] {
        QStringList found;
        QDirIterator it(b.path("dest"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName().startsWith('.') && it.fileName().endsWith(".velm-part"))
                found << path;
        }
        return found;
    };
    const QStringList held = parts();
    QCOMPARE(held.size(), 1);
    second.start();
    QTRY_VERIFY_WITH_TIMEOUT(second.finished + second.aborted > 0 || second.retries > 0, Slow);
    QCOMPARE(second.retries, 0);
    QCOMPARE(second.finished, 1);
    // The first copy's temporary file is still there, as it wrote it.
    QVERIFY(QFile::exists(held.front()));
    QCOMPARE(first.finished + first.aborted + first.retries, 0);
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(first.finished + first.aborted > 0 || first.retries > 0, Slow);
    QCOMPARE(first.retries, 0);
    QCOMPARE(first.finished, 1);
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingJobs(), 0, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    const QMap<QString, QByteArray> arrived = treeOf(b.path("dest/src"));
    QMap<QString, QByteArray> expected = files;
    expected.insert("sub", "/");
    QCOMPARE(arrived.keys(), expected.keys());
    for (auto it = files.begin(); it != files.end(); ++it)
        QVERIFY2(arrived.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(parts(), QStringList());
}

void TestVfsCopySafety::replacedFileStaysWholeUntilTheNewOneIsInPlace_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("blocksCopiedThere");

    QTest::newRow("peer copies blocks itself") << int(C::CurrentProtocolVersion) << true;
    QTest::newRow("older peer gets the whole file") << 3 << false;
}

// A file in the destination is replaced by a new version: while the copy is
// cut off halfway, the old version is whole under its name and a hard link
// of it elsewhere (another name of the same file, outside the destination)
// is untouched; once done, the name holds the new version as a new file and
// the other name still the old bytes. A peer that copies blocks itself takes
// the unchanged blocks from the old file: only the differing ones cross.
void TestVfsCopySafety::replacedFileStaysWholeUntilTheNewOneIsInPlace()
{
    QFETCH(int, version);
    QFETCH(bool, blocksCopiedThere);
    Machine a, b;
    b.link.setProtocolVersion(quint16(version));
    const QByteArray old = pattern(Size, 11);
    QByteArray content = old;
    const QList<int> changed{3, 17, 30};
    for (int block : changed)
        content.replace(int(block * B + 10), 100, pattern(100, quint32(block)));
    QVERIFY(writeFile(a.path("f.bin"), content));
    QVERIFY(writeFile(b.path("outside/f.bin"), old));
    QVERIFY(QDir().mkpath(b.path("dest")));
    QCOMPARE(::link(QFile::encodeName(b.path("outside/f.bin")).constData(),
                    QFile::encodeName(b.path("dest/f.bin")).constData()),
             0);
    Traffic target;
    target.attach(b.link);
    bool failing = true;
    target.hook = failWrites(b.link, &failing);
    VfsCopyDto request = requestFor(a, b, {a.path("f.bin")}, b.path("dest"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer, 600000);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.job->nextRetryAt().isValid(), Slow); // cut off, waits
    QVERIFY(!target.writes.empty());
    QCOMPARE(readFile(b.path("dest/f.bin")), old);
    QCOMPARE(readFile(b.path("outside/f.bin")), old);

    const int blockCopies = target.count(C::CopyBlocks);
    failing = false;
    target.writes.clear();
    b.peer.setLinkState(IPeer::LinkDown);
    b.peer.setLinkState(IPeer::LinkUp);
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("dest/f.bin")), content);
    QCOMPARE(readFile(b.path("outside/f.bin")), old);
    QCOMPARE(QFileInfo(b.path("outside/f.bin")).size(), Size);
    struct stat inside, outside;
    QCOMPARE(::stat(QFile::encodeName(b.path("dest/f.bin")).constData(), &inside), 0);
    QCOMPARE(::stat(QFile::encodeName(b.path("outside/f.bin")).constData(), &outside), 0);
    QVERIFY(inside.st_ino != outside.st_ino);
    QCOMPARE(int(outside.st_nlink), 1);
    QCOMPARE(QDir(b.path("dest")).entryList(QDir::Files | QDir::Hidden), QStringList{"f.bin"});
    if (blocksCopiedThere) {
        QVERIFY(blockCopies > 0);
        QVERIFY2(target.writes.size() <= size_t(changed.size()),
                 qPrintable(QString::number(target.writes.size())));
    } else {
        QCOMPARE(target.count(C::CopyBlocks), 0);
        QCOMPARE(target.writes.size(), size_t(Size / B + 1)); // every block over the link
    }
}

void TestVfsCopySafety::ownMachineFollowsNoLinkThatAppears_data()
{
    QTest::addColumn<bool>("inDestination");
    QTest::newRow("a folder the job made in the destination") << true;
    QTest::newRow("a folder below the chosen source folder") << false;
}

// On the own machine another program swaps a folder for a link to a folder
// elsewhere while a job runs. Below the folder the job was sent to, and
// below the chosen source folder, the job follows no link that appears:
// nothing elsewhere is written, and nothing from elsewhere is copied under
// the chosen names.
void TestVfsCopySafety::ownMachineFollowsNoLinkThatAppears()
{
    QFETCH(bool, inDestination);
    Machine a;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(writeFile(a.path(QString("src/sub/f%1").arg(i)), pattern(3 * B + i, 60 + i)));
        QVERIFY(writeFile(a.path(QString("elsewhere/f%1").arg(i)), pattern(3 * B + i, 70 + i)));
    }
    QVERIFY(QDir().mkpath(a.path("dest")));
    const QMap<QString, QByteArray> elsewhere = treeOf(a.path("elsewhere"));
    // Swapped at the first open of a file in the folder: the destination's
    // for writing, the source's for reading.
    const QString folder = a.path(inDestination ? "dest/src/sub" : "src/sub");
    bool swapped = false;
    a.link.setRequestHook([&](const C& request) {
        if (swapped || request.command != C::OpenFile)
            return false;
        const bool writes = request.flags & C::OpenWrite;
        const bool reads = request.flags & C::OpenRead;
        if (inDestination ? !writes : (!reads || writes))
            return false;
        const QString path = QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes()));
        if (!path.startsWith(folder + '/'))
            return false;
        swapped = true;
        QDir().rename(folder, folder + ".aside");
        QFile::link(a.path("elsewhere"), folder);
        return false;
    });
    CopyRun run(requestFor(a, a, {a.path("src")}, a.path("dest")), &a.peer, &a.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted == 1 || run.retries > 0, Slow);
    if (run.finished + run.aborted == 0) {
        run.job->abort();
        QTRY_COMPARE_WITH_TIMEOUT(run.finished + run.aborted, 1, Slow);
    }
    QVERIFY(swapped);
    QVERIFY(QFileInfo(folder).isSymLink());
    // Nothing elsewhere changed, and nothing was added there.
    QCOMPARE(treeOf(a.path("elsewhere")), elsewhere);
    // Nothing from elsewhere arrived in the destination.
    if (!inDestination) {
        const QList<QByteArray> copied = treeOf(a.path("dest")).values();
        for (const QByteArray& content : elsewhere)
            QVERIFY(!copied.contains(content));
    }
}

QTEST_GUILESS_MAIN(TestVfsCopySafety)
#include "tst_vfscopysafety.moc"
