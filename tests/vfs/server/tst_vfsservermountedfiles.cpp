#include "vfs/server/vfsservertestutil.h"

#include "core/epochtime.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfspathguard.h"
#include "vfs/server/vfsfileidentity.h"
#include "vfs/server/vfstemporaryfileledger.h"
#include "support/testskip.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace vfsservertest;

// The copies' temporary files on file systems the test makes and mounts
// itself: without birth times (ext4 and ext2 made with 128-byte inodes),
// and a disk mounted again under another device number (as a USB disk
// plugged in again, or another loop device, would be). A user's file that
// the file system put on the inode of a removed temporary file is never
// taken for it, what a stopped copy left is known as itself on the disk
// however it is mounted (ext4, XFS, Btrfs), and it keeps no disk busy. The
// mounts live in a mount namespace of the test's own, so that nothing of
// them outlives it. Without root the test runs nothing and says it skipped.

namespace {

using C = VfsMirkCommand;

constexpr quint32 kShareAll =
    VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite | VfsPathGuard::ShareDirectory;

// Set by main() before anything else runs: why the test cannot mount.
QString g_cannotMount;

// A system program, where root's PATH may not name its folder.
QString programPath(const QString& program)
{
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(programPath(program), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// A disk image of its own, mounted at a folder of its own.
class Disk
{
public:
    // mkfs: the program and its options (the image is added); the image
    // takes no room but what the file system writes.
    explicit Disk(const QStringList& mkfs, qint64 size = 64 * 1024 * 1024)
    {
        if (!m_dir.isValid())
            return;
        m_image = m_dir.filePath("disk.img");
        m_mountPoint = m_dir.filePath("mnt");
        QFile image(m_image);
        m_made = QDir().mkpath(m_mountPoint) && image.open(QIODevice::WriteOnly)
            && image.resize(size) && (image.close(), true)
            && run(mkfs.first(), mkfs.mid(1) << m_image);
    }
    ~Disk()
    {
        unmount();
        for (const QString& device : m_spare)
            run("losetup", {"-d", device});
    }

    bool mount()
    {
        m_mounted = m_made && run("mount", {"-o", "loop", m_image, m_mountPoint});
        return m_mounted;
    }
    // False while anything keeps the disk busy ("target is busy").
    bool unmount()
    {
        if (m_mounted && !run("umount", {m_mountPoint}))
            return false;
        m_mounted = false;
        return true;
    }
    // Mounted again under another device number: the loop device it had is
    // kept busy by another image meanwhile.
    bool mountElsewhere()
    {
        const dev_t before = device();
        unmount();
        QString spareImage = m_dir.filePath(QStringLiteral("spare%1.img").arg(m_spare.size()));
        QFile spare(spareImage);
        QString spareDevice;
        if (!spare.open(QIODevice::WriteOnly) || !spare.resize(1024 * 1024)
            || (spare.close(), !run("losetup", {"--find", "--show", spareImage}, &spareDevice)))
            return false;
        m_spare << spareDevice;
        // A file system of no device of its own (Btrfs) gets the first free
        // anonymous number: the one it had is taken meanwhile too.
        const QString spareMount = m_dir.filePath(QStringLiteral("spare%1").arg(m_spare.size()));
        if (!QDir().mkpath(spareMount) || !run("mount", {"-t", "tmpfs", "none", spareMount}))
            return false;
        return mount() && device() != before;
    }
    dev_t device() const
    {
        struct stat st;
        return ::stat(QFile::encodeName(m_mountPoint).constData(), &st) == 0 ? st.st_dev : 0;
    }
    // Whether the file system tells the birth of its files.
    bool hasBirthTimes() const
    {
        struct statx st;
        return ::statx(AT_FDCWD, QFile::encodeName(m_mountPoint).constData(), 0, STATX_BTIME, &st)
                == 0
            && (st.stx_mask & STATX_BTIME);
    }
    QString path(const QString& relative) const { return m_mountPoint + '/' + relative; }
    QString image() const { return m_image; }
    QByteArray nativePath(const QString& relative) const { return QFile::encodeName(path(relative)); }

private:
    QTemporaryDir m_dir;
    QString m_image;
    QString m_mountPoint;
    QStringList m_spare;
    bool m_made = false;
    bool m_mounted = false;
};

QStringList mkfsOf(const QString& kind)
{
    if (kind == "ext2, 128-byte inodes")
        return {"mkfs.ext2", "-q", "-F", "-I", "128"};
    if (kind == "ext4, 128-byte inodes")
        return {"mkfs.ext4", "-q", "-F", "-I", "128"};
    if (kind == "ext2")
        return {"mkfs.ext2", "-q", "-F"};
    if (kind == "xfs")
        return {"mkfs.xfs", "-q", "-f"};
    if (kind == "btrfs")
        return {"mkfs.btrfs", "-q", "-f"};
    return {"mkfs.ext4", "-q", "-F"};
}

// XFS and Btrfs take no smaller disks.
qint64 sizeOf(const QString& kind)
{
    return kind == "xfs" || kind == "btrfs" ? 320 * 1024 * 1024 : 64 * 1024 * 1024;
}

// The descriptors of this process that lie on the file system of device.
QStringList descriptorsOn(dev_t device)
{
    QStringList found;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        struct stat st;
        if (::stat(link.constData(), &st) == 0 && st.st_dev == device)
            found << fd + " -> " + QFileInfo(fds.filePath(fd)).symLinkTarget();
    }
    return found;
}

} // namespace

class TestVfsServerMountedFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void usersFileOnAReusedInodeStays_data();
    void usersFileOnAReusedInodeStays();
    void aLeftOverIsKnownOnTheDiskMountedAgain_data();
    void aLeftOverIsKnownOnTheDiskMountedAgain();
    void anEarlierVersionsRecordIsNeverMisread_data();
    void anEarlierVersionsRecordIsNeverMisread();
    void aLeftOverKeepsNoDiskBusy();
    void theVolumeKeyOutlastsTheDevice_data();
    void theVolumeKeyOutlastsTheDevice();
};

void TestVfsServerMountedFiles::init()
{
    if (!g_cannotMount.isEmpty())
        QSKIP(qPrintable(g_cannotMount));
}

// A copy's temporary file is removed by the user, who then writes a file of
// their own under its name, which the file system (one that keeps no birth
// times) puts on the same inode number. That file is never the copy's:
// taking the share back, the copy's removal and the next copy's take-over
// all leave it whole.
void TestVfsServerMountedFiles::usersFileOnAReusedInodeStays_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("then");
    for (const char* kind : {"ext4, 128-byte inodes", "ext2, 128-byte inodes"}) {
        for (const char* then : {"taken back", "removed by its copy", "taken over by the next copy"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, then))) << QString(kind)
                                                                               << QString(then);
    }
}

void TestVfsServerMountedFiles::usersFileOnAReusedInodeStays()
{
    QFETCH(QString, kind);
    QFETCH(QString, then);
    Disk disk(mkfsOf(kind));
    QVERIFY(disk.mount());
    QVERIFY(!disk.hasBirthTimes());
    QVERIFY(QDir().mkpath(disk.path("s")));
    const PeerAclDto shared = share(ShareId, "s", disk.path("s"), kShareAll);
    ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA,
                    std::make_shared<VfsTemporaryFileLedger>());
    const QString name = disk.path("s/.copy.bin.velm-part");
    const QByteArray users = pattern(3000, 8);
    QVERIFY2(usersFileOnAReusedInode(h, name, users, CopyA),
             "the file system gave the user's file no inode number used before");

    if (then == "taken back") {
        h.server.setShares({});
        h.settle();
    } else if (then == "removed by its copy") {
        QCOMPARE(h.removeCopys(QFile::encodeName(name), CopyA), quint8(FSO_STATUS_CHANGED));
        QCOMPARE(h.endCopy(disk.nativePath("s"), CopyA), quint8(0));
    } else {
        h.server.endSession();
        QCOMPARE(h.openCopys(QFile::encodeName(name), CopyMake, CopyB), quint8(FSO_STATUS_EXISTS));
    }
    QCOMPARE(vfsservertest::readFile(name), users);
}

// The program stops while a copy writes its temporary file on a disk, and
// the disk comes back under another device number. The next copy of the
// file takes over what was left; a user's file that took the name of
// another removed temporary file, on its inode, stays as it is.
void TestVfsServerMountedFiles::aLeftOverIsKnownOnTheDiskMountedAgain_data()
{
    QTest::addColumn<QString>("kind");
    // Whether the file system soon puts a new file on a freed inode number
    // (XFS and Btrfs do not).
    QTest::addColumn<bool>("reusesInodes");
    QTest::newRow("ext4") << "ext4" << true;
    QTest::newRow("ext4, 128-byte inodes") << "ext4, 128-byte inodes" << true;
    QTest::newRow("xfs") << "xfs" << false;
    QTest::newRow("btrfs") << "btrfs" << false;
}

void TestVfsServerMountedFiles::aLeftOverIsKnownOnTheDiskMountedAgain()
{
    QFETCH(QString, kind);
    QFETCH(bool, reusesInodes);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString record = config.filePath("temporary-files");
    Disk disk(mkfsOf(kind), sizeOf(kind));
    QVERIFY(disk.mount());
    QVERIFY(QDir().mkpath(disk.path("s")));
    const QByteArray left = disk.nativePath("s/.big.bin.velm-part");
    const QString users = disk.path("s/.notes.velm-part");
    {
        auto ledger = std::make_shared<VfsTemporaryFileLedger>();
        QVERIFY(ledger->open(record));
        ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA, ledger);
        quint16 handle = 0;
        QCOMPARE(h.openCopys(left, CopyMake, CopyA, &handle), quint8(0));
        QCOMPARE(h.write(handle, pattern(40000, 5)), quint8(0));
        if (reusesInodes)
            QVERIFY(usersFileOnAReusedInode(h, users, "the user's", CopyA));
        else
            QVERIFY(vfsservertest::writeFile(users, "the user's"));
    }
    if (!disk.mountElsewhere())
        QSKIP("the disk could not be mounted under another device number");

    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    QVERIFY(ledger->open(record));
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA, ledger);
    quint16 handle = 0;
    QCOMPARE(h.openCopys(left, CopyMake, CopyB, &handle), quint8(0));
    QCOMPARE(QFileInfo(QFile::decodeName(left)).size(), qint64(0)); // taken over, begun anew
    QCOMPARE(h.openCopys(QFile::encodeName(users), CopyMake, CopyB), quint8(FSO_STATUS_EXISTS));
    QCOMPARE(vfsservertest::readFile(users), QByteArray("the user's"));
    QCOMPARE(h.endCopy(disk.nativePath("s"), CopyB), quint8(0));
    QCOMPARE(QDir(disk.path("s")).entryList(QDir::Files | QDir::Hidden),
             QStringList{".notes.velm-part"});
}

// The record as the earlier version of this program wrote it (its lines
// given as they stand, device, inode and birth of a file it made): where
// the birth time proves the file, the next copy takes it over; where the
// file system keeps none, nothing proves it, and it is left alone.
void TestVfsServerMountedFiles::anEarlierVersionsRecordIsNeverMisread_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("ext4") << "ext4" << true;
    QTest::newRow("ext4, 128-byte inodes") << "ext4, 128-byte inodes" << false;
}

void TestVfsServerMountedFiles::anEarlierVersionsRecordIsNeverMisread()
{
    QFETCH(QString, kind);
    QFETCH(bool, takenOver);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    Disk disk(mkfsOf(kind));
    QVERIFY(disk.mount());
    QVERIFY(QDir().mkpath(disk.path("s")));
    const QString left = disk.path("s/.big.bin.velm-part");
    QVERIFY(vfsservertest::writeFile(left, pattern(20000, 6)));
    struct statx st;
    QCOMPARE(::statx(AT_FDCWD, QFile::encodeName(left).constData(), AT_SYMLINK_NOFOLLOW,
                     STATX_INO | STATX_BTIME, &st),
             0);
    const quint64 device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    const qint64 birth = (st.stx_mask & STATX_BTIME) ? EpochTime::nanoseconds(st.stx_btime) : 0;
    QCOMPARE(birth != 0, takenOver);
    QFile record(config.filePath("temporary-files"));
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("M 00000000000000a1 " + QByteArray::number(device) + ' '
                 + QByteArray::number(quint64(st.stx_ino)) + ' ' + QByteArray::number(birth) + ' '
                 + QFile::encodeName(left).toHex() + '\n');
    record.close();

    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    QVERIFY(ledger->open(record.fileName()));
    QCOMPARE(ledger->count(), 1);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion, PeerA, ledger);
    QCOMPARE(h.openCopys(QFile::encodeName(left), CopyMake, CopyB),
             takenOver ? quint8(0) : quint8(FSO_STATUS_EXISTS));
    QCOMPARE(QFileInfo(left).size(), takenOver ? qint64(0) : qint64(20000));
}

// The link drops while a peer's copy writes its file onto a share on a disk
// of its own (a USB disk, say): the file is left over, as it should be, but
// nothing of it keeps the disk busy once the session is gone: no descriptor
// of the process lies on the disk, and it unmounts. Plugged in again, the
// disk's left file is taken over by the next copy.
void TestVfsServerMountedFiles::aLeftOverKeepsNoDiskBusy()
{
    Disk disk(mkfsOf("ext2"));
    QVERIFY(disk.mount());
    QVERIFY(QDir().mkpath(disk.path("s/deep")));
    const PeerAclDto shared = share(ShareId, "s", disk.path("s"), kShareAll);
    auto ledger = std::make_shared<VfsTemporaryFileLedger>();
    const QByteArray left = disk.nativePath("s/deep/.big.bin.velm-part");
    {
        ServerHarness h(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA,
                        ledger);
        quint16 handle = 0;
        QCOMPARE(h.openCopys(left, CopyMake, CopyA, &handle), quint8(0));
        QCOMPARE(h.write(handle, pattern(40000, 5)), quint8(0));
        QCOMPARE(h.openCopys(disk.nativePath("s/.top.velm-part"), CopyMake, CopyA), quint8(0));
        h.server.endSession();
        h.settle();
        QCOMPARE(ledger->count(), 2);
        QCOMPARE(descriptorsOn(disk.device()), QStringList());
        QVERIFY(disk.unmount());
    }
    QVERIFY(disk.mount());
    ServerHarness next(VfsServerVelm::Restricted, {shared}, C::CurrentProtocolVersion, PeerA,
                       ledger);
    quint16 handle = 0;
    QCOMPARE(next.openCopys(left, CopyMake, CopyB, &handle), quint8(0));
    QCOMPARE(QFileInfo(QFile::decodeName(left)).size(), qint64(0)); // taken over, begun anew
}

// What each file system gives as a key of its own, measured: the key a file
// is noted by stays when the disk is mounted again under another device
// number, and it is the UUID the disk carries wherever the kernel tells one
// (where f_fsid is only the device number, the key is taken from it). Also
// from a descriptor opened as a path only, and for XFS from its own
// geometry, which older kernels answer.
void TestVfsServerMountedFiles::theVolumeKeyOutlastsTheDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ext2") << "ext2";
    QTest::newRow("ext4") << "ext4";
    QTest::newRow("xfs") << "xfs";
    QTest::newRow("btrfs") << "btrfs";
}

void TestVfsServerMountedFiles::theVolumeKeyOutlastsTheDevice()
{
    QFETCH(QString, kind);
    Disk disk(mkfsOf(kind), sizeOf(kind));
    QVERIFY(disk.mount());
    QVERIFY(vfsservertest::writeFile(disk.path("f"), "f"));
    QByteArray geometry; // XFS's own answer
    const auto look = [&](VfsFileIdentity* byPath, QByteArray* uuid, bool* fsidOfDevice) {
        const QByteArray name = disk.nativePath("f");
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        const int pathOnly = ::open(name.constData(), O_PATH | O_CLOEXEC);
        const VfsFileIdentity identity = VfsFileIdentity::of(fd);
        *byPath = VfsFileIdentity::of(pathOnly);
        *uuid = VfsFileIdentity::fileSystemUuid(fd, identity.fsType);
        if (identity.fsType == XFS_SUPER_MAGIC)
            geometry = VfsFileIdentity::fileSystemUuid(fd, identity.fsType, true);
        struct statfs fs;
        struct stat st;
        quint32 words[2] = {};
        if (::fstatfs(fd, &fs) == 0 && ::fstat(fd, &st) == 0)
            memcpy(words, &fs.f_fsid, sizeof(words));
        *fsidOfDevice = words[0] == ((minor(st.st_dev) & 0xff) | (major(st.st_dev) << 8)) && words[1] == 0;
        ::close(fd);
        ::close(pathOnly);
        return identity;
    };
    VfsFileIdentity byPath;
    QByteArray uuid;
    bool fsidOfDevice = false;
    const VfsFileIdentity before = look(&byPath, &uuid, &fsidOfDevice);
    QVERIFY(before.isValid() && before.volume != 0);
    QCOMPARE(byPath.volume, before.volume);
    if (kind == "xfs")
        QCOMPARE(geometry, uuid);
    QString carried;
    QVERIFY(run("blkid", {"-o", "value", "-s", "UUID", disk.image()}, &carried));
    if (!uuid.isEmpty())
        QCOMPARE(QString::fromLatin1(uuid.toHex()), carried.remove('-'));
    qInfo("%s: f_fsid %s, UUID from the kernel: %s", qPrintable(kind),
          fsidOfDevice ? "of the device" : "of the file system",
          uuid.isEmpty() ? "none" : uuid.toHex().constData());

    if (!disk.mountElsewhere())
        QSKIP("the disk could not be mounted under another device number");
    const VfsFileIdentity after = look(&byPath, &uuid, &fsidOfDevice);
    QVERIFY(after.device != before.device);
    QCOMPARE(after.volume, before.volume);
    QVERIFY(before.sameFile(after));
}

int main(int argc, char** argv)
{
    // A mount namespace of the test's own, before any thread runs: what it
    // mounts is gone with it, whatever way it ends.
    if (::unshare(CLONE_NEWNS) != 0)
        g_cannotMount = QStringLiteral("no mount namespace of its own (needs root): %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_cannotMount = QStringLiteral("mounts cannot be made private: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    QCoreApplication app(argc, argv);
    TestVfsServerMountedFiles test;
    const int failed = QTest::qExec(&test, argc, argv);
    // Every test skipped: ctest is told so.
    return failed == 0 && !g_cannotMount.isEmpty() ? TestSkippedExitCode : failed;
}

#include "tst_vfsservermountedfiles.moc"
