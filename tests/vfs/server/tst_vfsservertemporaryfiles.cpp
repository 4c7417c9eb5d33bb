#include "vfs/server/vfsservertestutil.h"

#include "core/epochtime.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfspathguard.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vfsservertest;

// The temporary files of copies on the serving side: each is the file of the
// copy that made it (known by its token) from its making to its rename,
// across closes; held by the peer's session until that ends, then left for
// the next copy of the file to take over, in this run or the next; and
// never anything else: a user's file of that name, a file a peer only
// opened, nor a user's new file on a reused inode number.

namespace {

using C = VfsMirkCommand;

constexpr quint32 kRead = C::OpenRead;
constexpr quint32 kWrite = C::OpenWrite;
constexpr quint32 kExclusive = C::OpenExclusive;
constexpr quint32 kHeld = C::OpenHeld;
constexpr quint32 kShareRead = VfsPathGuard::ShareRead;
constexpr quint32 kShareWrite = VfsPathGuard::ShareWrite;
constexpr quint32 kShareFolder = VfsPathGuard::ShareDirectory;

} // namespace

class TestVfsServerTemporaryFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void aLiveCopysFileIsNeverTaken_data();
    void aLiveCopysFileIsNeverTaken();
    void sessionEndLetsGoForTheNextCopy();
    void removedOnlyForItsOwnCopy_data();
    void removedOnlyForItsOwnCopy();
    void leftFilesAreKnownInTheNextRun();
    void takingBackSparesUsersFiles_data();
    void takingBackSparesUsersFiles();
    void userFileOnAReusedInodeStays();
    void neverMoreOpenThanTheFileItBecomes_data();
    void neverMoreOpenThanTheFileItBecomes();
    void earlierRunsLeftOversGoWhenTheirShareIsTakenBack_data();
    void earlierRunsLeftOversGoWhenTheirShareIsTakenBack();
    void leftOversUnderOtherNamesGoWithTheNextCopy_data();
    void leftOversUnderOtherNamesGoWithTheNextCopy();
    void aRemovalBeforeItsOpenRanMakesNothing();
    void removalsFindTheFileWhereItsFolderWent_data();
    void removalsFindTheFileWhereItsFolderWent();
    void aPeersFloodLeavesAnotherPeersCopyItsFile();
    void anEarlierVersionsLeftOverGoesOnceNoShareAdmitsIt_data();
    void anEarlierVersionsLeftOverGoesOnceNoShareAdmitsIt();
    void aFinalNameNoFileSystemTakesIsRefused_data();
    void aFinalNameNoFileSystemTakesIsRefused();
    void lastStepsNeverReachAnotherFolder_data();
    void lastStepsNeverReachAnotherFolder();

private:
    QByteArray path(const char* name) const { return m_root + '/' + name; }
    QString qpath(const char* name) const { return QFile::decodeName(path(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestVfsServerTemporaryFiles::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(QDir().mkpath(qpath("s")));
}

// Copy A made its temporary file, wrote it and closed it (verified, it waits
// for its rename). Another copy of the same peer session, with its own
// token or (a peer of an earlier protocol) with none, may neither take it,
// cut it, open it again nor remove it; A opens it again and renames it with
// its own bytes.
void TestVfsServerTemporaryFiles::aLiveCopysFileIsNeverTaken_data()
{
    QTest::addColumn<quint16>("version");
    QTest::addColumn<quint32>("second");
    QTest::addColumn<quint8>("status");
    const quint16 tokens = C::CurrentProtocolVersion;
    QTest::newRow("another copy, made anew") << tokens << CopyMake << quint8(FSO_STATUS_IN_USE);
    QTest::newRow("another copy, write only") << tokens << (kWrite | kExclusive | kHeld)
                                              << quint8(FSO_STATUS_IN_USE);
    QTest::newRow("another copy, opened again") << tokens << CopyResume << quint8(FSO_STATUS_IN_USE);
    QTest::newRow("a copy without token, made anew") << quint16(4) << CopyMake
                                                     << quint8(FSO_STATUS_IN_USE);
}

void TestVfsServerTemporaryFiles::aLiveCopysFileIsNeverTaken()
{
    QFETCH(quint16, version);
    QFETCH(quint32, second);
    QFETCH(quint8, status);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, version);
    const QByteArray part = path("s/.f.bin.velm-part");
    const QByteArray first = pattern(300000, 1);
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyA, &handle), quint8(0));
    for (int offset = 0; offset < first.size(); offset += C::DataSize)
        QCOMPARE(h.write(handle, first.mid(offset, C::DataSize), quint64(offset)), quint8(0));
    QCOMPARE(h.close(handle), quint8(0));

    quint16 other = 0;
    QCOMPARE(h.openCopys(part, second, CopyB, &other), status);
    QCOMPARE(other, quint16(0));
    if (version >= C::CopyTokenVersion)
        QCOMPARE(h.removeCopys(part, CopyB), quint8(FSO_STATUS_IN_USE));
    QCOMPARE(vfsservertest::readFile(qpath("s/.f.bin.velm-part")), first);

    // The copy that made it goes on with it, and it takes its name whole.
    quint16 again = 0;
    QCOMPARE(h.openCopys(part, CopyResume, CopyA, &again), quint8(0));
    QCOMPARE(h.close(again), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), 0x02, part, path("s/f.bin"))),
             quint8(0));
    QCOMPARE(vfsservertest::readFile(qpath("s/f.bin")), first);
    // Under its name it is no temporary file: no copy takes or removes it.
    QVERIFY(vfsservertest::writeFile(qpath("s/.f.bin.velm-part"), "a user's"));
    QCOMPARE(h.openCopys(part, CopyMake, CopyA), quint8(FSO_STATUS_EXISTS));
}

// The peer's session ends (its link lost, or the peer back in a new
// session): the files it had open are closed, and what its copy was writing
// is taken over by the next copy of the file, begun anew. The copy that
// stopped cannot remove it any more once that one has it.
void TestVfsServerTemporaryFiles::sessionEndLetsGoForTheNextCopy()
{
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    const QByteArray part = path("s/.big.bin.velm-part");
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyA, &handle), quint8(0));
    QCOMPARE(h.write(handle, pattern(50000, 2)), quint8(0));
    QCOMPARE(h.openCopys(part, CopyMake, CopyB), quint8(FSO_STATUS_IN_USE));

    h.server.endSession();
    QCOMPARE(h.server.openFileCount(), 0);
    QCOMPARE(h.write(handle, pattern(100, 3)), quint8(FSO_STATUS_INVALID_HANDLE));

    quint16 next = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyB, &next), quint8(0));
    QCOMPARE(QFileInfo(qpath("s/.big.bin.velm-part")).size(), qint64(0)); // begun anew
    QCOMPARE(h.write(next, pattern(2000, 4)), quint8(0));
    QCOMPARE(h.close(next), quint8(0));
    QCOMPARE(h.removeCopys(part, CopyA), quint8(FSO_STATUS_IN_USE));
    QCOMPARE(vfsservertest::readFile(qpath("s/.big.bin.velm-part")), pattern(2000, 4));
    QCOMPARE(h.removeCopys(part, CopyB), quint8(0));
    QVERIFY(!QFileInfo::exists(qpath("s/.big.bin.velm-part")));
    QCOMPARE(QDir(qpath("s")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A removal by a copy's token removes only that copy's own temporary file,
// still the same file; a user's file at the name, another copy's, and one
// that took the name meanwhile all stay.
void TestVfsServerTemporaryFiles::removedOnlyForItsOwnCopy_data()
{
    QTest::addColumn<QString>("standing");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<bool>("removed");
    QTest::newRow("its own, closed") << "own" << quint8(0) << true;
    QTest::newRow("its own, held open by it") << "own open" << quint8(0) << true;
    QTest::newRow("its own, session ended") << "own left" << quint8(0) << true;
    QTest::newRow("another copy's") << "other" << quint8(FSO_STATUS_IN_USE) << false;
    QTest::newRow("a user's file") << "user" << quint8(FSO_STATUS_CHANGED) << false;
    QTest::newRow("its own, replaced by a user's file") << "replaced" << quint8(FSO_STATUS_CHANGED)
                                                       << false;
    QTest::newRow("nothing") << "nothing" << quint8(FSO_STATUS_NOT_FOUND) << false;
}

void TestVfsServerTemporaryFiles::removedOnlyForItsOwnCopy()
{
    QFETCH(QString, standing);
    QFETCH(quint8, status);
    QFETCH(bool, removed);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    const QByteArray part = path("s/.x.velm-part");
    if (standing == "user") {
        QVERIFY(vfsservertest::writeFile(qpath("s/.x.velm-part"), "a user's"));
    } else if (standing != "nothing") {
        quint16 handle = 0;
        QCOMPARE(h.openCopys(part, CopyMake, standing == "other" ? CopyB : CopyA, &handle),
                 quint8(0));
        if (standing != "own open")
            QCOMPARE(h.close(handle), quint8(0));
        if (standing == "own left")
            h.server.endSession();
        if (standing == "replaced") {
            QCOMPARE(std::remove(part.constData()), 0);
            QVERIFY(vfsservertest::writeFile(qpath("s/.x.velm-part"), "a user's"));
        }
    }
    QCOMPARE(h.removeCopys(part, CopyA), status);
    QCOMPARE(!QFileInfo::exists(qpath("s/.x.velm-part")), removed || standing == "nothing");
}

// The program stops while copies write their temporary files (killed: the
// record of them on disk is all that is left). In its next run the next copy
// of each file takes over what the stopped one left, wherever the folder is
// (a file system with or without extended attributes alike), while a user's
// file of a temporary name stays, and a torn last line of the record is
// passed over. A file taken over is as private as a new one.
void TestVfsServerTemporaryFiles::leftFilesAreKnownInTheNextRun()
{
    const QString record = qpath("temporary-files");
    const QByteArray part = path("s/.big.bin.velm-part");
    const QByteArray users = path("s/.notes.txt.velm-part");
    QVERIFY(vfsservertest::writeFile(qpath("s/.notes.txt.velm-part"), "the user's"));
    {
        auto ledger = std::make_shared<VfsTemporaryFileLedger>();
        QVERIFY(ledger->open(record));
        auto h = std::make_unique<ServerHarness>(VfsServerVelm::Unrestricted,
                                                 std::vector<PeerAclDto>{},
                                                 C::CurrentProtocolVersion);
        h->server.setTemporaryFileLedger(ledger);
        quint16 handle = 0;
        QCOMPARE(h->openCopys(part, CopyMake, CopyA, &handle), quint8(0));
        QCOMPARE(h->write(handle, pattern(40000, 5)), quint8(0));
        QCOMPARE(h->openCopys(users, CopyMake, CopyA), quint8(FSO_STATUS_EXISTS));
    }
    // Made open to all, as an earlier version of this program made them.
    QCOMPARE(::chmod(part.constData(), 0644), 0);
    QFile torn(record);
    QVERIFY(torn.open(QIODevice::Append));
    torn.write("M 00000000000000ff 1 2");
    torn.close();

    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    QVERIFY(ledger->open(record));
    QCOMPARE(ledger->count(), 1);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    h.server.setTemporaryFileLedger(ledger);
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyB, &handle), quint8(0));
    QCOMPARE(QFileInfo(qpath("s/.big.bin.velm-part")).size(), qint64(0));
    struct stat taken;
    QCOMPARE(::stat(part.constData(), &taken), 0);
    QCOMPARE(taken.st_mode & 07777, mode_t(0600));
    QCOMPARE(h.openCopys(users, CopyMake, CopyB), quint8(FSO_STATUS_EXISTS));
    QCOMPARE(h.removeCopys(users, CopyB), quint8(FSO_STATUS_CHANGED));
    QCOMPARE(vfsservertest::readFile(qpath("s/.notes.txt.velm-part")), QByteArray("the user's"));
    // Written whole again, without the line cut short.
    QCOMPARE(QFile(record).size() > 0, true);
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().endsWith('\n'));
}

// When the user takes a share back (or makes it read-only) the peer's copies
// can no longer remove their temporary files, so the server does; a file of
// the user's that the peer opened for writing, and asked to hold, is never
// one of them: it stays, whatever the peer asked.
void TestVfsServerTemporaryFiles::takingBackSparesUsersFiles_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("fileShare"); // a share of the one file
    QTest::newRow("taken back") << "none" << false;
    QTest::newRow("made read-only") << "read-only" << false;
    QTest::newRow("a share of one file taken back") << "none" << true;
}

void TestVfsServerTemporaryFiles::takingBackSparesUsersFiles()
{
    QFETCH(QString, change);
    QFETCH(bool, fileShare);
    const QByteArray doc = pattern(4000, 6);
    QVERIFY(vfsservertest::writeFile(qpath("s/user-doc.txt"), doc));
    QVERIFY(vfsservertest::writeFile(qpath("s/notes.txt"), "notes"));
    const quint32 rights = kShareRead | kShareWrite | (fileShare ? 0 : kShareFolder);
    const PeerAclDto shared =
        share(ShareId, "s", fileShare ? qpath("s/user-doc.txt") : qpath("s"), rights);
    ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion);
    const QByteArray docPath = path("s/user-doc.txt");
    // Held, as a copy's temporary file would be: refused, for it is none.
    QCOMPARE(h.openCopys(docPath, CopyResume, CopyA), quint8(FSO_STATUS_EXISTS));
    QCOMPARE(h.openCopys(docPath, CopyMake, CopyA), quint8(FSO_STATUS_EXISTS));
    // Opened for writing as any file is: not a byte changed.
    quint16 writer = 0;
    QCOMPARE(h.open(docPath, kRead | kWrite, &writer), quint8(0));
    quint16 part = 0;
    if (!fileShare) {
        QCOMPARE(h.open(path("s/notes.txt"), kRead | kWrite), quint8(0));
        QCOMPARE(h.openCopys(path("s/.copy.bin.velm-part"), CopyMake, CopyA, &part), quint8(0));
        QCOMPARE(h.write(part, pattern(1000, 7)), quint8(0));
        QCOMPARE(h.close(part), quint8(0));
    }

    PeerAclDto changed = shared;
    changed.flags &= ~kShareWrite;
    h.server.setShares(change == "none" ? std::vector<PeerAclDto>{} : std::vector<PeerAclDto>{changed});
    h.settle();
    QCOMPARE(vfsservertest::readFile(qpath("s/user-doc.txt")), doc);
    QCOMPARE(vfsservertest::readFile(qpath("s/notes.txt")), QByteArray("notes"));
    QVERIFY(!QFileInfo::exists(qpath("s/.copy.bin.velm-part")));
}

// A peer's temporary file is removed by the user, who then writes a file of
// their own under that name, which the file system gives the same inode
// number: when the share is taken back, the user's file stays.
void TestVfsServerTemporaryFiles::userFileOnAReusedInodeStays()
{
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion);
    const QString name = qpath("s/.copy.bin.velm-part");
    const QByteArray users = pattern(3000, 8);
    const bool reused = usersFileOnAReusedInode(h, name, users, CopyA);
    if (!reused)
        QSKIP("the file system gave the user's file no inode number used before");
    h.server.setShares({});
    h.settle();
    QCOMPARE(vfsservertest::readFile(name), users);
}

// A copy's temporary file is open to no one but this machine's user while
// it is written, and gets the bits of the file it becomes only right before
// it takes that file's name: those of the file it replaces (whatever the
// copy asked), or for a new file those the copy asked for as the umask lets
// them through (0666 so masked from a peer that asks for none, as a file
// made by open(2) would have).
void TestVfsServerTemporaryFiles::neverMoreOpenThanTheFileItBecomes_data()
{
    QTest::addColumn<quint16>("version");
    QTest::addColumn<int>("asked");    // -1: none
    QTest::addColumn<int>("replaced"); // -1: a new file
    QTest::addColumn<int>("expected"); // before the umask of a new file
    const quint16 now = C::CurrentProtocolVersion;
    QTest::newRow("over a private file") << now << 0644 << 0600 << 0600;
    QTest::newRow("over a read-only file") << now << 0755 << 0444 << 0444;
    QTest::newRow("over a script") << now << 0600 << 0755 << 0755;
    QTest::newRow("a new script") << now << 0755 << -1 << 0755;
    QTest::newRow("a new private file") << now << 0600 << -1 << 0600;
    QTest::newRow("a new file, no bits asked") << now << -1 << -1 << 0666;
    QTest::newRow("a new file, from a peer before modes") << quint16(4) << -1 << -1 << 0666;
}

void TestVfsServerTemporaryFiles::neverMoreOpenThanTheFileItBecomes()
{
    QFETCH(quint16, version);
    QFETCH(int, asked);
    QFETCH(int, replaced);
    QFETCH(int, expected);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const mode_t wanted = replaced >= 0 ? mode_t(expected) : mode_t(expected) & ~mask;
    auto modeOf = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777)
                                                                      : -1;
    };
    const QString final = qpath("s/f.bin");
    if (replaced >= 0) {
        QVERIFY(vfsservertest::writeFile(final, "the version replaced"));
        QCOMPARE(::chmod(QFile::encodeName(final).constData(), mode_t(replaced)), 0);
    }
    ServerHarness h(VfsServerVelm::Unrestricted, {}, version);
    int beforeRename = -2;
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation operation, const QByteArray&) {
        if (operation == VfsServerVelm::MoveInto)
            beforeRename = modeOf(qpath("s/.f.bin.velm-part"));
        return 0;
    });
    const QByteArray part = path("s/.f.bin.velm-part");
    const quint32 flags = asked >= 0 ? CopyMake | C::OpenMode : CopyMake;
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, flags, CopyA, &handle, asked >= 0 ? quint32(asked) : 0), quint8(0));
    QCOMPARE(modeOf(qpath("s/.f.bin.velm-part")), 0600);
    QCOMPARE(h.write(handle, pattern(5000, 9)), quint8(0));
    QCOMPARE(h.close(handle), quint8(0));
    QCOMPARE(modeOf(qpath("s/.f.bin.velm-part")), 0600);
    QCOMPARE(h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), replaced >= 0 ? 0 : 0x02,
                                                      part, path("s/f.bin"))),
             quint8(0));
    QCOMPARE(beforeRename, int(wanted));
    QCOMPARE(modeOf(final), int(wanted));
    QCOMPARE(vfsservertest::readFile(final), pattern(5000, 9));
}

// The program stopped while a peer's copy wrote its temporary file (killed,
// or quit: the record on disk is all that is left of it). In the next run
// the file is the peer's still: when the user takes the share back, then or
// while the program did not run, it goes; while the share stands it stays,
// for the peer's next copy of the file to take over.
void TestVfsServerTemporaryFiles::earlierRunsLeftOversGoWhenTheirShareIsTakenBack_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("taken back in the next run") << "next run";
    QTest::newRow("taken back while the program did not run") << "not running";
    QTest::newRow("still shared") << "never";
}

void TestVfsServerTemporaryFiles::earlierRunsLeftOversGoWhenTheirShareIsTakenBack()
{
    QFETCH(QString, when);
    const QString record = qpath("temporary-files");
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    const QByteArray part = path("s/.big.bin.velm-part");
    QVERIFY(vfsservertest::writeFile(qpath("s/.notes.velm-part"), "the user's"));
    {
        auto ledger = std::make_shared<VfsTemporaryFileLedger>();
        QVERIFY(ledger->open(record));
        ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA,
                        ledger);
        quint16 handle = 0;
        QCOMPARE(h.openCopys(part, CopyMake, CopyA, &handle), quint8(0));
        QCOMPARE(h.write(handle, pattern(40000, 11)), quint8(0));
    }
    QVERIFY(QFileInfo::exists(qpath("s/.big.bin.velm-part")));

    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    QVERIFY(ledger->open(record));
    QCOMPARE(ledger->countOf(PeerA), 1);
    // Another peer's server in the next run takes nothing of it back.
    ServerHarness other(VfsServerVelm::Restricted, {}, C::CurrentProtocolVersion, PeerB, ledger);
    QVERIFY(QFileInfo::exists(qpath("s/.big.bin.velm-part")));
    const std::vector<PeerAclDto> atStart =
        when == "not running" ? std::vector<PeerAclDto>{} : std::vector<PeerAclDto>{shared};
    ServerHarness h(VfsServerVelm::Restricted, atStart, C::CurrentProtocolVersion, PeerA, ledger);
    if (when == "next run") {
        QVERIFY(QFileInfo::exists(qpath("s/.big.bin.velm-part")));
        h.server.setShares({});
    }
    h.settle();
    QCOMPARE(QFileInfo::exists(qpath("s/.big.bin.velm-part")), when == "never");
    QCOMPARE(vfsservertest::readFile(qpath("s/.notes.velm-part")), QByteArray("the user's"));
    if (when == "never") {
        // Taken over by the peer's next copy, begun anew.
        quint16 handle = 0;
        QCOMPARE(h.openCopys(part, CopyMake, CopyB, &handle), quint8(0));
        QCOMPARE(QFileInfo(qpath("s/.big.bin.velm-part")).size(), qint64(0));
    } else {
        QCOMPARE(ledger->countOf(PeerA), 0);
    }
}

// Copies that ran at once wrote one file under several temporary names and
// stopped: the next copy of that file takes over the one under its first
// name, and what others left for the same name under other temporary names
// goes, for no copy would ever take it over. What is not a stopped copy's
// stays: a live copy's file, a user's file so named, and what was left for
// another name.
void TestVfsServerTemporaryFiles::leftOversUnderOtherNamesGoWithTheNextCopy_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("goes");
    QTest::newRow("left over for the same name") << "left" << true;
    QTest::newRow("left over, the next copy makes its file anew") << "left, made" << true;
    QTest::newRow("held by a live copy") << "live" << false;
    QTest::newRow("a user's file") << "user" << false;
    QTest::newRow("left over for another name") << "another name" << false;
}

void TestVfsServerTemporaryFiles::leftOversUnderOtherNamesGoWithTheNextCopy()
{
    QFETCH(QString, other);
    QFETCH(bool, goes);
    const QByteArray first = path("s/.f.bin.velm-part");
    const QByteArray second = path("s/.0123456789abcdef0123456789abcdef01234567.velm-part");
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA);
    ServerHarness live(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerB);
    if (other != "left, made") {
        quint16 handle = 0;
        QCOMPARE(h.openCopys(first, CopyMake, CopyA, &handle, 0, "f.bin"), quint8(0));
        QCOMPARE(h.write(handle, pattern(30000, 12)), quint8(0));
    }
    if (other == "user") {
        QVERIFY(vfsservertest::writeFile(QFile::decodeName(second), "the user's"));
    } else {
        ServerHarness& maker = other == "live" ? live : h;
        quint16 handle = 0;
        QCOMPARE(maker.openCopys(second, CopyMake, CopyB, &handle, 0,
                                 other == "another name" ? "g.bin" : "f.bin"),
                 quint8(0));
        QCOMPARE(maker.write(handle, pattern(20000, 13)), quint8(0));
    }
    h.server.endSession(); // both stopped (with the link)

    quint16 next = 0;
    QCOMPARE(h.openCopys(first, CopyMake, 0xC0FFEE, &next, 0, "f.bin"), quint8(0));
    QCOMPARE(QFileInfo(QFile::decodeName(first)).size(), qint64(0)); // taken over, begun anew
    h.settle();
    QCOMPARE(QFileInfo::exists(QFile::decodeName(second)), !goes);
    if (other == "user")
        QCOMPARE(vfsservertest::readFile(QFile::decodeName(second)), QByteArray("the user's"));
}

// The copy's end reaches the serving side before an open of its (a slow
// disk held that open back): what the open makes then is nobody's, and it
// goes at once.
void TestVfsServerTemporaryFiles::aRemovalBeforeItsOpenRanMakesNothing()
{
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA);
    OperationGate gate(h.server, VfsServerVelm::OpenForWrite, true);
    const QByteArray part = path("s/.late.bin.velm-part");
    const QByteArray open = VfsMirkCommandWriter::openFileRequest(
        h.nextTrId(), h.version, CopyMake, VfsMirkFieldMask(), 0, 0, 0, 0, part, CopyA);
    QVERIFY(h.feed(open));
    QVERIFY(gate.awaitHeld());
    QCOMPARE(h.endCopy(path("s"), CopyA), quint8(0));
    gate.letGo();
    QVERIFY(h.awaitReply(C::OpenFile, ServerHarness::trIdOf(open)));
    QVERIFY(h.reply->status != 0);
    h.settle();
    QCOMPARE(QDir(qpath("s")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Another copy of the same peer makes its files as ever.
    QCOMPARE(h.openCopys(part, CopyMake, CopyB), quint8(0));
}

// While a copy writes into a folder of a share, another program renames
// that folder, moves it out of the share, or replaces it by a link (into
// the share or out of it). The copy's removal of its file, by its path or
// at its end, finds the file where its folder went, and removes nothing but
// it.
void TestVfsServerTemporaryFiles::removalsFindTheFileWhereItsFolderWent_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("atEnd");
    for (const char* change : {"renamed", "moved out of the share", "a link into the share",
                               "a link out of the share"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, removed by path").arg(change)))
            << QString(change) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, the copy's end").arg(change)))
            << QString(change) << true;
    }
}

void TestVfsServerTemporaryFiles::removalsFindTheFileWhereItsFolderWent()
{
    QFETCH(QString, change);
    QFETCH(bool, atEnd);
    QVERIFY(QDir().mkpath(qpath("s/d")));
    QVERIFY(QDir().mkpath(qpath("s/elsewhere")));
    QVERIFY(QDir().mkpath(qpath("out")));
    QVERIFY(vfsservertest::writeFile(qpath("s/elsewhere/.x.velm-part"), "the user's, in"));
    QVERIFY(vfsservertest::writeFile(qpath("out/.x.velm-part"), "the user's, out"));
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA);
    const QByteArray part = path("s/d/.x.velm-part");
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyA, &handle, 0, "x"), quint8(0));
    QCOMPARE(h.write(handle, pattern(10000, 14)), quint8(0));
    QCOMPARE(h.close(handle), quint8(0));

    QString went = qpath("s/d.real");
    if (change == "moved out of the share")
        went = qpath("out/d");
    QCOMPARE(::rename(path("s/d").constData(), QFile::encodeName(went).constData()), 0);
    if (change == "a link into the share")
        QCOMPARE(::symlink(path("s/elsewhere").constData(), path("s/d").constData()), 0);
    else if (change == "a link out of the share")
        QCOMPARE(::symlink(path("out").constData(), path("s/d").constData()), 0);

    QCOMPARE(atEnd ? h.endCopy(path("s"), CopyA) : h.removeCopys(part, CopyA), quint8(0));
    QVERIFY(!QFileInfo::exists(went + "/.x.velm-part"));
    QCOMPARE(vfsservertest::readFile(qpath("s/elsewhere/.x.velm-part")), QByteArray("the user's, in"));
    QCOMPARE(vfsservertest::readFile(qpath("out/.x.velm-part")), QByteArray("the user's, out"));
}

// One peer with write access makes temporary file after temporary file,
// twice as many as a peer may have noted. Another peer's copy, which made
// its file to replace a user's file before, still has it noted: its
// rename gives the file the replaced file's bits, owner and attributes, and
// its second file still goes with the copy's end.
void TestVfsServerTemporaryFiles::aPeersFloodLeavesAnotherPeersCopyItsFile()
{
    const bool root = ::geteuid() == 0;
    QVERIFY(vfsservertest::writeFile(qpath("s/doc.txt"), "the user's version"));
    const QByteArray doc = path("s/doc.txt");
    QCOMPARE(::chmod(doc.constData(), 0640), 0);
    if (root)
        QCOMPARE(::chown(doc.constData(), 1234, 1234), 0);
    const bool attributes = ::setxattr(doc.constData(), "user.k", "v", 1, 0) == 0;
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    ServerHarness b(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerB, ledger);
    ServerHarness a(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA, ledger);

    const QByteArray part = path("s/.doc.txt.velm-part");
    const QByteArray second = path("s/.other.velm-part");
    quint16 handle = 0;
    QCOMPARE(b.openCopys(part, CopyMake | C::OpenMode, CopyB, &handle, 0600, "doc.txt"), quint8(0));
    QCOMPARE(b.write(handle, pattern(3000, 15)), quint8(0));
    QCOMPARE(b.close(handle), quint8(0));
    QCOMPARE(b.openCopys(second, CopyMake, CopyB), quint8(0));

    QVERIFY(QDir().mkpath(qpath("s/flood")));
    // Requests go in batches, as a peer that means harm sends them: its
    // opens, then the closes of what they opened.
    const auto answers = [&a](quint8 command, int count) {
        QList<QByteArray> got;
        const quint8 wanted = quint8(command | C::ReplyBit);
        (void)QTest::qWaitFor([&] {
            for (int i = 0; i < a.frames.size();) {
                if (ServerHarness::commandOf(a.frames.at(i)) == wanted)
                    got.append(a.frames.takeAt(i));
                else
                    ++i;
            }
            return got.size() >= count;
        }, 60000); // the caller compares what came
        return got;
    };
    int refused = 0;
    constexpr int kBatch = 256;
    for (int start = 0; start < 2 * VfsTemporaryFileLedger::MaxPeerEntries; start += kBatch) {
        for (int i = start; i < start + kBatch; ++i) {
            const QByteArray name = path("s/flood/." + QByteArray::number(i) + ".velm-part");
            QVERIFY(a.feed(VfsMirkCommandWriter::openFileRequest(
                a.nextTrId(), a.version, CopyMake, VfsMirkFieldMask(), 0, 0, 0, 0, name, CopyA)));
        }
        const QList<QByteArray> opened = answers(C::OpenFile, kBatch);
        QCOMPARE(opened.size(), kBatch);
        int closing = 0;
        for (const QByteArray& frame : opened) {
            QVERIFY(a.parser.processCommand(frame, a.reply.get(), a.version));
            if (a.reply->status != 0) {
                // Told so, not as a failure of the file system.
                QCOMPARE(a.reply->status, quint8(FSO_STATUS_TOO_MANY_UNFINISHED));
                ++refused;
                continue;
            }
            QVERIFY(a.feed(VfsMirkCommandWriter::closeFileRequest(a.nextTrId(), 0, a.reply->handle)));
            ++closing;
        }
        QCOMPARE(answers(C::CloseFile, closing).size(), closing);
        // Its files all held, it is refused more; left over, they make room.
        if (start == VfsTemporaryFileLedger::MaxPeerEntries)
            a.server.endSession();
    }
    QCOMPARE(ledger->countOf(PeerB), 2);
    QVERIFY(refused > 0);
    QVERIFY(ledger->countOf(PeerA) <= VfsTemporaryFileLedger::MaxPeerEntries);

    QCOMPARE(b.call(VfsMirkCommandWriter::moveRequest(b.nextTrId(), 0, part, doc)), quint8(0));
    QCOMPARE(vfsservertest::readFile(qpath("s/doc.txt")), pattern(3000, 15));
    struct stat st;
    QCOMPARE(::stat(doc.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    if (root) {
        QCOMPARE(st.st_uid, uid_t(1234));
        QCOMPARE(st.st_gid, gid_t(1234));
    }
    if (attributes) {
        char value[8] = {};
        QCOMPARE(int(::getxattr(doc.constData(), "user.k", value, sizeof(value))), 1);
        QCOMPARE(value[0], 'v');
    }
    QCOMPARE(b.endCopy(path("s"), CopyB), quint8(0));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(second)));
}

// The record as the earlier version of this program left it: one file of a
// stopped copy, given by its "M" line (which names no peer) as that version
// wrote it, in a folder some peers share. It goes once no peer's shares
// admit it any more: when the last share that admitted it is taken back, or
// (shares taken back while the program did not run) once every peer's
// shares are known. While a share admits it, it stays for a copy to take
// over; a user's file beside it stays whatever happens.
void TestVfsServerTemporaryFiles::anEarlierVersionsLeftOverGoesOnceNoShareAdmitsIt_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("gone");
    QTest::newRow("taken back") << "taken back" << true;
    QTest::newRow("taken back from one peer, shared with another") << "one of two" << false;
    QTest::newRow("taken back from both peers") << "both" << true;
    QTest::newRow("shared anew") << "shared anew" << false;
    QTest::newRow("taken back while the program did not run") << "not running" << true;
    QTest::newRow("still shared once every share is known") << "known" << false;
}

void TestVfsServerTemporaryFiles::anEarlierVersionsLeftOverGoesOnceNoShareAdmitsIt()
{
    QFETCH(QString, when);
    QFETCH(bool, gone);
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    QVERIFY(QDir().mkpath(qpath("t")));
    const PeerAclDto other = share(QStringLiteral("{00000000-0000-0000-0000-0000000000a2}"), "t",
                                   qpath("t"), kShareRead | kShareWrite | kShareFolder);
    const QByteArray left = path("s/.big.bin.velm-part");
    QVERIFY(vfsservertest::writeFile(qpath("s/.big.bin.velm-part"), pattern(20000, 6)));
    QVERIFY(vfsservertest::writeFile(qpath("s/.notes.velm-part"), "the user's"));
    struct statx st;
    QCOMPARE(::statx(AT_FDCWD, left.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st), 0);
    if (!(st.stx_mask & STATX_BTIME))
        QSKIP("the file system tells no birth times, by which such a record proves its files");
    const QByteArray record = path("temporary-files");
    QFile out(QFile::decodeName(record));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("M 00000000000000a1 "
              + QByteArray::number((quint64(st.stx_dev_major) << 32) | st.stx_dev_minor) + ' '
              + QByteArray::number(quint64(st.stx_ino)) + ' '
              + QByteArray::number(EpochTime::nanoseconds(st.stx_btime)) + ' ' + left.toHex()
              + '\n');
    out.close();

    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    QVERIFY(ledger->open(QFile::decodeName(record)));
    QCOMPARE(ledger->count(), 1);
    const std::vector<PeerAclDto> atStart =
        when == "not running" ? std::vector<PeerAclDto>{} : std::vector<PeerAclDto>{shared};
    ServerHarness a(VfsServerVelm::Restricted, atStart, C::CurrentProtocolVersion, PeerA, ledger);
    ServerHarness b(VfsServerVelm::Restricted, when == "one of two" || when == "both"
                        ? std::vector<PeerAclDto>{shared} : std::vector<PeerAclDto>{other},
                    C::CurrentProtocolVersion, PeerB, ledger);
    if (when == "taken back" || when == "one of two" || when == "both")
        a.server.setShares({other});
    if (when == "both")
        b.server.setShares({});
    if (when == "shared anew")
        a.server.setShares({other, shared});
    if (when == "not running" || when == "known")
        ledger->sharesKnown();
    a.settle();
    b.settle();
    QCOMPARE(QFileInfo::exists(QFile::decodeName(left)), !gone);
    QCOMPARE(ledger->count(), gone ? 0 : 1);
    QCOMPARE(vfsservertest::readFile(qpath("s/.notes.velm-part")), QByteArray("the user's"));
    if (!gone) {
        // A copy that comes takes it over, begun anew.
        quint16 handle = 0;
        QCOMPARE(b.openCopys(left, CopyMake, CopyB, &handle), when == "one of two" ? quint8(0)
                                                                                   : quint8(FSO_STATUS_NOT_PERMITTED));
        QCOMPARE(a.openCopys(left, CopyMake, CopyA, &handle),
                 when == "one of two" ? quint8(FSO_STATUS_NOT_PERMITTED) : quint8(0));
        QCOMPARE(QFileInfo(QFile::decodeName(left)).size(), qint64(0));
    }
}

// A copy's final name (OpenFinalName) is a name of the folder its file is
// renamed into. One longer than any file system takes (sent only by a peer
// that means harm) is refused where it comes, with its reason, and nothing
// is made; one of 255 bytes is taken, and the record gives it back in the
// next run.
void TestVfsServerTemporaryFiles::aFinalNameNoFileSystemTakesIsRefused_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint8>("status");
    QTest::newRow("255 bytes") << 255 << quint8(0);
    QTest::newRow("256 bytes") << 256 << quint8(FSO_STATUS_NAME_TOO_LONG);
    QTest::newRow("1000 bytes") << 1000 << quint8(FSO_STATUS_NAME_TOO_LONG);
}

void TestVfsServerTemporaryFiles::aFinalNameNoFileSystemTakesIsRefused()
{
    QFETCH(int, length);
    QFETCH(quint8, status);
    const QByteArray finalName(length, 'n');
    const QByteArray part = path("s/.n.velm-part");
    const QString record = qpath("temporary-files");
    {
        auto ledger = std::make_shared<VfsTemporaryFileLedger>();
        QVERIFY(ledger->open(record));
        ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA, ledger);
        // The frame as such a peer builds it; this program's writer builds
        // none.
        QVERIFY(VfsMirkCommandWriter::openFileRequest(1, h.version, CopyMake | C::OpenFinalName,
                                                      VfsMirkFieldMask(), 0, 0, 0, 0, part, CopyA,
                                                      0, finalName)
                    .isNull()
                == (length > 255));
        const quint16 trId = h.nextTrId();
        VfsMirkFrameWriter frame(C::MagicRequest, C::OpenFile, trId, 2048 + length);
        frame.stream().writeU32(CopyMake | C::OpenFinalName);
        frame.writePath(part);
        frame.stream().writeU64(CopyA);
        frame.writePath(finalName);
        QCOMPARE(h.call(frame.finish()), status);
        QCOMPARE(QFileInfo::exists(QFile::decodeName(part)), status == 0);
    }
    VfsTemporaryFileLedger next;
    QVERIFY(next.open(record));
    QCOMPARE(next.count(), status == 0 ? 1 : 0);
    if (status == 0) {
        // Known in the next run, with the name it was to take.
        struct stat st;
        QCOMPARE(::lstat(part.constData(), &st), 0);
        QVERIFY(next.mayNote(quint64(st.st_ino)));
        const auto found = next.leftOversFor(path("s/.other.velm-part"), finalName, CopyB);
        QCOMPARE(int(found.size()), 1);
        QCOMPARE(found.front().finalName, finalName);
    }
}

// A copy wrote its temporary file in folder d of a share and closed it;
// then another program replaces d by a new folder of the same name, or by a
// link to another folder of the share where a user's file of the same name
// stands. The copy's last steps that name the file by its path (a second
// open that cuts it to size, as an earlier version of this program sends
// it, its times, its rename) reach nothing: none makes a file, none touches
// what stands where the path leads now, and each says that the file is not
// where its path leads. The copy's file stays whole where it was made, and
// goes there with the copy's end.
void TestVfsServerTemporaryFiles::lastStepsNeverReachAnotherFolder_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("link");
    for (const char* step : {"cut", "times", "rename"}) {
        QTest::addRow("%s, a new folder of the same name", step) << QString(step) << false;
        QTest::addRow("%s, a link to another folder of the share", step) << QString(step) << true;
    }
}

void TestVfsServerTemporaryFiles::lastStepsNeverReachAnotherFolder()
{
    QFETCH(QString, step);
    QFETCH(bool, link);
    QVERIFY(QDir().mkpath(qpath("s/d")));
    QVERIFY(QDir().mkpath(qpath("s/other")));
    const QByteArray old = pattern(70000, 20);
    const QByteArray users = pattern(3000, 21);
    QVERIFY(vfsservertest::writeFile(qpath("s/d/f.bin"), old));
    QVERIFY(vfsservertest::writeFile(qpath("s/other/f.bin"), users));
    const PeerAclDto shared = share(ShareId, "s", qpath("s"), kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA);
    const QByteArray part = path("s/d/.f.bin.velm-part");
    const QByteArray copied = pattern(2 * C::DataSize + 123, 22);
    quint16 handle = 0;
    QCOMPARE(h.openCopys(part, CopyMake, CopyA, &handle, 0, "f.bin"), quint8(0));
    for (int offset = 0; offset < copied.size(); offset += C::DataSize)
        QCOMPARE(h.write(handle, copied.mid(offset, C::DataSize), quint64(offset)), quint8(0));
    QCOMPARE(h.close(handle), quint8(0));

    QCOMPARE(::rename(path("s/d").constData(), path("s/d.old").constData()), 0);
    if (link)
        QCOMPARE(::symlink(path("s/other").constData(), path("s/d").constData()), 0);
    else
        QVERIFY(QDir().mkpath(qpath("s/d")));
    // What the path leads into now: the new folder, or the link's target.
    const QString there = link ? qpath("s/other") : qpath("s/d");
    const QMap<QString, QByteArray> before = snapshot(there);

    VfsMirkFieldMask times;
    const qint64 when = 1500000000000;
    quint8 status = NoReply;
    if (step == "cut") {
        times.set(0, C::TimeSize | C::TimeModification);
        status = h.call(VfsMirkCommandWriter::openFileRequest(
            h.nextTrId(), h.version, C::OpenRead | C::OpenWrite | C::OpenTruncate | C::OpenTimes,
            times, 0, 0, when, quint64(copied.size()), part));
    } else if (step == "times") {
        times.set(0, C::TimeAccess | C::TimeModification);
        status = h.call(VfsMirkCommandWriter::openFileRequest(
            h.nextTrId(), h.version, C::OpenTimes, times, when, 0, when, 0, part));
    } else {
        status = h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), 0x01, part,
                                                          path("s/d/f.bin")));
    }
    QCOMPARE(status, quint8(FSO_STATUS_CHANGED));
    QCOMPARE(h.server.openFileCount(), 0);
    h.settle();
    QCOMPARE(snapshot(there), before);
    QCOMPARE(vfsservertest::readFile(qpath("s/d.old/.f.bin.velm-part")), copied);
    QCOMPARE(vfsservertest::readFile(qpath("s/d.old/f.bin")), old);

    QCOMPARE(h.endCopy(path("s"), CopyA), quint8(0));
    QVERIFY(!QFileInfo::exists(qpath("s/d.old/.f.bin.velm-part")));
    QCOMPARE(vfsservertest::readFile(qpath("s/other/f.bin")), users);
}

QTEST_GUILESS_MAIN(TestVfsServerTemporaryFiles)
#include "tst_vfsservertemporaryfiles.moc"
