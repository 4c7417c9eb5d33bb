/*
 * Drives a file-system server through a test harness with frames built by VfsMirkCommandWriter,
 * and checks its reply statuses, listing pages, change notices and effects on a temporary tree
 * built once in initTestCase. Most tests build a ServerHarness in Restricted (peer) or
 * Unrestricted (own machine) mode with the shares from shares(), send a frame with call or feed,
 * let queued work run with settle, and then read the reply, the remaining replies or the notices.
 * A listing takes two steps: a list request opens it under a transaction id, then page requests,
 * each with a starting entry index, fetch pages until a status other than FSO_STATUS_OK comes
 * back; page and listAll wrap these steps. Change notices are driven by emitting directoryChanged
 * on the one VfsWatcher that the test case creates and deletes.
 */
#include "vfs/server/vfsservertestutil.h"

#include "com/wire/termstreamreader.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/server/vfspathguard.h"
#include "vfs/watch/vfswatcher.h"

#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vfsservertest;

namespace {

// Four distinct share identities; listDrives reuses kStar and kReadOnly for shares named "Inside"
// and "Plain", so the constant names do not say what each share is in every test.
const QString kShare = QStringLiteral("{11111111-0000-0000-0000-00000000000a}");
const QString kReadOnly = QStringLiteral("{11111111-0000-0000-0000-00000000000b}");
const QString kDrive = QStringLiteral("{11111111-0000-0000-0000-00000000000c}");
const QString kStar = QStringLiteral("{11111111-0000-0000-0000-00000000000d}");

// Shorthands for the share flags; a share given without kWrite is read only, as the second entry
// of shares() is.
constexpr quint32 kRead = VfsPathGuard::ShareRead;
constexpr quint32 kWrite = VfsPathGuard::ShareWrite;
constexpr quint32 kDir = VfsPathGuard::ShareDirectory;

// The kinds of request that shareEscapesAreRefused sends; request() turns each one into a frame.
enum Command { List, OpenRead, OpenWrite, OpenReadWrite, OpenTimes, MakeDir, Delete, Move };

// Holds the outcome of one page, or of a whole listing once listAll has appended every page to it.
struct PageResult
{
    // Starts at NoReply, so a page that got no reply, or whose entries failed to parse, shows as
    // neither a success nor any status the server sends.
    quint8 status = NoReply;
    QList<VfsMirkListEntry> entries;
};

// Builds a field mask with only word 0 set; the default asks for every standard list entry field,
// and listings read back their entries with the same set.
VfsMirkFieldMask allFields(quint32 fieldSet = VfsMirkListEntry::FieldsAll)
{
    VfsMirkFieldMask fields;
    fields.set(0, fieldSet);
    return fields;
}

} // namespace

// Lets QTest data columns hold a Command.
Q_DECLARE_METATYPE(Command)

// A temporary tree T:
//   T/S              share, read+write          T/S/a.txt, T/S/sub/b.txt, T/S/big/ (3000 files)
//   T/S/ro           share inside it, read only T/S/ro/r.txt
//   T/S/lnk-out   -> T/out                      T/S/dangling-out -> T/out/new
//   T/S/dirlink   -> T/S/sub
//   T/Sx/f           outside, a text prefix of S
//   T/out/secret, T/out/dir/deep     outside
class TestVfsServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void shareEscapesAreRefused_data();
    void shareEscapesAreRefused();
    void listingOutsideSharesNeitherListsNorWatches();

    void listDirectoryStatuses_data();
    void listDirectoryStatuses();
    void listingPages_data();
    void listingPages();
    void sharesRootListing();
    void readOnlyShareClearsWriteBits();
    void readOnlySharesMarkTheWriteBitsTheyWithhold_data();
    void readOnlySharesMarkTheWriteBitsTheyWithhold();
    void listsAFileDatedBeyond2262();
    void linkSwappedBetweenPagesIsRefused();
    void linksOutOfTheSharesTellNothingOfTheirTargets_data();
    void linksOutOfTheSharesTellNothingOfTheirTargets();
    void listingStopsWhenItsShareIsTakenBack();
    void pageIndexIsChecked();
    void secondQueryWhileBuildingStartsNoWorker();
    void nextPageAskedWhileReplyIsSent();
    void listingDroppedWhenClientStopsAsking();
    void listingNamesWhatTheClientCanBeTold_data();
    void listingNamesWhatTheClientCanBeTold();
    void listingsOneAfterAnotherAreAllAnswered();

    void changeNoticesFollowShares();
    void noticeUsesTheClientsName();
    void sharesChangeIsAnnounced();
    void listDrives_data();
    void listDrives();
    void unknownCommandIsDropped();
    void backedUpLinkGetsNoReplies();

private:
    // Paths below the canonical root, as bytes for the server and as a QString for Qt; with no
    // argument t() is the root itself, which tests use as the parent of S.
    QByteArray t(const char* relative = "") const { return m_root + relative; }
    QString ts(const char* relative = "") const { return QFile::decodeName(t(relative)); }
    // The two shares every test gets unless it passes its own list: the writable S and the
    // read-only S/ro nested inside it.
    std::vector<PeerAclDto> shares() const;
    QByteArray request(Command command, quint16 trId, const QByteArray& path,
                       const QByteArray& path2, quint32 flags) const;
    // Opens a listing and fetches all its pages.
    PageResult listAll(ServerHarness& h, const QByteArray& path, quint32 flags = 0,
                       int* pages = nullptr, quint32 fieldSet = VfsMirkListEntry::FieldsAll);
    // Asks for one page of an open listing starting at entry index and parses its entries with
    // fieldSet.
    PageResult page(ServerHarness& h, quint16 trId, quint32 index,
                    quint32 fieldSet = VfsMirkListEntry::FieldsAll);

    // The tree lives for the whole test case, so anything one test creates under it, such as
    // S/unwatched, is still there for the tests after it.
    QTemporaryDir m_dir;
    // Canonical, so paths built here match the paths the server and the watcher report even when
    // the temporary folder is reached through a link.
    QByteArray m_root;
    // Created in initTestCase and deleted in cleanupTestCase; tests emit its directoryChanged
    // signal to make the server send notices.
    VfsWatcher* m_watcher = nullptr;
};

void TestVfsServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The canonical path removes any link in the temporary location, so the link and prefix rows
    // below test only the links made here.
    m_root = QFile::encodeName(QFileInfo(m_dir.path()).canonicalFilePath());
    QDir root(ts());
    // S/empty stays empty and is the folder listDirectoryStatuses makes unenterable; Sx is a
    // sibling whose name starts with "S".
    for (const char* dir : { "S/sub", "S/ro", "S/big", "S/empty", "Sx", "out/dir" })
        QVERIFY(root.mkpath(dir));
    QVERIFY(writeFile(ts("/S/a.txt"), "alpha"));
    QVERIFY(writeFile(ts("/S/sub/b.txt"), "beta"));
    QVERIFY(writeFile(ts("/S/ro/r.txt"), "read only"));
    QVERIFY(writeFile(ts("/Sx/f"), "lookalike"));
    QVERIFY(writeFile(ts("/out/secret"), "secret"));
    QVERIFY(writeFile(ts("/out/dir/deep"), "deep"));
    // 3000 files named with a five-digit zero-padded index, e.g. file-00042.dat, so name order
    // equals index order; each holds its index as text, so file-00000.dat has size 1.
    for (int i = 0; i < 3000; ++i)
        QVERIFY(writeFile(ts("/S/big/") + QStringLiteral("file-%1.dat").arg(i, 5, 10, QChar('0')),
                          QByteArray::number(i)));
    // All three links hold absolute targets; S/dangling-out points at out/new, which is never
    // created, so it dangles.
    QCOMPARE(::symlink(t("/out").constData(), t("/S/lnk-out").constData()), 0);
    QCOMPARE(::symlink(t("/out/new").constData(), t("/S/dangling-out").constData()), 0);
    QCOMPARE(::symlink(t("/S/sub").constData(), t("/S/dirlink").constData()), 0);

    // Short notice delays let a change notice arrive within a settle; the hour-long intervals keep
    // periodic checks and drive scans from coming round during a run.
    VfsWatcher::Timings timings;
    timings.notifyDelay = 10;
    timings.notifyMaxDelay = 50;
    timings.checkInterval = 3600 * 1000;
    timings.driveStartDelay = 3600 * 1000;
    timings.driveSignalDelay = 3600 * 1000;
    timings.driveActivityDelay = 3600 * 1000;
    m_watcher = new VfsWatcher(new EmptyDrivePlatform, timings);
}

void TestVfsServer::cleanupTestCase()
{
    delete m_watcher;
}

// Because S/ro lies inside S, a path below it falls under both shares, and the tests check that
// the read-only share still withholds writing there.
std::vector<PeerAclDto> TestVfsServer::shares() const
{
    return {
        share(kShare, "Share", ts("/S"), kRead | kWrite | kDir),
        share(kReadOnly, "Read only", ts("/S/ro"), kRead | kDir),
    };
}

QByteArray TestVfsServer::request(Command command, quint16 trId, const QByteArray& path,
                                  const QByteArray& path2, quint32 flags) const
{
    switch (command) {
    case List:
        // Every List request adds ListWatch to the caller's flags.
        return VfsMirkCommandWriter::listDirectoryRequest(trId, flags | VfsMirkCommand::ListWatch,
                                                          allFields(), path);
    case OpenRead:
    case OpenWrite:
    case OpenReadWrite: {
        // Maps the command to an access mode and ORs in the row's flags; e.g. OpenWrite with flags
        // 0x20 sends mode 2 | 0x20 = 0x22.
        const quint32 mode = command == OpenRead ? 1 : command == OpenWrite ? 2 : 3;
        return VfsMirkCommandWriter::openFileRequest(trId, 3, mode | flags, VfsMirkFieldMask(), 0,
                                                     0, 0, 0, path);
    }
    case OpenTimes: {
        VfsMirkFieldMask times;
        times.set(0, VfsMirkCommand::TimeModification);
        // Asks to set the modification time: the mode is OpenTimes and the field mask names only
        // TimeModification.
        return VfsMirkCommandWriter::openFileRequest(trId, 3, VfsMirkCommand::OpenTimes, times, 0,
                                                     0, 1000000000000LL, 0, path);
    }
    case MakeDir:
        return VfsMirkCommandWriter::makeDirectoryRequest(trId, flags, VfsMirkFieldMask(), path);
    case Delete:
        return VfsMirkCommandWriter::deleteFileRequest(trId, flags, path);
    case Move:
        return VfsMirkCommandWriter::moveRequest(trId, flags, path, path2);
    }
    // Reached only for a value outside the enum; it keeps every path returning a frame.
    return QByteArray();
}

PageResult TestVfsServer::page(ServerHarness& h, quint16 trId, quint32 index, quint32 fieldSet)
{
    PageResult result;
    // If the frame cannot be fed or no reply with this transaction id arrives, the result keeps
    // NoReply and no entries.
    if (!h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, index))
        || !h.awaitReply(VfsMirkCommand::QueryListDirectory, trId)) {
        return result;
    }
    const VfsMirkCommand& r = *h.reply;
    result.status = r.status;
    // Entries are read one after another from the reply's entry area, count of them, using the
    // same field set the listing was opened with; reading with another set would misparse them.
    com::TermStreamReader reader(r.entryArea, r.entryAreaLength);
    for (int i = 0; i < r.count; ++i) {
        VfsMirkListEntry entry;
        // A failed read marks the whole page NoReply while keeping the entries read so far.
        if (!entry.read(reader, fieldSet)) {
            result.status = NoReply;
            break;
        }
        result.entries.append(entry);
    }
    return result;
}

// Each page is asked for at the number of entries received so far, so it continues exactly where
// the previous page ended.
PageResult TestVfsServer::listAll(ServerHarness& h, const QByteArray& path, quint32 flags,
                                  int* pages, quint32 fieldSet)
{
    PageResult all;
    const quint16 trId = h.nextTrId();
    all.status = h.call(
        VfsMirkCommandWriter::listDirectoryRequest(trId, flags, allFields(fieldSet), path));
    // A refused open returns its status with no entries and no page requests.
    if (all.status != FSO_STATUS_OK)
        return all;
    int count = 0;
    // The loop ends on the first status that is not OK, which is FSO_STATUS_COMPLETE at the end or
    // an error, or after 1001 pages if the server keeps answering OK.
    for (;;) {
        const PageResult next = page(h, trId, quint32(all.entries.size()), fieldSet);
        ++count;
        all.status = next.status;
        all.entries += next.entries;
        if (next.status != FSO_STATUS_OK || count > 1000)
            break;
    }
    // The count includes the last page; a listing of 3000 entries that does not fit one page
    // reports at least 2.
    if (pages)
        *pages = count;
    return all;
}

// Rows try to reach outside the shares by absolute paths, "..", the lookalike prefix Sx, links and
// %shares names, to write into the read-only share, and to delete or move a share root itself;
// every row must be refused.
void TestVfsServer::shareEscapesAreRefused_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("path2");
    QTest::addColumn<quint32>("flags");

    // u names the writable share as %shares/<id>, so u/.. would be the parent of S.
    const QByteArray u = "%shares/" + kShare.toUtf8();
    const QByteArray none;
    QTest::newRow("list /etc") << List << QByteArray("/etc") << none << 0u;
    QTest::newRow("list /") << List << QByteArray("/") << none << 0u;
    QTest::newRow("list S/../out") << List << t("/S/../out") << none << 0u;
    // Sx starts with the text of S, so only a check by whole path components refuses it.
    QTest::newRow("list Sx") << List << t("/Sx") << none << 0u;
    QTest::newRow("list parent of S") << List << t() << none << 0u;
    QTest::newRow("list %shares/u/..") << List << u + "/.." << none << 0u;
    QTest::newRow("list link out") << List << t("/S/lnk-out") << none << 0u;
    QTest::newRow("list below link out") << List << t("/S/lnk-out/dir") << none << 0u;

    QTest::newRow("read /etc/passwd") << OpenRead << QByteArray("/etc/passwd") << none << 0u;
    QTest::newRow("read out") << OpenRead << t("/out/secret") << none << 0u;
    QTest::newRow("read S/../out") << OpenRead << t("/S/../out/secret") << none << 0u;
    QTest::newRow("read Sx/f") << OpenRead << t("/Sx/f") << none << 0u;
    QTest::newRow("read %shares/u/../out") << OpenRead << u + "/../out/secret" << none << 0u;
    QTest::newRow("read S/lnk-out/f") << OpenRead << t("/S/lnk-out/secret") << none << 0u;
    QTest::newRow("read %shares/u/lnk-out/f") << OpenRead << u + "/lnk-out/secret" << none << 0u;
    QTest::newRow("write new file behind link") << OpenWrite << t("/S/lnk-out/new") << none << 0u;
    QTest::newRow("write through dangling link") << OpenWrite << t("/S/dangling-out") << none
                                                 << 0u;
    QTest::newRow("write in read-only share") << OpenWrite << t("/S/ro/new") << none << 0u;
    QTest::newRow("read-write in read-only share") << OpenReadWrite << t("/S/ro/r.txt") << none
                                                   << 0u;
    QTest::newRow("exclusive create outside") << OpenWrite << t("/out/x") << none << 0x20u;
    QTest::newRow("times in read-only share") << OpenTimes << t("/S/ro/r.txt") << none << 0u;
    QTest::newRow("times outside") << OpenTimes << t("/out/secret") << none << 0u;

    QTest::newRow("mkdir behind link") << MakeDir << t("/S/lnk-out/newdir") << none << 0u;
    QTest::newRow("mkdir outside") << MakeDir << t("/out/newdir") << none << 0u;
    QTest::newRow("mkdir in read-only share") << MakeDir << t("/S/ro/newdir") << none << 0u;

    // Trailing slashes and a final "." must all be recognised as the root of S itself.
    QTest::newRow("delete /S/") << Delete << t("/S/") << none << 0u;
    QTest::newRow("delete /S//") << Delete << t("/S//") << none << 0u;
    QTest::newRow("delete /S") << Delete << t("/S") << none << 0u;
    QTest::newRow("delete /S/.") << Delete << t("/S/.") << none << 0u;
    QTest::newRow("delete %shares/u") << Delete << u << none << 0u;
    QTest::newRow("delete %shares/u/") << Delete << u + "/" << none << 0u;
    QTest::newRow("delete nested share") << Delete << t("/S/ro") << none << 0u;
    QTest::newRow("delete parent of S") << Delete << t() << none << 0u;
    // The row name calls flag 1 a deletion to the trash; the fake trash checked afterwards must
    // have received nothing.
    QTest::newRow("delete to trash /S") << Delete << t("/S") << none << 1u;
    QTest::newRow("delete through link") << Delete << t("/S/lnk-out/secret") << none << 0u;
    QTest::newRow("delete outside") << Delete << t("/out/secret") << none << 0u;
    QTest::newRow("delete S/sub/../../out") << Delete << t("/S/sub/../../out") << none << 0u;
    QTest::newRow("delete Sx/f") << Delete << t("/Sx/f") << none << 0u;
    QTest::newRow("delete in read-only share") << Delete << t("/S/ro/r.txt") << none << 0u;

    QTest::newRow("move out of S") << Move << t("/S/a.txt") << t("/out/a.txt") << 0u;
    QTest::newRow("move into S") << Move << t("/out/secret") << t("/S/secret") << 0u;
    QTest::newRow("move via dot dot") << Move << t("/S/a.txt") << t("/S/../out/a.txt") << 0u;
    QTest::newRow("move via %shares dot dot") << Move << u + "/a.txt" << u + "/../out/a.txt" << 0u;
    QTest::newRow("move behind link") << Move << t("/S/a.txt") << t("/S/lnk-out/a.txt") << 0u;
    QTest::newRow("move share away") << Move << t("/S") << t("/S2") << 0u;
    // Moves the share root into a folder of its own.
    QTest::newRow("move share inside itself") << Move << t("/S/") << t("/S/sub/S") << 0u;
    QTest::newRow("move nested share") << Move << t("/S/ro") << t("/S/ro2") << 0u;
    // The target of this move is the root of the nested read-only share.
    QTest::newRow("move onto nested share") << Move << t("/S/empty") << t("/S/ro") << 0u;
    QTest::newRow("move into read-only share") << Move << t("/S/a.txt") << t("/S/ro/a.txt") << 0u;
    QTest::newRow("move onto the share") << Move << t("/S/empty") << t("/S") << 0u;
}

// A refused request must leave nothing behind: no open file, no listing job, nothing sent to the
// trash, and a tree that matches the snapshot taken before.
void TestVfsServer::shareEscapesAreRefused()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, path2);
    QFETCH(quint32, flags);

    // The snapshot leaves out S/big; everything else under the root is compared after the request.
    const QMap<QString, QByteArray> before = snapshot(ts(), { "S/big" });
    ServerHarness h(VfsServerVelm::Restricted, shares());
    auto trash = std::make_shared<FakeTrash::State>();
    // The trash state is shared, so the test can still look into it after the server has taken
    // ownership of the FakeTrash.
    h.server.setTrash(std::unique_ptr<VfsTrash>(new FakeTrash(trash)));

    QCOMPARE(h.call(request(command, h.nextTrId(), path, path2, flags)),
             quint8(FSO_STATUS_NOT_PERMITTED));
    // Lets any queued work run before counting, so a refused request that still started something
    // would show.
    h.settle();
    QCOMPARE(h.server.openFileCount(), 0);
    QCOMPARE(h.server.listingJobCount(), 0);
    QVERIFY(trash->paths.isEmpty());
    QCOMPARE(snapshot(ts(), { "S/big" }), before);
}

void TestVfsServer::listingOutsideSharesNeitherListsNorWatches()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    // The watched items before the refused listing, to show afterwards that it added no watch.
    const QVector<WatchItem> watchedBefore = m_watcher->watchedItems();
    const quint16 trId = h.nextTrId();
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(
                 trId, VfsMirkCommand::ListWatch, allFields(), t("/out"))),
             quint8(FSO_STATUS_NOT_PERMITTED));
    // No listing was opened: a page request for it gets no answer at all.
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, 0)));
    h.settle();
    QVERIFY(h.replies().isEmpty());
    QCOMPARE(m_watcher->watchedItems().size(), watchedBefore.size());

    // Inside, the same request lists and watches.
    QCOMPARE(listAll(h, t("/S/sub"), VfsMirkCommand::ListWatch).entries.size(), 1);
    bool watched = false;
    // The watcher reports QString paths, so the folder is looked for as ts("/S/sub").
    for (const WatchItem& item : m_watcher->watchedItems())
        watched = watched || item.path == ts("/S/sub");
    QVERIFY(watched);
}

// Expected statuses are given as raw numbers; 0 is the status of every row that lists a folder.
// The own machine may list /out, but a relative path and a path with ".." fail even there.
void TestVfsServer::listDirectoryStatuses_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint8>("status");

    QTest::newRow("directory") << int(VfsServerVelm::Restricted) << t("/S/sub") << quint8(0);
    QTest::newRow("through link inside") << int(VfsServerVelm::Restricted) << t("/S/dirlink")
                                         << quint8(0);
    QTest::newRow("%shares/u/sub") << int(VfsServerVelm::Restricted)
                                   << "%shares/" + kShare.toUtf8() + "/sub" << quint8(0);
    QTest::newRow("file") << int(VfsServerVelm::Restricted) << t("/S/a.txt") << quint8(5);
    QTest::newRow("missing") << int(VfsServerVelm::Restricted) << t("/S/none") << quint8(3);
    QTest::newRow("not enterable") << int(VfsServerVelm::Restricted) << t("/S/empty") << quint8(4);
    QTest::newRow("own machine, anywhere") << int(VfsServerVelm::Unrestricted) << t("/out")
                                           << quint8(0);
    QTest::newRow("own machine, relative") << int(VfsServerVelm::Unrestricted)
                                           << QByteArray("out") << quint8(2);
    QTest::newRow("own machine, dot dot") << int(VfsServerVelm::Unrestricted) << t("/S/../out")
                                          << quint8(4);
}

// Every row is sent with the same flags and field set, so it can check what the reply echoes and
// whether a listing job stays.
void TestVfsServer::listDirectoryStatuses()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, path);
    QFETCH(quint8, status);
    ServerHarness h(mode, shares());
    // The access test is built by permissiveAccess with S/empty, which the "not enterable" row
    // expects to fail.
    h.server.setAccessTest(permissiveAccess({ ts("/S/empty") }));
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(
                 h.nextTrId(), VfsMirkCommand::ListWantFileId | 0x08, allFields(), path)),
             status);
    // The reply echoes only ListWantFileId, for refused rows too: the extra bit is not carried
    // back.
    QCOMPARE(h.reply->flags, quint32(VfsMirkCommand::ListWantFileId));
    QCOMPARE(h.reply->fields.value(0), quint32(VfsMirkListEntry::FieldsAll));
    if (status == 0) {
        struct stat st;
        // A %shares row names S/sub, so its inode is taken there; stat follows S/dirlink, so that
        // row expects the inode of S/sub as well.
        QCOMPARE(::stat(path.startsWith('%') ? t("/S/sub").constData() : path.constData(), &st), 0);
        QCOMPARE(h.reply->fileId, quint64(st.st_ino));
    }
    // Only a listing that opened leaves a job waiting for its pages.
    QCOMPARE(h.server.listingJobCount(), status == 0 ? 1 : 0);
}

void TestVfsServer::listingPages_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("local path") << t("/S/big");
    QTest::newRow("%shares path") << "%shares/" + kShare.toUtf8() + "/big";
}

void TestVfsServer::listingPages()
{
    QFETCH(QByteArray, path);
    ServerHarness h(VfsServerVelm::Restricted, shares());
    int pages = 0;
    // The listing must span more than one page, so sorting and counting below cover page
    // boundaries.
    const PageResult all = listAll(h, path, 0, &pages);
    QCOMPARE(all.status, quint8(FSO_STATUS_COMPLETE));
    QVERIFY2(pages > 1, "3000 entries do not fit one page");
    QCOMPARE(all.entries.size(), 3000);
    QSet<QByteArray> names;
    for (int i = 0; i < all.entries.size(); ++i) {
        const VfsMirkListEntry& e = all.entries.at(i);
        names.insert(e.name);
        QCOMPARE(e.type, quint8(VfsMirkListEntry::TypeFile));
        // Names strictly ascend across the whole listing, so no entry repeats or goes missing
        // between pages.
        if (i > 0)
            QVERIFY(all.entries.at(i - 1).name < e.name);
    }
    QCOMPARE(names.size(), 3000);
    const VfsMirkListEntry& first = all.entries.first();
    QCOMPARE(first.name, QByteArray("file-00000.dat"));
    // file-00000.dat holds the text "0", so its size is 1.
    QCOMPARE(first.size, quint64(1));
    QVERIFY(first.access & VfsMirkListEntry::AccessWritable);
    QVERIFY(first.inode != 0);
    QCOMPARE(first.linkCount, 1u);
    QVERIFY(first.modificationTime > 0);
    h.settle();
    // A complete listing is dropped in the background, so the count is polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(h.server.listingJobCount(), 0, 10000); // complete listings are dropped
}

void TestVfsServer::sharesRootListing()
{
    std::vector<PeerAclDto> list = shares();
    // A drive share of "/" and a share of "*" are added, yet the listing below shows only the two
    // ordinary shares, in the order they were given.
    list.push_back(share(kDrive, "Disk", "/", kRead | kDir | VfsPathGuard::ShareDrive));
    list.push_back(share(kStar, "Everything", "*", kRead | kDir));
    ServerHarness h(VfsServerVelm::Restricted, list);
    const PageResult all = listAll(h, "%shares");
    QCOMPARE(all.status, quint8(FSO_STATUS_COMPLETE));
    QCOMPARE(all.entries.size(), 2);
    QCOMPARE(all.entries.at(0).name, QByteArray("Share"));
    QCOMPARE(all.entries.at(0).type, quint8(VfsMirkListEntry::TypeShare));
    QCOMPARE(all.entries.at(0).reference, kShare.toUtf8());
    QCOMPARE(all.entries.at(0).targetType, quint8(VfsMirkListEntry::TypeDirectory));
    QVERIFY(all.entries.at(0).access & VfsMirkListEntry::AccessWritable);
    QCOMPARE(all.entries.at(1).name, QByteArray("Read only"));
    QCOMPARE(all.entries.at(1).reference, kReadOnly.toUtf8());
    // The read-only share is listed with none of its write bits.
    QCOMPARE(all.entries.at(1).access & VfsMirkListEntry::AccessWriteBits, 0);
}

void TestVfsServer::readOnlyShareClearsWriteBits()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    // S/ro holds only r.txt.
    const PageResult ro = listAll(h, t("/S/ro"));
    QCOMPARE(ro.entries.size(), 1);
    QCOMPARE(ro.entries.at(0).access & VfsMirkListEntry::AccessWriteBits, 0);
    QVERIFY(ro.entries.at(0).access & VfsMirkListEntry::AccessReadable);

    // In the writable share the nested read-only share shows as read only too.
    const PageResult s = listAll(h, t("/S"));
    bool sawReadOnly = false;
    bool sawLink = false;
    for (const VfsMirkListEntry& e : s.entries) {
        if (e.name == "ro") {
            sawReadOnly = true;
            QCOMPARE(e.access & VfsMirkListEntry::AccessWriteBits, 0);
        } else if (e.name == "a.txt") {
            QVERIFY(e.access & VfsMirkListEntry::AccessWritable);
        } else if (e.name == "lnk-out") {
            sawLink = true;
            QCOMPARE(e.type, quint8(VfsMirkListEntry::TypeSymbolicLink));
            // It leads out of the shares: not even the kind of what is
            // there is told, nor its path.
            QCOMPARE(e.targetType, quint8(VfsMirkListEntry::TypeFile));
            QCOMPARE(e.reference, QByteArray());
        }
    }
    QVERIFY(sawReadOnly);
    QVERIFY(sawLink);
}

// Two peer rows, without and with ListSystem, and one own-machine row.
void TestVfsServer::linksOutOfTheSharesTellNothingOfTheirTargets_data()
{
    QTest::addColumn<int>("accessMode");
    QTest::addColumn<quint32>("flags");
    QTest::newRow("peer") << int(VfsServerVelm::Restricted) << 0u;
    QTest::newRow("peer, special files asked for")
        << int(VfsServerVelm::Restricted) << quint32(VfsMirkCommand::ListSystem);
    QTest::newRow("own machine") << int(VfsServerVelm::Unrestricted) << 0u;
}

// A share holds links to files and folders outside it (relative, absolute,
// by way of another link, dangling) and links inside it. A peer's listing
// shows each link that leads out as the link itself: its own size, times,
// inode and mode, no access granted, the kind of its target unknown, sorted
// among the files and listed whether or not its target exists, naming no
// path. Links inside show their targets as before and name them by where
// they lead in the share, even by way of a folder outside it. Every link for
// the own machine shows its target and names the path it holds.
void TestVfsServer::linksOutOfTheSharesTellNothingOfTheirTargets()
{
    QFETCH(int, accessMode);
    QFETCH(quint32, flags);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath());
    const QString shared = QFile::decodeName(root + "/share");
    QVERIFY(QDir().mkpath(shared + "/sub"));
    QVERIFY(QDir().mkpath(QFile::decodeName(root + "/secret/dir")));
    const QByteArray secret = root + "/secret/secret.bin";
    QVERIFY(writeFile(QFile::decodeName(secret), QByteArray(12345, 's')));
    QVERIFY(writeFile(shared + "/inside.txt", QByteArray(777, 'i')));
    QCOMPARE(::chmod(secret.constData(), 0600), 0);
    // The secret file and folder get old whole-second times, so a link's own times cannot equal
    // its target's, as checked further down.
    const timespec old[2] = { { 978307200, 0 }, { 978307200, 0 } }; // 2001
    QCOMPARE(::utimensat(AT_FDCWD, secret.constData(), old, 0), 0);
    QCOMPARE(::utimensat(AT_FDCWD, (root + "/secret/dir").constData(), old, 0), 0);
    // A folder outside that leads back into the share.
    QCOMPARE(::symlink("../share", (root + "/secret/lnk_back").constData()), 0);
    struct Link
    {
        QByteArray name;
        QByteArray target;
        QByteArray peerReference; // below root; empty: none
        QByteArray ownReference;  // below root
    };
    // peerReference is what a peer is told the link leads to, resolved all the way, while
    // ownReference is the link's own target made absolute; e.g. l_chain_in is told to a peer as
    // /share/inside.txt but to the own machine as /share/l_in.
    const QList<Link> links = {
        { "l_file_out", "../secret/secret.bin", "", "/secret/secret.bin" },
        { "l_abs", secret, "", "/secret/secret.bin" },
        { "l_dir_out", "../secret/dir", "", "/secret/dir" },
        { "l_dangling_out", "../secret/none", "", "/secret/none" },
        { "l_chain", "l_file_out", "", "/share/l_file_out" },
        { "l_in", "inside.txt", "/share/inside.txt", "/share/inside.txt" },
        { "l_in_dir", "sub", "/share/sub", "/share/sub" },
        { "l_chain_in", "l_in", "/share/inside.txt", "/share/l_in" },
        // Back in by way of a folder outside: named where it leads, never
        // by the folder it passes.
        { "l_via_outside", "../secret/lnk_back/inside.txt", "/share/inside.txt",
          "/secret/lnk_back/inside.txt" },
        { "l_dir_via_outside", root + "/secret/lnk_back/sub", "/share/sub",
          "/secret/lnk_back/sub" },
    };
    for (const Link& link : links) {
        QCOMPARE(::symlink(link.target.constData(), (root + "/share/" + link.name).constData()), 0);
    }
    // The links whose chain ends outside the share; l_chain counts as outward because its target
    // l_file_out leads out.
    const QSet<QByteArray> outward = { "l_file_out", "l_abs", "l_dir_out", "l_dangling_out", "l_chain" };
    const bool restricted = accessMode == VfsServerVelm::Restricted;

    ServerHarness h(accessMode, { share(kShare, "Share", shared, kRead | kWrite | kDir) });
    const PageResult listed = listAll(h, root + "/share", flags);
    QCOMPARE(listed.status, quint8(FSO_STATUS_COMPLETE));
    QHash<QByteArray, VfsMirkListEntry> byName;
    QList<QByteArray> order;
    for (const VfsMirkListEntry& e : listed.entries) {
        byName.insert(e.name, e);
        order.append(e.name);
    }
    struct stat secretStat;
    QCOMPARE(::stat(secret.constData(), &secretStat), 0);
    for (const Link& link : links) {
        const QByteArray& name = link.name;
        const bool out = outward.contains(name);
        // Only the own-machine row, which has no ListSystem, reaches this: a dangling link is left
        // out there, while a peer is shown a dangling link that leads out.
        if (name == "l_dangling_out" && !restricted && !(flags & VfsMirkCommand::ListSystem)) {
            QVERIFY(!byName.contains(name)); // as ever for a dangling link
            continue;
        }
        QVERIFY2(byName.contains(name), name.constData());
        const VfsMirkListEntry e = byName.value(name);
        QCOMPARE(e.type, quint8(VfsMirkListEntry::TypeSymbolicLink));
        // An empty expected reference means no reference at all, not the root path.
        const QByteArray reference = restricted ? link.peerReference : link.ownReference;
        QCOMPARE(e.reference, reference.isEmpty() ? QByteArray() : root + reference);
        struct stat own, target;
        const QByteArray at = root + "/share/" + name;
        QCOMPARE(::lstat(at.constData(), &own), 0);
        const bool targetKnown = ::stat(at.constData(), &target) == 0;
        // A peer's outward link must show the link's own lstat; any other link shows its target's
        // stat when the target resolves, or its own when it dangles.
        const struct stat& expected = restricted && out ? own : targetKnown ? target : own;
        QCOMPARE(e.size, quint64(expected.st_size));
        QCOMPARE(e.inode, quint64(expected.st_ino));
        QCOMPARE(e.linkCount, quint32(expected.st_nlink));
        QCOMPARE(e.modificationTime,
                 qint64(expected.st_mtim.tv_sec) * 1000 + expected.st_mtim.tv_nsec / 1000000);
        if (restricted && out) {
            QVERIFY(e.inode != quint64(secretStat.st_ino));
            // The secret's times are whole seconds, so milliseconds equal to them would mean the
            // target's times leaked.
            QVERIFY(e.modificationTime != qint64(secretStat.st_mtim.tv_sec) * 1000);
            QVERIFY(e.accessTime != qint64(secretStat.st_atim.tv_sec) * 1000);
            QCOMPARE(e.access & (VfsMirkListEntry::AccessReadable | VfsMirkListEntry::AccessWritable
                                 | VfsMirkListEntry::AccessExecutable),
                     0);
            // The bits 0x0777 are the link's own mode, which on Linux is 0777 for every symbolic
            // link.
            QCOMPARE(e.access & 0x0777, 0x0777); // a link's own mode bits
            // A peer's outward link claims a file as target type, whatever its target really is.
            QCOMPARE(e.targetType, quint8(VfsMirkListEntry::TypeFile));
        } else if (targetKnown) {
            QCOMPARE(e.targetType, quint8(S_ISDIR(target.st_mode) ? VfsMirkListEntry::TypeDirectory
                                                                   : VfsMirkListEntry::TypeFile));
            QVERIFY(e.access & VfsMirkListEntry::AccessReadable);
        }
    }
    // Directories come first: a link out is not among them.
    const int lastDirectory = std::max(order.indexOf("sub"), order.indexOf("l_in_dir"));
    QVERIFY(order.indexOf("inside.txt") > lastDirectory);
    if (restricted)
        QVERIFY(order.indexOf("l_dir_out") > lastDirectory);
    else
        QVERIFY(order.indexOf("l_dir_out") < order.indexOf("inside.txt"));
}

// A share that lets the peer only read lists its entries without write
// bits, whatever their own; a peer that knows the mark is told so, and can
// tell them from a file that has no write bits of its own (which a
// writable share lists as it is, unmarked). A peer before the mark gets the
// listing it got before.
void TestVfsServer::readOnlySharesMarkTheWriteBitsTheyWithhold_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("a peer that knows the mark") << int(VfsMirkCommand::WriteWithheldVersion);
    QTest::newRow("a peer before it") << int(VfsMirkCommand::WriteWithheldVersion - 1);
}

// The version passed to the harness decides whether write bits withheld by a read-only share are
// marked.
void TestVfsServer::readOnlySharesMarkTheWriteBitsTheyWithhold()
{
    using E = VfsMirkListEntry;
    QFETCH(int, version);
    const bool marks = version >= VfsMirkCommand::WriteWithheldVersion;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString w = QFileInfo(dir.path()).canonicalFilePath() + "/W";
    QVERIFY(QDir().mkpath(w + "/ro"));
    QVERIFY(writeFile(w + "/own-ro.txt", "read only of its own"));
    QVERIFY(writeFile(w + "/rw.txt", "writable"));
    QVERIFY(writeFile(w + "/ro/r.txt", "writable, in a read-only share"));
    // own-ro.txt is read only on its own in the writable share; ro/r.txt is writable on its own
    // (0664) but lies in the read-only share.
    QCOMPARE(::chmod(QFile::encodeName(w + "/own-ro.txt").constData(), 0444), 0);
    QCOMPARE(::chmod(QFile::encodeName(w + "/ro/r.txt").constData(), 0664), 0);
    ServerHarness h(VfsServerVelm::Restricted,
                    { share(kShare, "W", w, kRead | kWrite | kDir),
                      share(kReadOnly, "Read only", w + "/ro", kRead | kDir) },
                    quint16(version));

    QHash<QByteArray, quint16> access;
    for (const VfsMirkListEntry& e : listAll(h, QFile::encodeName(w)).entries)
        access.insert(e.name, e.access);
    for (const VfsMirkListEntry& e : listAll(h, QFile::encodeName(w + "/ro")).entries)
        access.insert("ro/" + e.name, e.access);
    for (const VfsMirkListEntry& e : listAll(h, "%shares").entries)
        access.insert("%shares/" + e.name, e.access);
    // Six entries: ro, own-ro.txt and rw.txt in W, r.txt in W/ro, and the two shares under
    // %shares.
    QCOMPARE(access.size(), 6);
    // Its own read-only bits, in a writable share: as they are, unmarked.
    QCOMPARE(access.value("own-ro.txt") & 0x0FFF, 0x0444);
    QCOMPARE(access.value("own-ro.txt") & E::AccessWriteWithheld, 0);
    QCOMPARE(access.value("rw.txt") & E::AccessWriteWithheld, 0);
    QVERIFY(access.value("rw.txt") & E::AccessWritable);
    QCOMPARE(access.value("%shares/W") & E::AccessWriteWithheld, 0);
    // Withheld by the read-only share: its folder within the writable one,
    // its files, and the share itself.
    for (const QByteArray& name : { QByteArray("ro"), QByteArray("ro/r.txt"),
                                    QByteArray("%shares/Read only") }) {
        QCOMPARE(access.value(name) & E::AccessWriteBits, 0);
        QCOMPARE(bool(access.value(name) & E::AccessWriteWithheld), marks);
    }
    // r.txt was set to 0664; clearing its write bits 0222 leaves 0444.
    QCOMPARE(access.value("ro/r.txt") & 0x0FFF, 0x0444);
}

// Whoever may write a file may date it where they like: one dated in 2286
// is listed, its times in milliseconds as they are, its stamp in
// nanoseconds at the largest count, where they no longer fit.
void TestVfsServer::listsAFileDatedBeyond2262()
{
    constexpr qint64 in2286 = 10000000000; // seconds, 2286-11-20
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString w = QFileInfo(dir.path()).canonicalFilePath() + "/W";
    QVERIFY(QDir().mkpath(w));
    QVERIFY(writeFile(w + "/late.txt", "late"));
    // The access time is a whole second and the modification time adds half a second.
    const timespec times[2] = { { time_t(in2286), 0 }, { time_t(in2286), 500000000 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(w + "/late.txt").constData(), times, 0), 0);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(w + "/late.txt").constData(), &st), 0);
    // Some file systems cannot store the date, and the test then has nothing to check.
    if (qint64(st.st_mtim.tv_sec) != in2286)
        QSKIP("the file system does not keep such a date");
    ServerHarness h(VfsServerVelm::Restricted, { share(kShare, "W", w, kRead | kWrite | kDir) },
                    VfsMirkCommand::CurrentProtocolVersion);
    const PageResult all = listAll(h, QFile::encodeName(w), 0, nullptr,
                                   VfsMirkListEntry::FieldsAll | VfsMirkListEntry::FieldStamp);
    QCOMPARE(all.status, quint8(FSO_STATUS_COMPLETE));
    QCOMPARE(all.entries.size(), 1);
    const VfsMirkListEntry& e = all.entries.first();
    // 500000000 ns add 500 ms to the whole seconds.
    QCOMPARE(e.modificationTime, in2286 * 1000 + 500);
    QCOMPARE(e.accessTime, in2286 * 1000);
    // The stamp in nanoseconds would be 10^10 s * 10^9 = 10^19, beyond the largest qint64 of about
    // 9.22 * 10^18, so it is sent as that largest value.
    QCOMPARE(e.modificationTimeNs, std::numeric_limits<qint64>::max());
    // The change time is when utimensat ran, which fits in nanoseconds.
    QVERIFY(e.changeTimeNs > 0);
}

void TestVfsServer::linkSwappedBetweenPagesIsRefused()
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir(root).mkpath("share/real"));
    QVERIFY(QDir(root).mkpath("outside"));
    // Enough files that the listing cannot finish on the first page, so a second page is needed
    // after the swap.
    for (int i = 0; i < 3000; ++i)
        QVERIFY(writeFile(root + QStringLiteral("/share/real/f%1").arg(i), "x"));
    const QByteArray link = QFile::encodeName(root + "/share/link");
    QCOMPARE(::symlink(QFile::encodeName(root + "/share/real").constData(), link.constData()), 0);

    ServerHarness h(VfsServerVelm::Restricted,
                    { share(kShare, "Share", root + "/share", kRead | kWrite | kDir) });
    const quint16 trId = h.nextTrId();
    // The listing is opened through the link while it still leads into the share.
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), link)),
             quint8(FSO_STATUS_OK));
    const PageResult first = page(h, trId, 0);
    QCOMPARE(first.status, quint8(FSO_STATUS_OK));

    // The link now leads out of the share: the next page is refused.
    QCOMPARE(::unlink(link.constData()), 0);
    QCOMPARE(::symlink(QFile::encodeName(root + "/outside").constData(), link.constData()), 0);
    const PageResult second = page(h, trId, quint32(first.entries.size()));
    QCOMPARE(second.status, quint8(FSO_STATUS_NOT_PERMITTED));
    QVERIFY(second.entries.isEmpty());
}

void TestVfsServer::listingStopsWhenItsShareIsTakenBack()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    const quint16 trId = h.nextTrId();
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), t("/S/big"))),
             quint8(FSO_STATUS_OK));
    const PageResult first = page(h, trId, 0);
    QCOMPARE(first.status, quint8(FSO_STATUS_OK));
    // Only the read-only S/ro is left, so S/big is no longer under any share and the next page
    // must be refused.
    h.server.setShares({ shares().back() }); // the read-only share inside stays
    const PageResult second = page(h, trId, quint32(first.entries.size()));
    QCOMPARE(second.status, quint8(FSO_STATUS_NOT_PERMITTED));
    QVERIFY(second.entries.isEmpty());
}

void TestVfsServer::pageIndexIsChecked()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    const quint16 trId = h.nextTrId();
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), t("/S/big"))),
             quint8(0));
    const PageResult first = page(h, trId, 0);
    QCOMPARE(first.status, quint8(FSO_STATUS_OK));
    // Asking again from the start serves the same page.
    const PageResult again = page(h, trId, 0);
    QCOMPARE(again.entries.size(), first.entries.size());
    QCOMPARE(again.entries.first().name, first.entries.first().name);
    // Exactly at the end: complete, nothing more.
    const PageResult end = page(h, trId, 3000);
    QCOMPARE(end.status, quint8(FSO_STATUS_COMPLETE));
    QVERIFY(end.entries.isEmpty());

    // A fresh listing under a new id, so the out-of-range index below is tested on an open
    // listing.
    const quint16 trId2 = h.nextTrId();
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId2, 0, allFields(), t("/S/big"))),
             quint8(0));
    // One past the number of entries is rejected as an invalid parameter, unlike index 3000.
    const PageResult beyond = page(h, trId2, 3001);
    QCOMPARE(beyond.status, quint8(FSO_STATUS_INVALID_PARAMETER));
    QVERIFY(beyond.entries.isEmpty());
    // An unknown listing gets no answer at all.
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(h.nextTrId(), 0xFFFFFFFFu)));
    h.settle();
    QVERIFY(h.replies().isEmpty());
}

void TestVfsServer::secondQueryWhileBuildingStartsNoWorker()
{
    QSemaphore entered;
    QSemaphore release;
    QAtomicInt building(0);
    QAtomicInt mostAtOnce(0);
    ServerHarness h(VfsServerVelm::Restricted, shares());
    // Each Read check blocks the worker until the test releases it, and the counters record how
    // many checks were inside at the same time.
    h.server.setAccessTest(VfsAccessTest([&](const QByteArray&, int mode) {
        if (mode == VfsAccessTest::Read) { // once per entry, on the worker
            const int now = building.fetchAndAddOrdered(1) + 1;
            if (now > mostAtOnce.loadAcquire())
                mostAtOnce.storeRelease(now);
            entered.release();
            release.acquire();
            building.fetchAndAddOrdered(-1);
        }
        return true;
    }));
    const quint16 trId = h.nextTrId();
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), t("/S/sub"))),
             quint8(0));
    // The first page request starts the worker building the listing.
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, 0)));
    QVERIFY(entered.tryAcquire(1, 10000)); // the worker is inside the page
    // Two more requests, one repeating index 0 and one at index 1, arrive while the worker is
    // held; neither may start a second worker.
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, 0)));
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, 1)));
    // 100 permits free the worker and leave any further checks unblocked.
    release.release(100);
    QVERIFY(h.awaitReply(VfsMirkCommand::QueryListDirectory, trId));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_COMPLETE));
    // S/sub has one entry, so the single reply holds it and completes the listing.
    QCOMPARE(int(h.reply->count), 1);
    h.settle();
    // Nothing beyond the one awaited reply is left: the requests made while building got no page
    // of their own.
    QCOMPARE(h.replies().size(), 0); // one page only
    QCOMPARE(mostAtOnce.loadAcquire(), 1);
}

void TestVfsServer::nextPageAskedWhileReplyIsSent()
{
    // A peer on a fast link asks for the next page before the server has
    // returned from sending the last one.
    ServerHarness h(VfsServerVelm::Restricted, shares());
    const quint16 trId = h.nextTrId();
    quint32 received = 0;
    bool complete = false;
    std::unique_ptr<VfsMirkCommand> reply(new VfsMirkCommand());
    VfsMirkCommandParser parser;
    // The handler parses each frame the server sends and, still inside that emission, feeds the
    // next page request, so the server is asked again before it has returned from sending.
    QObject::connect(&h.server, &VfsServerVelm::fsoTransmit, [&](const QByteArray& frame) {
        // Frames that fail to parse or belong to another transaction are ignored.
        if (!parser.processCommand(frame, reply.get(), 3) || reply->trId != trId)
            return;
        // Only page replies add to the count; the reply opening the listing also has status OK, so
        // it triggers the first page request, at index 0.
        if (reply->command == (VfsMirkCommand::QueryListDirectory | VfsMirkCommand::ReplyBit))
            received += reply->count;
        // Any status other than OK ends the exchange; the test then expects COMPLETE after all
        // 3000 entries.
        if (reply->status == FSO_STATUS_OK)
            h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, received));
        else
            complete = true;
    });
    QVERIFY(h.feed(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), t("/S/big"))));
    QTRY_VERIFY_WITH_TIMEOUT(complete, 30000);
    QCOMPARE(received, 3000u);
    QCOMPARE(reply->status, quint8(FSO_STATUS_COMPLETE));
}

void TestVfsServer::listingDroppedWhenClientStopsAsking()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    const quint16 trId = h.nextTrId();
    // With the default timings the listing waits for its next page far
    // longer than any machine takes to ask: it is still there.
    QCOMPARE(h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0, allFields(), t("/S/big"))),
             quint8(0));
    // Under default timings the listing stays after a page is served.
    QCOMPARE(page(h, trId, 0).status, quint8(FSO_STATUS_OK));
    QCOMPARE(h.server.listingJobCount(), 1);
    // After a page served with short timings, it waits 20 ticks of 1 ms.
    VfsServerVelm::Timings timings;
    timings.jobTick = 1;
    timings.listingCountdown = 20;
    h.server.setTimings(timings);
    QCOMPARE(page(h, trId, 0).status, quint8(FSO_STATUS_OK));
    QTRY_COMPARE_WITH_TIMEOUT(h.server.listingJobCount(), 0, 10000);
    // Once dropped, a page request for it gets no reply.
    QVERIFY(h.feed(VfsMirkCommandWriter::queryListDirectoryRequest(trId, 100)));
    h.settle();
    QVERIFY(h.replies().isEmpty());
}


// Each expected string is the name, the type with its top bit cleared, and the nature, as numbers
// the server sends.
void TestVfsServer::listingNamesWhatTheClientCanBeTold_data()
{
    using E = VfsMirkListEntry;
    QTest::addColumn<quint32>("fieldSet");
    QTest::addColumn<QStringList>("expected"); // name, type and nature
    // A client of this program asks for the nature of entries: it is told of
    // special files (by kind), dangling links and names that are not text,
    // which it can then name as failed or skipped.
    QTest::newRow("asked for the nature")
        << quint32(E::FieldsWanted)
        << QStringList{"d 1 0", "back\\slash 2 0", QString::fromUtf8("bad\xEF\xBF\xBDname 2 16"),
                       "gone 3 0", "pipe 2 1", "plain 2 0", "sock 2 2"};
    // Other peers' clients get what they always got: nothing they could
    // take for a plain file, nor a name they would take for another one.
    QTest::newRow("other peers' fields")
        << quint32(E::FieldsAll) << QStringList{"d 1 0", "back\\slash 2 0", "plain 2 0"};
}

void TestVfsServer::listingNamesWhatTheClientCanBeTold()
{
    QFETCH(quint32, fieldSet);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // The path is not made canonical here; the own-machine harness lists it as given.
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(QDir().mkpath(dir.path() + "/d"));
    for (const QByteArray& name : {QByteArray("plain"), QByteArray("back\\slash"),
                                   QByteArray("bad\xFFname")}) {
        const int fd = ::open((root + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // The temporary folder's clean-up goes by QString names and cannot
    // reach a name that is no UTF-8.
    const auto removeBadName = qScopeGuard([root] { ::unlink((root + "/bad\xFFname").constData()); });
    QCOMPARE(::mkfifo((root + "/pipe").constData(), 0600), 0);
    QCOMPARE(::symlink((root + "/nowhere").constData(), (root + "/gone").constData()), 0);
    // A bound Unix socket leaves a socket file in the folder; sun_path must hold the path with
    // room for its terminating zero, which the zeroed address supplies.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray sockPath = root + "/sock";
    QVERIFY(size_t(sockPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, sockPath.constData(), size_t(sockPath.size()));
    QCOMPARE(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // The own machine with no shares, so the listing is not limited to any share.
    ServerHarness h(VfsServerVelm::Unrestricted);
    const PageResult all = listAll(h, root, 0, nullptr, fieldSet);
    ::close(sock);
    QCOMPARE(all.status, quint8(FSO_STATUS_COMPLETE));
    QStringList seen;
    for (const VfsMirkListEntry& entry : all.entries) {
        // Every name the server sends must be valid text, whatever the field set.
        QVERIFY2(VfsPathGuard::isValidText(entry.name), entry.name.constData());
        seen << QStringLiteral("%1 %2 %3")
                    .arg(QString::fromUtf8(entry.name))
                    .arg(entry.type & 0x7F)
                    .arg(entry.nature);
    }
    // Order is not what this test checks, so both lists are sorted before comparing.
    seen.sort();
    expected.sort();
    QCOMPARE(seen, expected);
}

void TestVfsServer::listingsOneAfterAnotherAreAllAnswered()
{
    // A deep tree is listed one folder after another, each listing done
    // before the next begins: none may find the server's listings used up,
    // however seldom its clean-up timer comes round.
    ServerHarness h(VfsServerVelm::Restricted, shares());
    VfsServerVelm::Timings timings;
    // With a one-hour tick the clean-up timer does not come round during the loop, so finished
    // listings must be freed without it.
    timings.jobTick = 3600000;
    h.server.setTimings(timings);
    // 300 listings one after another, each fetched to its end before the next is opened; every one
    // must complete with S/sub's single entry.
    for (int i = 0; i < 300; ++i) {
        const PageResult all = listAll(h, t("/S/sub"));
        QCOMPARE(all.status, quint8(FSO_STATUS_COMPLETE));
        QCOMPARE(all.entries.size(), 1);
    }
}
void TestVfsServer::changeNoticesFollowShares()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    emit m_watcher->directoryChanged(ts("/out"));
    emit m_watcher->directoryChanged(ts("/Sx"));
    emit m_watcher->directoryChanged(ts("/S/lnk-out/dir"));
    emit m_watcher->directoryChanged(ts("/S/sub"));
    emit m_watcher->directoryChanged(QStringLiteral("%drives"));
    emit m_watcher->directoryChanged(QStringLiteral("%shares"));
    h.settle();
    // A peer hears only of S/sub and the two % names; /out, Sx, and S/lnk-out/dir, which leads
    // outside by a link, are dropped.
    QCOMPARE(h.notices(), QList<QByteArray>({ t("/S/sub"), "%drives", "%shares" }));

    // The own machine hears of everything.
    ServerHarness own(VfsServerVelm::Unrestricted);
    emit m_watcher->directoryChanged(ts("/out"));
    own.settle();
    QCOMPARE(own.notices(), QList<QByteArray>({ t("/out") }));

    // Notice numbers count up.
    QCOMPARE(ServerHarness::trIdOf(h.frames.at(0)) + 1, int(ServerHarness::trIdOf(h.frames.at(1))));
}

void TestVfsServer::noticeUsesTheClientsName()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    const QByteArray name = "%shares/" + kShare.toUtf8() + "/sub";
    // The listing is opened by the %shares name with ListWatch, so the server knows the name the
    // client used.
    QCOMPARE(listAll(h, name, VfsMirkCommand::ListWatch).entries.size(), 1);
    h.frames.clear();
    emit m_watcher->directoryChanged(ts("/S/sub"));
    h.settle();
    // One change to S/sub gives two notices: one by its local path and one by the %shares name the
    // client listed it under.
    QCOMPARE(h.notices(), QList<QByteArray>({ t("/S/sub"), name }));

    // A deletion tells of the parent as the request named it. (In a
    // directory nobody watches, so that the watcher adds nothing.)
    const QByteArray parent = "%shares/" + kShare.toUtf8() + "/unwatched";
    QVERIFY(QDir().mkpath(ts("/S/unwatched")));
    QVERIFY(writeFile(ts("/S/unwatched/gone.txt"), "x"));
    h.frames.clear();
    QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), 0,
                                                             parent + "/gone.txt")),
             quint8(0));
    // The reply echoes the path as the request named it.
    QCOMPARE(h.reply->pathBytes(), parent + "/gone.txt");
    h.settle();
    // The deletion gives one notice, for the parent by the %shares name used in the request.
    QCOMPARE(h.notices(), QList<QByteArray>({ parent }));
    QVERIFY(!QFile::exists(ts("/S/unwatched/gone.txt")));
}

void TestVfsServer::sharesChangeIsAnnounced()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    // Setting the same shares again announces nothing.
    h.server.setShares(shares());
    h.settle();
    QVERIFY(!h.notices().contains("%shares"));
    QVERIFY(!h.notices().contains("%drives"));
    std::vector<PeerAclDto> changed = shares();
    // Making the read-only share writable is a change, announced as both %shares and %drives.
    changed[1].flags |= kWrite;
    h.server.setShares(changed);
    h.settle();
    QCOMPARE(h.notices(), QList<QByteArray>({ "%shares", "%drives" }));
    // The server keeps the new list as given.
    QCOMPARE(h.server.shares(), changed);
}

// The own machine lists at most 32 drives from start: 32 of 40 from 0, the last 30 from 10, none
// when start 9 lies beyond 5 drives. A peer sees only d3, the one drive root shared with the drive
// flag.
void TestVfsServer::listDrives_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("drives");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QByteArray>("firstRoot");

    QTest::newRow("own machine, 40 drives") << int(VfsServerVelm::Unrestricted) << 40 << 0 << 32
                                            << QByteArray("/media/d0");
    QTest::newRow("own machine, from 10") << int(VfsServerVelm::Unrestricted) << 40 << 10 << 30
                                          << QByteArray("/media/d10");
    QTest::newRow("own machine, start beyond") << int(VfsServerVelm::Unrestricted) << 5 << 9 << 0
                                               << QByteArray();
    QTest::newRow("peer sees drive shares only") << int(VfsServerVelm::Restricted) << 40 << 0 << 1
                                                 << QByteArray("/media/d3");
}

void TestVfsServer::listDrives()
{
    QFETCH(int, mode);
    QFETCH(int, drives);
    QFETCH(int, start);
    QFETCH(int, listed);
    QFETCH(QByteArray, firstRoot);

    std::vector<PeerAclDto> list = shares();
    // The trailing slash still matches the drive root /media/d3.
    list.push_back(share(kDrive, "Disk 3", "/media/d3/", kRead | kDir | VfsPathGuard::ShareDrive));
    // A share inside a drive, or of a drive root without the drive flag, lists no drive.
    list.push_back(share(kStar, "Inside", "/media/d4/x", kRead | kDir | VfsPathGuard::ShareDrive));
    // This share is a drive root without the drive flag.
    list.push_back(share(kReadOnly, "Plain", "/media/d5", kRead | kDir));
    ServerHarness h(mode, list);
    h.server.setDriveSource([drives] {
        std::vector<DriveCache> result;
        for (int i = 0; i < drives; ++i) {
            DriveCache drive;
            drive.rootPath = "/media/d" + QByteArray::number(i);
            drive.name = QByteArray(600, 'n'); // long names: 40 of them overflow a small buffer
            drive.bytesTotal = 1000 + quint64(i);
            drive.type = DriveCache::HotPluggable;
            result.push_back(drive);
        }
        return result;
    });
    QCOMPARE(h.call(VfsMirkCommandWriter::listDrivesRequest(h.nextTrId(), 16, quint16(start))),
             quint8(0));
    QCOMPARE(int(h.reply->count), listed);
    // The reply echoes the start it was asked for, even when it lists nothing.
    QCOMPARE(int(h.reply->driveStart), start);
    if (listed > 0) {
        QCOMPARE(h.reply->driveRootPath(0), firstRoot);
        QCOMPARE(h.reply->driveName(0), QByteArray(600, 'n'));
        QCOMPARE(h.reply->drives[0].type, quint8(DriveCache::HotPluggable));
    }
}

void TestVfsServer::unknownCommandIsDropped()
{
    ServerHarness h(VfsServerVelm::Unrestricted);
    // processedCommand counts every frame the server took in, answered or not.
    QSignalSpy processed(&h.server, &VfsServerVelm::processedCommand);
    // A reply frame is no request.
    QVERIFY(h.feed(VfsMirkCommandWriter::moveReply(7, 0)));
    QCOMPARE(processed.size(), 1);
    h.settle();
    QVERIFY(h.replies().isEmpty());
}

// While the link to the peer is backed up no request produces a reply and
// nothing is touched; CLOSE_FILE still frees its handle. Once the link
// drains, requests are served again.
void TestVfsServer::backedUpLinkGetsNoReplies()
{
    ServerHarness h(VfsServerVelm::Restricted, shares());
    quint16 handle = 0;
    // The file is opened before the link backs up, so its handle exists for the requests below.
    QCOMPARE(h.open(t("/S/a.txt"), 1, &handle), quint8(FSO_STATUS_OK));
    bool backedUp = true;
    // The check reads backedUp by reference, so flipping the variable switches the server between
    // dropping and serving.
    h.server.setBacklogCheck([&backedUp] { return backedUp; });
    QSignalSpy processed(&h.server, &VfsServerVelm::processedCommand);

    // One request of each kind, reading, hashing, listing, drive listing, opening, making and
    // deleting, all sent while backed up.
    const QList<QByteArray> requests = {
        VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 64400),
        VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), 1, handle, 4, 4096, 0),
        VfsMirkCommandWriter::listDirectoryRequest(h.nextTrId(), 0, allFields(), t("/S")),
        VfsMirkCommandWriter::listDrivesRequest(h.nextTrId(), 0, 0),
        request(OpenRead, h.nextTrId(), t("/S/sub/b.txt"), {}, 0),
        request(MakeDir, h.nextTrId(), t("/S/made-while-backed-up"), {}, 0),
        request(Delete, h.nextTrId(), t("/S/sub/b.txt"), {}, 0),
    };
    for (const QByteArray& frame : requests)
        QVERIFY(h.feed(frame));
    // Every frame is processed, and every one is counted as dropped without a reply.
    QCOMPARE(processed.size(), requests.size());
    h.settle();
    QVERIFY(h.replies().isEmpty());
    QCOMPARE(h.server.droppedWhileBackedUp(), quint64(requests.size()));
    // The delete and the folder creation did not happen, and the handle opened earlier is still
    // the only open file.
    QVERIFY(QFile::exists(ts("/S/sub/b.txt")));
    QVERIFY(!QFile::exists(ts("/S/made-while-backed-up")));
    QCOMPARE(h.server.openFileCount(), 1);

    // Closing a handle is still served while backed up and frees the file.
    QCOMPARE(h.close(handle), quint8(FSO_STATUS_OK));
    QCOMPARE(h.server.openFileCount(), 0);

    // Once the link drains, requests are served again: a.txt holds five bytes, so a read of up to
    // 64400 from offset 0 ends with END_OF_FILE.
    backedUp = false;
    QCOMPARE(h.open(t("/S/a.txt"), 1, &handle), quint8(FSO_STATUS_OK));
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 1, handle, 0, 64400)),
             quint8(FSO_STATUS_END_OF_FILE));
}

QTEST_GUILESS_MAIN(TestVfsServer)
#include "tst_vfsserver.moc"
