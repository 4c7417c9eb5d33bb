// The copy job's walk through trees and its dealings with the user: times,
// questions, names, refusals, hostile sources, handles and aborts.

#include "copyjobtestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/protocol/vfsmirklistpagewriter.h"
#include "vfs/server/vfspathguard.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace copytest;

namespace {

using C = VfsMirkCommand;
using E = VfsMirkListEntry;

// One copy block. Test files are sized in multiples of it, give or take a few bytes, so that each
// one spans several blocks or ends just past a block bound. For example, 3 * Block + 17 fills
// three whole blocks and leaves a tail of 17 bytes.
constexpr qint64 Block = VfsCopyJob::BlockSize;

// Gives path both an access and a modification time of ms milliseconds since the epoch, and
// reports whether utimensat took them. AT_SYMLINK_NOFOLLOW sets the times of a link itself rather
// than those of its target.
bool setModified(const QString& path, qint64 ms)
{
    // utimensat reads times[0] as the access time and times[1] as the modification time. Both get
    // the same value here.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
    // The remainder becomes nanoseconds below one second. For example, ms = 1234 gives tv_sec 1
    // and tv_nsec 234,000,000. The stamps used in this test are whole days, so their remainder is
    // 0.
    times[0].tv_nsec = times[1].tv_nsec = long(ms % 1000) * 1000000;
    // QFile::encodeName turns the QString path into the local 8-bit bytes that the POSIX call
    // needs.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times,
                       AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads back the modification time at millisecond resolution, the same unit setModified wrote, so
// a copied item and its source can be compared exactly.
qint64 modified(const QString& path)
{
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

// A client that hands every request to another one and adds entries to the
// listings of one directory: a source that names things it must not.
class ForgingClient : public RelayClient
{
public:
    // Relays every request to inner, as RelayClient does, but sends the listing updates of one
    // directory on only after adding the forged names to them.
    ForgingClient(VfsClientVelm* inner, QString forgedIn, QStringList names)
        : RelayClient(inner), m_forgedIn(std::move(forgedIn)), m_names(std::move(names))
    {
        // Removes any direct forwarding of the inner client's update signal. Each update then
        // reaches listeners once, and only through the lambda below, after the forged entries are
        // in.
        disconnect(inner, &VfsClient::listDirectoryUpdate, this, &VfsClient::listDirectoryUpdate);
        connect(inner, &VfsClient::listDirectoryUpdate, this, [this](VfsListDirectoryJob* job) {
            // Only a listing whose path equals m_forgedIn exactly is changed. Every other listing
            // passes through as the inner client made it.
            if (job->path == m_forgedIn) {
                // The entries are appended while the job's own mutex is held, the same lock that
                // guards job->entries for anyone else reading it.
                QMutexLocker lock(&job->mutex);
                for (const QString& name : m_names) {
                    VfsDirectoryEntry entry;
                    entry.name = name;
                    entry.type = VfsDirectoryEntry::TypeFile;
                    // Each forged name shows up as a plain file of 3 bytes, so the job treats it
                    // as something to copy.
                    entry.size = 3;
                    job->entries.push_back(entry);
                }
            }
            // Emitted after the forging, so the receiver gets the forged names in the same update
            // as the real ones.
            emit listDirectoryUpdate(job);
        });
    }

private:
    // The exact directory path whose listings get the extra names.
    QString m_forgedIn;
    // The names added to every listing of m_forgedIn. They may be empty, contain a slash, or be
    // "..".
    QStringList m_names;
};

// Answers a failed write for the n-th WRITE_FILE request a link carries.
VfsLoopbackLink::RequestHook failWrite(VfsLoopbackLink& link, int n, int* seen)
{
    // seen is a pointer the caller owns, so the test can read the count afterwards. link is
    // captured by reference, so it must outlive the hook.
    return [&link, n, seen](const C& request) {
        // Only WRITE_FILE requests are counted. The counter keeps rising after the n-th, so
        // exactly one write ever fails: with n = 2, the second write fails and the first and third
        // go through untouched.
        if (request.command != C::WriteFile || ++*seen != n)
            return false;
        // The reply echoes the request's offset and reports zero bytes written, so the job sees
        // the write as failed with nothing landed.
        link.sendToClient(VfsMirkCommandWriter::writeFileReply(request.trId, FSO_STATUS_IO_ERROR,
                                                               0, request.offset, 0));
        // Returns true once this hook has answered in the server's place, as every other hook in
        // these tests does when it sends its own reply.
        return true;
    };
}

} // namespace

// QTest runs each private slot as one test. A slot ending in _data fills the table of rows for the
// slot of the same name, and that slot runs once per row.
class TestVfsCopyJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void treeArrivesWithDirectoryTimesSetAfterChildren();
    void linksAndDrivesAreLeftOut();
    void itemsThatCannotBeCopiedFailAlone_data();
    void itemsThatCannotBeCopiedFailAlone();
    void chosenItemsThatCannotBeCopiedFailAlone_data();
    void chosenItemsThatCannotBeCopiedFailAlone();
    void chosenFolderBelowAnUnlistedOneArrives();
    void overwriteFlagsDecideTheQuestions_data();
    void overwriteFlagsDecideTheQuestions();
    void replaceAllSurvivesARestart();
    void ownDestinationsAreNoQuestionAfterRestart();
    void skippedFileIsKeptAndNotVerified();
    void skippedFilesAreToldAndLeaveTheTotals_data();
    void skippedFilesAreToldAndLeaveTheTotals();
    void duplicateName_data();
    void duplicateName();
    void copiesBesideTheOriginalGetFreeNames();
    void copyNameStaysAcrossRestarts();
    void directoryCopiedIntoItsParentGetsAFreeName();
    void shareArrivesUnderItsName();
    void copyIntoOwnSubtreeIsRefused_data();
    void copyIntoOwnSubtreeIsRefused();
    void hostileListingOnTheWireWritesNothingOutside();
    void unusableNamesReachingTheJobEndIt_data();
    void unusableNamesReachingTheJobEndIt();
    void failedListingIsNeverASuccess_data();
    void failedListingIsNeverASuccess();
    void handlesAreClosedAfterFailures();
    void abortWaitsForRequestsInFlight();
    void ownerDeletingTheJobLeavesRequestsSafe();
    void quietPeerIsNamed_data();
    void quietPeerIsNamed();
    void remainingTimeText_data();
    void remainingTimeText();

private:
    // Installed for the whole run, so the user texts and reasons compared below come out as the
    // English strings of the ts file.
    IdTranslator m_english;
};

// Runs once before all tests. It checks the plural copy mark that duplicateName's expected names
// depend on.
void TestVfsCopyJob::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
    // Count 1 gives the mark without a number, and 3 gives the numbered form. This is how "a
    // (Copy).txt" and "a (3. Copy).txt" come about below.
    QCOMPARE(qtTrId("file-copy-count", 1), QStringLiteral("(Copy)"));
    QCOMPARE(qtTrId("file-copy-count", 3), QStringLiteral("(3. Copy)"));
}

// Copies a tree of files of several sizes and shapes, including an empty file and an empty folder.
// It checks that every time arrives as set, that every item is verified with each directory after
// what it holds, and that no handle stays open.
void TestVfsCopyJob::treeArrivesWithDirectoryTimesSetAfterChildren()
{
    Machine a, b;
    const QString top = a.path("top");
    QVERIFY(writeFile(top + "/big.bin", pattern(3 * Block + 17, 1)));
    QVERIFY(writeFile(top + "/sub/one.txt", "one"));
    QVERIFY(writeFile(top + "/sub/deeper/two.bin", pattern(Block, 2)));
    QVERIFY(writeFile(top + "/sub/deeper/empty.txt", QByteArray()));
    QVERIFY(QDir().mkpath(top + "/sub/void"));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // Distinct times, set after the children were made.
    const QStringList dirs{"top/sub/deeper", "top/sub/void", "top/sub", "top"};
    const QStringList files{"top/big.bin", "top/sub/one.txt", "top/sub/deeper/two.bin",
                            "top/sub/deeper/empty.txt"};
    // Each item is one day (86,400,000 ms) later than the one before. The files take the earlier
    // stamps and the directories the later ones, so no two items share a time.
    qint64 stamp = 1300000000000;
    // The times are set only after every child exists, because making a file in a directory
    // changes that directory's modification time.
    for (const QString& path : files + dirs)
        QVERIFY(setModified(a.path(path), stamp += 86400000));

    CopyRun run(requestFor(a, b, {top}, b.path("dest")), &a.peer, &b.peer);
    // Counts every change of the file total while the copy runs.
    QSignalSpy totals(run.job.data(), &VfsCopyJob::totalFileCountChanged);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.aborted, 0);
    QCOMPARE(run.retries, 0);

    // treeOf maps each relative path to its content, so equal maps mean the same names, folders
    // and bytes.
    QCOMPARE(treeOf(b.path("dest/top")), treeOf(top));
    for (const QString& path : files + dirs)
        QCOMPARE(modified(b.path("dest/" + path)), modified(a.path(path)));
    QCOMPARE(run.job->totalFileCount(), 4);
    // Only files count towards the byte total: 3 * Block + 17 for big.bin, 3 for one.txt, Block
    // for two.bin and 0 for empty.txt. Directories add nothing.
    QCOMPARE(run.job->bytesTotalCount(), quint64(3 * Block + 17 + 3 + Block));
    QCOMPARE(run.job->bytesCopiedCount(), run.job->bytesTotalCount());
    QCOMPARE(run.job->percentDone(), 100.0);
    // At least two changes show the total growing as each directory is listed, rather than
    // appearing in one step.
    QVERIFY(totals.size() >= 2); // counted directory by directory

    // Everything is verified, each directory after what it holds.
    const QStringList verified = run.verifiedPaths();
    QCOMPARE(verified.size(), files.size() + dirs.size());
    for (const QString& path : files + dirs)
        QVERIFY2(verified.contains(a.path(path)), qPrintable(path));
    // Position of a path in the order of verification, or -1 when QStringList::indexOf does not
    // find it.
    auto at = [&](const QString& path) { return verified.indexOf(a.path(path)); };
    // The chosen folder is verified last of all, after everything beneath it.
    QVERIFY(at("top") == verified.size() - 1);
    QVERIFY(at("top/sub") > at("top/sub/deeper"));
    QVERIFY(at("top/sub") > at("top/sub/void"));
    QVERIFY(at("top/sub/deeper") > at("top/sub/deeper/two.bin"));
    QVERIFY(at("top/sub/deeper") > at("top/sub/deeper/empty.txt"));

    // Each server's open-file count must be back to zero once the job is gone.
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow); // deletes itself after finishing
    QCOMPARE(a.server.openFileCount(), 0);
    QCOMPARE(b.server.openFileCount(), 0);
}

// Tries to copy a link and a fifo inside a folder, a link chosen directly, and a drive. Only the
// folder and its plain file arrive. The folder is not verified, because something in it was left
// out.
void TestVfsCopyJob::linksAndDrivesAreLeftOut()
{
    Machine a, b;
    QVERIFY(writeFile(a.path("dir/file.txt"), "data"));
    QVERIFY(QFile::link(a.path("dir/file.txt"), a.path("dir/link")));
    QVERIFY(::mkfifo(QFile::encodeName(a.path("dir/fifo")).constData(), 0600) == 0);
    QVERIFY(QFile::link(a.path("dir/file.txt"), a.path("toplink")));
    QVERIFY(QDir().mkpath(b.path("dest")));
    VfsCopyDto request = requestFor(a, b, {a.path("dir"), a.path("toplink")}, b.path("dest"));
    // The drive entry is appended by hand with the root path, beside the two items that requestFor
    // built.
    VfsCopyItem drive;
    drive.path = QStringLiteral("/");
    drive.type = VfsCopyItem::TypeDrive;
    request.entries.push_back(drive);

    CopyRun run(request, &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    // treeOf gives a directory the value "/". Apart from dir and its one file, nothing was made at
    // the destination.
    QCOMPARE(treeOf(b.path("dest")), (QMap<QString, QByteArray>{{"dir", "/"}, {"dir/file.txt", "data"}}));
    // The file arrived whole; the directory did not, so a move keeps it.
    QCOMPARE(run.verifiedPaths(), QStringList{a.path("dir/file.txt")});
}

void TestVfsCopyJob::itemsThatCannotBeCopiedFailAlone_data()
{
    // When true, one failure that passes makes the job start over, and the failures must still be
    // reported only once.
    QTest::addColumn<bool>("restart");
    QTest::newRow("in one pass") << false;
    // A pass that starts over tells each item once again, not once more.
    QTest::newRow("after a start over") << true;
}

// One source tree holds many items that cannot be copied, each for a different reason. Each must
// fail or be skipped alone, with its reason, while the rest arrives whole and nothing half-made is
// left.
void TestVfsCopyJob::itemsThatCannotBeCopiedFailAlone()
{
    QFETCH(bool, restart);
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    b.peer.setName(QStringLiteral("desk"));
    const QString src = a.path("src");
    QVERIFY(writeFile(src + "/plain.txt", "plain"));
    QVERIFY(writeFile(src + "/empty.txt", QByteArray()));
    QVERIFY(writeFile(src + "/unreadable.txt", "secret"));
    QVERIFY(writeFile(src + "/back\\slash.txt", "backslash"));
    QVERIFY(writeFile(src + "/nowhere/inside.txt", "cannot be made"));
    QVERIFY(writeFile(src + "/big-unwritable.bin", pattern(2 * Block + 3, 4)));
    // Names the destination's file system takes for too long.
    QVERIFY(writeFile(src + "/long-name.txt", "long"));
    QVERIFY(writeFile(src + "/long-folder/inside.txt", "long"));
    // The name holds a byte, \xFF, that is not valid UTF-8. So it is built from bytes and made
    // with POSIX open, which takes the bytes as they are.
    const QByteArray badName = QFile::encodeName(src) + "/bad\xFFname";
    // O_CREAT with mode 0644 makes an empty file that may be read. The descriptor is needed only
    // to create it.
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The temporary folder's clean-up goes by QString names and cannot
    // reach a name that is no UTF-8.
    const auto removeBadName = qScopeGuard([badName] { ::unlink(badName.constData()); });
    // A named pipe, which the job must report as skipped, not failed.
    QVERIFY(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0600) == 0);
    // A symbolic link to plain.txt, which the job must report as skipped rather than follow.
    QVERIFY(QFile::link(src + "/plain.txt", src + "/link"));
    // Deeper than the server has listings for at once: each folder is
    // listed after the one above it is done.
    QString deep = src;
    // Eighty nested folders named "d" under src, with bottom.txt at the end.
    for (int i = 0; i < 80; ++i)
        deep += QStringLiteral("/d");
    QVERIFY(writeFile(deep + "/bottom.txt", "bottom"));
    // Deeper than a path the protocol carries: the first folder whose copy's
    // path is too long fails alone, what lies above it arrives.
    const QString far = src + "/far";
    QVERIFY(writeFile(far + "/top.txt", "top"));
    // tooDeep and tooDeepCopy grow together, so the source path and its copy stay at the same
    // depth.
    QString tooDeep = far;
    QString tooDeepCopy = b.path("dest/src/far");
    // Each step adds 11 bytes to both paths. The loop stops at the first folder whose copy path
    // reaches PathSize bytes in UTF-8. For example, a copy path PathSize - 5 bytes long becomes
    // PathSize + 6 and ends the loop.
    while (tooDeepCopy.toUtf8().size() < VfsMirkCommand::PathSize) {
        tooDeep += QStringLiteral("/0123456789");
        tooDeepCopy += QStringLiteral("/0123456789");
    }
    // x.txt lies two levels below the first folder that is too long, so it can never arrive.
    QVERIFY(writeFile(tooDeep + "/0123456789/x.txt", "never"));
    // The reason names the machine whose path is too long, the source's
    // when both are.
    const QString tooLongOn = tooDeep.toUtf8().size() >= VfsMirkCommand::PathSize ? QStringLiteral("laptop")
                                                                                   : QStringLiteral("desk");
    QVERIFY(QDir().mkpath(b.path("dest")));

    // The permissions of the files say no (as root here they would not).
    Traffic source, destination;
    source.attach(a.link);
    // The source answers the open of unreadable.txt with ACCESS_DENIED, so the test does not
    // depend on file permissions.
    source.hook = [&](const C& request) {
        if (request.command != C::OpenFile || !VfsPathGuard::unmarked(request.pathBytes()).endsWith("/unreadable.txt"))
            return false;
        a.link.sendToClient(
            VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_ACCESS_DENIED, 0));
        return true;
    };
    destination.attach(b.link);
    bool failedOnce = false;
    // Wraps two refusals and one passing failure in a single destination hook, because only one
    // hook can be set on a link.
    destination.hook = [&](const C& request) {
        // The last file of the tree meets a passing failure once: the job
        // starts over from the top.
        if (restart && !failedOnce && request.command == C::OpenFile
            && (request.flags & C::OpenWrite) && VfsPathGuard::unmarked(request.pathBytes()).contains("bottom.txt")) {
            failedOnce = true;
            b.link.sendToClient(
                VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_IO_ERROR, 0));
            return true;
        }
        // The destination refuses two requests: making the folder "nowhere", and opening anything
        // with "big-unwritable" in its path for writing.
        const bool refused = (request.command == C::MakeDirectory
                              && VfsPathGuard::unmarked(request.pathBytes()).endsWith("/nowhere"))
            || (request.command == C::OpenFile && (request.flags & C::OpenWrite)
                && VfsPathGuard::unmarked(request.pathBytes()).contains("big-unwritable"));
        if (!refused)
            return false;
        // The refusal is sent as the reply type of the refused command, so the job matches it to
        // its request.
        b.link.sendToClient(request.command == C::MakeDirectory
                                ? VfsMirkCommandWriter::makeDirectoryReply(
                                    request.trId, FSO_STATUS_ACCESS_DENIED, 0)
                                : VfsMirkCommandWriter::openFileReply(
                                    request.trId, FSO_STATUS_ACCESS_DENIED, 0));
        return true;
    };

    // A server-side fault by operation and path. Opening long-name.txt for writing and making
    // long-folder yield ENAMETOOLONG, and every other operation gets 0.
    b.server.setWriteFault([](VfsServerVelm::WriteOperation operation, const QByteArray& path) {
        const bool tooLong = (operation == VfsServerVelm::OpenForWrite && path.contains("long-name.txt"))
            || (operation == VfsServerVelm::MakeDirectory && path.endsWith("/long-folder"));
        return tooLong ? ENAMETOOLONG : 0;
    });

    CopyRun run(requestFor(a, b, {src}, b.path("dest")), &a.peer, &b.peer);
    // The lists are read when jobFinished fires, because the job deletes itself after finishing
    // and cannot be asked afterwards.
    std::vector<VfsCopyFailedItem> failed, skipped;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context, [&] {
        failed = run.job->failedItems();
        skipped = run.job->skippedItems();
    });
    run.start();
    // Waits for either ending, so an abort is reported as such instead of timing out.
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(failedOnce, restart);
    // With restart, there is exactly one start over, caused by the single IO error on bottom.txt.
    // Without it there is none.
    QCOMPARE(run.retries, restart ? 1 : 0);

    // Every item that did not arrive is named once, with its reason.
    const struct
    {
        QString path;
        QString reason;
        bool failed;
    } table[] = {
        {src + "/unreadable.txt", "Permission denied on laptop", true},
        {src + "/nowhere", "Permission denied on desk", true},
        // Refused the file it was to make: its folder is named.
        {src + "/big-unwritable.bin",
         QString("Permission denied on desk: no new file may be made in the folder “%1”.")
             .arg(b.path("dest/src")),
         true},
        {src + "/long-name.txt", "Path too long for desk", true},
        {src + "/long-folder", "Path too long for desk", true},
        {tooDeep, "Path too long for " + tooLongOn, true},
        {src + QString::fromUtf8("/bad\xEF\xBF\xBDname"), "The name is not valid text.", true},
        {src + "/pipe", "Named pipe, skipped.", false},
        {src + "/link", "Symbolic link, not followed.", false},
    };
    QStringList expectedFailed, expectedSkipped, gotFailed, gotSkipped;
    // Failed reasons are compared with their dots removed, because the table writes some of them
    // without the final dot. Skipped reasons must match exactly.
    for (const auto& row : table) {
        if (row.failed)
            expectedFailed << row.path + " | " + QString(row.reason).remove(QLatin1Char('.'));
        else
            expectedSkipped << row.path + " | " + row.reason;
    }
    for (const VfsCopyFailedItem& item : failed)
        gotFailed << item.path + " | " + QString(item.reason).remove(QLatin1Char('.'));
    for (const VfsCopyFailedItem& item : skipped)
        gotSkipped << item.path + " | " + item.reason;
    // Sorted on both sides, because the test does not fix the order in which items are reported.
    for (QStringList* list : {&expectedFailed, &expectedSkipped, &gotFailed, &gotSkipped})
        list->sort();
    QCOMPARE(gotFailed, expectedFailed);
    QCOMPARE(gotSkipped, expectedSkipped);

    // The rest arrived whole, and nothing half-made is left.
    QString deepCopy = b.path("dest/src");
    for (int i = 0; i < 80; ++i)
        deepCopy += QStringLiteral("/d");
    QCOMPARE(readFile(deepCopy + "/bottom.txt"), QByteArray("bottom"));
    QCOMPARE(readFile(b.path("dest/src/far/top.txt")), QByteArray("top"));
    // The copy stops at the first folder that is too long: its parent exists as a folder, and the
    // folder itself was never made.
    QVERIFY(QFileInfo(QFileInfo(tooDeepCopy).absolutePath()).isDir());
    QVERIFY(!QFileInfo::exists(tooDeepCopy));
    const auto tree = treeOf(b.path("dest/src"));
    QCOMPARE(tree.value("plain.txt"), QByteArray("plain"));
    QVERIFY(tree.contains("empty.txt"));
    QCOMPARE(tree.value("back\\slash.txt"), QByteArray("backslash"));
    // No name fragment of any item that failed or was skipped, and no ".velm-part" name, may be
    // left anywhere in the copy.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        QVERIFY2(!it.key().contains("unreadable") && !it.key().contains("bad")
                     && !it.key().contains("pipe") && !it.key().contains("link")
                     && !it.key().contains("nowhere") && !it.key().contains("velm-part")
                     && !it.key().contains("long-")
                     && !it.key().contains("unwritable"),
                 qPrintable(it.key()));
    }
    // What failed or was skipped, and the folder holding it, is never verified.
    const QStringList verified = run.verifiedPaths();
    QVERIFY(verified.contains(src + "/plain.txt"));
    QVERIFY(verified.contains(deep + "/bottom.txt"));
    // src is not verified, because some of its items did not arrive.
    QVERIFY(!verified.contains(src));
    for (const auto& row : table)
        QVERIFY2(!verified.contains(row.path), qPrintable(row.path));
    // Both clients must get back to having no pending request. None may be left outstanding after
    // the job ends.
    QTRY_COMPARE_WITH_TIMEOUT(a.client.pendingJobs() + b.client.pendingJobs(), 0, Slow);
}

// Items chosen directly (not found inside a chosen folder) beside a plain
// file: each one that cannot be copied is left out alone with its reason,
// as inside a folder; the plain file arrives and the job ends in its first
// pass.
void TestVfsCopyJob::chosenItemsThatCannotBeCopiedFailAlone_data()
{
    QTest::addColumn<QString>("name");     // the item in src, beside plain.txt
    QTest::addColumn<int>("type");         // its type as the window gives it
    QTest::addColumn<QString>("reason");   // "%1" stands for its copy's path
    QTest::addColumn<bool>("failed");      // or skipped
    // Types are given as plain ints, so each row can state the type the window would report.
    const int file = VfsCopyItem::TypeFile;
    const int folder = VfsCopyItem::TypeDirectory;
    // Here x is chosen as a file, but the destination already holds a folder x, made below.
    QTest::newRow("a file meets a folder") << "x" << file << "“%1” exists and is not a file." << true;
    QTest::newRow("a folder meets a file") << "d" << folder << "“%1” exists and is not a folder." << true;
    // gone.txt and gone are removed before the job starts, so the request names items that are
    // already missing.
    QTest::newRow("a file gone") << "gone.txt" << file << "No longer there on laptop." << true;
    QTest::newRow("a folder gone") << "gone" << folder << "No longer there on laptop." << true;
    // going.bin and going/inner are removed by the source hook while the job is working on them.
    QTest::newRow("a file going while copied") << "going.bin" << file << "No longer there on laptop." << true;
    QTest::newRow("a folder going while copied") << "going" << folder << "No longer there on laptop." << true;
    QTest::newRow("a pipe") << "pipe" << file << "Named pipe, skipped." << false;
    // The window gives a link the type of what it leads to.
    QTest::newRow("a link to a file") << "filelink" << file << "Symbolic link, not followed." << false;
    QTest::newRow("a link to a folder") << "folderlink" << folder << "Symbolic link, not followed." << false;
    QTest::newRow("a file that may not be read") << "secret.bin" << file << "Permission denied on laptop."
                                                  << true;
}

// The chosen item from the row is copied beside plain.bin. The item must be reported alone with
// its reason, plain.bin must arrive and be the only item verified, and the destination must
// otherwise stay as it was.
void TestVfsCopyJob::chosenItemsThatCannotBeCopiedFailAlone()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, reason);
    QFETCH(bool, failed);
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    const QString src = a.path("src");
    const QByteArray plain = pattern(3 * Block + 1, 1);
    QVERIFY(writeFile(src + "/plain.bin", plain));
    QVERIFY(writeFile(src + "/x", pattern(2 * Block, 2)));
    QVERIFY(writeFile(src + "/d/inside.txt", "inside"));
    QVERIFY(writeFile(src + "/going.bin", pattern(2 * Block, 3)));
    QVERIFY(writeFile(src + "/going/inner/f.txt", "f"));
    QVERIFY(writeFile(src + "/secret.bin", pattern(2 * Block, 4)));
    QVERIFY(writeFile(a.path("elsewhere/folder/f.txt"), "f"));
    QVERIFY(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0600) == 0);
    QVERIFY(QFile::link(a.path("elsewhere/folder/f.txt"), src + "/filelink"));
    QVERIFY(QFile::link(a.path("elsewhere/folder"), src + "/folderlink"));
    const QString dest = b.path("dest");
    // Conflicts are set up at the destination: a folder named x, and a file named d.
    QVERIFY(QDir().mkpath(dest + "/x"));
    QVERIFY(writeFile(dest + "/d", "a file"));
    // Snapshot of the destination, compared at the end once plain.bin and any parts of "going" are
    // taken out.
    const QMap<QString, QByteArray> destBefore = treeOf(dest);

    VfsCopyItem item = itemFor(src + "/" + name);
    // The row's type replaces the one itemFor found. For a link, this is the type of its target.
    item.type = type;
    VfsCopyDto request = requestFor(a, b, {src + "/plain.bin"}, dest);
    request.entries.push_back(item);
    Traffic source;
    source.attach(a.link);
    // Counts the listings of going/inner. The first passes, and the inner folder is removed at the
    // second.
    int lists = 0;
    source.hook = [&](const C& request) {
        const QByteArray path = VfsPathGuard::unmarked(request.pathBytes());
        // What a second cut of the same folder does meanwhile: the file goes
        // once the job opens it, the inner folder once it lists it to copy.
        if (request.command == C::OpenFile && path.endsWith("/going.bin"))
            QFile::remove(src + "/going.bin");
        if (request.command == C::ListDirectory && path.endsWith("/going/inner") && ++lists == 2)
            QDir(src + "/going/inner").removeRecursively();
        // The file's permissions say no (as root here they would not).
        if (request.command == C::OpenFile && path.endsWith("/secret.bin")) {
            a.link.sendToClient(
                VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_ACCESS_DENIED, 0));
            return true;
        }
        return false;
    };
    // Removed after the request was built and before the job starts.
    QDir(src + "/gone").removeRecursively();
    QFile::remove(src + "/gone.txt");

    CopyRun run(request, &a.peer, &b.peer, 600000);
    std::vector<VfsCopyFailedItem> failedItems, skippedItems;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context, [&] {
        failedItems = run.job->failedItems();
        skippedItems = run.job->skippedItems();
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    const QString copy = dest + "/" + name;
    // Puts the copy's path in the place of %1 for the two rows whose reason quotes it.
    const QString told = reason.contains("%1") ? reason.arg(copy) : reason;
    const std::vector<VfsCopyFailedItem>& named = failed ? failedItems : skippedItems;
    const std::vector<VfsCopyFailedItem>& other = failed ? skippedItems : failedItems;
    // A folder going while copied is copied as far as it was there.
    const QString path = name == "going" ? src + "/going/inner" : src + "/" + name;
    QCOMPARE(int(named.size()), 1);
    QCOMPARE(named.front().path, path);
    QCOMPARE(named.front().reason, told);
    QVERIFY(other.empty());
    QCOMPARE(readFile(dest + "/plain.bin"), plain);
    QCOMPARE(run.verifiedPaths(), QStringList{src + "/plain.bin"});
    // Nothing else changed on the destination, and nothing is left half-made.
    QMap<QString, QByteArray> after = treeOf(dest);
    after.remove("plain.bin");
    // Both folders of "going" were made before inner vanished. They are taken out of the
    // comparison, so the rest must equal the snapshot.
    if (name == "going") {
        QCOMPARE(after.take("going"), QByteArray("/"));
        QCOMPARE(after.take("going/inner"), QByteArray("/"));
    }
    QCOMPARE(after, destBefore);
    QTRY_COMPARE_WITH_TIMEOUT(a.client.pendingJobs() + b.client.pendingJobs(), 0, Slow);
}

// A folder chosen whose parent the peer may not list (a share's own folder,
// named by its path) is copied as it is.
void TestVfsCopyJob::chosenFolderBelowAnUnlistedOneArrives()
{
    // The source refuses to list the folder above share, and the copy must still arrive whole
    // within its first pass.
    Machine a, b;
    QVERIFY(writeFile(a.path("share/inner.txt"), "inner"));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic source;
    source.attach(a.link);
    int refused = 0;
    source.hook = [&](const C& request) {
        // The path on the wire is compared with the cleaned path of the machine's folder, the form
        // in which the job asks for it.
        if (request.command != C::ListDirectory
            || QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes())) != QDir::cleanPath(a.dir.path()))
            return false;
        ++refused;
        // An empty field mask and a count of zero make a refusal that carries no entries.
        VfsMirkFieldMask fields;
        a.link.sendToClient(VfsMirkCommandWriter::listDirectoryReply(
            request.trId, FSO_STATUS_NOT_PERMITTED, request.flags & C::ListReplyFlags, fields, 0));
        return true;
    };
    CopyRun run(requestFor(a, b, {a.path("share")}, b.path("dest")), &a.peer, &b.peer, 600000);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    // Shows that the job did ask for the parent's listing and was refused, yet went on.
    QVERIFY(refused > 0);
    QCOMPARE(readFile(b.path("dest/share/inner.txt")), QByteArray("inner"));
}

void TestVfsCopyJob::overwriteFlagsDecideTheQuestions_data()
{
    // overwrite = 1 replaces only the first conflict without asking, and overwriteAll replaces
    // every conflict. The last column is how many questions are expected out of the three
    // conflicts.
    QTest::addColumn<int>("overwrite");
    QTest::addColumn<int>("overwriteAll");
    QTest::addColumn<int>("questions");
    QTest::newRow("ask for each") << 0 << 0 << 3;
    QTest::newRow("the first replaced") << 1 << 0 << 2;
    QTest::newRow("all replaced") << 0 << 1 << 0;
}

void TestVfsCopyJob::overwriteFlagsDecideTheQuestions()
{
    QFETCH(int, overwrite);
    QFETCH(int, overwriteAll);
    QFETCH(int, questions);
    Machine a, b;
    QStringList sources;
    for (const char* name : {"x.bin", "y.bin", "z.bin"}) {
        QVERIFY(writeFile(a.path(QString("src/") + name), pattern(Block + 5, name[0])));
        QVERIFY(writeFile(b.path(QString("dest/") + name), "old"));
        sources << a.path(QString("src/") + name);
    }
    VfsCopyDto request = requestFor(a, b, sources, b.path("dest"));
    request.overwrite = quint8(overwrite);
    request.overwriteAll = quint8(overwriteAll);
    CopyRun run(request, &a.peer, &b.peer);
    // Before the job starts, no question is open, so Skip is not offered.
    QVERIFY(!run.job->userActionEnabled(VfsJob::UserActionSkip));
    run.start();
    // Each question must offer both answers and name the destination folder in its prompt.
    // Answering it clears the prompt at once.
    for (int i = 0; i < questions; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(run.asking(), Slow);
        QVERIFY(run.job->userActionEnabled(VfsJob::UserActionOverwrite));
        QVERIFY(run.job->userActionEnabled(VfsJob::UserActionSkip));
        QVERIFY(run.job->userActionPrompt().contains(b.path("dest")));
        run.job->replaceCurrentItem();
        QVERIFY(run.job->userActionPrompt().isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.questions, questions);
    QCOMPARE(treeOf(b.path("dest")), treeOf(a.path("src")));
}

// The first question is answered with Replace All, then a write fails and the job starts over. The
// answer must carry over: no second question is asked and every file is replaced.
void TestVfsCopyJob::replaceAllSurvivesARestart()
{
    Machine a, b;
    QStringList sources;
    for (const char* name : {"x.bin", "y.bin", "z.bin"}) {
        QVERIFY(writeFile(a.path(QString("src/") + name), pattern(3 * Block, name[0])));
        QVERIFY(writeFile(b.path(QString("dest/") + name), pattern(2 * Block, 7)));
        sources << a.path(QString("src/") + name);
    }
    Traffic traffic;
    traffic.attach(b.link);
    int writes = 0;
    CopyRun run(requestFor(a, b, sources, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.asking(), Slow);
    QCOMPARE(run.questions, 1);
    // The next copy fails once and the job starts over.
    traffic.hook = failWrite(b.link, 2, &writes);
    // The answer comes from the pane's thread.
    std::thread pane([job = run.job.data()] { job->replaceAllItems(); });
    pane.join();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.retries, 1);
    QCOMPARE(run.questions, 1);
    QCOMPARE(treeOf(b.path("dest")), treeOf(a.path("src")));
}

// A write in the second file fails, so the job starts over with the first file's copy already at
// the destination. That copy, made by the job itself, must not lead to a question.
void TestVfsCopyJob::ownDestinationsAreNoQuestionAfterRestart()
{
    Machine a, b;
    QStringList sources;
    for (const char* name : {"x.bin", "y.bin"}) {
        QVERIFY(writeFile(a.path(QString("src/") + name), pattern(4 * Block + 1, name[0])));
        sources << a.path(QString("src/") + name);
    }
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic traffic;
    traffic.attach(b.link);
    int writes = 0;
    traffic.hook = failWrite(b.link, 7, &writes); // in the second file
    CopyRun run(requestFor(a, b, sources, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QVERIFY(run.retries >= 1);
    QCOMPARE(run.questions, 0);
    QCOMPARE(treeOf(b.path("dest")), treeOf(a.path("src")));
}

// The destination already holds keep.bin. Skipping it at the question must leave it untouched,
// copy new.bin, and verify only new.bin, not even the folder.
void TestVfsCopyJob::skippedFileIsKeptAndNotVerified()
{
    Machine a, b;
    QVERIFY(writeFile(a.path("src/keep.bin"), pattern(2 * Block, 3)));
    QVERIFY(writeFile(a.path("src/new.bin"), pattern(Block / 2, 4)));
    QVERIFY(writeFile(b.path("dest/src/keep.bin"), "mine"));
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.asking(), Slow);
    run.job->skipCurrentItem();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("dest/src/keep.bin")), QByteArray("mine"));
    QCOMPARE(readFile(b.path("dest/src/new.bin")), readFile(a.path("src/new.bin")));
    QCOMPARE(run.verifiedPaths(), QStringList{a.path("src/new.bin")});
    // The source handle of the skipped file was closed.
    QCOMPARE(a.server.openFileCount(), 0);
    QCOMPARE(b.server.openFileCount(), 0);
}

// Files the user skips at the question stay as they are, are told among
// the skipped items with their reason, and leave the totals: the job ends
// with all there was left to copy copied (nothing counted when every file
// was skipped), never with a skipped file as one not yet copied. A skip
// answered before the job starts over is told once, by the pass after.
void TestVfsCopyJob::skippedFilesAreToldAndLeaveTheTotals_data()
{
    QTest::addColumn<bool>("folder");          // src is chosen, or its files one by one
    QTest::addColumn<QStringList>("existing"); // files of src already at the destination
    QTest::addColumn<QStringList>("replaced"); // of those, answered Replace; the others Skip
    QTest::addColumn<QStringList>("fresh");    // files of src new at the destination
    QTest::addColumn<bool>("restart");         // after a skip, the destination's next open fails
    // Each row lists the existing files, which are answered Replace or Skip, the fresh files, and
    // whether the next open on the destination fails after the first skip.
    QTest::newRow("one file skipped") << false << QStringList{"a.bin"} << QStringList{}
                                      << QStringList{} << false;
    QTest::newRow("folder, one replaced and one skipped")
        << true << QStringList{"keep.bin", "new.bin"} << QStringList{"new.bin"}
        << QStringList{"plain.bin"} << false;
    QTest::newRow("skip for each of several files")
        << false << QStringList{"x.bin", "y.bin", "z.bin"} << QStringList{} << QStringList{}
        << false;
    QTest::newRow("folder, a skip, then the job starts over")
        << true << QStringList{"keep.bin"} << QStringList{} << QStringList{"plain.bin"} << true;
}

void TestVfsCopyJob::skippedFilesAreToldAndLeaveTheTotals()
{
    QFETCH(bool, folder);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, replaced);
    QFETCH(QStringList, fresh);
    QFETCH(bool, restart);
    Machine a, b;
    QVERIFY(QDir().mkpath(b.path("dest")));
    // With folder chosen, the copies land in dest/src, and otherwise straight in dest.
    const QString into = folder ? "dest/src/" : "dest/";
    QStringList chosen;
    quint64 copiedBytes = 0;
    QStringList skippedPaths;
    quint32 seed = 1;
    for (const QString& name : existing + fresh) {
        // Sizes grow with the seed: Block + 100, Block + 200, and so on. So no two files match in
        // size or content.
        const QByteArray content = pattern(Block + 100 * seed, seed);
        ++seed;
        QVERIFY(writeFile(a.path("src/" + name), content));
        chosen << a.path("src/" + name);
        if (existing.contains(name))
            QVERIFY(writeFile(b.path(into + name), "mine"));
        // A file is skipped when it exists and is not answered Replace. Only the others count
        // towards the expected bytes.
        if (existing.contains(name) && !replaced.contains(name))
            skippedPaths << a.path("src/" + name);
        else
            copiedBytes += quint64(content.size());
    }
    // The file total the job must end with: every chosen file less the skipped ones.
    const int copiedFiles = int(chosen.size() - skippedPaths.size());
    Traffic traffic;
    traffic.attach(b.link);
    CopyRun run(requestFor(a, b, folder ? QStringList{a.path("src")} : chosen, b.path("dest")),
                &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed, skipped;
    int totalFiles = -1, verifiedFiles = -1;
    // The starting values differ from anything the job can report at the end (-1 files, 1 byte
    // total against 0 copied). If the finish lambda never ran, the comparisons below fail.
    quint64 bytesTotal = 1, bytesCopied = 0;
    double percent = 0;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context, [&] {
        failed = run.job->failedItems();
        skipped = run.job->skippedItems();
        totalFiles = run.job->totalFileCount();
        verifiedFiles = run.job->verifiedFileCount();
        bytesTotal = run.job->bytesTotalCount();
        bytesCopied = run.job->bytesCopiedCount();
        percent = run.job->percentDone();
    });
    run.start();
    QStringList answered;
    // Answers questions until the job ends. Each prompt is matched to a file by the destination
    // path it names.
    while (run.finished + run.aborted == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(run.asking() || run.finished + run.aborted > 0, Slow);
        if (!run.asking())
            break;
        const QString prompt = run.job->userActionPrompt();
        QString name;
        for (const QString& candidate : existing) {
            if (prompt.contains(b.path(into + candidate)))
                name = candidate;
        }
        // A name not found, or asked about a second time, fails here with the prompt shown.
        QVERIFY2(!name.isEmpty() && !answered.contains(name), qPrintable(prompt));
        answered << name;
        if (replaced.contains(name)) {
            run.job->replaceCurrentItem();
            continue;
        }
        run.job->skipCurrentItem();
        // Installed once, after the first skip, and only for the restart row while no start over
        // has yet happened.
        if (restart && run.retries == 0 && !traffic.hook) {
            // The next open on the destination (a new file's, or the
            // folder's times) fails: the job starts over.
            traffic.hook = [&b, done = false](const C& request) mutable {
                if (done || request.command != C::OpenFile)
                    return false;
                done = true;
                b.link.sendToClient(
                    VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_IO_ERROR, 0));
                return true;
            };
        }
    }
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.aborted, 0);
    QCOMPARE(run.retries, restart ? 1 : 0);
    answered.sort();
    // After sorting, the answered names equal existing, so each was asked about exactly once.
    QCOMPARE(answered, existing); // each asked about once, a start over or not

    // Each skipped file is told once, with its reason; none failed.
    QStringList told;
    for (const VfsCopyFailedItem& item : skipped) {
        told << item.path;
        QCOMPARE(item.reason, QStringLiteral("Exists at the destination, skipped."));
    }
    told.sort();
    skippedPaths.sort();
    QCOMPARE(told, skippedPaths);
    QVERIFY(failed.empty());

    // The totals hold what was to be copied, and all of it was.
    QCOMPARE(totalFiles, copiedFiles);
    QCOMPARE(verifiedFiles, copiedFiles);
    QCOMPARE(bytesTotal, copiedBytes);
    QCOMPARE(bytesCopied, copiedBytes);
    QCOMPARE(percent, 100.0);

    // Kept as they were, and never verified (nor is their folder).
    for (const QString& path : skippedPaths) {
        QCOMPARE(readFile(b.path(into + QFileInfo(path).fileName())), QByteArray("mine"));
        QVERIFY2(!run.verifiedPaths().contains(path), qPrintable(path));
    }
    QVERIFY(!run.verifiedPaths().contains(a.path("src")));
    for (const QString& path : chosen) {
        if (!skippedPaths.contains(path))
            QCOMPARE(readFile(b.path(into + QFileInfo(path).fileName())), readFile(path));
    }
    // partFiles lists the leftover temporary files. None may remain under the destination.
    QCOMPARE(partFiles(b.path("dest")), QStringList());
}

void TestVfsCopyJob::duplicateName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    // The first copy of a name takes the plain mark, inserted before the last extension.
    QTest::newRow("file") << "a.txt" << false << QStringList{"a.txt"} << "a (Copy).txt";
    QTest::newRow("second copy") << "a.txt" << false << QStringList{"a.txt", "a (Copy).txt"}
                                 << "a (2. Copy).txt";
    // A name that already carries a mark is stripped of it before a free number is sought, so
    // copying "a (Copy).txt" gives "a (2. Copy).txt", not "a (Copy) (Copy).txt".
    QTest::newRow("copy of a copy") << "a (Copy).txt" << false
                                    << QStringList{"a.txt", "a (Copy).txt"} << "a (2. Copy).txt";
    QTest::newRow("copy of a numbered copy")
        << "a (2. Copy).txt" << false << QStringList{"a (Copy).txt", "a (2. Copy).txt"}
        << "a (3. Copy).txt";
    // The lowest free number is taken: with the plain mark and 3 taken, 2 fills the gap.
    QTest::newRow("gap is filled") << "a.txt" << false << QStringList{"a (Copy).txt", "a (3. Copy).txt"}
                                   << "a (2. Copy).txt";
    // A directory's name is never split at a dot. A hidden file or a name ending in a dot gets the
    // mark at its end.
    QTest::newRow("directory keeps its dot") << "d.old" << true << QStringList{"d.old"}
                                             << "d.old (Copy)";
    QTest::newRow("directory") << "d" << true << QStringList{"d"} << "d (Copy)";
    QTest::newRow("hidden file") << ".profile" << false << QStringList{".profile"}
                                 << ".profile (Copy)";
    QTest::newRow("trailing dot") << "name." << false << QStringList{"name."} << "name. (Copy)";
    // Only the last extension is kept apart, so ".gz" stays last and ".tar" becomes part of the
    // stem.
    QTest::newRow("last extension") << "x.tar.gz" << false << QStringList{} << "x.tar (Copy).gz";
    QTest::newRow("nothing but the mark") << "(Copy).txt" << false << QStringList{"(Copy).txt"}
                                          << "(Copy) (Copy).txt";
    // All 127 names are taken, from "f (Copy)" through "f (127. Copy)". With every one of them
    // taken, an empty string is expected.
    QStringList all;
    for (int n = 1; n <= 127; ++n)
        all << (n == 1 ? QStringLiteral("f (Copy)") : QStringLiteral("f (%1. Copy)").arg(n));
    QTest::newRow("none free") << "f" << false << all << QString();
}

void TestVfsCopyJob::duplicateName()
{
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    // duplicateName is called directly. The lambda takes the place of the destination, saying a
    // name is taken if it is in the row's list.
    const QString got = VfsCopyJob::duplicateName(
        name, directory, [&taken](const QString& candidate) { return taken.contains(candidate); });
    QCOMPARE(got, expected);
}

// Copies files into the folder that holds them, three times in turn. Each copy must get the next
// free name and the same content.
void TestVfsCopyJob::copiesBesideTheOriginalGetFreeNames()
{
    Machine a;
    const QByteArray content = pattern(Block + 99, 5);
    QVERIFY(writeFile(a.path("dir/a.txt"), content));
    const QString dir = a.path("dir");
    // Each call runs its own CopyRun, which is destroyed when the lambda returns. It yields true
    // only if the job finished rather than aborted.
    auto copy = [&](const QString& path) {
        CopyRun run(requestFor(a, a, {path}, dir), &a.peer, &a.peer);
        run.start();
        return QTest::qWaitFor([&] { return run.finished == 1 || run.aborted > 0; }, Slow)
            && run.finished == 1;
    };
    QVERIFY(copy(a.path("dir/a.txt")));
    QVERIFY(copy(a.path("dir/a.txt")));
    // Copying the first copy strips its mark and takes the next free number: 3, since 2 is held
    // already.
    QVERIFY(copy(a.path("dir/a (Copy).txt")));
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name),
             (QStringList{"a (2. Copy).txt", "a (3. Copy).txt", "a (Copy).txt", "a.txt"}));
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        QCOMPARE(readFile(dir + "/" + name), content);
}

// The third write fails and the job starts over. The copy made beside the original must keep its
// first free name rather than take the next one.
void TestVfsCopyJob::copyNameStaysAcrossRestarts()
{
    Machine a;
    QVERIFY(writeFile(a.path("dir/a.bin"), pattern(5 * Block, 6)));
    Traffic traffic;
    traffic.attach(a.link);
    int writes = 0;
    traffic.hook = failWrite(a.link, 3, &writes);
    CopyRun run(requestFor(a, a, {a.path("dir/a.bin")}, a.path("dir")), &a.peer, &a.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QVERIFY(run.retries >= 1);
    // Exactly two files: the original and one copy, with no "(2. Copy)" left by the pass that
    // started over.
    QCOMPARE(QDir(a.path("dir")).entryList(QDir::Files, QDir::Name),
             (QStringList{"a (Copy).bin", "a.bin"}));
    QCOMPARE(readFile(a.path("dir/a (Copy).bin")), readFile(a.path("dir/a.bin")));
}

// "d (Copy)" is taken already, so the copy of d into its own parent becomes "d (2. Copy)". The
// existing folder stays empty, and p holds three folders in all.
void TestVfsCopyJob::directoryCopiedIntoItsParentGetsAFreeName()
{
    Machine a;
    QVERIFY(writeFile(a.path("p/d/inner/f.bin"), pattern(2 * Block + 3, 8)));
    QVERIFY(writeFile(a.path("p/d/g.txt"), "g"));
    QVERIFY(QDir().mkpath(a.path("p/d (Copy)"))); // taken already
    CopyRun run(requestFor(a, a, {a.path("p/d")}, a.path("p")), &a.peer, &a.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(treeOf(a.path("p/d (2. Copy)")), treeOf(a.path("p/d")));
    QVERIFY(QDir(a.path("p/d (Copy)")).isEmpty());
    QCOMPARE(QDir(a.path("p")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
}

void TestVfsCopyJob::shareArrivesUnderItsName()
{
    // A peer sees a shared folder as "%shares/{uuid}"; the copy is named
    // as the share is.
    Machine a(VfsServerVelm::Restricted), b;
    QVERIFY(writeFile(a.path("photos/p1.jpg"), pattern(Block + 3, 15)));
    QVERIFY(writeFile(a.path("photos/trip/p2.jpg"), pattern(7, 16)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QStringLiteral("Holiday Photos");
    share.selector = a.path("photos");
    // The share gives reading of a directory. Its selector is the real folder behind the uuid.
    share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory;
    a.server.setShares({share});
    VfsCopyDto request = requestFor(a, b, {a.path("photos")}, b.path("dest"));
    // The chosen path is replaced with the share's "%shares/" form, as a peer sees it.
    request.entries.front().path = QStringLiteral("%shares/") + share.uuid;
    CopyRun run(request, &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    // Only the share's name appears at the destination, never the uuid or "photos".
    QCOMPARE(treeOf(b.path("dest")).keys(),
             (QStringList{"Holiday Photos", "Holiday Photos/p1.jpg", "Holiday Photos/trip",
                          "Holiday Photos/trip/p2.jpg"}));
    QCOMPARE(treeOf(b.path("dest/Holiday Photos")), treeOf(a.path("photos")));
}

void TestVfsCopyJob::copyIntoOwnSubtreeIsRefused_data()
{
    // Every row spells a place inside src, or src itself, in a different way. Each must be refused
    // just the same.
    QTest::addColumn<QString>("destination");
    QTest::newRow("itself") << "src";
    QTest::newRow("itself, spelled with a slash") << "src/";
    QTest::newRow("a child") << "src/sub";
    QTest::newRow("a grandchild, spelled roundabout") << "src/sub/../sub/deeper";
}

// Copying src into itself or below it must abort with a prompt and change nothing under the
// machine's folder.
void TestVfsCopyJob::copyIntoOwnSubtreeIsRefused()
{
    QFETCH(QString, destination);
    Machine a;
    QVERIFY(writeFile(a.path("src/sub/deeper/f.txt"), "f"));
    // Snapshot of everything under the machine's folder. It must be identical after the refusal.
    const auto before = treeOf(a.path("."));
    CopyRun run(requestFor(a, a, {a.path("src")}, a.dir.path() + "/" + destination), &a.peer,
                &a.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.finished, 0);
    QCOMPARE(run.job->state(), VfsJob::VfsJobStateAborted);
    QVERIFY2(run.prompt.contains(QStringLiteral("cannot be copied into itself")),
             qPrintable(run.prompt));
    QCOMPARE(treeOf(a.path(".")), before);
}

// A forged listing reply on the source link names "../outside.txt", "a/b" and "..". The job still
// finishes, only good.bin arrives, and outside.txt keeps its content.
void TestVfsCopyJob::hostileListingOnTheWireWritesNothingOutside()
{
    Machine a, b;
    const QByteArray good = pattern(Block + 1, 9);
    QVERIFY(writeFile(a.path("src/evil/good.bin"), good));
    QVERIFY(QDir().mkpath(b.path("dest")));
    QVERIFY(writeFile(b.path("outside.txt"), "untouched"));
    const QString evil = a.path("src/evil");
    // trIds of the listings answered here. The page requests that follow carry the same trId and
    // must be answered here as well.
    QSet<quint16> forged;
    Traffic traffic;
    traffic.attach(a.link);
    traffic.hook = [&](const C& request) {
        // Only the listing of src/evil is forged. Its reply opens the listing with no entries,
        // which come in the page below.
        if (request.command == C::ListDirectory && QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes())) == evil) {
            forged.insert(request.trId);
            VfsMirkFieldMask fields;
            fields.set(0, E::FieldsAll);
            a.link.sendToClient(VfsMirkCommandWriter::listDirectoryReply(
                request.trId, FSO_STATUS_OK, request.flags & C::ListReplyFlags, fields, 0));
            return true;
        }
        if (request.command == C::QueryListDirectory && forged.contains(request.trId)) {
            // One page with COMPLETE status holds all four names, answering at the index the job
            // asked for.
            VfsMirkListPageWriter page(request.trId, FSO_STATUS_COMPLETE, request.index,
                                       E::FieldsAll);
            for (const QByteArray& name : {QByteArray("../outside.txt"), QByteArray("a/b"),
                                           QByteArray(".."), QByteArray("good.bin")}) {
                E entry;
                entry.name = name;
                // ".." is given as a directory, and the others as files the size of good.bin with
                // fixed times.
                entry.type = name == ".." ? E::TypeDirectory : E::TypeFile;
                entry.size = quint64(good.size());
                entry.modificationTime = 1400000000000;
                entry.accessTime = 1400000000000;
                page.addEntry(entry);
            }
            a.link.sendToClient(page.finish());
            return true;
        }
        return false;
    };
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(readFile(b.path("outside.txt")), QByteArray("untouched"));
    QCOMPARE(treeOf(b.path(".")),
             (QMap<QString, QByteArray>{{"dest", "/"}, {"dest/src", "/"}, {"dest/src/evil", "/"},
                                        {"dest/src/evil/good.bin", good},
                                        {"outside.txt", "untouched"}}));
}

void TestVfsCopyJob::unusableNamesReachingTheJobEndIt_data()
{
    // Names the ForgingClient adds to the listing of src/sub. In the last row, the chosen path
    // itself holds "..".
    QTest::addColumn<QStringList>("forged");
    QTest::addColumn<QString>("requested");
    QTest::newRow("parent in a listing") << QStringList{"../outside.txt"} << "src";
    QTest::newRow("separator in a listing") << QStringList{"a/b"} << "src";
    QTest::newRow("dot-dot in a listing") << QStringList{".."} << "src";
    QTest::newRow("empty in a listing") << QStringList{""} << "src";
    QTest::newRow("dot-dot in the request") << QStringList{} << "src/sub/..";
}

// Unusable names handed to the job past the client, or in the request itself, must abort the job.
// Nothing may be written outside the destination, and no request may be left pending.
void TestVfsCopyJob::unusableNamesReachingTheJobEndIt()
{
    QFETCH(QStringList, forged);
    QFETCH(QString, requested);
    Machine a, b;
    QVERIFY(writeFile(a.path("src/sub/file.txt"), "file"));
    QVERIFY(QDir().mkpath(b.path("dest/x")));
    QVERIFY(writeFile(b.path("outside.txt"), "untouched"));
    // The forger wraps the source client and takes its place in the peer, so the job sees the
    // forged entries.
    ForgingClient forger(&a.client, a.path("src/sub"), forged);
    a.peer.setClient(&forger);
    const auto before = treeOf(b.path("."));

    VfsCopyDto request = requestFor(a, b, {a.path("src")}, b.path("dest/x"));
    // The chosen path is replaced with a raw spelling, so "src/sub/.." reaches the job uncleaned.
    request.entries.front().path = a.dir.path() + "/" + requested;
    CopyRun run(request, &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.finished, 0);
    QVERIFY2(run.prompt.contains(QStringLiteral("cannot be used")), qPrintable(run.prompt));
    // Nothing outside the destination, nothing named by the source's fancy.
    QCOMPARE(readFile(b.path("outside.txt")), QByteArray("untouched"));
    const auto after = treeOf(b.path("."));
    // Any new entry must lie under dest/x/src, the copy of the chosen folder.
    for (auto it = after.begin(); it != after.end(); ++it)
        QVERIFY2(before.contains(it.key()) || it.key().startsWith("dest/x/src"),
                 qPrintable(it.key()));
    QVERIFY(!QFileInfo::exists(b.path("dest/outside.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(a.client.pendingJobs() + b.client.pendingJobs(), 0, Slow);
}

void TestVfsCopyJob::failedListingIsNeverASuccess_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("times");
    // refused is true only for a refusal. Listings that fail otherwise must lead to a start over
    // that copies everything.
    QTest::addColumn<bool>("refused");
    // A folder that may not be read fails alone: made, left empty, named
    // among the failed items, never verified; the rest arrives.
    QTest::newRow("refused") << int(FSO_STATUS_NOT_PERMITTED) << 1000 << true;
    QTest::newRow("failed once") << int(FSO_STATUS_IO_ERROR) << 1 << false;
    // (A folder gone by then fails alone, as the chosen items do.)
    QTest::newRow("failed in the copy pass") << int(FSO_STATUS_IO_ERROR) << -2 << false;
}

void TestVfsCopyJob::failedListingIsNeverASuccess()
{
    QFETCH(int, status);
    QFETCH(int, times);
    QFETCH(bool, refused);
    Machine a, b;
    QVERIFY(writeFile(a.path("src/sub/inner.bin"), pattern(Block, 10)));
    QVERIFY(writeFile(a.path("src/top.txt"), "top"));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // times > 0: the first listings of sub fail; -n: only the n-th one does.
    int listings = 0;
    Traffic traffic;
    traffic.attach(a.link);
    traffic.hook = [&](const C& request) {
        if (request.command != C::ListDirectory
            || QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes())) != a.path("src/sub"))
            return false;
        ++listings;
        // With times > 0, listings up to times fail. With times negative, only the listing
        // numbered -times fails. For example, -2 lets the first pass and fails the second.
        if (times > 0 ? listings > times : listings != -times)
            return false;
        VfsMirkFieldMask fields;
        a.link.sendToClient(VfsMirkCommandWriter::listDirectoryReply(
            request.trId, quint8(status), request.flags & C::ListReplyFlags, fields, 0));
        return true;
    };
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    // A refusal must not trigger a start over. sub is made and left empty, and it is the one
    // failed item.
    if (refused) {
        QCOMPARE(run.retries, 0);
        QCOMPARE(treeOf(b.path("dest/src")),
                 (QMap<QString, QByteArray>{{"sub", "/"}, {"top.txt", "top"}}));
        QCOMPARE(failed.size(), size_t(1));
        QCOMPARE(failed.front().path, a.path("src/sub"));
        QVERIFY2(failed.front().reason.startsWith("Permission denied on"),
                 qPrintable(failed.front().reason));
        QCOMPARE(run.verifiedPaths(), QStringList{a.path("src/top.txt")});
    } else {
        QVERIFY(run.retries >= 1);
        QVERIFY(failed.empty());
        QCOMPARE(treeOf(b.path("dest/src")), treeOf(a.path("src")));
    }
}

// Each file fails at one write, the job starts over at least twice, and afterwards no handle may
// stay open on either server.
void TestVfsCopyJob::handlesAreClosedAfterFailures()
{
    Machine a, b;
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(a.path(QStringLiteral("src/f%1.bin").arg(i)), pattern(3 * Block, i)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic traffic;
    traffic.attach(b.link);
    // Every file fails once, at one of its writes.
    int writes = 0;
    traffic.hook = [&](const C& request) {
        // The writes numbered 2, 6, 10 and so on fail, one in every four.
        if (request.command != C::WriteFile || ++writes % 4 != 2)
            return false;
        b.link.sendToClient(VfsMirkCommandWriter::writeFileReply(request.trId, FSO_STATUS_IO_ERROR,
                                                                 0, request.offset, 0));
        return true;
    };
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.retries >= 2, Slow);
    // Removing the hook after two start overs lets the next pass finish.
    traffic.hook = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(treeOf(b.path("dest/src")), treeOf(a.path("src")));
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    QCOMPARE(a.server.openFileCount(), 0);
    QCOMPARE(b.server.openFileCount(), 0);
}

// Reads that never get an answer keep the job waiting. After an abort, it may be destroyed only
// once every request of it has come back.
void TestVfsCopyJob::abortWaitsForRequestsInFlight()
{
    Machine a, b;
    QVERIFY(writeFile(a.path("big.bin"), pattern(40 * Block, 11)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // With a 3000 ms request timeout, the client gives the outstanding reads back within the
    // test's wait.
    a.client.setTimeouts(VfsClientVelm::RequestTimeout, 3000);
    Traffic traffic;
    traffic.attach(a.link);
    // Returns true without sending a reply, so each read stays outstanding until the client times
    // it out.
    traffic.hook = [](const C& request) { return request.command == C::ReadFile; }; // never answered
    CopyRun run(requestFor(a, b, {a.path("big.bin")}, b.path("dest")), &a.peer, &b.peer);
    int pendingWhenDestroyed = -1;
    // Records the client's pending count at the moment the job is destroyed. It must be 0.
    QObject::connect(run.job.data(), &QObject::destroyed, &run.context,
                     [&] { pendingWhenDestroyed = a.client.pendingJobs(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(traffic.reads.size() >= 3, Slow);
    QVERIFY(a.client.pendingJobs() > 0);
    run.job->abort();
    QTRY_COMPARE_WITH_TIMEOUT(run.aborted, 1, Slow);
    QCOMPARE(run.job->state(), VfsJob::VfsJobStateAborted);
    // Gone only once every request of it came back.
    QTRY_VERIFY_WITH_TIMEOUT(run.destroyed, Slow);
    QCOMPARE(pendingWhenDestroyed, 0);
    QCOMPARE(run.finished, 0);
    QTRY_COMPARE_WITH_TIMEOUT(a.server.openFileCount() + b.server.openFileCount(), 0, Slow);
}

// The CopyRun is destroyed while reads are still outstanding. The client then times them out and
// writes their results without touching the deleted job.
void TestVfsCopyJob::ownerDeletingTheJobLeavesRequestsSafe()
{
    Machine a, b;
    QVERIFY(writeFile(a.path("big.bin"), pattern(40 * Block, 12)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    a.client.setTimeouts(VfsClientVelm::RequestTimeout, 1000);
    Traffic traffic;
    traffic.attach(a.link);
    traffic.hook = [](const C& request) { return request.command == C::ReadFile; };
    {
        CopyRun run(requestFor(a, b, {a.path("big.bin")}, b.path("dest")), &a.peer, &b.peer);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(traffic.reads.size() >= 3, Slow);
    } // the job goes with its reads still out
    // The client times them out and writes into their records.
    QTRY_COMPARE_WITH_TIMEOUT(a.client.pendingJobs(), 0, Slow);
    // Gives queued events from the timeouts a moment to run after the job is gone.
    QTest::qWait(20);
}

void TestVfsCopyJob::quietPeerIsNamed_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The display name is shown when set, then the plain name. With neither, a fixed text is shown
    // instead of the machine's id.
    QTest::newRow("its name") << QString() << "laptop" << "laptop";
    QTest::newRow("the name the user gave it") << "Anna's laptop" << "laptop" << "Anna's laptop";
    QTest::newRow("no name: never its id") << QString() << QString() << "a machine without a name";
}

// Reads the source never answers: once the source has been quiet for the
// notice time the job says whom it waits for and since when, by the name its
// page shows; the destination, which answered, is not blamed.
void TestVfsCopyJob::quietPeerIsNamed()
{
    QFETCH(QString, displayName);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Machine a, b;
    a.peer.setName(name);
    a.peer.setDisplayName(displayName);
    b.peer.setName(QStringLiteral("desk"));
    QVERIFY(writeFile(a.path("big.bin"), pattern(40 * Block, 13)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    a.client.setTimeouts(VfsClientVelm::RequestTimeout, 600000);
    Traffic traffic;
    traffic.attach(a.link);
    traffic.hook = [](const C& request) { return request.command == C::ReadFile; }; // never answered
    CopyRun run(requestFor(a, b, {a.path("big.bin")}, b.path("dest")), &a.peer, &b.peer);
    qint64 now = 1000000;
    // From here on, the job reads the time only from now, which the test moves by hand.
    run.job->setClock([&now] { return now; });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(traffic.reads.size() >= 3, Slow);
    QCOMPARE(run.job->waitingFor(), QString());
    // One millisecond short of the notice time, the notice must still be empty.
    now += VfsCopyJob::QuietNoticeMs - 1;
    QCOMPARE(run.job->waitingFor(), QString());
    // Brings the total past the start to exactly 12000 ms, which must read as "12 s".
    now += 12000 - VfsCopyJob::QuietNoticeMs + 1;
    QCOMPARE(run.job->waitingFor(), QStringLiteral("waiting for %1: no answer for 12 s").arg(shown));
    run.job->abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.aborted == 1, Slow);
}

void TestVfsCopyJob::remainingTimeText_data()
{
    // Whole seconds in, text out.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // The count is rounded down: 5400 s is 1 h, 3599 s is 59 min, and 90 s is 1 min. Exactly 60 s
    // still reads as less than a minute.
    QTest::newRow("hours") << qint64(5400) << "About 1 h left";
    QTest::newRow("an hour") << qint64(3600) << "About 1 h left";
    QTest::newRow("just under an hour") << qint64(3599) << "About 59 min left";
    QTest::newRow("minutes") << qint64(90) << "About 1 min left";
    QTest::newRow("a minute") << qint64(60) << "Less than a minute left";
    QTest::newRow("under a minute") << qint64(45) << "Less than a minute left";
    QTest::newRow("seconds") << qint64(9) << "A few seconds left";
    QTest::newRow("a second") << qint64(1) << "A few seconds left";
    // Zero or a negative count means there is no estimate and gives an empty text.
    QTest::newRow("no estimate") << qint64(0) << "";
    QTest::newRow("negative") << qint64(-3) << "";
}

// remainingTimeText is static, so rows are checked without running any job.
void TestVfsCopyJob::remainingTimeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(VfsCopyJob::remainingTimeText(seconds), text);
}

// Runs the tests with a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestVfsCopyJob)
#include "tst_vfscopyjob.moc"
