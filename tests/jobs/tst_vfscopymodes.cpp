// What a copied file is allowed: a file replaced keeps its permission bits,
// its owner and group and its user extended attributes, as cp and rsync
// keep them; a new file or folder gets its source's permission bits as the
// destination's umask lets them through, never more. A folder that takes
// no new file is named as the reason.

#include "copyjobtestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfspathguard.h"

#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

constexpr qint64 B = VfsCopyJob::BlockSize;
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
const char* const Attribute = "user.velm-test";

struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

int modeOf(const QString& path)
{
    return int(statOf(path).st_mode & 07777);
}

// The umask of the process, the servers' among it, while one lives.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_before(::umask(mask)) {}
    ~Umask() { ::umask(m_before); }

private:
    mode_t m_before;
};

PeerAclDto shareOf(const QString& folder, quint32 flags)
{
    PeerAclDto share;
    share.uuid = QStringLiteral("{00000000-0000-0000-0000-00000000a0a1}");
    share.name = QFileInfo(folder).fileName();
    share.selector = folder;
    share.flags = flags | VfsPathGuard::ShareDirectory;
    return share;
}

QByteArray attributeOf(const QString& path)
{
    char value[64];
    const ssize_t length = ::lgetxattr(QFile::encodeName(path).constData(), Attribute, value,
                                       sizeof value);
    return length < 0 ? QByteArray() : QByteArray(value, int(length));
}

} // namespace

class TestVfsCopyModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modesOfReplacedAndNewFiles_data();
    void modesOfReplacedAndNewFiles();
    void aFolderThatTakesNoNewFileIsNamed();
    void newFilesFromAReadOnlyShareAreTheirOwnersToWrite();
    void readOnlyBitsOfTheirOwnStay_data();
    void readOnlyBitsOfTheirOwnStay();
    void newFoldersGetTheirSourcesBits_data();
    void newFoldersGetTheirSourcesBits();

private:
    IdTranslator m_english;
    mode_t m_umask = 022;
};

void TestVfsCopyModes::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
    // Read before any server thread makes a file.
    m_umask = ::umask(022);
    ::umask(m_umask);
}

// A small file (copied beside others), a large one (copied block by block)
// in a folder, and a file chosen on its own: over files that are there
// already, or new. The source's files are 0644 where files are replaced.
void TestVfsCopyModes::modesOfReplacedAndNewFiles_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("replacedMode");
    QTest::addColumn<bool>("nobodys");    // the replaced file is nobody's (as root only)
    QTest::addColumn<bool>("attribute");  // the replaced file has a user attribute
    QTest::addColumn<int>("expected");    // before the umask of new files
    QTest::newRow("over a private file") << true << 0644 << 0600 << false << false << 0600;
    QTest::newRow("over a read-only file") << true << 0644 << 0444 << false << false << 0444;
    QTest::newRow("over a script") << true << 0644 << 0755 << false << false << 0755;
    QTest::newRow("over nobody's file") << true << 0644 << 0640 << true << false << 0640;
    QTest::newRow("over a file with a user attribute") << true << 0644 << 0640 << false << true
                                                       << 0640;
    QTest::newRow("a new private file") << false << 0600 << 0 << false << false << 0600;
    QTest::newRow("a new script") << false << 0755 << 0 << false << false << 0755;
}

void TestVfsCopyModes::modesOfReplacedAndNewFiles()
{
    QFETCH(bool, replace);
    QFETCH(int, sourceMode);
    QFETCH(int, replacedMode);
    QFETCH(bool, nobodys);
    QFETCH(bool, attribute);
    QFETCH(int, expected);
    if (nobodys && ::geteuid() != 0)
        QSKIP("only root gives a file to another user");
    Machine a, b;
    const QMap<QString, QByteArray> sources = {
        {"in/small.bin", pattern(100, 1)},
        {"in/large.bin", pattern(3 * B + 7, 2)},
        {"top.bin", pattern(B + 5, 3)},
    };
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        QVERIFY(writeFile(a.path(it.key()), it.value()));
        QVERIFY(setMode(a.path(it.key()), mode_t(sourceMode)));
        const QString there = b.path("dest/" + it.key());
        if (!replace)
            continue;
        QVERIFY(writeFile(there, "the version replaced"));
        QVERIFY(setMode(there, mode_t(replacedMode)));
        if (nobodys)
            QCOMPARE(::chown(QFile::encodeName(there).constData(), Nobody, NoGroup), 0);
        if (attribute
            && ::lsetxattr(QFile::encodeName(there).constData(), Attribute, "kept", 4, 0) != 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                QSKIP("the file system keeps no user attributes");
            QFAIL(qPrintable(QString("setting a user attribute: %1").arg(std::strerror(errno))));
        }
    }
    QVERIFY(QDir().mkpath(b.path("dest")));
    VfsCopyDto request = requestFor(a, b, {a.path("in"), a.path("top.bin")}, b.path("dest"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.questions, 0);
    QTRY_COMPARE_WITH_TIMEOUT(b.client.pendingJobs(), 0, Slow);

    const mode_t wanted = replace ? mode_t(expected) : mode_t(expected) & ~m_umask;
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        const QString copy = b.path("dest/" + it.key());
        QCOMPARE(readFile(copy), it.value());
        const struct stat st = statOf(copy);
        QVERIFY2((st.st_mode & 07777) == wanted,
                 qPrintable(QString("%1: 0%2, not 0%3")
                                .arg(it.key())
                                .arg(st.st_mode & 07777, 0, 8)
                                .arg(wanted, 0, 8)));
        QCOMPARE(st.st_uid, nobodys ? Nobody : ::geteuid());
        QCOMPARE(st.st_gid, nobodys ? NoGroup : ::getegid());
        if (attribute)
            QCOMPARE(attributeOf(copy), QByteArray("kept"));
    }
    QCOMPARE(partFiles(b.path("dest")), QStringList());
}

// A file that may be written stands in a folder that takes no new file (as
// root here it would, so the destination answers as such a folder does):
// the file is replaced by a new one made beside it, and the reason names
// the folder, not the file the user may well write.
void TestVfsCopyModes::aFolderThatTakesNoNewFileIsNamed()
{
    Machine a, b;
    b.peer.setName(QStringLiteral("desk"));
    QVERIFY(writeFile(a.path("src/f.bin"), pattern(2 * B + 3, 4)));
    QVERIFY(writeFile(b.path("dest/locked/f.bin"), "writable"));
    Traffic destination;
    destination.attach(b.link);
    destination.hook = [&](const C& request) {
        const QString path = QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes()));
        if (request.command != C::OpenFile || !(request.flags & C::OpenExclusive)
            || !path.startsWith(b.path("dest/locked/")))
            return false;
        b.link.sendToClient(
            VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_ACCESS_DENIED, 0));
        return true;
    };
    VfsCopyDto request = requestFor(a, b, {a.path("src/f.bin")}, b.path("dest/locked"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(failed.size(), size_t(1));
    QCOMPARE(failed.front().path, a.path("src/f.bin"));
    QCOMPARE(failed.front().reason,
             QString("Permission denied on %1: no new file may be made in the folder “%2”.")
                 .arg("desk", b.path("dest/locked")));
    QCOMPARE(readFile(b.path("dest/locked/f.bin")), QByteArray("writable"));
}

// Another machine lists the files of a share it lets the peer only read
// without write bits, whatever their own: a new copy of such a file is its
// owner's to write (0644 arrives 0644, a script stays a script), as a copy
// from a read-only mount would be.
void TestVfsCopyModes::newFilesFromAReadOnlyShareAreTheirOwnersToWrite()
{
    Machine a(VfsServerVelm::Restricted), b;
    QVERIFY(writeFile(a.path("photos/a.jpg"), pattern(3000, 5)));
    QVERIFY(writeFile(a.path("photos/run.sh"), pattern(200, 6)));
    QVERIFY(setMode(a.path("photos/a.jpg"), 0644));
    QVERIFY(setMode(a.path("photos/run.sh"), 0755));
    PeerAclDto share;
    share.uuid = QStringLiteral("{00000000-0000-0000-0000-00000000a0a0}");
    share.name = QStringLiteral("photos");
    share.selector = a.path("photos");
    share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory;
    a.server.setShares({share});
    QVERIFY(QDir().mkpath(b.path("dest")));
    CopyRun run(requestFor(a, b, {a.path("photos/a.jpg"), a.path("photos/run.sh")}, b.path("dest")),
                &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(statOf(b.path("dest/a.jpg")).st_mode & 07777, 0644 & ~m_umask);
    QCOMPARE(statOf(b.path("dest/run.sh")).st_mode & 07777, 0755 & ~m_umask);
}

// A file without write bits of its own, in a share the peer may write,
// stays read-only; only where a share that lets the peer only read withheld
// them (its listing says so) is the copy its owner's to write. A machine
// before that mark is taken as before: from it, no write bits at all are
// taken as withheld.
void TestVfsCopyModes::readOnlyBitsOfTheirOwnStay_data()
{
    QTest::addColumn<bool>("writableShare");
    QTest::addColumn<int>("sourceVersion");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("expected"); // under umask 022
    const int now = C::CurrentProtocolVersion;
    const int before = C::WriteWithheldVersion - 1;
    QTest::newRow("read-only, from a writable share") << true << now << 0444 << 0444;
    QTest::newRow("a read-only script, from a writable share") << true << now << 0555 << 0555;
    QTest::newRow("owner-only read, from a writable share") << true << now << 0400 << 0400;
    QTest::newRow("read-only, from a read-only share") << false << now << 0444 << 0644;
    QTest::newRow("read-only, from a writable share of a machine before the mark")
        << true << before << 0444 << 0644;
    QTest::newRow("read-only, from a read-only share of a machine before the mark")
        << false << before << 0444 << 0644;
}

void TestVfsCopyModes::readOnlyBitsOfTheirOwnStay()
{
    QFETCH(bool, writableShare);
    QFETCH(int, sourceVersion);
    QFETCH(int, sourceMode);
    QFETCH(int, expected);
    const Umask mask(022);
    Machine a(VfsServerVelm::Restricted), b;
    a.link.setProtocolVersion(quint16(sourceVersion));
    const QMap<QString, QByteArray> sources = {
        {"docs/small.txt", pattern(300, 7)},
        {"docs/large.bin", pattern(3 * B + 11, 8)},
    };
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        QVERIFY(writeFile(a.path(it.key()), it.value()));
        QVERIFY(setMode(a.path(it.key()), mode_t(sourceMode)));
    }
    const quint32 rights = writableShare ? VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                         : VfsPathGuard::ShareRead;
    a.server.setShares({shareOf(a.path("docs"), rights)});
    QVERIFY(QDir().mkpath(b.path("dest")));
    CopyRun run(requestFor(a, b, {a.path("docs/small.txt"), a.path("docs/large.bin")},
                           b.path("dest")),
                &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        const QString copy = b.path("dest/" + QFileInfo(it.key()).fileName());
        QCOMPARE(readFile(copy), it.value());
        QVERIFY2(modeOf(copy) == expected, qPrintable(QString("%1: 0%2, not 0%3")
                                                          .arg(it.key())
                                                          .arg(modeOf(copy), 0, 8)
                                                          .arg(expected, 0, 8)));
    }
}

// A new folder gets its source's bits as the destination's umask lets
// them through, as cp -r and rsync make it: a private tree stays private.
// Its owner may always read, write and enter it (the copy puts its files
// in). A folder that stands there already keeps its own bits. A machine
// before folder modes makes every folder as ever.
void TestVfsCopyModes::newFoldersGetTheirSourcesBits_data()
{
    QTest::addColumn<int>("destinationVersion");
    QTest::addColumn<int>("topMode");
    QTest::addColumn<int>("subMode");
    QTest::addColumn<int>("standing"); // the bits of a folder at the top's name; -1: none
    QTest::addColumn<int>("topExpected"); // under umask 022
    QTest::addColumn<int>("subExpected");
    const int now = C::CurrentProtocolVersion;
    QTest::newRow("a private tree") << now << 0700 << 0700 << -1 << 0700 << 0700;
    QTest::newRow("a tree for the group") << now << 0750 << 0710 << -1 << 0750 << 0710;
    QTest::newRow("group-writable, under the umask") << now << 0775 << 0777 << -1 << 0755 << 0755;
    QTest::newRow("folders their owner may not write") << now << 0500 << 0555 << -1 << 0700
                                                       << 0755;
    QTest::newRow("into a shared folder that stands there") << now << 0700 << 0700 << 0755
                                                            << 0755 << 0700;
    QTest::newRow("into a private folder that stands there") << now << 0755 << 0755 << 0700
                                                             << 0700 << 0755;
    QTest::newRow("onto a machine before folder modes")
        << int(C::FolderModeVersion - 1) << 0700 << 0700 << -1 << 0755 << 0755;
}

void TestVfsCopyModes::newFoldersGetTheirSourcesBits()
{
    QFETCH(int, destinationVersion);
    QFETCH(int, topMode);
    QFETCH(int, subMode);
    QFETCH(int, standing);
    QFETCH(int, topExpected);
    QFETCH(int, subExpected);
    const Umask mask(022);
    Machine a, b;
    b.link.setProtocolVersion(quint16(destinationVersion));
    const QMap<QString, QByteArray> files = {
        {"top/note.txt", pattern(500, 9)},
        {"top/sub/data.bin", pattern(2 * B + 5, 10)},
    };
    for (auto it = files.begin(); it != files.end(); ++it) {
        QVERIFY(writeFile(a.path(it.key()), it.value()));
        QVERIFY(setMode(a.path(it.key()), 0600));
    }
    QVERIFY(setMode(a.path("top/sub"), mode_t(subMode)));
    QVERIFY(setMode(a.path("top"), mode_t(topMode)));
    // Each test's folders go with it, whoever runs it.
    const auto restore = qScopeGuard([&] {
        setMode(a.path("top"), 0755);
        setMode(a.path("top/sub"), 0755);
    });
    QVERIFY(QDir().mkpath(b.path("dest")));
    if (standing >= 0) {
        QVERIFY(QDir().mkpath(b.path("dest/top")));
        QVERIFY(setMode(b.path("dest/top"), mode_t(standing)));
    }
    CopyRun run(requestFor(a, b, {a.path("top")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.questions, 0);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QCOMPARE(readFile(b.path("dest/" + it.key())), it.value());
        QCOMPARE(modeOf(b.path("dest/" + it.key())), 0600);
    }
    QVERIFY2(modeOf(b.path("dest/top")) == topExpected,
             qPrintable(QString("top: 0%1").arg(modeOf(b.path("dest/top")), 0, 8)));
    QVERIFY2(modeOf(b.path("dest/top/sub")) == subExpected,
             qPrintable(QString("sub: 0%1").arg(modeOf(b.path("dest/top/sub")), 0, 8)));
    QCOMPARE(partFiles(b.path("dest")), QStringList());
}

QTEST_GUILESS_MAIN(TestVfsCopyModes)
#include "tst_vfscopymodes.moc"
