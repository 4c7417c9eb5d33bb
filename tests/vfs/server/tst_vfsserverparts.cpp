/*
 * Exercises the server pieces below the file-system server one at a time. It covers handle
 * numbering, capacity, revocation and idle closing in VfsOpenFileTable, and a close that waits for
 * the last holder before it applies kept times. It also covers VfsFileTimes::apply, tree removal,
 * rename without replacing and the move between devices in VfsFileOperations, and moves into the
 * user's trash. Each slot builds its own table or temporary directory, so the tests share no
 * state. The one exception is XDG_DATA_HOME, which desktopTrash sets and then restores. The small
 * helpers below only create table entries and read or write whole files.
 */
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfsfiletimes.h"
#include "vfs/server/vfsopenfiletable.h"
#include "vfs/server/vfsdesktoptrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An entry with no real descriptor (-1) and an empty path. It is enough for tests that look only
// at handle numbers and table bookkeeping.
std::shared_ptr<VfsOpenFile> noFile()
{
    return std::make_shared<VfsOpenFile>(-1, QByteArray(), true, false);
}

// True only when the open succeeds and every byte is written, so a short write counts as failure.
// The file is closed when QFile leaves scope.
bool put(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An empty array means either an unreadable file or an empty one. Callers compare only against
// non-empty content, so the two never need telling apart.
QByteArray get(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The pieces under the file-system server: the open-file table, file times,
// the careful file operations and the desktop trash.
class TestVfsServerParts : public QObject
{
    Q_OBJECT
private slots:
    void handleNumbersWrapAndSkipOpenOnes();
    void tableRefusesThe257th();
    void revokedNumbersWaitForTheirClose();
    void idleCloseSkipsFilesInUse();
    void closeWaitsForTheLastUser();
    void fileTimesLeaveOutWhatWasNotGiven();
    void removeTreeNeverFollowsLinks();
    void renameWithoutReplacing();
    void moveIntoItselfIsRefused();
    void desktopTrash();
};

void TestVfsServerParts::handleNumbersWrapAndSkipOpenOnes()
{
    VfsOpenFileTable table;
    const auto first = noFile();
    // Numbering starts at 1. Handle 0 is never given out: find(0) fails below, and a full table
    // returns 0 for a refused add.
    QCOMPARE(table.add(first), quint16(1));
    QCOMPARE(table.add(noFile()), quint16(2));
    // Freeing 2 before the sweep shows that numbers keep rising. The next add returns 3, not the
    // lowest free number.
    QVERIFY(table.close(2, false));
    // Count up to the top; 1 stays open all the while.
    for (int expected = 3; expected <= 65535; ++expected) {
        // Each round closes its own handle at once. The table therefore never holds more than two
        // entries, and the 256 limit is not reached while the counter runs from 3 to 65535.
        const quint16 handle = table.add(noFile());
        QCOMPARE(int(handle), expected);
        QVERIFY(table.close(handle, false));
    }
    // After 65535 comes 1 again, which is still open: 2 is next.
    QCOMPARE(table.add(noFile()), quint16(2));
    // The entry under 1 is the very shared pointer added first. Handle 3 was closed in the sweep,
    // and 0 is never valid.
    QCOMPARE(table.find(1), first);
    QVERIFY(!table.find(0));
    QVERIFY(!table.find(3));
}

void TestVfsServerParts::tableRefusesThe257th()
{
    VfsOpenFileTable table;
    // All MaxOpenFiles adds must succeed with a nonzero handle. The count check below confirms
    // that this limit is 256.
    for (int i = 0; i < VfsOpenFileTable::MaxOpenFiles; ++i)
        QVERIFY(table.add(noFile()) != 0);
    QVERIFY(table.isFull());
    // A full table refuses by returning handle 0 and keeps its count.
    QCOMPARE(table.add(noFile()), quint16(0));
    QCOMPARE(table.count(), 256);
    table.closeAll();
    QCOMPARE(table.count(), 0);
}

// A number the shares took back is not given to another file while the peer
// may still use it: requests for it are refused, not served from another file.
void TestVfsServerParts::revokedNumbersWaitForTheirClose()
{
    VfsOpenFileTable table;
    const auto kept = noFile();
    const auto taken = noFile();
    QCOMPARE(table.add(kept), quint16(1));
    QCOMPARE(table.add(taken), quint16(2));
    // The predicate returns true for entries to keep, so only `taken` is revoked. revokeUnless
    // hands back the revoked entries.
    const auto revoked = table.revokeUnless([&kept](VfsOpenFile& file) { return &file == kept.get(); });
    QCOMPARE(int(revoked.size()), 1);
    QCOMPARE(revoked.front(), taken);
    // Revoking withdraws the grant and closes the file, and leaves the kept entry untouched.
    QVERIFY(!taken->isGranted() && !taken->isOpen());
    QVERIFY(kept->isOpen() && kept->isGranted());
    // Number 2 stays reserved: find no longer returns it, but isRevoked still reports it.
    QVERIFY(!table.find(2));
    QVERIFY(table.isRevoked(2));
    for (int expected = 3; expected <= 65535; ++expected) {
        const quint16 handle = table.add(noFile());
        QCOMPARE(int(handle), expected);
        QVERIFY(table.close(handle, false));
    }
    // After wrapping past 65535, 1 is skipped because it is open and 2 because it is revoked, so 3
    // is issued.
    QCOMPARE(table.add(noFile()), quint16(3)); // 1 is open, 2 revoked
    // forgetRevoked releases the number once. A second call finds nothing recorded and returns
    // false.
    QVERIFY(table.forgetRevoked(2));
    QVERIFY(!table.isRevoked(2) && !table.forgetRevoked(2));
}

void TestVfsServerParts::idleCloseSkipsFilesInUse()
{
    VfsOpenFileTable table;
    const auto busy = noFile();
    const auto idle = noFile();
    table.add(busy);
    table.add(idle);
    // Locking the entry's mutex marks it as in use, the same as a worker would while reading.
    busy->mutex().lock(); // a worker is reading it
    // With a zero idle limit, the unlocked entry is closed and its handle returned. The locked one
    // is skipped, and once nothing can be closed the call returns 0.
    QCOMPARE(table.closeIdle(0), idle->handle());
    QVERIFY(!idle->isOpen());
    QCOMPARE(table.closeIdle(0), quint16(0));
    busy->mutex().unlock();
    // After unlocking, the busy entry closes too, which leaves the table empty.
    QCOMPARE(table.closeIdle(0), busy->handle());
    QCOMPARE(table.count(), 0);

    // Not idle long enough.
    const auto fresh = noFile();
    table.add(fresh);
    // A limit of 3600 * 1000 is far longer than the moment since `fresh` was added, so nothing
    // counts as idle.
    QCOMPARE(table.closeIdle(3600 * 1000), quint16(0));
    QVERIFY(fresh->isOpen());
}

void TestVfsServerParts::closeWaitsForTheLastUser()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/f");
    // A real descriptor, so the effects of close on the disk can be seen.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    VfsOpenFileTable table;
    auto file = std::make_shared<VfsOpenFile>(fd, path, true, true);
    // The third value comes back below as an st_mtim of 1234567890 seconds, which is 1234567890000
    // / 1000.
    file->keepTimes(0, 0, 1234567890000LL);
    const quint16 handle = table.add(file);
    // find hands out a second shared owner of the same entry.
    std::shared_ptr<VfsOpenFile> worker = table.find(handle); // a worker still holds it
    // Dropping the test's own reference leaves `worker` as the last holder.
    file.reset();
    QVERIFY(table.close(handle, true));
    QVERIFY(!worker->isOpen());
    QVERIFY(!table.find(handle));
    // The descriptor is still good for the worker that holds it ...
    QCOMPARE(::write(worker->fd(), "abc", 3), ssize_t(3));
    struct stat st;
    QCOMPARE(::stat(path.constData(), &st), 0);
    // The kept time is not yet applied. A write made after applying it would overwrite the
    // modification time.
    QVERIFY(st.st_mtim.tv_sec != 1234567890);
    // ... and the time is set after its last write, when it lets go.
    worker.reset();
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1234567890));
    QCOMPARE(qint64(st.st_size), qint64(3));
}

void TestVfsServerParts::fileTimesLeaveOutWhatWasNotGiven()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/f");
    QVERIFY(put(QFile::decodeName(path), "x"));
    // Both times are set to a known earlier second, so a field that was left alone can be
    // recognised.
    const timespec earlier[2] = { { 900000000, 0 }, { 900000000, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), earlier, 0), 0);
    struct stat st;

    // The arguments are access and modification times in milliseconds. An access time of 0 leaves
    // the access time as it was, while 1234567890123 ms becomes 1234567890 s.
    QVERIFY(VfsFileTimes::apply(path, 0, 1234567890123LL));
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(qint64(st.st_atim.tv_sec), qint64(900000000));
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1234567890));
    // The 123 ms remainder is dropped rather than kept as nanoseconds.
    QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(0)); // whole seconds

    // -1 leaves the modification time out, while 1000000000000 ms sets the access time to
    // 1000000000 s.
    QVERIFY(VfsFileTimes::apply(path, 1000000000000LL, -1));
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(qint64(st.st_atim.tv_sec), qint64(1000000000));
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1234567890));

    // A call that gives no time (0 for both) returns false, and a missing file fails as well.
    QVERIFY(!VfsFileTimes::apply(path, 0, 0));
    QVERIFY(!VfsFileTimes::apply(QFile::encodeName(dir.path() + "/none"), 0, 1000));
}

void TestVfsServerParts::removeTreeNeverFollowsLinks()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + "/tree/sub"));
    QVERIFY(QDir().mkpath(root + "/elsewhere"));
    QVERIFY(put(root + "/tree/sub/f", "f"));
    QVERIFY(put(root + "/elsewhere/keep", "keep"));
    QCOMPARE(::symlink(QFile::encodeName(root + "/elsewhere").constData(),
                       QFile::encodeName(root + "/tree/sub/link").constData()),
             0);
    QCOMPARE(::symlink(QFile::encodeName(root + "/elsewhere").constData(),
                       QFile::encodeName(root + "/top-link").constData()),
             0);

    // The link under sub is removed, not descended into, so the files it leads to survive.
    QVERIFY(VfsFileOperations::removeTree(QFile::encodeName(root + "/tree")));
    QVERIFY(!QFileInfo::exists(root + "/tree"));
    QVERIFY(QFileInfo::exists(root + "/elsewhere/keep"));

    // Given a link as the root, the link goes and its target and contents stay.
    QVERIFY(VfsFileOperations::removeTree(QFile::encodeName(root + "/top-link")));
    QVERIFY(!QFileInfo(root + "/top-link").isSymLink());
    QVERIFY(QFileInfo::exists(root + "/elsewhere/keep"));

    // A missing path counts as failure, not as nothing to do.
    QVERIFY(!VfsFileOperations::removeTree(QFile::encodeName(root + "/none")));
}

void TestVfsServerParts::renameWithoutReplacing()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(put(root + "/a", "a"));
    QVERIFY(put(root + "/b", "b"));
    const QByteArray a = QFile::encodeName(root + "/a");
    const QByteArray b = QFile::encodeName(root + "/b");
    // The third argument forbids replacing: b exists, so Exists comes back and a keeps its
    // content.
    QCOMPARE(VfsFileOperations::rename(a, b, true), VfsFileOperations::Exists);
    QFile fa(root + "/a");
    QVERIFY(fa.open(QIODevice::ReadOnly));
    QCOMPARE(fa.readAll(), QByteArray("a"));
    // Without that flag the rename replaces b and a disappears.
    QCOMPARE(VfsFileOperations::rename(a, b, false), VfsFileOperations::Done);
    QVERIFY(!QFileInfo::exists(root + "/a"));
    QCOMPARE(VfsFileOperations::rename(b, QFile::encodeName(root + "/c"), true),
             VfsFileOperations::Done);
    // b was renamed to c just before, so renaming it again fails.
    QCOMPARE(VfsFileOperations::rename(b, QFile::encodeName(root + "/d"), false),
             VfsFileOperations::Failed);
}

void TestVfsServerParts::moveIntoItselfIsRefused()
{
    // Only a mount point inside the source leads a move between file systems
    // into the source itself; the copy would then copy itself.
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + "/source/sub"));
    QVERIFY(put(root + "/source/sub/f", "f"));
    // errno is cleared so that the EINVAL check reflects this call only.
    errno = 0;
    // The destination lies inside the source. The move is refused with EINVAL before any copy, and
    // the source keeps only its file f.
    QCOMPARE(VfsFileOperations::moveAcrossDevices(QFile::encodeName(root + "/source"),
                                                  QFile::encodeName(root + "/source/sub/moved"),
                                                  false),
             VfsFileOperations::Failed);
    QCOMPARE(errno, EINVAL);
    QCOMPARE(QDir(root + "/source/sub").entryList(QDir::AllEntries | QDir::Hidden
                                                  | QDir::NoDotAndDotDot),
             QStringList{ "f" });
}

// The user's trash on the same file system: each entry moves into files/
// under a free name, with an info file that says where it was; a link goes
// as itself; a missing name is reported missing.
void TestVfsServerParts::desktopTrash()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The canonical path, so that the Path= line of the info record can be compared against root.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    // The home trash is the XDG_DATA_HOME value followed by /Trash.
    QCOMPARE(QString::fromStdString(VfsDesktopTrash::homeTrashPath()), root + "/data/Trash");

    QVERIFY(QDir().mkpath(root + "/place/one"));
    QVERIFY(QDir().mkpath(root + "/place/two"));
    QVERIFY(put(root + "/place/one/same name", "first"));
    QVERIFY(put(root + "/place/two/same name", "second"));
    QVERIFY(put(root + "/target", "target"));
    QCOMPARE(::symlink(QFile::encodeName(root + "/target").constData(),
                       QFile::encodeName(root + "/place/link").constData()), 0);

    VfsDesktopTrash trash;
    // Passes a descriptor of the folder opened with O_PATH, the entry name and the full path. The
    // descriptor is closed whatever the result.
    auto trashOne = [&](const QString& folder, const char* name) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const VfsTrash::Result result = trash.moveToTrash(
            fd, name, QFile::encodeName(folder + QLatin1Char('/') + QString::fromUtf8(name)).constData());
        ::close(fd);
        return result;
    };
    QCOMPARE(trashOne(root + "/place", "none"), VfsTrash::NotFound);
    QCOMPARE(trashOne(root + "/place/one", "same name"), VfsTrash::Trashed);
    // The second "same name" collides with the first in files/, so it gets the free name "same
    // name.2".
    QCOMPARE(trashOne(root + "/place/two", "same name"), VfsTrash::Trashed);
    // Trashing the link moves the link itself, and the target stays in place, as the checks below
    // show.
    QCOMPARE(trashOne(root + "/place", "link"), VfsTrash::Trashed);
    // ".." as a name is refused with Failed.
    QCOMPARE(trashOne(root + "/place", ".."), VfsTrash::Failed);

    const QString files = root + "/data/Trash/files/";
    const QString info = root + "/data/Trash/info/";
    QVERIFY(!QFileInfo::exists(root + "/place/one/same name"));
    QVERIFY(!QFileInfo::exists(root + "/place/two/same name"));
    QCOMPARE(get(files + "same name"), QByteArray("first"));
    QCOMPARE(get(files + "same name.2"), QByteArray("second"));
    QVERIFY(QFileInfo(files + "link").isSymLink());
    QCOMPARE(get(root + "/target"), QByteArray("target"));
    const QByteArray record = get(info + "same name.2.trashinfo");
    // Spaces are written as %20 in both the root and the entry name. The DeletionDate value is not
    // checked.
    QVERIFY2(record.startsWith("[Trash Info]\nPath=" + QFile::encodeName(root).replace(' ', "%20")
                               + "/place/two/same%20name\nDeletionDate="),
             record.constData());
    // There are three info files: one for each of the two files and one for the link. The missing
    // name and the refused one leave no record.
    QCOMPARE(QDir(info).entryList(QDir::Files).size(), 3);

    // Restores XDG_DATA_HOME, or removes it if it was not set before.
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
}

QTEST_GUILESS_MAIN(TestVfsServerParts)
#include "tst_vfsserverparts.moc"
