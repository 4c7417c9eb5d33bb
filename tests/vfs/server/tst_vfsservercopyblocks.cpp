// The server's block copy: a range of one open file copied into another at
// the same offset, on the serving machine, bounded and refused like every
// request, and never for a file the shares no longer grant.
#include "vfs/server/vfsservertestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfspathguard.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vfsservertest;

namespace {

using C = VfsMirkCommand;

constexpr quint32 kRead = C::OpenRead;
constexpr quint32 kWrite = C::OpenWrite;
constexpr int kOldSize = 200000;
constexpr int kNewSize = 150000;

const QString kShareId = QStringLiteral("{00000000-0000-0000-0000-0000000000b1}");
const QString kOtherId = QStringLiteral("{00000000-0000-0000-0000-0000000000b2}");

// Bytes a file takes on the disk.
qint64 allocated(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// Writes data into the file at offset, the file made or kept, never cut.
bool writeAtOffset(const QByteArray& path, qint64 offset, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, data.constData(), size_t(data.size()), off_t(offset))
        == ssize_t(data.size());
    return ::close(fd) == 0 && ok;
}

// Whether two files read the same, holes as zeros. Only the stretches that
// either holds data in are read: quick however long the files are.
bool sameContent(const QByteArray& first, const QByteArray& second)
{
    const int a = ::open(first.constData(), O_RDONLY | O_CLOEXEC);
    const int b = ::open(second.constData(), O_RDONLY | O_CLOEXEC);
    struct stat sa, sb;
    bool same = a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0
        && sa.st_size == sb.st_size;
    auto readAt = [](int fd, off_t offset, qint64 length) {
        QByteArray data(int(length), '\0');
        return ::pread(fd, data.data(), size_t(length), offset) == ssize_t(length) ? data
                                                                                  : QByteArray();
    };
    for (int fd : {a, b}) {
        for (off_t at = 0; same && at < sa.st_size;) {
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break; // no data from here on
            const off_t hole = ::lseek(fd, data, SEEK_HOLE);
            for (off_t piece = data; same && piece < hole; piece += 1 << 20) {
                const qint64 length = std::min<qint64>(hole - piece, 1 << 20);
                const QByteArray one = readAt(a, piece, length);
                same = !one.isEmpty() && one == readAt(b, piece, length);
            }
            at = hole;
        }
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

} // namespace

class TestVfsServerCopyBlocks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copiesTheRange_data();
    void copiesTheRange();
    void refusals_data();
    void refusals();
    void shareTakenBackCopiesNothing();
    void copyGoesBesideDigestsAndBeforeItsClose();
    void sparseSourceWritesOnlyItsData_data();
    void sparseSourceWritesOnlyItsData();

private:
    QByteArray path(const char* name) const { return m_root + '/' + name; }
    QString qpath(const char* name) const { return QFile::decodeName(path(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestVfsServerCopyBlocks::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(QDir().mkpath(qpath("s")));
    QVERIFY(QDir().mkpath(qpath("t")));
    QVERIFY(vfsservertest::writeFile(qpath("s/old.bin"), pattern(kOldSize, 1)));
    QVERIFY(vfsservertest::writeFile(qpath("s/part.bin"), pattern(kNewSize, 2)));
    QVERIFY(vfsservertest::writeFile(qpath("t/other.bin"), pattern(kOldSize, 3)));
}

void TestVfsServerCopyBlocks::copiesTheRange_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("copied");

    QTest::newRow("from the start") << quint64(0) << quint32(64400) << 64400u;
    QTest::newRow("a middle range") << quint64(64400) << quint32(70000) << 70000u;
    QTest::newRow("past the written file's end") << quint64(140000) << quint32(30000) << 30000u;
    QTest::newRow("up to the source's end") << quint64(180000) << quint32(64400) << 20000u;
    QTest::newRow("at the source's end") << quint64(kOldSize) << quint32(100) << 0u;
    QTest::newRow("the largest request") << quint64(0) << C::MaxCopyBlocksSize
                                         << quint32(kOldSize);
}

void TestVfsServerCopyBlocks::copiesTheRange()
{
    QFETCH(quint64, offset);
    QFETCH(quint32, size);
    QFETCH(quint32, copied);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    quint16 from = 0, to = 0;
    QCOMPARE(h.open(path("s/old.bin"), kRead, &from), quint8(0));
    QCOMPARE(h.open(path("s/part.bin"), kRead | kWrite, &to), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::copyBlocksRequest(h.nextTrId(), to, from, offset, size)),
             quint8(0));
    QCOMPARE(h.reply->offset, offset);
    QCOMPARE(h.reply->written, copied);
    QCOMPARE(h.close(from), quint8(0));
    QCOMPARE(h.close(to), quint8(0));

    // The range holds the old file's bytes; the rest of the written file is
    // as it was, and the file it was copied from is untouched.
    QByteArray expected = pattern(kNewSize, 2);
    const int end = int(offset) + int(copied);
    if (copied > 0 && end > expected.size())
        expected.append(QByteArray(end - expected.size(), '\0'));
    expected.replace(int(offset), int(copied), pattern(kOldSize, 1).mid(int(offset), int(copied)));
    QCOMPARE(vfsservertest::readFile(qpath("s/part.bin")), expected);
    QCOMPARE(vfsservertest::readFile(qpath("s/old.bin")), pattern(kOldSize, 1));
}

void TestVfsServerCopyBlocks::refusals_data()
{
    QTest::addColumn<quint32>("fromFlags");
    QTest::addColumn<quint32>("toFlags");
    QTest::addColumn<int>("pick"); // 0 both handles, 1 one handle twice, 2 an unknown source
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint8>("status");

    const quint8 invalid = FSO_STATUS_INVALID_PARAMETER;
    const quint8 handle = FSO_STATUS_INVALID_HANDLE;
    QTest::newRow("nothing to copy") << kRead << (kRead | kWrite) << 0 << quint64(0) << 0u
                                     << invalid;
    QTest::newRow("more than one request copies")
        << kRead << (kRead | kWrite) << 0 << quint64(0) << (C::MaxCopyBlocksSize + 1) << invalid;
    QTest::newRow("range past the largest offset")
        << kRead << (kRead | kWrite) << 0 << quint64(std::numeric_limits<qint64>::max()) << 10u
        << invalid;
    QTest::newRow("one handle on both sides") << kRead << (kRead | kWrite) << 1 << quint64(0)
                                              << 100u << invalid;
    QTest::newRow("an unknown source") << kRead << (kRead | kWrite) << 2 << quint64(0) << 100u
                                       << handle;
    QTest::newRow("a file open for reading only is written")
        << kRead << kRead << 0 << quint64(0) << 100u << handle;
    QTest::newRow("a file open for writing only is read")
        << kWrite << (kRead | kWrite) << 0 << quint64(0) << 100u << handle;
}

void TestVfsServerCopyBlocks::refusals()
{
    QFETCH(quint32, fromFlags);
    QFETCH(quint32, toFlags);
    QFETCH(int, pick);
    QFETCH(quint64, offset);
    QFETCH(quint32, size);
    QFETCH(quint8, status);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    quint16 from = 0, to = 0;
    QCOMPARE(h.open(path("s/old.bin"), fromFlags, &from), quint8(0));
    QCOMPARE(h.open(path("s/part.bin"), toFlags, &to), quint8(0));
    const quint16 source = pick == 1 ? to : pick == 2 ? quint16(to + 7) : from;
    QCOMPARE(h.call(VfsMirkCommandWriter::copyBlocksRequest(h.nextTrId(), to, source, offset, size)),
             status);
    QCOMPARE(h.reply->written, 0u);
    h.settle();
    QCOMPARE(vfsservertest::readFile(qpath("s/part.bin")), pattern(kNewSize, 2));
    if (!(fromFlags & kWrite)) // an open for writing alone empties the file
        QCOMPARE(vfsservertest::readFile(qpath("s/old.bin")), pattern(kOldSize, 1));
}

// The share of the file read is taken back: nothing of it goes into the
// file written, whether the copy was asked before or after.
void TestVfsServerCopyBlocks::shareTakenBackCopiesNothing()
{
    const quint32 flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
        | VfsPathGuard::ShareDirectory;
    const PeerAclDto written = share(kShareId, QStringLiteral("s"), qpath("s"), flags);
    const PeerAclDto read = share(kOtherId, QStringLiteral("t"), qpath("t"), flags);
    ServerHarness h(VfsServerVelm::Restricted, {written, read}, C::CurrentProtocolVersion);
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::WriteBlock, false);
    quint16 from = 0, to = 0;
    QCOMPARE(h.open(path("t/other.bin"), kRead, &from), quint8(0));
    QCOMPARE(h.open(path("s/part.bin"), kRead | kWrite, &to), quint8(0));

    gate.hold();
    const quint16 asked = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::copyBlocksRequest(asked, to, from, 0, kOldSize)));
    QVERIFY(gate.awaitHeld()); // the runner is at the copy
    h.server.setShares({written});
    gate.letGo();
    QVERIFY(h.awaitReply(C::CopyBlocks, asked, 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_NOT_PERMITTED));
    QCOMPARE(h.reply->written, 0u);
    QCOMPARE(h.call(VfsMirkCommandWriter::copyBlocksRequest(h.nextTrId(), to, from, 0, kOldSize)),
             quint8(FSO_STATUS_NOT_PERMITTED));
    h.settle();
    QCOMPARE(vfsservertest::readFile(qpath("s/part.bin")), pattern(kNewSize, 2));
}

// A block copy held up (a busy disk) holds up no digests of the files it
// works on, so that a new version's copied part is compared while the rest
// is copied; but the file it writes is answered closed only after it: the
// peer renames or removes a file once it hears it closed.
void TestVfsServerCopyBlocks::copyGoesBesideDigestsAndBeforeItsClose()
{
    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::WriteBlock, false);
    quint16 from = 0, to = 0;
    QCOMPARE(h.open(path("s/old.bin"), kRead, &from), quint8(0));
    QCOMPARE(h.open(path("s/part.bin"), kRead | kWrite, &to), quint8(0));

    gate.hold();
    const quint16 copy = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::copyBlocksRequest(copy, to, from, 0, kOldSize)));
    QVERIFY(gate.awaitHeld());
    for (quint16 handle : {to, from}) {
        QCOMPARE(h.call(VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), 0x01, handle, 1, 64400, 0)),
                 quint8(FSO_STATUS_OK));
        QCOMPARE(h.reply->count, quint16(1));
    }
    const quint16 close = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::closeFileRequest(close, 0, to)));
    // A digest asked after the close is answered after it, had it been.
    QCOMPARE(h.call(VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), 0x01, from, 1, 64400, 0)),
             quint8(FSO_STATUS_OK));
    gate.letGo();
    auto indexOf = [&h](quint8 command, quint16 trId) {
        const quint8 wanted = quint8(command | C::ReplyBit);
        for (int i = 0; i < h.frames.size(); ++i) {
            if (ServerHarness::commandOf(h.frames.at(i)) == wanted
                && ServerHarness::trIdOf(h.frames.at(i)) == trId)
                return i;
        }
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(C::CloseFile, close) >= 0, 60000);
    QVERIFY(indexOf(C::CopyBlocks, copy) >= 0);
    QVERIFY(indexOf(C::CopyBlocks, copy) < indexOf(C::CloseFile, close));
    QVERIFY(h.awaitReply(C::CopyBlocks, copy));
    QCOMPARE(h.reply->written, quint32(kOldSize));
    QVERIFY(h.awaitReply(C::CloseFile, close));
    QCOMPARE(h.reply->status, quint8(0));
    QCOMPARE(h.close(from), quint8(0));
    h.settle();
    QCOMPARE(vfsservertest::readFile(qpath("s/part.bin")), pattern(kOldSize, 1));
}

// A sparse source of 64 MiB that holds a few KiB (a disk image, or a file
// a peer made with one write far out): its holes are no data to copy. The
// file written gets the source's bytes, holes reading as zeros also where
// it held data before, and takes no more room on the disk than the source,
// however long the ranges asked for. Copied by the kernel within one file
// system, and read and written by hand from another one.
void TestVfsServerCopyBlocks::sparseSourceWritesOnlyItsData_data()
{
    QTest::addColumn<bool>("targetHeldData"); // where the source has holes
    QTest::addColumn<bool>("otherFileSystem"); // the source is on another one
    QTest::newRow("into a new file") << false << false;
    QTest::newRow("over data") << true << false;
    QTest::newRow("from another file system") << false << true;
    QTest::newRow("from another file system, over data") << true << true;
}

void TestVfsServerCopyBlocks::sparseSourceWritesOnlyItsData()
{
    QFETCH(bool, targetHeldData);
    QFETCH(bool, otherFileSystem);
    QTemporaryDir shm(QStringLiteral("/dev/shm/velm-copyblocks-XXXXXX"));
    QByteArray source = path("s/sparse.img");
    if (otherFileSystem) {
        struct stat here, there;
        if (!shm.isValid() || ::stat(m_root.constData(), &here) != 0
            || ::stat(QFile::encodeName(shm.path()).constData(), &there) != 0
            || here.st_dev == there.st_dev)
            QSKIP("no second file system here");
        source = QFile::encodeName(shm.path()) + "/sparse.img";
    }
    constexpr qint64 kSize = qint64(64) << 20;
    const QByteArray first = pattern(4096, 5);
    const QByteArray middle = pattern(8000, 6);
    QVERIFY(writeAtOffset(source, 0, first));
    QVERIFY(writeAtOffset(source, (qint64(20) << 20) + 100, middle));
    QVERIFY(writeAtOffset(source, kSize - 10, "0123456789"));
    QCOMPARE(QFileInfo(QFile::decodeName(source)).size(), kSize);
    const qint64 sourceTakes = allocated(source);
    if (sourceTakes > kSize / 4)
        QSKIP("the file system here keeps no holes");
    const QByteArray target = path("s/new.img");
    QVERIFY(writeAtOffset(target, 0, QByteArray()));
    if (targetHeldData) {
        QVERIFY(writeAtOffset(target, qint64(1) << 20, pattern(1 << 20, 7)));
        QVERIFY(writeAtOffset(target, qint64(40) << 20, pattern(1 << 20, 8)));
    }

    ServerHarness h(VfsServerVelm::Unrestricted, {}, C::CurrentProtocolVersion);
    quint16 from = 0, to = 0;
    QCOMPARE(h.open(source, kRead, &from), quint8(0));
    QCOMPARE(h.open(target, kRead | kWrite, &to), quint8(0));
    for (quint64 offset = 0; offset < quint64(kSize); offset += C::MaxCopyBlocksSize) {
        QCOMPARE(h.call(VfsMirkCommandWriter::copyBlocksRequest(h.nextTrId(), to, from, offset,
                                                                C::MaxCopyBlocksSize)),
                 quint8(0));
        QCOMPARE(h.reply->written, C::MaxCopyBlocksSize); // holes count as copied
    }
    QCOMPARE(h.close(from), quint8(0));
    QCOMPARE(h.close(to), quint8(0));

    QVERIFY(sameContent(target, source));
    const qint64 targetTakes = allocated(target);
    QVERIFY2(targetTakes <= sourceTakes + 64 * 1024,
             qPrintable(QStringLiteral("%1 bytes allocated for %2 on the source")
                            .arg(targetTakes)
                            .arg(sourceTakes)));
}

QTEST_GUILESS_MAIN(TestVfsServerCopyBlocks)
#include "tst_vfsservercopyblocks.moc"
