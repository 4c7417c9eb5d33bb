// A copy's temporary files, as real copy jobs over the in-process link meet
// them: a file is the copy's own from the open that makes it to its rename,
// whatever another copy or a lost answer does meanwhile, and nothing that is
// not the copy's is ever written or removed as one.

#include "copyjobtestutil.h"

#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfspathguard.h"

#include <QtTest>

#include <QScopeGuard>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

QString part(const QString& name)
{
    return VfsCopyJob::partName(name);
}

PeerAclDto folderShare(const QString& folder)
{
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QFileInfo(folder).fileName();
    share.selector = folder;
    share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite | VfsPathGuard::ShareDirectory;
    share.timestamp = QDateTime::currentDateTimeUtc();
    return share;
}

} // namespace

class TestVfsCopyTemporaryFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondCopyNeverTakesTheFirstsFile();
    void lostAnswerMakesNoNameTheJobs_data();
    void lostAnswerMakesNoNameTheJobs();
    void folderSwappedForALinkKeepsNoPartFile_data();
    void folderSwappedForALinkKeepsNoPartFile();
    void destinationFolderChangedMidCopyKeepsNoPartFile_data();
    void destinationFolderChangedMidCopyKeepsNoPartFile();
    void newVersionIntoAReplacedFolderIsNeverEmpty_data();
    void newVersionIntoAReplacedFolderIsNeverEmpty();

private:
    IdTranslator m_english;
};

void TestVfsCopyTemporaryFiles::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

// Two copies of a file named alike go into one folder. The first has
// verified its temporary file and waits for its rename (held back here)
// while the second opens the same temporary name; the rename goes as soon as
// the second has its answer. Every copy that says it finished left its own
// source's bytes under the name, and no temporary file stays.
void TestVfsCopyTemporaryFiles::secondCopyNeverTakesTheFirstsFile()
{
    Machine a, b;
    const QByteArray first = pattern(300000, 1);
    const QByteArray second = pattern(200000, 2);
    QVERIFY(writeFile(a.path("one/f.bin"), first));
    QVERIFY(writeFile(a.path("two/f.bin"), second));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QByteArray temporary = QFile::encodeName(b.path("dest/" + part("f.bin")));

    // The first copy's rename of its temporary file waits until the second
    // copy's open of that name has been answered (its next request says so).
    std::unique_ptr<VfsMirkCommand> heldMove;
    bool held = false, released = false, secondOpened = false;
    b.link.setRequestHook([&](const C& request) {
        if (!held && request.command == C::Move && VfsPathGuard::unmarked(request.pathBytes()) == temporary) {
            held = true;
            heldMove.reset(new VfsMirkCommand(request));
            return true;
        }
        if (!held || released)
            return false;
        if (secondOpened) {
            released = true;
            b.server.processIncomingCommand(heldMove.get());
            return false;
        }
        if (request.command == C::OpenFile && VfsPathGuard::unmarked(request.pathBytes()) == temporary)
            secondOpened = true;
        return false;
    });

    QByteArray atFirstsEnd, atSecondsEnd;
    CopyRun one(requestFor(a, b, {a.path("one/f.bin")}, b.path("dest")), &a.peer, &b.peer);
    QObject::connect(one.job.data(), &VfsCopyJob::jobFinished, &one.context,
                     [&] { atFirstsEnd = readFile(b.path("dest/f.bin")); });
    one.start();
    QTRY_VERIFY_WITH_TIMEOUT(held, Slow);

    CopyRun two(requestFor(a, b, {a.path("two/f.bin")}, b.path("dest")), &a.peer, &b.peer);
    QObject::connect(two.job.data(), &VfsCopyJob::jobFinished, &two.context,
                     [&] { atSecondsEnd = readFile(b.path("dest/f.bin")); });
    QObject::connect(two.job.data(), &VfsJob::stateChanged, &two.context, [&] {
        // The first copy's file took the name meanwhile: the second replaces it.
        if (two.asking())
            two.job->replaceCurrentItem();
    });
    two.start();
    QTRY_COMPARE_WITH_TIMEOUT(one.finished + one.aborted, 1, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(two.finished + two.aborted, 1, Slow);
    QCOMPARE(one.finished, 1);
    QCOMPARE(two.finished, 1);
    QCOMPARE(atFirstsEnd.size(), first.size());
    QVERIFY(atFirstsEnd == first);
    QCOMPARE(atSecondsEnd.size(), second.size());
    QVERIFY(atSecondsEnd == second);
    QCOMPARE(partFiles(b.path("dest")), QStringList());
}

// The job's first open of its temporary file gets no answer (the link is
// lost while it is out). Whatever that open did, the name is not the job's:
// a user's file there stays as it was, however the job ends, and a file the
// open made for the job does not stay behind.
void TestVfsCopyTemporaryFiles::lostAnswerMakesNoNameTheJobs_data()
{
    QTest::addColumn<bool>("usersFile"); // a user's file stands at the temporary name
    QTest::addColumn<bool>("served");    // the open reached the server all the same
    QTest::addColumn<QString>("end");    // "cancel", or "go on"
    QTest::newRow("a user's file, cancelled") << true << true << "cancel";
    QTest::newRow("a user's file, goes on") << true << true << "go on";
    QTest::newRow("a user's file, open never served, goes on") << true << false << "go on";
    QTest::newRow("made by the lost open, cancelled") << false << true << "cancel";
    QTest::newRow("made by the lost open, goes on") << false << true << "go on";
}

void TestVfsCopyTemporaryFiles::lostAnswerMakesNoNameTheJobs()
{
    QFETCH(bool, usersFile);
    QFETCH(bool, served);
    QFETCH(QString, end);
    Machine a, b;
    const QByteArray content = pattern(150000, 3);
    QVERIFY(writeFile(a.path("u.bin"), content));
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QString users = b.path("dest/" + part("u.bin"));
    const QByteArray userContent = pattern(5000, 4);
    if (usersFile)
        QVERIFY(writeFile(users, userContent));
    const QByteArray temporary = QFile::encodeName(users);

    CopyRun run(requestFor(a, b, {a.path("u.bin")}, b.path("dest")), &a.peer, &b.peer);
    bool lost = false;
    b.link.setRequestHook([&](const C& request) {
        if (lost || request.command != C::OpenFile || VfsPathGuard::unmarked(request.pathBytes()) != temporary)
            return false;
        lost = true;
        if (served)
            b.server.processIncomingCommand(const_cast<C*>(&request));
        // Its answer never comes: the link goes while it is out (and the
        // user cancels the job then).
        QTimer::singleShot(0, &b.client, [&] {
            // The server has done what it was asked (made the file, or
            // found the user's) by the time the answer is lost.
            (void)QTest::qWaitFor([&] { return !b.server.hasRunningWork(); }, Slow);
            b.client.failPending();
            if (end == "cancel")
                run.job->abort();
        });
        return true;
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(lost, Slow);
    if (end == "cancel") {
        QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
        QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
        QVERIFY(!QFile::exists(b.path("dest/u.bin")));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
        QCOMPARE(readFile(b.path("dest/u.bin")), content);
        QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    }
    b.server.endSession(); // nothing left held: what stays, stays for good
    QThreadPool::globalInstance()->waitForDone();
    if (usersFile) {
        QCOMPARE(readFile(users), userContent);
        QTRY_COMPARE_WITH_TIMEOUT(partFiles(b.path("dest")), QStringList{users}, Slow);
    } else {
        QCOMPARE(partFiles(b.path("dest")), QStringList());
    }
}

// Another program on the destination machine swaps a folder the copy made
// and writes into for a link to another folder and back while the copy
// runs: at the moment each removal of the cancelled copy reaches the
// destination, or again and again. However the job ends, no temporary file
// of it stays in the real folder, and nothing reaches the other one.
void TestVfsCopyTemporaryFiles::folderSwappedForALinkKeepsNoPartFile_data()
{
    QTest::addColumn<bool>("atRemovals");
    QTest::newRow("at every removal") << true;
    QTest::newRow("again and again") << false;
}

void TestVfsCopyTemporaryFiles::folderSwappedForALinkKeepsNoPartFile()
{
    QFETCH(bool, atRemovals);
    Machine a, b;
    for (int i = 0; i < 40; ++i) {
        QVERIFY(writeFile(a.path(QStringLiteral("sub/f%1.bin").arg(i)),
                          pattern(i % 4 == 0 ? 300000 : 3000, quint32(10 + i))));
    }
    QVERIFY(QDir().mkpath(b.path("dest")));
    QVERIFY(QDir().mkpath(b.path("elsewhere")));
    const QByteArray sub = QFile::encodeName(b.path("dest/sub"));
    const QByteArray aside = QFile::encodeName(b.path("dest/sub.real"));
    const QByteArray elsewhere = QFile::encodeName(b.path("elsewhere"));
    std::atomic<int> swaps{0};
    const auto swapAway = [&] {
        if (::rename(sub.constData(), aside.constData()) != 0)
            return false;
        ::symlink(elsewhere.constData(), sub.constData());
        return true;
    };
    const auto swapBack = [&] {
        ::unlink(sub.constData());
        ::rename(aside.constData(), sub.constData());
        ++swaps;
    };

    std::atomic<bool> stop{false};
    std::thread swapper;
    int writes = 0;
    CopyRun run(requestFor(a, b, {a.path("sub")}, b.path("dest")), &a.peer, &b.peer);
    if (atRemovals) {
        // Cancelled once it wrote some; each of its removals meets the link.
        b.link.setRequestHook([&](const C& request) {
            if (request.command == C::WriteFile && ++writes == 12)
                QTimer::singleShot(0, run.job.data(), [&] { run.job->abort(); });
            // Each removal of a file below it, and the removal of all
            // the job made at its end.
            if (request.command == C::DeleteFile
                && (VfsPathGuard::unmarked(request.pathBytes()).startsWith(sub + '/')
                    || (request.flags & C::DeleteCopyEnded))
                && swapAway())
                QTimer::singleShot(0, &b.server, swapBack);
            return false;
        });
    } else {
        swapper = std::thread([&] {
            while (!stop) {
                // Once the copy made the folder.
                if (!swapAway()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                swapBack();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    auto restore = qScopeGuard([&] {
        stop = true;
        if (swapper.joinable())
            swapper.join();
    });
    run.start();
    // It ends by itself (finished, or given up: the folder was not there
    // when it looked), or is cancelled after a few tries.
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries >= 3, Slow);
    if (run.finished + run.aborted == 0)
        run.job->abort();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished + run.aborted, 1, Slow);
    // Let go (one given up waits for its owner): it goes once every request
    // is back, its removals among them, all while the swaps go on.
    if (run.job && run.aborted)
        run.job->abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    restore.dismiss();
    stop = true;
    if (swapper.joinable())
        swapper.join();
    QVERIFY(swaps > 0);
    QVERIFY(QFileInfo(b.path("dest/sub")).isDir() && !QFileInfo(b.path("dest/sub")).isSymLink());
    QCOMPARE(partFiles(b.path("dest")), QStringList());
    QCOMPARE(QDir(b.path("elsewhere")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// A folder of photos goes into "dd" on the other machine. While the copy
// runs, a program there renames "dd", moves it out of what is shared, or
// replaces it by a link into the share or out of it; on a peer that shares
// a folder and on the own machine alike. However the copy ends, no hidden
// part file of it stays anywhere (the files it had verified in the folder
// that went among them), and what it says is true: finished with every
// photo in "dd", or ended because the link leads out of the share.
void TestVfsCopyTemporaryFiles::destinationFolderChangedMidCopyKeepsNoPartFile_data()
{
    QTest::addColumn<bool>("peer");
    QTest::addColumn<QString>("change");
    for (bool peer : {true, false}) {
        for (const char* change : {"renamed", "moved out", "a link into the share",
                                   "a link out of the share"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(peer ? "a peer" : "own machine",
                                                                  change)))
                << peer << QString(change);
        }
    }
}

void TestVfsCopyTemporaryFiles::destinationFolderChangedMidCopyKeepsNoPartFile()
{
    QFETCH(bool, peer);
    QFETCH(QString, change);
    Machine a, b(peer ? VfsServerVelm::Restricted : VfsServerVelm::Unrestricted);
    constexpr int kPhotos = 40;
    for (int i = 0; i < kPhotos; ++i)
        QVERIFY(writeFile(a.path(QStringLiteral("photos/p%1.jpg").arg(i)),
                          pattern(30000 + 1000 * i, quint32(100 + i))));
    QVERIFY(QDir().mkpath(b.path("share/dd")));
    QVERIFY(QDir().mkpath(b.path("share/other")));
    QVERIFY(QDir().mkpath(b.path("out")));
    if (peer)
        b.server.setShares({folderShare(b.path("share"))});
    const QByteArray dd = QFile::encodeName(b.path("share/dd"));
    const QByteArray went = QFile::encodeName(change == "moved out" ? b.path("out/dd")
                                                                    : b.path("share/dd.real"));
    int writes = 0;
    bool changed = false;
    b.link.setRequestHook([&](const C& request) {
        if (request.command != C::WriteFile || changed || ++writes < 12)
            return false;
        // A third of the way: some photos in place, some written, some to come.
        changed = ::rename(dd.constData(), went.constData()) == 0;
        if (change == "a link into the share")
            changed = changed && ::symlink(QFile::encodeName(b.path("share/other")).constData(), dd.constData()) == 0;
        else if (change == "a link out of the share")
            changed = changed && ::symlink(QFile::encodeName(b.path("out")).constData(), dd.constData()) == 0;
        return false;
    });
    CopyRun run(requestFor(a, b, {a.path("photos")}, b.path("share/dd")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    if (run.aborted)
        run.job->abort(); // given up: let go
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    b.server.endSession(); // nothing of the job's is held any more
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(changed);
    QCOMPARE(partFiles(b.path("")), QStringList());

    if (peer && change == "a link out of the share") {
        // The share stands: the copy says where it was to go leads out of it.
        QCOMPARE(run.aborted, 1);
        QVERIFY2(run.prompt.contains(QStringLiteral("leads")), qPrintable(run.prompt));
        QVERIFY2(!run.prompt.contains(QStringLiteral("no longer shares")), qPrintable(run.prompt));
        return;
    }
    QCOMPARE(run.finished, 1);
    const QString landed = change == "a link into the share" ? b.path("share/other/photos")
        : change == "a link out of the share"                 ? b.path("out/photos")
                                                              : b.path("share/dd/photos");
    for (int i = 0; i < kPhotos; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        QCOMPARE(readFile(landed + '/' + name), readFile(a.path("photos/" + name)));
    }
}

// A new version of f.bin (a size that is no whole number of blocks, its
// last block changed) is copied over the older one in "dd" on the other
// machine. While its blocks are written, a program there renames "dd" away
// and puts a new folder of that name in its place, or a link to another
// folder of the share, where a user's own f.bin stands. The copy either
// puts the new version under the name the user sees, or says why it did
// not: never an empty file under the name, never a finished job without the
// bytes, and the user's file in the link's target stays as it is; the older
// version stays whole in the folder that went, and no part file is left.
void TestVfsCopyTemporaryFiles::newVersionIntoAReplacedFolderIsNeverEmpty_data()
{
    QTest::addColumn<bool>("peer");
    QTest::addColumn<bool>("link");
    for (bool peer : {true, false}) {
        const char* who = peer ? "a peer" : "own machine";
        QTest::addRow("%s, a new folder of the same name", who) << peer << false;
        QTest::addRow("%s, a link to another folder of the share", who) << peer << true;
    }
}

void TestVfsCopyTemporaryFiles::newVersionIntoAReplacedFolderIsNeverEmpty()
{
    QFETCH(bool, peer);
    QFETCH(bool, link);
    constexpr qint64 B = VfsCopyJob::BlockSize;
    Machine a, b(peer ? VfsServerVelm::Restricted : VfsServerVelm::Unrestricted);
    const QByteArray old = pattern(6 * B + 321, 30);
    QByteArray content = old;
    content.replace(int(2 * B + 100), 200, pattern(200, 31));
    content.replace(int(6 * B + 10), 100, pattern(100, 32)); // in the last, short block
    const QByteArray users = pattern(5000, 33);
    QVERIFY(writeFile(a.path("f.bin"), content));
    QVERIFY(writeFile(b.path("share/dd/f.bin"), old));
    QVERIFY(writeFile(b.path("share/other/f.bin"), users));
    if (peer)
        b.server.setShares({folderShare(b.path("share"))});
    const QByteArray dd = QFile::encodeName(b.path("share/dd"));
    bool changed = false;
    b.link.setRequestHook([&](const C& request) {
        if (changed || request.command != C::WriteFile)
            return false;
        // The temporary file is open in "dd" and being written.
        changed = ::rename(dd.constData(), QFile::encodeName(b.path("share/dd.old")).constData()) == 0
            && (link ? ::symlink(QFile::encodeName(b.path("share/other")).constData(), dd.constData()) == 0
                     : QDir().mkdir(b.path("share/dd")));
        return false;
    });
    VfsCopyDto request = requestFor(a, b, {a.path("f.bin")}, b.path("share/dd"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsCopyJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    if (run.aborted)
        run.job->abort(); // given up: let go
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    b.server.endSession();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(changed);

    const QString name = b.path("share/dd/f.bin");
    const QByteArray seen = readFile(name);
    QVERIFY2(!QFileInfo::exists(name) || QFileInfo(name).size() > 0, "an empty file under the name");
    QCOMPARE(readFile(b.path("share/other/f.bin")), users);
    QCOMPARE(readFile(b.path("share/dd.old/f.bin")), old);
    QCOMPARE(partFiles(b.path("")), QStringList());
    if (seen == content) {
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.verifiedPaths(), QStringList{a.path("f.bin")});
        return;
    }
    // Not in place: the copy says why, and counts nothing it did not put there.
    QVERIFY(run.verified.empty());
    if (run.aborted) {
        QVERIFY2(!run.prompt.isEmpty(), "aborted without a reason");
        return;
    }
    QCOMPARE(int(failed.size()), 1);
    QCOMPARE(failed.front().path, a.path("f.bin"));
    QVERIFY2(failed.front().reason.contains(QStringLiteral("was moved or replaced while the file was copied"))
                 && failed.front().reason.contains(name),
             qPrintable(failed.front().reason));
}

QTEST_GUILESS_MAIN(TestVfsCopyTemporaryFiles)
#include "tst_vfscopytemporaryfiles.moc"
