/*
 * Tests for a file server's move, delete, make-directory and open requests, driven through
 * ServerHarness with requests built by VfsMirkCommandWriter and answers compared by their status
 * byte. init() builds a fresh tree under a temporary directory before each test, and harness()
 * offers its folder S as one share with read, write and directory rights. Many data functions emit
 * each row twice, once for the own machine (Unrestricted) and once for a peer (Restricted). After
 * a request, a test checks the tree on disk with QFileInfo, readFile, stat or lstat, and calls
 * settle() where work the server finishes after answering must be done before a check.
 * setWriteFault hooks let a test fail one kind of write with a chosen errno, or hold a runner on a
 * semaphore so a second request arrives while the first is still pending.
 */
#include "vfs/server/vfsservertestutil.h"

#include "core/epochtime.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsfilestamp.h"
#include "vfs/server/vfspathguard.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vfsservertest;

namespace {

// Share id given to share() by harness() and by the tests that build a ServerHarness themselves,
// so every one of them names the same share S.
const QString kShare = QStringLiteral("{22222222-0000-0000-0000-00000000000a}");

// Move flag bit as moveRequest sends it. When source and destination lie on different file
// systems, the move answers FSO_STATUS_CROSS_DEVICE instead of copying (moveAcrossFileSystems). On
// one file system it changes nothing, as the row "same file system, checked" shows.
constexpr quint32 kRefuseCrossDevice = 0x01;
// Move flag bit that keeps an existing destination, whether a file or an empty directory, so the
// move answers FSO_STATUS_EXISTS. requestsAfterARenameSeeIt sends it together with
// kRefuseCrossDevice.
constexpr quint32 kNoReplace = 0x02;

// An entry as a listing of ours stamps it (a link by what it leads to).
VfsFileStamp stampOf(const QByteArray& path)
{
    // Returned unfilled when statx fails; deleteOnlyWhileUnchanged verifies isValid() on whatever
    // comes back before using it.
    VfsFileStamp stamp;
    struct statx st;
    // Flags 0, not AT_SYMLINK_NOFOLLOW, so statx follows a link and a link's stamp is its
    // target's. The row "a link, with its target's stamp" depends on this.
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS, &st) != 0)
        return stamp;
    // Turns each statx seconds-and-nanoseconds pair into the single nanosecond count VfsFileStamp
    // keeps for its two times.
    const auto nanos = [](const statx_timestamp& t) { return EpochTime::nanoseconds(t); };
    stamp.size = st.stx_size;
    // Size, inode and both times together make the stamp. An append changes size and times, and
    // renaming another file onto the name changes the inode, so either one makes a later
    // comparison fail.
    stamp.inode = st.stx_ino;
    stamp.modificationNs = nanos(st.stx_mtime);
    stamp.changeNs = nanos(st.stx_ctime);
    return stamp;
}

} // namespace

// Moves, deletions and new directories, for the own machine and for a peer
// inside its share. Each test works in a fresh tree T/S (the share) with
// T/S/a.txt, T/S/b.txt, T/S/full/x, T/S/empty, T/S/link-dir -> T/S/full,
// T/S/link-file -> T/S/a.txt, T/S/dangling -> T/S/none.
class TestVfsServerOps : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so no test sees what an earlier one moved, deleted or
    // mounted.
    void init();

    void move_data();
    void move();
    void moveAcrossFileSystems_data();
    void moveAcrossFileSystems();
    void moveOpensOnlyAFile_data();
    void moveOpensOnlyAFile();
    void deleteFile_data();
    void deleteFile();
    void deleteToTrash_data();
    void deleteToTrash();
    void deleteOnlyWhenEmpty_data();
    void deleteOnlyWhenEmpty();
    void deleteOnlyWhileUnchanged_data();
    void deleteOnlyWhileUnchanged();
    void fullDiskAnswersNoSpace_data();
    void fullDiskAnswersNoSpace();
    void fullTmpfsAnswersNoSpace();
    void makeDirectory_data();
    void makeDirectory();
    void makeDirectoryWithItsBits_data();
    void makeDirectoryWithItsBits();
    void openNeverWritesThroughALink_data();
    void openNeverWritesThroughALink();
    void requestsAfterARenameSeeIt_data();
    void requestsAfterARenameSeeIt();
    void requestsAfterAnOpenForWritingSeeIt_data();
    void requestsAfterAnOpenForWritingSeeIt();

private:
    // Joins m_root with a path written from "/", e.g. "/S/a.txt", into the byte path sent in
    // requests. ts() gives the same path decoded for Qt's classes.
    QByteArray t(const char* relative) const { return m_root + relative; }
    QString ts(const char* relative) const { return QFile::decodeName(t(relative)); }
    // Builds a fresh server over the share S in the given mode; each call gives a new harness with
    // no state left from another.
    std::unique_ptr<ServerHarness> harness(int mode) const;

    // Replaced by init() before every test, and by fullDiskAnswersNoSpace once per mode. Resetting
    // the pointer destroys the old QTemporaryDir, which removes its tree.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Canonical form of the temporary directory. Paths the server reports back (reply paths,
    // notices, /proc descriptor targets) then start with exactly these bytes, even where the
    // temporary folder lies below a link.
    QByteArray m_root;
};

void TestVfsServerOps::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // canonicalFilePath resolves links in the temporary path, so the byte comparisons in move()
    // and deleteFile() match what the kernel reports.
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(QDir().mkpath(ts("/S/full")));
    QVERIFY(QDir().mkpath(ts("/S/empty")));
    QVERIFY(writeFile(ts("/S/a.txt"), "alpha"));
    QVERIFY(writeFile(ts("/S/b.txt"), "beta"));
    QVERIFY(writeFile(ts("/S/full/x"), "x"));
    // The link targets are absolute, so a link still resolves after it is moved, as the "link
    // moves itself" row needs.
    QCOMPARE(::symlink(t("/S/full").constData(), t("/S/link-dir").constData()), 0);
    QCOMPARE(::symlink(t("/S/a.txt").constData(), t("/S/link-file").constData()), 0);
    // T/S/none is never made, so "dangling" stays a link to nothing for every test.
    QCOMPARE(::symlink(t("/S/none").constData(), t("/S/dangling").constData()), 0);
}

std::unique_ptr<ServerHarness> TestVfsServerOps::harness(int mode) const
{
    // The mode alone chooses between the own machine (Unrestricted) and a peer (Restricted). Both
    // get the same single share rooted at T/S, so the same paths are valid in each.
    return std::make_unique<ServerHarness>(
        mode, std::vector<PeerAclDto>{ share(kShare, "S", ts("/S"),
                                             VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                                 | VfsPathGuard::ShareDirectory) });
}

void TestVfsServerOps::move_data()
{
    // mode is stored as an int because QTest columns need a registered type; the rows pass
    // VfsServerVelm values cast to int.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("from"); // below T
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint8>("status");
    // Expected afterwards: "path=content" for files, "path/" for directories,
    // "path!" for paths that must not exist.
    QTest::addColumn<QStringList>("expect");

    // Each row below is emitted once per mode, so every expectation must hold both for the own
    // machine and for a peer inside the share.
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        // Begins every row with the mode column and prefixes its name with "own: " or "peer: ",
        // which keeps the names of the doubled rows unique.
        auto row = [&](const char* name) -> QTestData& { return QTest::newRow((m + name).constData()) << mode; };
        row("file to a new name") << QByteArray("/S/a.txt") << QByteArray("/S/c.txt") << 0u
                                  << quint8(0) << QStringList{ "/S/a.txt!", "/S/c.txt=alpha" };
        row("file onto a file") << QByteArray("/S/a.txt") << QByteArray("/S/b.txt") << 0u
                                << quint8(0) << QStringList{ "/S/a.txt!", "/S/b.txt=alpha" };
        row("file onto a file, refused") << QByteArray("/S/a.txt") << QByteArray("/S/b.txt")
                                         << kNoReplace << quint8(FSO_STATUS_EXISTS)
                                         << QStringList{ "/S/a.txt=alpha", "/S/b.txt=beta" };
        // The destination differs from the source only by a doubled slash, and the row expects
        // FSO_STATUS_SAME_PATH. The file must stay untouched, not be moved onto itself.
        row("same path") << QByteArray("/S/a.txt") << QByteArray("/S//a.txt") << 0u
                         << quint8(FSO_STATUS_SAME_PATH) << QStringList{ "/S/a.txt=alpha" };
        row("missing source") << QByteArray("/S/none") << QByteArray("/S/c.txt") << 0u
                              << quint8(FSO_STATUS_NOT_FOUND) << QStringList{ "/S/c.txt!" };
        // Never a removal first: a directory with content stays where it is.
        row("directory onto a full directory") << QByteArray("/S/empty") << QByteArray("/S/full")
                                               << 0u << quint8(FSO_STATUS_IO_ERROR)
                                               << QStringList{ "/S/empty/", "/S/full/x=x" };
        row("file onto a directory") << QByteArray("/S/a.txt") << QByteArray("/S/full") << 0u
                                     << quint8(FSO_STATUS_IO_ERROR)
                                     << QStringList{ "/S/a.txt=alpha", "/S/full/x=x" };
        // rename(2) may replace an empty directory, so this succeeds. x ends up inside the name
        // "empty" and the old name is gone.
        row("directory onto an empty directory") << QByteArray("/S/full") << QByteArray("/S/empty")
                                                 << 0u << quint8(0)
                                                 << QStringList{ "/S/full!", "/S/empty/x=x" };
        row("directory onto an empty directory, refused")
            << QByteArray("/S/full") << QByteArray("/S/empty") << kNoReplace
            << quint8(FSO_STATUS_EXISTS) << QStringList{ "/S/full/x=x", "/S/empty/" };
        row("directory to a new name") << QByteArray("/S/full") << QByteArray("/S/moved") << 0u
                                       << quint8(0) << QStringList{ "/S/full!", "/S/moved/x=x" };
        // moved-link/x still resolves because init() gave the link an absolute target, and the
        // target directory stays where it was.
        row("link moves itself") << QByteArray("/S/link-dir") << QByteArray("/S/moved-link") << 0u
                                 << quint8(0)
                                 << QStringList{ "/S/link-dir!", "/S/moved-link/x=x",
                                                 "/S/full/x=x" };
        row("same file system, checked") << QByteArray("/S/a.txt") << QByteArray("/S/c.txt")
                                         << kRefuseCrossDevice << quint8(0)
                                         << QStringList{ "/S/c.txt=alpha" };
        // Moving a directory below itself fails, and the expectations check that neither the
        // directory nor its content moved.
        row("directory into itself") << QByteArray("/S/full") << QByteArray("/S/full/inner") << 0u
                                     << quint8(FSO_STATUS_IO_ERROR)
                                     << QStringList{ "/S/full/x=x", "/S/full/inner!" };
    }
    // Added once, outside the loop. move() sends an empty source as an empty byte array instead of
    // prefixing it with T, and the server must refuse it as an invalid parameter, with nothing
    // made at the destination.
    QTest::newRow("own: empty source") << int(VfsServerVelm::Unrestricted) << QByteArray()
                                       << QByteArray("/S/c.txt") << 0u
                                       << quint8(FSO_STATUS_INVALID_PARAMETER)
                                       << QStringList{ "/S/c.txt!" };
}

void TestVfsServerOps::move()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(quint32, flags);
    QFETCH(quint8, status);
    QFETCH(QStringList, expect);
    auto h = harness(mode);
    // Only a non-empty source is placed below T; an empty one stays empty, so the "empty source"
    // row reaches the server as an empty path.
    const QByteArray source = from.isEmpty() ? QByteArray() : t(from.constData());
    QCOMPARE(h->call(VfsMirkCommandWriter::moveRequest(h->nextTrId(), flags, source,
                                                        t(to.constData()))),
             status);
    // Each expectation is read by its last character. With '!', neither an entry nor a dangling
    // link may exist there, since exists() alone follows links. With '/', the path must be a
    // directory. Otherwise the text before '=' is a path whose content must equal the text after
    // it: "/S/b.txt=alpha" reads T/S/b.txt and compares it with "alpha".
    for (const QString& e : expect) {
        if (e.endsWith('!')) {
            QVERIFY2(!QFileInfo(ts("") + e.chopped(1)).exists()
                         && !QFileInfo(ts("") + e.chopped(1)).isSymLink(),
                     qPrintable(e));
        } else if (e.endsWith('/')) {
            QVERIFY2(QFileInfo(ts("") + e.chopped(1)).isDir(), qPrintable(e));
        } else {
            const int eq = e.indexOf('=');
            QCOMPARE(readFile(ts("") + e.left(eq)), e.mid(eq + 1).toUtf8());
        }
    }
    // What a move replaced is let go of once it is answered (the server
    // holds it only while the rename takes its name).
    h->settle();
    // Waits for Qt's global thread pool as well, so no task still running there holds a descriptor
    // while they are listed.
    QThreadPool::globalInstance()->waitForDone();
    // Reads back every descriptor of this process. The kernel appends " (deleted)" to the link
    // target of an open file whose name is gone, so a target under T with that suffix is a file
    // the move replaced but the process still holds.
    QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(),
                                          target, sizeof target);
        // readlink returns -1 on failure and leaves no terminator, so the length is clamped at 0
        // and used as the exact size of the byte array.
        const QString held = QFile::decodeName(QByteArray(target, int(std::max<ssize_t>(length, 0))));
        QVERIFY2(!(held.startsWith(ts("")) && held.endsWith(QLatin1String(" (deleted)"))),
                 qPrintable(held));
    }
}

// Each row moves one file or tree from the temporary directory to /dev/shm. destinationExists puts
// "old" or a folder holding "keep" at the destination first.
void TestVfsServerOps::moveAcrossFileSystems_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("destinationExists");
    QTest::addColumn<quint8>("status");

    QTest::newRow("file") << "file" << 0u << false << quint8(0);
    QTest::newRow("file, refused") << "file" << kRefuseCrossDevice << false
                                   << quint8(FSO_STATUS_CROSS_DEVICE);
    QTest::newRow("file onto a file") << "file" << 0u << true << quint8(0);
    QTest::newRow("file onto a file, not replacing") << "file" << kNoReplace << true
                                                     << quint8(FSO_STATUS_EXISTS);
    QTest::newRow("directory tree") << "tree" << 0u << false << quint8(0);
    QTest::newRow("directory onto a full directory") << "tree" << 0u << true
                                                     << quint8(FSO_STATUS_IO_ERROR);
}

void TestVfsServerOps::moveAcrossFileSystems()
{
    QFETCH(QString, what);
    QFETCH(quint32, flags);
    QFETCH(bool, destinationExists);
    QFETCH(quint8, status);

    // /dev/shm is normally a tmpfs of its own; the check below skips the test where it shares a
    // device with the temporary directory.
    QTemporaryDir shm(QStringLiteral("/dev/shm/velm-test-XXXXXX"));
    struct stat a, b;
    // Equal st_dev means one file system, where a rename would succeed and the cross-device path
    // would not be exercised at all.
    if (!shm.isValid() || ::stat(m_root.constData(), &a) != 0
        || ::stat(QFile::encodeName(shm.path()).constData(), &b) != 0 || a.st_dev == b.st_dev) {
        QSKIP("needs /dev/shm on a file system of its own beside the temporary directory");
    }
    const QString other = QFileInfo(shm.path()).canonicalFilePath();

    // Source on the temporary directory's file system, destination on /dev/shm.
    QString source;
    if (what == "file") {
        source = ts("/S/a.txt");
        // A mode other than the usual default, so the st_mode comparison after the move shows the
        // bits were carried over and not freshly chosen.
        QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    } else {
        source = ts("/S/full");
        // A deeper folder with a 3,000,000-byte file and a relative link make the tree copy
        // recurse, move a large file, and keep a link as a link.
        QVERIFY(QDir().mkpath(source + "/deeper"));
        QVERIFY(writeFile(source + "/deeper/y", QByteArray(3 * 1000 * 1000, 'y')));
        QCOMPARE(::symlink("x", QFile::encodeName(source + "/link-to-x").constData()), 0);
    }
    // Taken before the move, because the source is gone afterwards; a plain file is compared by
    // its content alone.
    const QMap<QString, QByteArray> sourceTree =
        what == "file" ? QMap<QString, QByteArray>() : snapshot(source);
    // lstat, so a source that is a link would be described as itself. Mode and modification second
    // are compared with the destination's later.
    struct stat before;
    QCOMPARE(::lstat(QFile::encodeName(source).constData(), &before), 0);

    const QString destination = other + "/moved";
    if (destinationExists) {
        if (what == "file") {
            QVERIFY(writeFile(destination, "old"));
        } else {
            QVERIFY(QDir().mkpath(destination));
            QVERIFY(writeFile(destination + "/keep", "keep"));
        }
    }

    // Unrestricted only, since the destination on /dev/shm lies outside any share a peer could
    // reach.
    ServerHarness h(VfsServerVelm::Unrestricted);
    QCOMPARE(h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), flags,
                                                       QFile::encodeName(source),
                                                       QFile::encodeName(destination))),
             status);
    h.settle();
    // No temporary copy is left behind, whatever happened.
    QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(destinationExists || status == 0 ? QStringList{ "moved" }
                                                          : QStringList{}));
    // On failure the source must still exist, and a destination that existed keeps its old
    // content, "old" or the file "keep".
    if (status != 0) {
        QVERIFY(QFileInfo::exists(source));
        if (destinationExists && what == "file")
            QCOMPARE(readFile(destination), QByteArray("old"));
        if (destinationExists && what == "tree")
            QCOMPARE(readFile(destination + "/keep"), QByteArray("keep"));
        return;
    }
    QVERIFY(!QFileInfo::exists(source));
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(destination).constData(), &after), 0);
    // Equal st_mode also covers the file type, so a directory arrives as a directory and a file
    // keeps 0640.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    if (what == "file") {
        QCOMPARE(readFile(destination), QByteArray("alpha"));
    } else {
        const QMap<QString, QByteArray> moved = snapshot(destination);
        // Values are compared entry by entry first, then the key lists, so a missing or an extra
        // entry fails as well as a changed one.
        for (auto it = sourceTree.begin(); it != sourceTree.end(); ++it)
            QCOMPARE(moved.value(it.key()), it.value());
        QCOMPARE(moved.keys(), sourceTree.keys());
        // The relative link must arrive as a link, not as a copy of what it leads to.
        QVERIFY(QFileInfo(destination + "/link-to-x").isSymLink());
    }
}

// A move opens nothing of what it moves: opening a device node or a fifo can
// do something by itself, and a file is moved as a name.
void TestVfsServerOps::moveOpensOnlyAFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("kind");
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const char* m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        for (const char* kind : { "fifo", "file" })
            QTest::newRow(qPrintable(QString::fromLatin1(m) + QLatin1String(kind)))
                << mode << QString::fromLatin1(kind);
    }
}

void TestVfsServerOps::moveOpensOnlyAFile()
{
    QFETCH(int, mode);
    QFETCH(QString, kind);
    const bool fifo = kind == QLatin1String("fifo");
    // mkfifo makes a node that blocks whoever opens it until the other end is opened too; an open
    // by the server would show in the inotify events below.
    if (fifo)
        QCOMPARE(::mkfifo(t("/S/f").constData(), 0600), 0);
    else
        QVERIFY(writeFile(ts("/S/f"), "part"));
    auto h = harness(mode);
    // Non-blocking, so read returns -1 (EAGAIN) once the queue is empty and the loop below ends
    // instead of waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // IN_OPEN on the folder reports every open of an entry inside it, with the entry's name in the
    // event.
    QVERIFY(::inotify_add_watch(watch, t("/S").constData(), IN_OPEN) >= 0);
    QCOMPARE(h->call(VfsMirkCommandWriter::moveRequest(h->nextTrId(), 0, t("/S/f"), t("/S/g"))),
             quint8(0));
    // The server answers after its last look at the file: what it opened
    // is already queued.
    QStringList opened;
    alignas(struct inotify_event) char events[4096];
    ssize_t n;
    // A single read can return several events, so each buffer is walked one event at a time.
    while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (char* p = events; p < events + n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(p);
            if (event->len)
                opened << QString::fromUtf8(event->name);
            // Each event takes its fixed header plus len bytes of name, so the next one starts
            // right after the name.
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    QFileInfo moved(ts("/S/g"));
    QVERIFY(!QFileInfo::exists(ts("/S/f")));
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));
    // The fifo must still be a fifo under its new name: it exists but is no regular file.
    if (fifo)
        QVERIFY(!moved.isFile() && moved.exists());
    else
        QCOMPARE(readFile(ts("/S/g")), QByteArray("part"));
}

void TestVfsServerOps::deleteFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("path"); // below T, as sent
    QTest::addColumn<quint8>("status");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    // The folder whose change the server is expected to report in its notices, or empty where no
    // notice may come at all.
    QTest::addColumn<QByteArray>("notice"); // below T

    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& { return QTest::newRow((m + name).constData()) << mode; };
        row("file") << QByteArray("/S/a.txt") << quint8(0) << QStringList{ "/S/a.txt" }
                    << QStringList{ "/S/b.txt" } << QByteArray("/S");
        // Sent with its trailing slash; deleteFile() requires the reply to carry these very bytes
        // back, slash included.
        row("directory with content") << QByteArray("/S/full/") << quint8(0)
                                      << QStringList{ "/S/full" } << QStringList{ "/S/a.txt" }
                                      << QByteArray("/S");
        // Only the link goes; its target T/S/full and x inside it stay.
        row("link to a directory: the link only")
            << QByteArray("/S/link-dir") << quint8(0) << QStringList{ "/S/link-dir" }
            << QStringList{ "/S/full/x" } << QByteArray("/S");
        row("link to a file: the link only") << QByteArray("/S/link-file") << quint8(0)
                                             << QStringList{ "/S/link-file" }
                                             << QStringList{ "/S/a.txt" } << QByteArray("/S");
        row("dangling link") << QByteArray("/S/dangling") << quint8(0)
                             << QStringList{ "/S/dangling" } << QStringList{} << QByteArray("/S");
        // A missing path answers FSO_STATUS_NOT_FOUND and must produce no notice at all.
        row("missing") << QByteArray("/S/none") << quint8(FSO_STATUS_NOT_FOUND) << QStringList{}
                       << QStringList{ "/S/a.txt" } << QByteArray();
        // Deleting x through link-dir removes T/S/full/x and keeps the link. The notice names the
        // folder as the request spelled it, T/S/link-dir, not its target.
        row("below a link to a directory") << QByteArray("/S/link-dir/x") << quint8(0)
                                           << QStringList{ "/S/full/x" }
                                           << QStringList{ "/S/link-dir" }
                                           << QByteArray("/S/link-dir");
    }
}

void TestVfsServerOps::deleteFile()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, path);
    QFETCH(quint8, status);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    QFETCH(QByteArray, notice);
    auto h = harness(mode);
    QCOMPARE(h->call(VfsMirkCommandWriter::deleteFileRequest(h->nextTrId(), 0, t(path.constData()))),
             status);
    QCOMPARE(h->reply->pathBytes(), t(path.constData())); // exactly as sent
    for (const QString& g : gone) {
        QVERIFY2(!QFileInfo(ts("") + g).exists() && !QFileInfo(ts("") + g).isSymLink(),
                 qPrintable(g));
    }
    for (const QString& k : kept)
        QVERIFY2(QFileInfo(ts("") + k).exists(), qPrintable(k));
    // Lets the server finish what it does after answering, so every notice is in before the list
    // is checked.
    h->settle();
    if (notice.isEmpty())
        QVERIFY(h->notices().isEmpty());
    else
        QVERIFY(h->notices().contains(t(notice.constData())));
}

void TestVfsServerOps::deleteToTrash_data()
{
    // The answer the fake trash is told to give, as an int holding a VfsTrash::Result value.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<bool>("asked");

    QTest::newRow("trashed") << int(VfsTrash::Trashed) << QByteArray("/S/a.txt") << quint8(0)
                             << true;
    QTest::newRow("permission denied") << int(VfsTrash::PermissionDenied)
                                       << QByteArray("/S/a.txt") << quint8(4) << true;
    QTest::newRow("no trash there") << int(VfsTrash::NotSupported) << QByteArray("/S/a.txt")
                                    << quint8(14) << true;
    QTest::newRow("vanished meanwhile") << int(VfsTrash::NotFound) << QByteArray("/S/a.txt")
                                        << quint8(3) << true;
    QTest::newRow("other failure") << int(VfsTrash::Failed) << QByteArray("/S/a.txt")
                                   << quint8(1) << true;
    // The missing path gets status 3, the same as the trash's NotFound answer, but the trash is
    // never asked for it.
    QTest::newRow("missing, not asked") << int(VfsTrash::Trashed) << QByteArray("/S/none")
                                        << quint8(3) << false;
    QTest::newRow("a link goes as itself") << int(VfsTrash::Trashed) << QByteArray("/S/link-dir")
                                           << quint8(0) << true;
}

// Runs as a peer only. Flag 1 in the delete request sends the path to the trash here, where
// deleteFile sends 0.
void TestVfsServerOps::deleteToTrash()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, path);
    QFETCH(quint8, status);
    QFETCH(bool, asked);
    auto h = harness(VfsServerVelm::Restricted);
    // Shared between the test and the FakeTrash the server owns, so the test can read the paths
    // asked after handing the trash over.
    auto trash = std::make_shared<FakeTrash::State>();
    trash->answer = VfsTrash::Result(answer);
    h->server.setTrash(std::unique_ptr<VfsTrash>(new FakeTrash(trash)));
    QCOMPARE(h->call(VfsMirkCommandWriter::deleteFileRequest(h->nextTrId(), 1, t(path.constData()))),
             status);
    // At most one path is asked for, exactly as the request sent it; a link is passed as the
    // link's own path.
    QCOMPARE(trash->paths, asked ? QList<QByteArray>{ t(path.constData()) } : QList<QByteArray>{});
    // The server itself removes nothing when asked for the trash.
    QVERIFY(QFileInfo(ts(path.constData())).exists() || !asked);
}

// DeleteOnlyEmpty removes a file or a link as a plain delete does, but a
// directory only when nothing is in it; without the flag (bit 1 is what the
// cut always sent) a directory goes with everything in it, as before.
void TestVfsServerOps::deleteOnlyWhenEmpty_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");

    // Bit 0x02 stays set in every row, so the only difference between the rows is DeleteOnlyEmpty.
    const quint32 onlyEmpty = VfsMirkCommand::DeleteOnlyEmpty | 0x02;
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow((m + name).constData()) << mode;
        };
        row("file") << onlyEmpty << QByteArray("/S/a.txt") << quint8(0)
                    << QStringList{ "/S/a.txt" } << QStringList{ "/S/b.txt" };
        row("empty directory") << onlyEmpty << QByteArray("/S/empty") << quint8(0)
                               << QStringList{ "/S/empty" } << QStringList{ "/S/full/x" };
        // x inside full keeps the directory from going, and nothing in it is removed either.
        row("directory with a file stays") << onlyEmpty << QByteArray("/S/full")
                                           << quint8(FSO_STATUS_NOT_EMPTY) << QStringList{}
                                           << QStringList{ "/S/full", "/S/full/x" };
        row("link to a directory: the link only")
            << onlyEmpty << QByteArray("/S/link-dir") << quint8(0)
            << QStringList{ "/S/link-dir" } << QStringList{ "/S/full/x" };
        row("missing") << onlyEmpty << QByteArray("/S/none") << quint8(FSO_STATUS_NOT_FOUND)
                       << QStringList{} << QStringList{ "/S/a.txt" };
        // Flags 0x02 alone delete T/S/full with x in it, as a plain delete does.
        row("without the flag: the whole tree") << 0x02u << QByteArray("/S/full") << quint8(0)
                                                << QStringList{ "/S/full" }
                                                << QStringList{ "/S/a.txt" };
    }
}

void TestVfsServerOps::deleteOnlyWhenEmpty()
{
    QFETCH(int, mode);
    QFETCH(quint32, flags);
    QFETCH(QByteArray, path);
    QFETCH(quint8, status);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    auto h = harness(mode);
    QCOMPARE(h->call(VfsMirkCommandWriter::deleteFileRequest(h->nextTrId(), flags,
                                                              t(path.constData()))),
             status);
    // The reply carries the path back exactly as sent, as in deleteFile.
    QCOMPARE(h->reply->pathBytes(), t(path.constData()));
    for (const QString& g : gone) {
        QVERIFY2(!QFileInfo(ts("") + g).exists() && !QFileInfo(ts("") + g).isSymLink(),
                 qPrintable(g));
    }
    for (const QString& k : kept)
        QVERIFY2(QFileInfo(ts("") + k).exists(), qPrintable(k));
}

// DeleteIfUnchanged (what a cut sends a server that lists stamps) removes a
// file only while it is the version of the stamp, and a directory only
// while it is the one of the stamp and empty: nothing that took the name's
// place since it was stamped. The cut stamps only files and directories; a
// link is not one of them. Without the flag the stamp means nothing.
void TestVfsServerOps::deleteOnlyWhileUnchanged_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("change"); // after the stamp was taken
    QTest::addColumn<quint8>("status");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");

    // The flags sent in these rows. The 0x02 bit and DeleteOnlyEmpty are set together with
    // DeleteIfUnchanged, so an unchanged directory must still be empty to go.
    const quint32 cut = VfsMirkCommand::DeleteOnlyEmpty | VfsMirkCommand::DeleteIfUnchanged | 0x02;
    const quint8 changed = FSO_STATUS_CHANGED;
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow((m + name).constData()) << mode;
        };
        row("file as stamped") << cut << QByteArray("/S/a.txt") << "" << quint8(0)
                               << QStringList{ "/S/a.txt" } << QStringList{ "/S/b.txt" };
        // The row sets the file's times to 10^10 seconds before it is stamped, so stamp and file
        // still agree and the delete must succeed in spite of the extreme time.
        row("file dated in 2286, as stamped") << cut << QByteArray("/S/a.txt") << "dated"
                                              << quint8(0) << QStringList{ "/S/a.txt" }
                                              << QStringList{ "/S/b.txt" };
        row("file written to") << cut << QByteArray("/S/a.txt") << "append" << changed
                               << QStringList{} << QStringList{ "/S/a.txt" };
        // The new file has the same content and size but another inode, which alone must make the
        // stamp fail.
        row("file replaced by another") << cut << QByteArray("/S/a.txt") << "replace" << changed
                                        << QStringList{} << QStringList{ "/S/a.txt" };
        row("file gone") << cut << QByteArray("/S/a.txt") << "remove"
                         << quint8(FSO_STATUS_NOT_FOUND) << QStringList{} << QStringList{};
        row("empty directory as stamped") << cut << QByteArray("/S/empty") << "" << quint8(0)
                                          << QStringList{ "/S/empty" } << QStringList{};
        // The directory is the stamped one, unchanged, but x in it keeps it.
        row("directory that holds a file") << cut << QByteArray("/S/full") << ""
                                           << quint8(FSO_STATUS_NOT_EMPTY) << QStringList{}
                                           << QStringList{ "/S/full/x" };
        row("a file where the directory was") << cut << QByteArray("/S/empty") << "file for dir"
                                              << changed << QStringList{}
                                              << QStringList{ "/S/empty" };
        // Another directory under the same name differs from the stamp by its inode.
        row("another directory where it was") << cut << QByteArray("/S/empty") << "dir for dir"
                                              << changed << QStringList{}
                                              << QStringList{ "/S/empty" };
        // The stamp stampOf takes follows the link and so is a.txt's. The server answers
        // FSO_STATUS_CHANGED and keeps both the link and a.txt.
        row("a link, with its target's stamp") << cut << QByteArray("/S/link-file") << ""
                                               << changed << QStringList{}
                                               << QStringList{ "/S/link-file", "/S/a.txt" };
        // Without DeleteIfUnchanged, the file is removed even though the append changed it after
        // stamping.
        row("without the flag: a plain delete") << 0x02u << QByteArray("/S/a.txt") << "append"
                                                << quint8(0) << QStringList{ "/S/a.txt" }
                                                << QStringList{};
    }
}

void TestVfsServerOps::deleteOnlyWhileUnchanged()
{
    QFETCH(int, mode);
    QFETCH(quint32, flags);
    QFETCH(QByteArray, path);
    QFETCH(QString, change);
    QFETCH(quint8, status);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    if (change == QLatin1String("dated")) {
        // Before the stamp is taken: beyond what nanoseconds hold.
        const timespec times[2] = { { time_t(10000000000), 0 }, { time_t(10000000000), 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, t(path.constData()).constData(), times, 0), 0);
    }
    // Taken before every change below, so each change happens between stamping and the delete
    // request, as with a stamp from an earlier listing.
    const VfsFileStamp stamp = stampOf(t(path.constData()));
    QVERIFY(stamp.isValid());
    if (change == QLatin1String("append")) {
        QFile file(ts(path.constData()));
        QVERIFY(file.open(QIODevice::Append));
        // One more byte changes size, modification time and change time at once.
        QCOMPARE(file.write("!"), qint64(1));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(writeFile(ts("/S/new"), "alpha"));
        // rename puts a new inode under the old name in one step, with the same content "alpha".
        QCOMPARE(::rename(t("/S/new").constData(), t(path.constData()).constData()), 0);
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(ts(path.constData())));
    } else if (change == QLatin1String("file for dir")) {
        // Only an empty directory can be removed this way, so the rows that use it name T/S/empty.
        QVERIFY(QDir().rmdir(ts(path.constData())));
        QVERIFY(writeFile(ts(path.constData()), "new"));
    } else if (change == QLatin1String("dir for dir")) {
        // Made before the old one is removed, so the file system cannot hand it the freed inode
        // number and the stamp's inode surely differs.
        QVERIFY(QDir().mkdir(ts("/S/other")));
        QVERIFY(QDir().rmdir(ts(path.constData())));
        QCOMPARE(::rename(t("/S/other").constData(), t(path.constData()).constData()), 0);
    }
    // Built after the change, so the server sees the tree only in its changed state.
    auto h = harness(mode);
    QCOMPARE(h->call(VfsMirkCommandWriter::deleteFileRequest(h->nextTrId(), flags,
                                                              t(path.constData()), stamp)),
             status);
    QCOMPARE(h->reply->pathBytes(), t(path.constData()));
    for (const QString& g : gone) {
        QVERIFY2(!QFileInfo(ts("") + g).exists() && !QFileInfo(ts("") + g).isSymLink(),
                 qPrintable(g));
    }
    for (const QString& k : kept)
        QVERIFY2(QFileInfo(ts("") + k).exists() || QFileInfo(ts("") + k).isSymLink(), qPrintable(k));
}

// A write that fails because the file system is full (or the quota used up)
// answers FSO_STATUS_NO_SPACE, whichever request wrote; any other failure
// stays an I/O error. The disk is made full by the server's stand-in.
void TestVfsServerOps::fullDiskAnswersNoSpace_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint8>("status");

    // The four write operations a fault can be put on, paired by index with the names below.
    const int ops[] = { VfsServerVelm::WriteBlock, VfsServerVelm::OpenForWrite,
                        VfsServerVelm::MakeDirectory, VfsServerVelm::MoveInto };
    const char* names[] = { "write", "open for write", "make directory", "move" };
    // Each operation gets three rows: ENOSPC and EDQUOT must both answer FSO_STATUS_NO_SPACE,
    // while EIO stays FSO_STATUS_IO_ERROR.
    for (int i = 0; i < 4; ++i) {
        QTest::newRow(QByteArray(names[i]).append(", no space").constData())
            << ops[i] << ENOSPC << quint8(FSO_STATUS_NO_SPACE);
        QTest::newRow(QByteArray(names[i]).append(", over quota").constData())
            << ops[i] << EDQUOT << quint8(FSO_STATUS_NO_SPACE);
        QTest::newRow(QByteArray(names[i]).append(", other failure").constData())
            << ops[i] << EIO << quint8(FSO_STATUS_IO_ERROR);
    }
}

void TestVfsServerOps::fullDiskAnswersNoSpace()
{
    QFETCH(int, operation);
    QFETCH(int, error);
    QFETCH(quint8, status);
    // Both modes run inside one row. init() is called again for each, so the second mode starts on
    // an untouched tree and new temporary directory.
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        init();
        auto h = harness(mode);
        QList<QByteArray> asked;
        // The hook fails only the operation under test: it records the path it was asked about and
        // returns the row's errno, and returns 0 for every other operation, so those go ahead.
        h->server.setWriteFault([&](VfsServerVelm::WriteOperation op, const QByteArray& path) {
            if (op != operation)
                return 0;
            asked.append(path);
            return error;
        });
        // Read before any write, so the failed writes can be shown to have left the file as it
        // was.
        const QByteArray before = readFile(ts("/S/a.txt"));
        quint8 got = NoReply;
        QByteArray expectedPath;
        switch (operation) {
        case VfsServerVelm::WriteBlock: {
            quint16 handle = 0;
            QCOMPARE(h->open(t("/S/a.txt"), VfsMirkCommand::OpenRead | VfsMirkCommand::OpenWrite,
                             &handle),
                     quint8(0));
            const QByteArray data(1000, 'w');
            // Both a write inside the file and one that has to grow it.
            for (quint8 flags : { quint8(0), quint8(0x04) }) {
                // Each refused write must report 0 bytes written, and the file must read as before
                // once closed.
                got = h->call(VfsMirkCommandWriter::writeFileRequest(
                    h->nextTrId(), flags, handle, flags ? 100 : 0, data.constData(), data.size()));
                QCOMPARE(got, status);
                QCOMPARE(h->reply->written, 0u);
            }
            QCOMPARE(h->close(handle), quint8(0));
            QCOMPARE(readFile(ts("/S/a.txt")), before);
            expectedPath = t("/S/a.txt");
            break;
        }
        case VfsServerVelm::OpenForWrite:
            // The file must not be made when the open is refused.
            got = h->open(t("/S/new.txt"), VfsMirkCommand::OpenWrite);
            QVERIFY(!QFileInfo::exists(ts("/S/new.txt")));
            // Reading is no write: not asked, not refused.
            QCOMPARE(h->open(t("/S/a.txt"), VfsMirkCommand::OpenRead), quint8(0));
            expectedPath = t("/S/new.txt");
            break;
        case VfsServerVelm::MakeDirectory:
            // The directory must not be made either.
            got = h->call(VfsMirkCommandWriter::makeDirectoryRequest(
                h->nextTrId(), 0, VfsMirkFieldMask(), t("/S/newdir")));
            QVERIFY(!QFileInfo::exists(ts("/S/newdir")));
            expectedPath = t("/S/newdir");
            break;
        case VfsServerVelm::MoveInto:
            // The fault is asked about the destination, and a refused move leaves the source in
            // place.
            got = h->call(VfsMirkCommandWriter::moveRequest(h->nextTrId(), 0, t("/S/a.txt"),
                                                             t("/S/moved.txt")));
            QVERIFY(QFileInfo::exists(ts("/S/a.txt")));
            expectedPath = t("/S/moved.txt");
            break;
        }
        QCOMPARE(got, status);
        // The hook must have been asked, and first about the path the operation writes to, not the
        // source.
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first(), expectedPath);
        h->settle();
    }
}

// A real full file system, where the test may mount a small one.
void TestVfsServerOps::fullTmpfsAnswersNoSpace()
{
    // Mounted inside the tree, so the mount point vanishes with the temporary directory once it is
    // unmounted.
    const QByteArray mountPoint = t("/S/small");
    QVERIFY(QDir().mkpath(QFile::decodeName(mountPoint)));
    // Needs root; without it, or if the mount fails, the test is skipped and nothing is mounted.
    if (::geteuid() != 0
        || ::mount("velm-test", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) {
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights)");
    }
    // Declared right after a successful mount, so any return from here on, a failed QCOMPARE
    // included, detaches the tmpfs. MNT_DETACH unmounts it even while something still uses it.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{ mountPoint };

    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(mountPoint + "/big", VfsMirkCommand::OpenRead | VfsMirkCommand::OpenWrite,
                    &handle),
             quint8(0));
    // Each write sends the largest block one request can carry, so the 64 KiB fill after a few
    // writes.
    const QByteArray data(VfsMirkCommand::DataSize, 'z');
    quint8 status = 0;
    quint64 offset = 0;
    // 64 KiB hold at most a few blocks; the write that does not fit says why.
    for (int i = 0; i < 64 && status == 0; ++i) {
        status = h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0x04, handle, offset,
                                                               data.constData(), data.size()));
        offset += h.reply->written;
    }
    // The write that does not fit must answer FSO_STATUS_NO_SPACE, not a general I/O error.
    QCOMPARE(status, quint8(FSO_STATUS_NO_SPACE));
    QCOMPARE(h.close(handle), quint8(0));
    h.settle();
}

void TestVfsServerOps::makeDirectory_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint8>("status");
    // Compared verbatim with reply->existing: 0 for a path that was free, and a non-zero value
    // where something already stood there.
    QTest::addColumn<quint32>("existing");

    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow((m + name).constData()) << mode;
        };
        row("new") << QByteArray("/S/new") << 0u << quint8(0) << 0u;
        // Missing parents n1 and n2 are made on the way to n3.
        row("new, nested") << QByteArray("/S/n1/n2/n3") << 0u << quint8(0) << 0u;
        row("existing directory") << QByteArray("/S/full") << 0u << quint8(0) << 4u;
        row("existing directory, must be new") << QByteArray("/S/full") << 1u << quint8(1) << 4u;
        row("existing file") << QByteArray("/S/a.txt") << 0u << quint8(1) << 12u;
        // A folder may be made below a link to a directory; it ends up inside T/S/full.
        row("through a link") << QByteArray("/S/link-dir/new") << 0u << quint8(0) << 0u;
        row("below a file") << QByteArray("/S/a.txt/new") << 0u << quint8(1) << 0u;
        // A link is no folder, wherever it leads.
        row("a link to a directory") << QByteArray("/S/link-dir") << 0u << quint8(1) << 12u;
        row("a dangling link") << QByteArray("/S/dangling") << 0u << quint8(1) << 12u;
    }
}

void TestVfsServerOps::makeDirectory()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, path);
    QFETCH(quint32, flags);
    QFETCH(quint8, status);
    QFETCH(quint32, existing);
    auto h = harness(mode);
    QCOMPARE(h->call(VfsMirkCommandWriter::makeDirectoryRequest(h->nextTrId(), flags,
                                                                 VfsMirkFieldMask(),
                                                                 t(path.constData()))),
             status);
    QCOMPARE(h->reply->existing, existing);
    if (status == 0)
        QVERIFY(QFileInfo(ts(path.constData())).isDir());
    // Whatever the row did, both links stay links and nothing appears at their targets' names.
    QVERIFY(QFileInfo(ts("/S/link-dir")).isSymLink());
    QVERIFY(QFileInfo(ts("/S/dangling")).isSymLink());
    QVERIFY(!QFileInfo::exists(ts("/S/none")));
}

// From version 6 a new folder is made with the bits the request carries,
// masked by the umask as mkdir(2) masks them; folders made on the way to it
// and one that stands there already are as ever. Before, and without the
// flag, a folder is made 0777 masked by the umask.
void TestVfsServerOps::makeDirectoryWithItsBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QStringList>("made"); // path=bits under umask 022
    QTest::addColumn<quint32>("existing");

    // The first protocol version that carries the folder's bits; "now - 1" rows act as a peer from
    // before it.
    const int now = VfsMirkCommand::FolderModeVersion;
    const quint32 withMode = VfsMirkCommand::MakeMode;
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow((m + name).constData()) << mode;
        };
        row("a private folder") << now << QByteArray("/S/new") << withMode << 0700
                                << QStringList{ "/S/new=700" } << 0u;
        // 0777 masked by the umask 022 leaves 0755.
        row("masked by the umask") << now << QByteArray("/S/new") << withMode << 0777
                                   << QStringList{ "/S/new=755" } << 0u;
        // The server must make it 0500 without needing to write into it afterwards.
        row("one its owner may not write") << now << QByteArray("/S/new") << withMode << 0500
                                           << QStringList{ "/S/new=500" } << 0u;
        // n1 is made on the way with 0777 masked by 022, which is 0755; only n2 gets the requested
        // 0710.
        row("nested: the bits for the last only")
            << now << QByteArray("/S/n1/n2") << withMode << 0710
            << QStringList{ "/S/n1=755", "/S/n1/n2=710" } << 0u;
        row("one that stands there keeps its bits")
            << now << QByteArray("/S/full") << withMode << 0700 << QStringList{ "/S/full=755" }
            << 4u;
        row("without the flag, as ever") << now << QByteArray("/S/new") << 0u << 0700
                                         << QStringList{ "/S/new=755" } << 0u;
        // An older peer's bits are ignored even with the flag, so 0777 under the umask gives 0755.
        row("a peer before it, as ever") << now - 1 << QByteArray("/S/new") << withMode << 0700
                                         << QStringList{ "/S/new=755" } << 0u;
    }
}

void TestVfsServerOps::makeDirectoryWithItsBits()
{
    QFETCH(int, mode);
    QFETCH(int, version);
    QFETCH(QByteArray, path);
    QFETCH(quint32, flags);
    QFETCH(int, bits);
    QFETCH(QStringList, made);
    QFETCH(quint32, existing);
    // Every expectation assumes the umask 022; the scope guard puts the test's earlier umask back
    // on every return.
    const mode_t before = ::umask(022);
    const auto restore = qScopeGuard([before] { ::umask(before); });
    // Set so the "one that stands there" row expects 0755 whatever umask the folder was made under
    // in init().
    QCOMPARE(::chmod(t("/S/full").constData(), 0755), 0);
    // Built here instead of by harness(), because the row's protocol version must be passed to the
    // server.
    ServerHarness h(mode,
                    { share(kShare, "S", ts("/S"),
                            VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                | VfsPathGuard::ShareDirectory) },
                    quint16(version));
    QCOMPARE(h.call(VfsMirkCommandWriter::makeDirectoryRequest(
                 h.nextTrId(), flags, VfsMirkFieldMask(), t(path.constData()), quint32(bits))),
             quint8(FSO_STATUS_OK));
    QCOMPARE(h.reply->existing, existing);
    for (const QString& expected : made) {
        const QStringList parts = expected.split('=');
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(ts("") + parts.at(0)).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mode is compared as an octal string: 0710 & 07777 prints as "710", matching the text
        // after '='.
        QCOMPARE(QString::number(st.st_mode & 07777, 8), parts.at(1));
    }
}

// A file is read through a link at its name, but an open for writing never
// writes through one (it is refused as no file), nor does a setting of times
// reach what it leads to.
void TestVfsServerOps::openNeverWritesThroughALink_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint8>("status");

    // Open flag bits as the rows combine them for the request.
    constexpr quint32 read = 0x01, write = 0x02, truncate = 0x04, exclusive = 0x20;
    for (int mode : { int(VfsServerVelm::Unrestricted), int(VfsServerVelm::Restricted) }) {
        const QByteArray m = mode == VfsServerVelm::Restricted ? "peer: " : "own: ";
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow((m + name).constData()) << mode;
        };
        row("read through a link") << QByteArray("/S/link-file") << read << quint8(0);
        row("write") << QByteArray("/S/link-file") << write << quint8(FSO_STATUS_NOT_A_FILE);
        row("read and write") << QByteArray("/S/link-file") << (read | write | truncate)
                              << quint8(FSO_STATUS_NOT_A_FILE);
        // An existing name answers FSO_STATUS_EXISTS before the link is looked at, because the
        // open must make a new file.
        row("write, must be new") << QByteArray("/S/link-file") << (write | exclusive)
                                  << quint8(FSO_STATUS_EXISTS);
        row("write a dangling link") << QByteArray("/S/dangling") << (read | write)
                                     << quint8(FSO_STATUS_NOT_A_FILE);
        row("write a link to a directory") << QByteArray("/S/link-dir") << write
                                           << quint8(FSO_STATUS_NOT_A_FILE);
    }
}

void TestVfsServerOps::openNeverWritesThroughALink()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, path);
    QFETCH(quint32, flags);
    QFETCH(quint8, status);
    auto h = harness(mode);
    struct stat before;
    // Taken before any open, so the comparison at the end proves a.txt's modification time was not
    // touched.
    QCOMPARE(::stat(t("/S/a.txt").constData(), &before), 0);
    quint16 handle = 0;
    QCOMPARE(h->open(t(path.constData()), flags, &handle), status);
    // Only a successful open gives a handle, and closing it keeps the open-file count at 0 for the
    // check below.
    if (handle)
        QCOMPARE(h->close(handle), quint8(0));
    // Setting times reaches the link, never what it leads to.
    VfsMirkFieldMask times;
    times.set(0, VfsMirkCommand::TimeModification);
    // The time is sent as 10^12; the check below expects the link's modification time to be 10^9
    // seconds, so the value is read as milliseconds.
    QCOMPARE(h->call(VfsMirkCommandWriter::openFileRequest(h->nextTrId(), 3,
                                                           VfsMirkCommand::OpenTimes, times, 0, 0,
                                                           1000000000000LL, 0,
                                                           t(path.constData()))),
             quint8(FSO_STATUS_COMPLETE));
    h->settle();
    struct stat link;
    QCOMPARE(::lstat(t(path.constData()).constData(), &link), 0);
    QVERIFY(S_ISLNK(link.st_mode));
    // The link itself carries the new time, which only a change that does not follow the link can
    // give.
    QCOMPARE(qint64(link.st_mtime), qint64(1000000000));
    struct stat after;
    QCOMPARE(::stat(t("/S/a.txt").constData(), &after), 0);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(readFile(ts("/S/a.txt")), QByteArray("alpha"));
    // No refused open may leave a file open in the server.
    QCOMPARE(h->server.openFileCount(), 0);
    QVERIFY(!QFileInfo::exists(ts("/S/none")));
    QCOMPARE(QDir(ts("/S/full")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{ "x" });
}

// A rename within a folder is done on a runner of its own, which a busy
// disk holds up (held here, right before it renames). The peer's next
// request, sent at once, names the new name, the old one or their folder:
// it takes effect after the rename, as the peer sent it, wherever the
// server does it (at once, or on another runner). The end of a copy that
// comes right after the rename of its file leaves that file in place.
void TestVfsServerOps::requestsAfterARenameSeeIt_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("delete the new name") << "delete";
    QTest::newRow("open the new name") << "read";
    QTest::newRow("make a folder at the old name") << "folder";
    QTest::newRow("delete their folder") << "delete folder";
    QTest::newRow("the end of the copy whose file it renamed") << "copy end";
}

void TestVfsServerOps::requestsAfterARenameSeeIt()
{
    using C = VfsMirkCommand;
    QFETCH(QString, next);
    // The rename stays within the folder d, which the "delete folder" row then removes.
    QVERIFY(QDir().mkpath(ts("/S/d")));
    ServerHarness h(VfsServerVelm::Restricted,
                    {share(kShare, "S", ts("/S"),
                           VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                               | VfsPathGuard::ShareDirectory)},
                    C::CurrentProtocolVersion, PeerA);
    const QByteArray content = pattern(5000, 7);
    const QByteArray renamed = t("/S/d/c.txt");
    QByteArray from = t("/S/d/a.txt");
    // The rename then moves the copy's verified temporary file onto the final name c.txt given
    // when it was opened.
    if (next == "copy end") {
        // A copy's verified temporary file, taking its name.
        from = t("/S/d/.c.txt.velm-part");
        quint16 handle = 0;
        QCOMPARE(h.openCopys(from, CopyMake, CopyA, &handle, 0, "c.txt"), quint8(0));
        QCOMPARE(h.write(handle, content), quint8(0));
        QCOMPARE(h.close(handle), quint8(0));
    } else {
        QVERIFY(writeFile(QFile::decodeName(from), content));
    }
    // The runner releases held once it reaches the rename and waits on go for up to 60 seconds, so
    // the test knows the rename is pending before it sends the next request.
    QSemaphore held, go;
    // Only the first MoveInto is held; any later move passes straight through the hook.
    std::atomic<bool> first{true};
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation operation, const QByteArray&) {
        if (operation == VfsServerVelm::MoveInto && first.exchange(false)) {
            held.release();
            go.tryAcquire(1, 60000);
        }
        return 0;
    });
    const QByteArray rename = VfsMirkCommandWriter::moveRequest(
        h.nextTrId(), kRefuseCrossDevice | kNoReplace, from, renamed);
    // feed sends without waiting for an answer, since the rename will not answer until go is
    // released.
    QVERIFY(h.feed(rename));
    QVERIFY(held.tryAcquire(1, 60000)); // on its runner, not done

    const quint16 id = h.nextTrId();
    QByteArray request;
    if (next == "delete")
        request = VfsMirkCommandWriter::deleteFileRequest(id, 0, renamed);
    else if (next == "read")
        request = VfsMirkCommandWriter::openFileRequest(id, h.version, C::OpenRead,
                                                        VfsMirkFieldMask(), 0, 0, 0, 0, renamed);
    else if (next == "folder")
        request = VfsMirkCommandWriter::makeDirectoryRequest(id, 0, VfsMirkFieldMask(), from);
    else if (next == "delete folder")
        request = VfsMirkCommandWriter::deleteFileRequest(id, 0, t("/S/d"));
    else
        request = VfsMirkCommandWriter::deleteFileRequest(
            id, C::DeleteTemporary | C::DeleteCopyEnded, t("/S"), VfsFileStamp(), CopyA);
    // Sent while the rename is still held, so the server has both requests before either is done.
    QVERIFY(h.feed(request));
    // Freed only after the second request is in, so that request cannot overtake the rename unless
    // the server reorders them.
    go.release();
    // The rename's answer is awaited first and must be OK; the second request's answer is then
    // looked up by its own id.
    QVERIFY(h.awaitReply(C::Move, ServerHarness::trIdOf(rename), 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_OK));
    QVERIFY(h.awaitReply(ServerHarness::commandOf(request), id, 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_OK));
    // Only the "read" row opens a file, so only there is a handle expected and closed below.
    const quint16 handle = h.reply->handle;
    h.settle();

    if (next == "delete") {
        QVERIFY(!QFileInfo::exists(QFile::decodeName(renamed)));
    } else if (next == "delete folder") {
        QVERIFY(!QFileInfo::exists(ts("/S/d")));
        // With d removed there is nothing left to read or list.
        return;
    } else if (next == "folder") {
        QVERIFY(QFileInfo(QFile::decodeName(from)).isDir());
    } else if (next != "copy end") {
        QVERIFY(handle != 0);
        QCOMPARE(h.close(handle), quint8(0));
    }
    if (next != "delete")
        QCOMPARE(readFile(QFile::decodeName(renamed)), content);
    const QStringList left = QDir(ts("/S/d")).entryList(QDir::Files | QDir::Hidden);
    // Where nothing deleted it, c.txt is the only file in d, so no temporary file and no old name
    // a.txt is left.
    QCOMPARE(left, next == "delete" ? QStringList() : QStringList{"c.txt"});
}

// An open for writing that makes its file is done on the open runner, which
// a busy disk holds up (held here, right before it opens). The peer's next
// request, sent at once, names that file: it finds the file made, as the
// peer sent it.
void TestVfsServerOps::requestsAfterAnOpenForWritingSeeIt_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("delete it") << "delete";
    QTest::newRow("set its times") << "times";
}

void TestVfsServerOps::requestsAfterAnOpenForWritingSeeIt()
{
    using C = VfsMirkCommand;
    QFETCH(QString, next);
    QVERIFY(QDir().mkpath(ts("/S/d")));
    ServerHarness h(VfsServerVelm::Restricted,
                    {share(kShare, "S", ts("/S"),
                           VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                               | VfsPathGuard::ShareDirectory)},
                    C::CurrentProtocolVersion, PeerA);
    const QByteArray made = t("/S/d/a.txt");
    QSemaphore held, go;
    std::atomic<bool> first{true};
    // Holds the first OpenForWrite as the rename test holds its move, with the same semaphores and
    // the same 60-second limit.
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation operation, const QByteArray&) {
        if (operation == VfsServerVelm::OpenForWrite && first.exchange(false)) {
            held.release();
            go.tryAcquire(1, 60000);
        }
        return 0;
    });
    // Exclusive, so the open has to make the file and must not find one already there.
    const QByteArray open = VfsMirkCommandWriter::openFileRequest(
        h.nextTrId(), h.version, C::OpenWrite | C::OpenExclusive, VfsMirkFieldMask(), 0, 0, 0, 0,
        made);
    QVERIFY(h.feed(open));
    QVERIFY(held.tryAcquire(1, 60000)); // on its runner, not done

    const quint16 id = h.nextTrId();
    // Milliseconds since the epoch; the check at the end compares it with
    // lastModified().toMSecsSinceEpoch().
    const qint64 when = 1500000000000;
    QByteArray request;
    if (next == "delete") {
        request = VfsMirkCommandWriter::deleteFileRequest(id, 0, made);
    } else {
        VfsMirkFieldMask times;
        times.set(0, C::TimeAccess | C::TimeModification);
        request = VfsMirkCommandWriter::openFileRequest(id, h.version, C::OpenTimes, times, when, 0,
                                                        when, 0, made);
    }
    QVERIFY(h.feed(request));
    go.release();
    QVERIFY(h.awaitReply(C::OpenFile, ServerHarness::trIdOf(open), 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_OK));
    const quint16 handle = h.reply->handle;
    QVERIFY(h.awaitReply(ServerHarness::commandOf(request), id, 60000));
    // Setting times answers FSO_STATUS_COMPLETE, as in openNeverWritesThroughALink, while a delete
    // answers FSO_STATUS_OK.
    QCOMPARE(h.reply->status, quint8(next == "times" ? FSO_STATUS_COMPLETE : FSO_STATUS_OK));
    // The handle from the exclusive open stays valid even after its file's name was deleted, and
    // it must close cleanly.
    QCOMPARE(h.close(handle), quint8(0));
    h.settle();

    const QStringList left = QDir(ts("/S/d")).entryList(QDir::Files | QDir::Hidden);
    if (next == "delete") {
        QCOMPARE(left, QStringList());
    } else {
        QCOMPARE(left, QStringList{"a.txt"});
        // The times set by the second request must be on the file, so it reached the file the held
        // open had made.
        QCOMPARE(QFileInfo(QFile::decodeName(made)).lastModified().toMSecsSinceEpoch(), when);
    }
}

// Runs the tests under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestVfsServerOps)
#include "tst_vfsserverops.moc"
