/*
 * Tests of the server's file requests, driven through a ServerHarness that feeds encoded request
 * frames to the server and collects its reply frames. Before each test, init gives a fresh
 * temporary directory with a 1000-byte file, an empty file, a directory and a FIFO. Tests then
 * open handles, send read, write, digest, close, delete and move requests, check the reply fields,
 * and check the files on disk with plain POSIX calls. OperationGate holds the server's worker at a
 * write, and setWriteFault runs test code at a named server step; both pin races to a fixed
 * moment. Where order is the point, the positions of reply frames in h.frames are compared.
 */
#include "vfs/server/vfsservertestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkframewriter.h"
#include "vfs/server/vfspathguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vfsservertest;

namespace {

// Open mode bits of the protocol, shortened for the data tables and OR-ed together as each row
// needs.
constexpr quint32 kRead = VfsMirkCommand::OpenRead;
constexpr quint32 kWrite = VfsMirkCommand::OpenWrite;
constexpr quint32 kTruncate = VfsMirkCommand::OpenTruncate;
constexpr quint32 kTimes = VfsMirkCommand::OpenTimes;
constexpr quint32 kExclusive = VfsMirkCommand::OpenExclusive;
constexpr quint32 kHeld = VfsMirkCommand::OpenHeld;

// Times given by the tests, in milliseconds: 2001-09-09 and 2009-02-13.
constexpr qint64 kAccessTime = 1000000000000LL;
// Requests carry these times in milliseconds. The expected values divide by 1000 because timesOf
// reads whole seconds, and both values are whole seconds.
constexpr qint64 kModificationTime = 1234567890000LL;
// What a file's times are set to before a test, in seconds.
constexpr time_t kEarlierTime = 900000000;

// Whole-second times read back with stat. Both are zero when the path cannot be stat'ed, which the
// missing-file row of timesOnly relies on.
struct Times
{
    qint64 access = 0; // seconds
    qint64 modification = 0;
};

// Takes only tv_sec of st_atim and st_mtim, so a sub-second part the server may keep does not
// upset the compare.
Times timesOf(const QByteArray& path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return {};
    return { qint64(st.st_atim.tv_sec), qint64(st.st_mtim.tv_sec) };
}

// Sets access and modification time to kEarlierTime, so any later change can only have come from
// the server. Flag 0 makes utimensat follow a symbolic link at the path.
bool setEarlierTimes(const QByteArray& path)
{
    const timespec times[2] = { { kEarlierTime, 0 }, { kEarlierTime, 0 } };
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// Builds a field mask whose first word is t; the callers' rows name the time bits they pass, such
// as 0x28 for both times.
VfsMirkFieldMask timeFields(quint32 t)
{
    VfsMirkFieldMask mask;
    mask.set(0, t);
    return mask;
}

} // namespace

// Each slot builds its own ServerHarness, and QTest runs init before every slot, so the files of
// one test never reach the next.
class TestVfsServerFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void openFile_data();
    void openFile();
    void openFileTableHolds256();
    void readFile_data();
    void readFile();
    void readFlagsCloseTheHandle_data();
    void readFlagsCloseTheHandle();
    void pipelinedWorkAndClose_data();
    void pipelinedWorkAndClose();
    void closeAfterUseSparesAReusedHandle_data();
    void closeAfterUseSparesAReusedHandle();
    void writeFile_data();
    void writeFile();
    void writeBlobBounds_data();
    void writeBlobBounds();
    void hashFile_data();
    void hashFile();
    void closeFile();
    void timesAppliedAtClose_data();
    void timesAppliedAtClose();
    void timesOnly_data();
    void timesOnly();
    void cutToSizeOnOpen();
    void idleCloseLeavesTimesAlone();
    void destroyedWithWorkInFlight();
    void heldFileRefusesAnotherOpen_data();
    void heldFileRefusesAnotherOpen();
    void heldOpenFollowsTheName_data();
    void heldOpenFollowsTheName();
    void deleteIfUnheldRemovesOnlyTheFileItLooked_data();
    void deleteIfUnheldRemovesOnlyTheFileItLooked();
    void leftTemporaryFileTaken_data();
    void leftTemporaryFileTaken();

private:
    // Paths are built from the canonical root, so the server and the test's later stat calls name
    // the same file.
    QByteArray path(const char* name) const { return m_root + '/' + name; }
    QString qpath(const char* name) const { return QFile::decodeName(path(name)); }

    // Replaced in init; resetting the pointer destroys the previous QTemporaryDir, which removes
    // that directory and what it holds.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

// The root is canonicalised because the temporary path may pass through a symbolic link, and the
// server is handed the resolved byte path.
void TestVfsServerFiles::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(vfsservertest::writeFile(qpath("data"), pattern(1000)));
    QVERIFY(vfsservertest::writeFile(qpath("empty"), QByteArray()));
    QVERIFY(QDir().mkpath(qpath("dir")));
    // A FIFO for the rows that must be refused as no regular file; mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(path("fifo").constData(), 0600), 0);
}

void TestVfsServerFiles::openFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<int>("sizeAfter"); // of the file, -1: does not exist

    QTest::newRow("read") << QByteArray("data") << kRead << quint8(0) << 1000;
    QTest::newRow("read missing") << QByteArray("none") << kRead << quint8(3) << -1;
    QTest::newRow("write new") << QByteArray("new") << kWrite << quint8(0) << 0;
    // kWrite without kRead empties an existing file, so 1000 bytes become 0; read-write keeps all
    // 1000.
    QTest::newRow("write truncates") << QByteArray("data") << kWrite << quint8(0) << 0;
    QTest::newRow("read-write keeps") << QByteArray("data") << (kRead | kWrite) << quint8(0)
                                      << 1000;
    QTest::newRow("read-write new") << QByteArray("new") << (kRead | kWrite) << quint8(0) << 0;
    // kExclusive on an existing name is refused and leaves the file at 1000 bytes, with or without
    // kRead.
    QTest::newRow("exclusive, exists") << QByteArray("data") << (kWrite | kExclusive)
                                       << quint8(FSO_STATUS_EXISTS) << 1000;
    QTest::newRow("exclusive read-write, exists") << QByteArray("data")
                                                  << (kRead | kWrite | kExclusive)
                                                  << quint8(FSO_STATUS_EXISTS) << 1000;
    QTest::newRow("exclusive, new") << QByteArray("new") << (kWrite | kExclusive) << quint8(0)
                                    << 0;
    // A request with no read or write bit, or with only the cut bit, is refused and changes
    // nothing.
    QTest::newRow("no mode") << QByteArray("data") << 0u << quint8(2) << 1000;
    QTest::newRow("cut only") << QByteArray("data") << kTruncate << quint8(2) << 1000;
    // For the directory row only existence is checked: openFile skips the size compare for
    // directories, so 4096 is never compared.
    QTest::newRow("directory") << QByteArray("dir") << kRead << quint8(1) << 4096;
    // Reading and writing a FIFO are refused with different statuses; the FIFO stays, reporting
    // size 0.
    QTest::newRow("pipe") << QByteArray("fifo") << kRead << quint8(1) << 0;
    QTest::newRow("pipe for writing") << QByteArray("fifo") << kWrite << quint8(FSO_STATUS_NOT_A_FILE) << 0;
}

// A handle is nonzero exactly when the status is 0, and a refused open leaves no entry in the
// server's open table.
void TestVfsServerFiles::openFile()
{
    QFETCH(QByteArray, name);
    QFETCH(quint32, flags);
    QFETCH(quint8, status);
    QFETCH(int, sizeAfter);
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path(name.constData()), flags, &handle), status);
    QCOMPARE(h.server.openFileCount(), status == 0 ? 1 : 0);
    QCOMPARE(handle != 0, status == 0);
    // QFileInfo is made after the request, so it sees what the open did at the name.
    const QFileInfo info(qpath(name.constData()));
    QCOMPARE(info.exists(), sizeAfter >= 0);
    if (sizeAfter >= 0 && !info.isDir())
        QCOMPARE(int(info.size()), sizeAfter);
}

// The open table holds 256 files: the 257th open fails while all 256 stay open, and closing one
// frees a slot. The new handle is 257, not the freed number.
void TestVfsServerFiles::openFileTableHolds256()
{
    ServerHarness h(VfsServerVelm::Unrestricted);
    QSet<quint16> handles;
    for (int i = 0; i < 256; ++i) {
        quint16 handle = 0;
        QCOMPARE(h.open(path("data"), kRead, &handle), quint8(0));
        handles.insert(handle);
    }
    QCOMPARE(handles.size(), 256);
    QVERIFY(!handles.contains(0));
    // With the table full the open fails with the I/O error status and the count stays at 256.
    QCOMPARE(h.open(path("data"), kRead), quint8(FSO_STATUS_IO_ERROR));
    QCOMPARE(h.server.openFileCount(), 256);
    QCOMPARE(h.close(*handles.begin()), quint8(0));
    quint16 again = 0;
    QCOMPARE(h.open(path("data"), kRead, &again), quint8(0));
    QCOMPARE(again, quint16(257)); // numbers keep counting up
}

void TestVfsServerFiles::readFile_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint32>("wanted");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<int>("length");

    // Offsets of 2^63 and 2^64-1, beyond any signed file position, are answered like offsets past
    // the end, with no data.
    const quint64 max64 = std::numeric_limits<quint64>::max();
    QTest::newRow("empty file") << 0 << quint64(0) << 100u << quint8(11) << 0;
    QTest::newRow("start") << 1000 << quint64(0) << 10u << quint8(0) << 10;
    // Asking 64400 bytes at offset 900 of a 1000-byte file returns the 100 bytes that remain, with
    // a status other than the 0 that a full read gets.
    QTest::newRow("last 100 bytes") << 1000 << quint64(900) << 64400u << quint8(7) << 100;
    QTest::newRow("exactly to the end") << 1000 << quint64(990) << 10u << quint8(7) << 10;
    QTest::newRow("at the end") << 1000 << quint64(1000) << 10u << quint8(11) << 0;
    // A read of zero bytes is refused rather than answered empty.
    QTest::newRow("nothing wanted") << 1000 << quint64(1) << 0u << quint8(1) << 0;
    QTest::newRow("offset 2^63") << 1000 << (quint64(1) << 63) << 10u << quint8(11) << 0;
    QTest::newRow("offset 2^64-1") << 1000 << max64 << 10u << quint8(11) << 0;
    // A request longer than a reply can carry is cut to 64400 bytes; the status is 0 because the
    // file goes on.
    QTest::newRow("more than one chunk wanted") << 200000 << quint64(1000) << 100000u << quint8(0)
                                                << 64400;
}

// Flag 0x02 goes out and must come back unchanged; the offset is echoed even when no data is
// returned.
void TestVfsServerFiles::readFile()
{
    QFETCH(int, fileSize);
    QFETCH(quint64, offset);
    QFETCH(quint32, wanted);
    QFETCH(quint8, status);
    QFETCH(int, length);
    const QByteArray content = pattern(fileSize, 3);
    QVERIFY(vfsservertest::writeFile(qpath("file"), content));
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("file"), kRead, &handle), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0x02, handle, offset,
                                                           wanted)),
             status);
    QCOMPARE(h.reply->flags, 0x02u);
    QCOMPARE(h.reply->offset, offset);
    QCOMPARE(int(h.reply->dataLength), length);
    // content.mid is only taken when bytes came back, since an offset like 2^63 would not fit in
    // an int.
    if (length > 0)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.reply->data), length),
                 content.mid(int(offset), length));
    // Flag 0x02 leaves the handle open, whatever the status.
    QCOMPARE(h.server.openFileCount(), 1);
}

// Flag 0x04 closes only when the read reaches the end: the 100 bytes asked at offset 990 run past
// the 1000-byte file, and the 100 bytes at offset 0 do not.
void TestVfsServerFiles::readFlagsCloseTheHandle_data()
{
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<bool>("closed");

    QTest::newRow("close after this read") << quint8(0x01) << quint64(0) << true;
    QTest::newRow("close at the end, not reached") << quint8(0x04) << quint64(0) << false;
    QTest::newRow("close at the end, reached") << quint8(0x04) << quint64(990) << true;
    QTest::newRow("no close") << quint8(0x00) << quint64(990) << false;
}

// Either of two statuses is accepted, since the rows at 990 reach the end; a second read then
// shows whether the handle still exists.
void TestVfsServerFiles::readFlagsCloseTheHandle()
{
    QFETCH(quint8, flags);
    QFETCH(quint64, offset);
    QFETCH(bool, closed);
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("data"), kRead, &handle), quint8(0));
    const quint8 status =
        h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), flags, handle, offset, 100));
    QVERIFY(status == 0 || status == 7);
    QCOMPARE(h.server.openFileCount(), closed ? 0 : 1);
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 10)),
             quint8(closed ? FSO_STATUS_INVALID_HANDLE : FSO_STATUS_OK));
}

void TestVfsServerFiles::pipelinedWorkAndClose_data()
{
    QTest::addColumn<quint8>("command");
    QTest::newRow("reads") << quint8(VfsMirkCommand::ReadFile);
    QTest::newRow("writes") << quint8(VfsMirkCommand::WriteFile);
    QTest::newRow("digests") << quint8(VfsMirkCommand::HashFile);
}

// Fifty requests in flight on a file, then a close behind them: each of them
// is done and answered before the close is, and none after it finds the file.
// The server's writer is held up on a first write until all of them are in,
// as a busy machine may hold it.
void TestVfsServerFiles::pipelinedWorkAndClose()
{
    QFETCH(quint8, command);
    // Request i covers bytes i*1000 to (i+1)*1000, and the first write covers 0 to 1000, so all
    // writes together cover the 51000 bytes of fresh.
    constexpr int N = 50, Piece = 1000;
    const QByteArray content = pattern((N + 2) * Piece, 5); // no request reaches its end
    // One piece longer than N pieces, so the write at offset 50000 still has 1000 source bytes.
    const QByteArray fresh = pattern((N + 1) * Piece, 6);
    QVERIFY(vfsservertest::writeFile(qpath("file"), content));
    ServerHarness h(VfsServerVelm::Unrestricted);
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::WriteBlock, true);
    quint16 handle = 0;
    QCOMPARE(h.open(path("file"), kRead | kWrite, &handle), quint8(0));
    QList<quint16> ids;
    // The first request is always a write, whatever the row's command, so the gate has a write to
    // hold.
    ids.append(h.nextTrId());
    QVERIFY(h.feed(VfsMirkCommandWriter::writeFileRequest(ids.last(), 0, handle, 0,
                                                          fresh.constData(), Piece)));
    for (int i = 1; i <= N; ++i) {
        ids.append(h.nextTrId());
        const quint64 offset = quint64(i) * Piece;
        // A digest request asks for one 1000-byte block at the piece's offset, with flag 1, which
        // hashFile's rows use for SHA-1.
        QVERIFY(h.feed(command == VfsMirkCommand::ReadFile
                           ? VfsMirkCommandWriter::readFileRequest(ids.last(), 0, handle, offset,
                                                                   Piece)
                       : command == VfsMirkCommand::WriteFile
                           ? VfsMirkCommandWriter::writeFileRequest(
                               ids.last(), 0, handle, offset, fresh.constData() + offset, Piece)
                           : VfsMirkCommandWriter::hashFileRequest(ids.last(), 1, handle, 1, Piece,
                                                                   offset)));
    }
    const quint16 closeId = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::closeFileRequest(closeId, 0, handle)));
    // Out of the table at once; the close waits for the work before it.
    QCOMPARE(h.server.openFileCount(), 0);
    // A read sent after the close finds no handle, even while the close itself is still waiting.
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 10)),
             quint8(FSO_STATUS_INVALID_HANDLE));
    // Returns the index in h.frames of the reply to this command and transaction, or -1; a reply's
    // command is the request's with ReplyBit set.
    const auto answered = [&h](quint8 code, quint16 trId) {
        const quint8 wanted = quint8(code | VfsMirkCommand::ReplyBit);
        for (int i = 0; i < h.frames.size(); ++i) {
            if (ServerHarness::commandOf(h.frames.at(i)) == wanted
                && ServerHarness::trIdOf(h.frames.at(i)) == trId)
                return i;
        }
        return -1;
    };
    // Nothing can finish while the gate holds, so the close must not be answered yet.
    QCOMPARE(answered(VfsMirkCommand::CloseFile, closeId), -1);

    gate.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(answered(VfsMirkCommand::CloseFile, closeId) >= 0, 60000);
    const int closedAt = answered(VfsMirkCommand::CloseFile, closeId);
    // Every reply, the first write's included, must stand before the close's.
    for (int i = 0; i < ids.size(); ++i) {
        const quint8 code = i == 0 ? quint8(VfsMirkCommand::WriteFile) : command;
        const int at = answered(code, ids.at(i));
        QVERIFY2(at >= 0 && at < closedAt, qPrintable(QString::number(i)));
    }
    QVERIFY(h.awaitReply(VfsMirkCommand::CloseFile, closeId));
    QCOMPARE(h.reply->status, quint8(0));
    // awaitReply loads each reply into h.reply so that its fields can be checked.
    for (int i = 0; i < ids.size(); ++i) {
        const quint8 code = i == 0 ? quint8(VfsMirkCommand::WriteFile) : command;
        QVERIFY(h.awaitReply(code, ids.at(i)));
        QCOMPARE(h.reply->status, quint8(0));
        // Reads and digests see the original content, since only the first write, over bytes 0 to
        // 1000, comes before them and each reads at i*1000 with i at least 1.
        const QByteArray piece = (code == VfsMirkCommand::WriteFile ? fresh : content)
                                     .mid(i * Piece, Piece);
        if (code == VfsMirkCommand::WriteFile)
            QCOMPARE(int(h.reply->written), Piece);
        else if (code == VfsMirkCommand::ReadFile)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.reply->data), Piece), piece);
        else
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.reply->digests), 20),
                     QCryptographicHash::hash(piece, QCryptographicHash::Sha1));
    }
    // Writes replace the first 51000 bytes with fresh; for reads and digests only the first 1000
    // change. The last 1000 bytes stay as content either way.
    QByteArray written = content;
    const int changed = command == VfsMirkCommand::WriteFile ? fresh.size() : Piece;
    written.replace(0, changed, fresh.left(changed));
    QCOMPARE(vfsservertest::readFile(qpath("file")), written);
}

void TestVfsServerFiles::closeAfterUseSparesAReusedHandle_data()
{
    QTest::addColumn<quint8>("command");
    QTest::newRow("read, close after it") << quint8(VfsMirkCommand::ReadFile);
    QTest::newRow("write, close after it") << quint8(VfsMirkCommand::WriteFile);
}

void TestVfsServerFiles::closeAfterUseSparesAReusedHandle()
{
    // A read or write that asked to close its handle finishes after the
    // handle was closed and its number given to another file: that other
    // file stays open.
    QFETCH(quint8, command);
    // A 100-byte file, so a 100-byte read at 0 on its handle reaches the end, unlike the same read
    // on the 1000-byte 'data'.
    QVERIFY(vfsservertest::writeFile(qpath("other"), pattern(100, 4)));
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("data"), kRead | kWrite, &handle), quint8(0));
    const quint16 id = h.nextTrId();
    const QByteArray data = pattern(10);
    // Flag 0x01 asks the server to close the handle once this request is done.
    QVERIFY(h.feed(command == VfsMirkCommand::ReadFile
                       ? VfsMirkCommandWriter::readFileRequest(id, 0x01, handle, 0, 10)
                       : VfsMirkCommandWriter::writeFileRequest(id, 0x01, handle, 0,
                                                                data.constData(), data.size())));
    // No event is handled until the worker's reply is awaited below.
    QCOMPARE(h.close(handle), quint8(0));
    // 0xFFFE open-and-close rounds run the handle counter through every other nonzero 16-bit
    // value, so the next open gets the first handle's number again.
    for (int i = 0; i < 0xFFFE; ++i) {
        quint16 passing = 0;
        QCOMPARE(h.open(path("other"), kRead, &passing), quint8(0));
        QCOMPARE(h.close(passing), quint8(0));
    }
    quint16 again = 0;
    QCOMPARE(h.open(path("other"), kRead, &again), quint8(0));
    // The reused number shows the counter wrapped; the earlier request's close-after step must not
    // touch this new file.
    QCOMPARE(again, handle);

    // Events are handled only now, so the request's own close step runs after its number was given
    // to 'other'.
    QVERIFY(h.awaitReply(command, id));
    h.settle();
    QCOMPARE(h.server.openFileCount(), 1);
    // 100 bytes at offset 0 reach the end of the 100-byte 'other', which shows the handle still
    // exists and leads to 'other', not to 'data'.
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, again, 0, 100)),
             quint8(FSO_STATUS_END_OF_FILE));
}

void TestVfsServerFiles::writeFile_data()
{
    QTest::addColumn<int>("initialSize");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<int>("finalSize");

    // The largest signed 64-bit value marks the largest offset a write may reach.
    const quint64 int64Max = quint64(std::numeric_limits<qint64>::max());
    QTest::newRow("into an empty file") << 0 << quint64(0) << 100 << quint8(0) << quint8(0) << 100;
    QTest::newRow("overwrite inside") << 100 << quint64(10) << 20 << quint8(0) << quint8(0) << 100;
    QTest::newRow("append at the end") << 100 << quint64(100) << 50 << quint8(0) << quint8(0)
                                       << 150;
    // A write at 200 into a 100-byte file is refused unless flag 0x04 allows the gap. When
    // allowed, the file grows to 210 bytes, with zeros from 100 to 200.
    QTest::newRow("past the end refused") << 100 << quint64(200) << 10 << quint8(0) << quint8(11)
                                          << 100;
    QTest::newRow("past the end allowed") << 100 << quint64(200) << 10 << quint8(0x04) << quint8(0)
                                          << 210;
    QTest::newRow("a whole chunk") << 0 << quint64(0) << 64400 << quint8(0) << quint8(0) << 64400;
    // Offset plus length would wrap past 2^64; the write is refused even with 0x04 and nothing is
    // written.
    QTest::newRow("offset plus length overflows 64 bits")
        << 100 << quint64(std::numeric_limits<quint64>::max() - 5) << 10 << quint8(0x04)
        << quint8(11) << 100;
    QTest::newRow("offset plus length passes the largest offset")
        << 100 << (int64Max - 5) << 10 << quint8(0x04) << quint8(11) << 100;
    QTest::newRow("flag bit 1 comes back") << 0 << quint64(0) << 5 << quint8(0x02) << quint8(0)
                                           << 5;
}

// The reply echoes only bit 0x02 of the flags, and the offset; written is the length on success
// and 0 otherwise.
void TestVfsServerFiles::writeFile()
{
    QFETCH(int, initialSize);
    QFETCH(quint64, offset);
    QFETCH(int, length);
    QFETCH(quint8, flags);
    QFETCH(quint8, status);
    QFETCH(int, finalSize);
    const QByteArray initial = pattern(initialSize, 1);
    QVERIFY(vfsservertest::writeFile(qpath("file"), initial));
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("file"), kRead | kWrite, &handle), quint8(0));
    const QByteArray data = pattern(length, 2);
    QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), flags, handle, offset,
                                                            data.constData(), data.size())),
             status);
    QCOMPARE(h.reply->flags, quint32(flags & 0x02));
    QCOMPARE(h.reply->offset, offset);
    QCOMPARE(int(h.reply->written), status == 0 ? length : 0);
    QCOMPARE(h.close(handle), quint8(0));

    const QByteArray after = vfsservertest::readFile(qpath("file"));
    QCOMPARE(after.size(), finalSize);
    if (status == 0) {
        QCOMPARE(after.mid(int(offset), length), data);
        // The bytes before the write's offset, up to the old end, are as they were.
        QCOMPARE(after.left(qMin<int>(int(offset), initialSize)),
                 initial.left(qMin<int>(int(offset), initialSize)));
        if (int(offset) > initialSize) // the gap reads as zeros
            QCOMPARE(after.mid(initialSize, int(offset) - initialSize),
                     QByteArray(int(offset) - initialSize, '\0'));
    } else {
        QCOMPARE(after, initial);
    }
}

// A mode of 0 leaves the made-up handle 4711 unopened, for the unknown-handle row.
void TestVfsServerFiles::writeBlobBounds_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("mode"); // open mode; 0: no handle
    QTest::addColumn<quint8>("status");

    QTest::newRow("empty blob") << 0 << int(kWrite) << quint8(2);
    QTest::newRow("64401 bytes") << 64401 << int(kWrite) << quint8(2);
    QTest::newRow("read-only handle") << 10 << int(kRead) << quint8(1);
    QTest::newRow("no such handle") << 10 << 0 << quint8(13);
}

void TestVfsServerFiles::writeBlobBounds()
{
    QFETCH(int, length);
    QFETCH(int, mode);
    QFETCH(quint8, status);
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 4711;
    if (mode)
        QCOMPARE(h.open(path("data"), quint32(mode), &handle), quint8(0));
    const QByteArray before = vfsservertest::readFile(qpath("data"));
    // Built by hand: the writer never makes such a frame.
    const quint16 trId = h.nextTrId();
    VfsMirkFrameWriter frame(VfsMirkCommand::MagicRequest, VfsMirkCommand::WriteFile, trId,
                             length + 64);
    const QByteArray data = pattern(length);
    // The request's fields in order: flags, handle, offset, then the blob.
    frame.stream().writeU8(0);
    frame.stream().writeU16(handle);
    frame.stream().writeU64(0);
    frame.stream().writeBlob(data.constData(), std::size_t(data.size()));
    QCOMPARE(h.call(frame.finish()), status);
    // No row with a real handle may write anything, so written is 0 in every reply.
    QCOMPARE(h.reply->written, 0u);
    if (mode && mode != int(kWrite))
        QCOMPARE(vfsservertest::readFile(qpath("data")), before);
}

void TestVfsServerFiles::hashFile_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<int>("digests");

    // Digests stop at the end of the file. Asking 64 blocks of 1000 bytes from 3000 bytes yields
    // 3, with a status other than 0 because the end was reached; asking 2 yields 2 with status 0.
    QTest::newRow("64 blocks of a 3-block file") << 3000 << 1000u << 64 << quint64(0) << quint8(1)
                                                 << quint8(7) << 3;
    QTest::newRow("2 of 3 blocks") << 3000 << 1000u << 2 << quint64(0) << quint8(1) << quint8(0)
                                   << 2;
    // A last block shorter than the block size is still digested: 2500 bytes give blocks of 1000,
    // 1000 and 500.
    QTest::newRow("short last block") << 2500 << 1000u << 64 << quint64(0) << quint8(1)
                                      << quint8(7) << 3;
    // From offset 500 the blocks are 500 to 1500, 1500 to 2500 and 2500 to 3000, three in all.
    QTest::newRow("from an offset") << 3000 << 1000u << 64 << quint64(500) << quint8(1)
                                    << quint8(7) << 3;
    QTest::newRow("offset at the end") << 3000 << 1000u << 4 << quint64(3000) << quint8(1)
                                       << quint8(7) << 0;
    // An offset at the end gives no digests but no error; an offset one byte beyond is refused.
    QTest::newRow("offset beyond") << 3000 << 1000u << 4 << quint64(3001) << quint8(1)
                                   << quint8(11) << 0;
    QTest::newRow("no block wanted") << 3000 << 1000u << 0 << quint64(0) << quint8(1) << quint8(0)
                                     << 0;
    QTest::newRow("no SHA-1 flag") << 3000 << 1000u << 4 << quint64(0) << quint8(0) << quint8(14)
                                   << 0;
    // Block sizes from 1 to 64400 are accepted; 0 and 64401 are refused.
    QTest::newRow("largest block") << 3000 << 64400u << 1 << quint64(0) << quint8(1) << quint8(7)
                                   << 1;
    QTest::newRow("block too large") << 3000 << 64401u << 1 << quint64(0) << quint8(1)
                                     << quint8(2) << 0;
    QTest::newRow("block of 0 bytes") << 3000 << 0u << 1 << quint64(0) << quint8(1) << quint8(2)
                                      << 0;
    // 4000 one-byte blocks are asked, but a reply holds at most 3220 digests of 20 bytes, 64400
    // bytes in all; the status stays 0 because the file goes on.
    QTest::newRow("more digests than a reply holds")
        << 5000 << 1u << 4000 << quint64(0) << quint8(1) << quint8(0) << 3220;
}

// Each digest must be the SHA-1 of the block at offset + i * blockSize, 20 bytes per block in the
// reply.
void TestVfsServerFiles::hashFile()
{
    QFETCH(int, fileSize);
    QFETCH(quint32, blockSize);
    QFETCH(int, count);
    QFETCH(quint64, offset);
    QFETCH(quint8, flags);
    QFETCH(quint8, status);
    QFETCH(int, digests);
    const QByteArray content = pattern(fileSize, 9);
    QVERIFY(vfsservertest::writeFile(qpath("file"), content));
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("file"), kRead, &handle), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), flags, handle,
                                                           quint16(count), blockSize, offset)),
             status);
    QCOMPARE(int(h.reply->count), digests);
    QCOMPARE(int(h.reply->digestLength), digests * 20);
    for (int i = 0; i < digests; ++i) {
        const QByteArray block = content.mid(int(offset) + i * int(blockSize), int(blockSize));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.reply->digests) + i * 20, 20),
                 QCryptographicHash::hash(block, QCryptographicHash::Sha1));
    }
    if (status == 0 || status == 7)
        QCOMPARE(h.reply->flags, 1u);

    // The handle after the open one was never opened, so a digest request on it is refused.
    QCOMPARE(h.call(VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), 1, quint16(handle + 1), 1,
                                                           100, 0)),
             quint8(FSO_STATUS_INVALID_HANDLE));
}

// A close with flags 1 is refused, yet echoes the handle and leaves the file open. An unknown
// handle, or the same handle closed twice, is not found.
void TestVfsServerFiles::closeFile()
{
    ServerHarness h(VfsServerVelm::Unrestricted);
    quint16 handle = 0;
    QCOMPARE(h.open(path("data"), kRead, &handle), quint8(0));
    QCOMPARE(h.close(handle, 1), quint8(FSO_STATUS_INVALID_PARAMETER));
    QCOMPARE(h.reply->handle, handle);
    QCOMPARE(h.server.openFileCount(), 1);
    QCOMPARE(h.close(quint16(handle + 1)), quint8(FSO_STATUS_NOT_FOUND));
    QCOMPARE(h.close(handle), quint8(0));
    QCOMPARE(h.reply->handle, handle);
    QCOMPARE(h.server.openFileCount(), 0);
    QCOMPARE(h.close(handle), quint8(FSO_STATUS_NOT_FOUND));
}

void TestVfsServerFiles::timesAppliedAtClose_data()
{
    QTest::addColumn<quint16>("version");
    QTest::addColumn<quint32>("t");
    QTest::addColumn<qint64>("accessTime");       // expected, seconds
    QTest::addColumn<qint64>("modificationTime"); // expected, seconds

    const qint64 a = kAccessTime / 1000;
    const qint64 m = kModificationTime / 1000;
    // All rows use protocol version 3 except the access-only row, which uses version 2, so times
    // at close are checked under both.
    QTest::newRow("both times") << quint16(3) << 0x28u << a << m;
    QTest::newRow("modification only: access left alone") << quint16(3) << 0x20u
                                                          << qint64(kEarlierTime) << m;
    QTest::newRow("access only: modification left alone") << quint16(2) << 0x08u << a
                                                          << qint64(kEarlierTime);
    QTest::newRow("birth only: nothing to set") << quint16(3) << 0x10u << qint64(kEarlierTime)
                                                << qint64(kEarlierTime);
}

// The times come with the open, but they are only set when the handle is closed.
void TestVfsServerFiles::timesAppliedAtClose()
{
    QFETCH(quint16, version);
    QFETCH(quint32, t);
    QFETCH(qint64, accessTime);
    QFETCH(qint64, modificationTime);
    ServerHarness h(VfsServerVelm::Unrestricted, {}, version);
    // Read-write: no write at all, so only the server can move the times.
    QVERIFY(setEarlierTimes(path("data")));
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(
                 h.nextTrId(), version, kRead | kWrite | kTimes, timeFields(t), kAccessTime,
                 kAccessTime, kModificationTime, 0, path("data"))),
             quint8(0));
    const quint16 handle = h.reply->handle;
    // A read between open and close, and the times reset again right after it, show that the
    // values are applied at the close, not at the open or the read.
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 10)),
             quint8(0));
    QVERIFY(setEarlierTimes(path("data")));
    QCOMPARE(h.close(handle), quint8(0));
    const Times after = timesOf(path("data"));
    QCOMPARE(after.access, accessTime);
    QCOMPARE(after.modification, modificationTime);
}

void TestVfsServerFiles::timesOnly_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<quint32>("t");
    QTest::addColumn<qint64>("accessGiven");
    QTest::addColumn<qint64>("modificationGiven");
    QTest::addColumn<quint8>("status");
    QTest::addColumn<qint64>("accessTime");
    QTest::addColumn<qint64>("modificationTime");

    const qint64 a = kAccessTime / 1000;
    const qint64 m = kModificationTime / 1000;
    const qint64 e = kEarlierTime;
    // kTimes alone, with no read or write bit, sets the times at the path without opening a
    // handle; every successful row expects the same nonzero status.
    QTest::newRow("modification only") << QByteArray("data") << 0x20u << qint64(0)
                                       << kModificationTime << quint8(8) << e << m;
    QTest::newRow("both") << QByteArray("data") << 0x28u << kAccessTime << kModificationTime
                          << quint8(8) << a << m;
    QTest::newRow("access only") << QByteArray("data") << 0x08u << kAccessTime << qint64(0)
                                 << quint8(8) << a << e;
    // No time bit, times of zero, or negative times are refused, and both times stay at
    // kEarlierTime.
    QTest::newRow("none given") << QByteArray("data") << 0x00u << qint64(0) << qint64(0)
                                << quint8(2) << e << e;
    QTest::newRow("given as zero") << QByteArray("data") << 0x28u << qint64(0) << qint64(0)
                                   << quint8(2) << e << e;
    QTest::newRow("negative") << QByteArray("data") << 0x28u << qint64(-5) << qint64(-5)
                              << quint8(2) << e << e;
    // A missing file is refused; 0 is expected for both times because timesOf returns zeros when
    // stat fails.
    QTest::newRow("missing file") << QByteArray("none") << 0x20u << qint64(0)
                                  << kModificationTime << quint8(1) << qint64(0) << qint64(0);
}

void TestVfsServerFiles::timesOnly()
{
    QFETCH(QByteArray, name);
    QFETCH(quint32, t);
    QFETCH(qint64, accessGiven);
    QFETCH(qint64, modificationGiven);
    QFETCH(quint8, status);
    QFETCH(qint64, accessTime);
    QFETCH(qint64, modificationTime);
    ServerHarness h(VfsServerVelm::Unrestricted);
    // The result is not checked because the missing-file row has no file to set.
    setEarlierTimes(path(name.constData()));
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(
                 h.nextTrId(), 3, kTimes, timeFields(t), accessGiven, 0, modificationGiven, 0,
                 path(name.constData()))),
             status);
    // A times-only request never yields a handle, whatever its status.
    QCOMPARE(h.reply->handle, quint16(0));
    QCOMPARE(h.server.openFileCount(), 0);
    const Times after = timesOf(path(name.constData()));
    QCOMPARE(after.access, accessTime);
    QCOMPARE(after.modification, modificationTime);
}

void TestVfsServerFiles::cutToSizeOnOpen()
{
    ServerHarness h(VfsServerVelm::Unrestricted);
    // Read-write with the cut flag and a size: the file is cut, not emptied.
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(
                 h.nextTrId(), 3, kRead | kWrite | kTruncate | kTimes, timeFields(0x22), 0, 0,
                 kModificationTime, 300, path("data"))),
             quint8(0));
    // 'data' held 1000 bytes, so a size of 300 cuts it.
    QCOMPARE(QFileInfo(qpath("data")).size(), 300);
    // A size above the file's leaves it alone.
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(
                 h.nextTrId(), 3, kRead | kWrite | kTruncate | kTimes, timeFields(0x22), 0, 0,
                 kModificationTime, 5000, path("data"))),
             quint8(0));
    QCOMPARE(QFileInfo(qpath("data")).size(), 300);
    // Version 2 carries no size: nothing is cut.
    ServerHarness v2(VfsServerVelm::Unrestricted, {}, 2);
    QCOMPARE(v2.call(VfsMirkCommandWriter::openFileRequest(
                 v2.nextTrId(), 2, kRead | kWrite | kTruncate | kTimes, timeFields(0x20), 0, 0,
                 kModificationTime, 0, path("data"))),
             quint8(0));
    QCOMPARE(QFileInfo(qpath("data")).size(), 300);
}

void TestVfsServerFiles::idleCloseLeavesTimesAlone()
{
    ServerHarness h(VfsServerVelm::Unrestricted);
    VfsServerVelm::Timings timings;
    // A zero timeout counts every open file as idle at the first check.
    timings.idleTimeout = 0;
    timings.idleCheckInterval = 3600 * 1000; // run by hand below
    h.server.setTimings(timings);

    quint16 first = 0;
    // Opened for writing with both times to set at close; an idle close must not set them.
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(
                 h.nextTrId(), 3, kWrite | kTimes, timeFields(0x28), kAccessTime, 0,
                 kModificationTime, 0, path("partial"))),
             quint8(0));
    first = h.reply->handle;
    const QByteArray half = pattern(500);
    QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, first, 0,
                                                            half.constData(), half.size())),
             quint8(0));
    quint16 second = 0;
    QCOMPARE(h.open(path("data"), kRead, &second), quint8(0));
    // Reset after the write, so any time other than kEarlierTime could only come from the idle
    // close.
    QVERIFY(setEarlierTimes(path("partial")));

    // One idle file per check, the oldest first.
    h.server.closeFileTimerFired();
    // One of the two files is closed, and the read below shows it was 'partial', the one opened
    // first.
    QCOMPARE(h.server.openFileCount(), 1);
    QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, first, 0, 10)),
             quint8(FSO_STATUS_INVALID_HANDLE));
    // The partial file keeps its times: it must not look like the finished copy.
    const Times after = timesOf(path("partial"));
    QCOMPARE(after.modification, qint64(kEarlierTime));
    QCOMPARE(after.access, qint64(kEarlierTime));
    QCOMPARE(vfsservertest::readFile(qpath("partial")), half);

    // The second check closes 'data', the remaining file.
    h.server.closeFileTimerFired();
    QCOMPARE(h.server.openFileCount(), 0);

    // With the default timeout a fresh file is not idle.
    ServerHarness fresh(VfsServerVelm::Unrestricted);
    QCOMPARE(fresh.open(path("data"), kRead), quint8(0));
    fresh.server.closeFileTimerFired();
    QCOMPARE(fresh.server.openFileCount(), 1);
}

// Destroys the server five times over while 40 file requests and a directory listing are still
// queued; the test passes if each harness is destroyed without a crash or hang.
void TestVfsServerFiles::destroyedWithWorkInFlight()
{
    QVERIFY(vfsservertest::writeFile(qpath("big"), pattern(2 * 1000 * 1000)));
    for (int round = 0; round < 5; ++round) {
        auto h = std::make_unique<ServerHarness>(VfsServerVelm::Unrestricted);
        quint16 handle = 0;
        QCOMPARE(h->open(path("big"), kRead | kWrite, &handle), quint8(0));
        const QByteArray data = pattern(1000);
        for (int i = 0; i < 20; ++i) {
            // Each digest request asks 3000 blocks of 64400 bytes, far more than the 2000000-byte
            // file holds, so the digests run to the end of the file while the writes queue behind
            // them.
            QVERIFY(h->feed(VfsMirkCommandWriter::hashFileRequest(h->nextTrId(), 1, handle, 3000,
                                                                   64400, 0)));
            QVERIFY(h->feed(VfsMirkCommandWriter::writeFileRequest(
                h->nextTrId(), 0, handle, quint64(i) * 1000, data.constData(), data.size())));
        }
        QVERIFY(h->feed(VfsMirkCommandWriter::listDirectoryRequest(
            h->nextTrId(), 0, VfsMirkFieldMask(), m_root)));
        h.reset(); // waits for its workers
    }
}

QTEST_GUILESS_MAIN(TestVfsServerFiles)
#include "tst_vfsserverfiles.moc"

// A copy's temporary file an open for writing holds is for it alone: a
// second open that asks to hold it is refused before anything of the file
// changes (not cut, not made anew), whether it reads as well or only
// writes, and a delete that spares held files leaves it. Once the first
// lets go, both work.
void TestVfsServerFiles::heldFileRefusesAnotherOpen_data()
{
    QTest::addColumn<quint32>("second");
    QTest::newRow("read and write, cut to size") << (kRead | kWrite | kTruncate | kHeld);
    QTest::newRow("write only") << (kWrite | kHeld);
}

void TestVfsServerFiles::heldFileRefusesAnotherOpen()
{
    QFETCH(quint32, second);
    const QByteArray content = pattern(5000, 4);
    ServerHarness h(VfsServerVelm::Unrestricted);
    // Made by a copy's open and written; then opened again by it.
    quint16 maker = 0;
    // kExclusive makes the file new, and kHeld makes this open its holder.
    QCOMPARE(h.open(path("part"), kWrite | kExclusive | kHeld, &maker), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, maker, 0,
                                                           content.constData(), content.size())),
             quint8(0));
    // After the maker closes, the copy opens the file again, holding it.
    QCOMPARE(h.close(maker), quint8(0));
    quint16 first = 0;
    QCOMPARE(h.open(path("part"), kRead | kWrite | kHeld, &first), quint8(0));
    QVERIFY(first != 0);
    // The refused open also asks for a cut to 10 bytes, which must not happen: the compare below
    // still finds all 5000 bytes.
    QCOMPARE(h.call(VfsMirkCommandWriter::openFileRequest(h.nextTrId(), 3, second | kTimes,
                                                          timeFields(0x22), 0, 0,
                                                          kModificationTime, 10, path("part"))),
             quint8(FSO_STATUS_IN_USE));
    // DeleteIfUnheld removes a file only while no open holds it.
    const quint32 spare = VfsMirkCommand::DeleteIfUnheld;
    QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path("part"))),
             quint8(FSO_STATUS_IN_USE));
    QCOMPARE(vfsservertest::readFile(qpath("part")), content);
    // An open that does not ask to hold it opens it as ever.
    quint16 reader = 0;
    QCOMPARE(h.open(path("part"), kRead, &reader), quint8(0));
    QCOMPARE(h.close(reader), quint8(0));

    // Once the holder closes, the same second open and then the sparing delete both succeed.
    QCOMPARE(h.close(first), quint8(0));
    quint16 again = 0;
    QCOMPARE(h.open(path("part"), second, &again), quint8(0));
    QCOMPARE(h.close(again), quint8(0));
    QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path("part"))),
             quint8(0));
    QVERIFY(!QFile::exists(qpath("part")));
}

// A removal that spares held files may unlink the file between an open that
// holds it and its lock (here: at the moment the lock is taken). The open
// then holds what the name leads to now, never a file no name leads to:
// what is written through its handle is found under the name.
void TestVfsServerFiles::heldOpenFollowsTheName_data()
{
    QTest::addColumn<bool>("existed"); // the file was there before the open
    QTest::addColumn<int>("removals"); // how often it goes under the open
    QTest::addColumn<quint8>("status");
    QTest::newRow("a part file resumed, removed once") << true << 1 << quint8(0);
    QTest::newRow("a new part file, removed once") << false << 1 << quint8(0);
    QTest::newRow("removed under every try") << true << 100 << quint8(FSO_STATUS_IN_USE);
}

void TestVfsServerFiles::heldOpenFollowsTheName()
{
    QFETCH(bool, existed);
    QFETCH(int, removals);
    QFETCH(quint8, status);
    ServerHarness h(VfsServerVelm::Unrestricted);
    if (existed) {
        // A copy's, made and written by an earlier open of it.
        quint16 maker = 0;
        QCOMPARE(h.open(path("part"), kWrite | kExclusive | kHeld, &maker), quint8(0));
        const QByteArray earlier = pattern(5000, 4);
        QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, maker, 0,
                                                               earlier.constData(),
                                                               earlier.size())),
                 quint8(0));
        QCOMPARE(h.close(maker), quint8(0));
    }
    int removed = 0;
    // At the HoldFile step the fault unlinks the name, for the first 'removals' times only, as a
    // sparing delete could between the open and its lock; it always returns 0.
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation op, const QByteArray& native) {
        if (op == VfsServerVelm::HoldFile && removed < removals) {
            ++removed;
            ::unlink(native.constData());
        }
        return 0;
    });
    quint16 handle = 0;
    // With one removal the open still succeeds; with a removal on each of 100 tries it gives up
    // with the in-use status.
    QCOMPARE(h.open(path("part"), kRead | kWrite | kHeld, &handle), status);
    // Shows that the fault ran, so the race was reached in every row.
    QVERIFY(removed >= 1);
    if (status != 0) {
        QCOMPARE(handle, quint16(0));
        return;
    }
    QVERIFY(handle != 0);
    const QByteArray data = pattern(3000, 9);
    QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0x04, handle, 0,
                                                           data.constData(), data.size())),
             quint8(0));
    QCOMPARE(h.close(handle), quint8(0));
    // The data is found under the name, so the handle led to the file the name names, not to an
    // unlinked one.
    QVERIFY(QFile::exists(qpath("part")));
    QCOMPARE(vfsservertest::readFile(qpath("part")), data);
}


// A delete that spares held files removes only the file it found unheld and
// looked at. Here the name is exchanged with a held file's at the moment
// between the look and the removal: once, or again and again from another
// thread while deletes go on. The held file is never removed, and whatever
// the delete did not remove keeps its name.
void TestVfsServerFiles::deleteIfUnheldRemovesOnlyTheFileItLooked_data()
{
    QTest::addColumn<bool>("inALoop");
    QTest::newRow("exchanged once") << false;
    QTest::newRow("exchanged in a loop") << true;
}

void TestVfsServerFiles::deleteIfUnheldRemovesOnlyTheFileItLooked()
{
    QFETCH(bool, inALoop);
    const QByteArray unheld = pattern(3000, 5);
    const QByteArray held = pattern(4000, 6);
    QVERIFY(vfsservertest::writeFile(qpath("part"), unheld));
    ServerHarness h(VfsServerVelm::Unrestricted);
    // A copy's temporary file, held by the copy that writes it.
    quint16 holder = 0;
    // The held file is 4000 bytes, while 'part' is an unheld 3000-byte file the test wrote itself;
    // the two contents tell the files apart.
    QCOMPARE(h.open(path("held"), kRead | kWrite | kExclusive | kHeld, &holder), quint8(0));
    QCOMPARE(h.write(holder, held), quint8(0));
    // The held file, watched by a descriptor of its own: it keeps its name.
    const int watched = ::open(path("held").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(watched >= 0);
    // A link count of 1 means the held file still has its one name; removing it would drop the
    // count to 0.
    auto hasAName = [watched] {
        struct stat st;
        return ::fstat(watched, &st) == 0 && st.st_nlink == 1;
    };
    const QByteArray a = path("part");
    const QByteArray b = path("held");
    // RENAME_EXCHANGE swaps the two names in one step, so after a swap 'part' names the held file.
    auto exchange = [a, b] {
        return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
    };

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread exchanger;
    if (inALoop) {
        // Swaps as fast as it can until stop is set, counting each successful swap.
        exchanger = std::thread([&] {
            while (!stop)
                if (exchange())
                    ++exchanges;
        });
    }
    int looks = 0;
    // Runs at each RemoveUnheld step, the moment between the look and the removal. Once: the names
    // are swapped on the first look only. In the loop: it waits until the other thread has swapped
    // at least once, giving up after 60 seconds.
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation op, const QByteArray&) {
        if (op != VfsServerVelm::RemoveUnheld)
            return 0;
        ++looks;
        if (!inALoop) {
            if (looks == 1)
                exchange();
            return 0;
        }
        // At least one exchange lies between the look and the removal.
        const int before = exchanges;
        QDeadlineTimer deadline(60000);
        while (exchanges == before && !deadline.hasExpired())
            std::this_thread::yield();
        return 0;
    });

    // In the loop, the unheld file is made again whenever it was removed.
    const quint32 spare = VfsMirkCommand::DeleteIfUnheld;
    int removals = 0;
    // 200 deletes in the loop, one otherwise.
    for (int attempt = 0; attempt < (inALoop ? 200 : 1); ++attempt) {
        const quint8 status =
            h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path("part")));
        // After every delete the held file must still have its name.
        QVERIFY2(hasAName(), qPrintable(QStringLiteral("the held file removed, try %1").arg(attempt)));
        if (status == 0) {
            ++removals;
            if (inALoop)
                QVERIFY(vfsservertest::writeFile(qpath("part"), unheld));
        }
    }
    stop = true;
    // The thread is joined before the checks, so the names stand still.
    if (exchanger.joinable())
        exchanger.join();
    QVERIFY(hasAName());
    QVERIFY(looks >= 1);
    // The root must hold no entry matching .velm-*, hidden ones included, once the deletes are
    // over.
    QDir dir(QFile::decodeName(m_root));
    QCOMPARE(dir.entryList({QStringLiteral(".velm-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
    if (inALoop) {
        // The held file under one name, the unheld one under the other.
        QList<QByteArray> left{vfsservertest::readFile(qpath("part")),
                               vfsservertest::readFile(qpath("held"))};
        // Both lists are sorted, so the compare does not depend on which name each file ended
        // under.
        std::sort(left.begin(), left.end());
        QList<QByteArray> both{held, unheld};
        std::sort(both.begin(), both.end());
        QCOMPARE(left, both);
        // Whether a removal in the loop met its own file again depends on
        // how many exchanges came between: once the names stand still, the
        // name of the unheld file is removed, the held one never.
        h.server.setWriteFault(nullptr);
        // The names are told apart by content, since the last swap may have left either file under
        // 'part'.
        const char* unheldName = vfsservertest::readFile(qpath("part")) == unheld ? "part" : "held";
        const char* heldName = qstrcmp(unheldName, "part") == 0 ? "held" : "part";
        QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path(heldName))),
                 quint8(FSO_STATUS_IN_USE));
        QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path(unheldName))),
                 quint8(0));
        QVERIFY(hasAName());
    } else {
        // Refused, and both names lead where the exchange left them; a
        // delete of the name the unheld file has now removes it.
        QCOMPARE(removals, 0);
        // After one swap 'part' names the held file and 'held' the unheld one, which is why the
        // delete of 'part' was refused.
        QCOMPARE(vfsservertest::readFile(qpath("part")), held);
        QCOMPARE(vfsservertest::readFile(qpath("held")), unheld);
        QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path("part"))),
                 quint8(FSO_STATUS_IN_USE));
        QCOMPARE(h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), spare, path("held"))),
                 quint8(0));
        // The held file is still there under 'part' after the delete of the other name.
        QCOMPARE(vfsservertest::readFile(qpath("part")), held);
    }
    ::close(watched);
    QCOMPARE(h.close(holder), quint8(0));
}

// A copy that stopped (its peer's session ended) leaves its temporary file;
// a later copy of the file may take it over (begun anew) where an open may
// only make its file, and the copy's own open again. It is told from a
// user's file of that name, and from a file another live copy holds (open
// or closed), by the server's record of what copies made. A file no copy
// made is never opened so, whatever the open asks.
void TestVfsServerFiles::leftTemporaryFileTaken_data()
{
    QTest::addColumn<QString>("before");    // what stands at the name
    QTest::addColumn<QString>("meanwhile"); // what happens just before the open
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint8>("status");
    // make creates only a new file and holds it; resume opens an existing file and holds it.
    const quint32 make = kWrite | kExclusive | kHeld;
    const quint32 resume = kRead | kWrite | kHeld;
    // An empty 'meanwhile' leaves the fault doing nothing.
    const QString none;
    QTest::newRow("a user's file") << "user" << none << make << quint8(FSO_STATUS_EXISTS);
    QTest::newRow("a user's file, read and write") << "user" << none << (make | kRead)
                                                   << quint8(FSO_STATUS_EXISTS);
    QTest::newRow("a user's file, resumed") << "user" << none << resume
                                            << quint8(FSO_STATUS_EXISTS);
    QTest::newRow("left by a copy") << "left" << none << make << quint8(0);
    QTest::newRow("left by a copy, read and write") << "left" << none << (make | kRead)
                                                    << quint8(0);
    QTest::newRow("left by a copy, resumed") << "left" << none << resume << quint8(0);
    // 'held': the making open keeps its handle, so a second holding open is refused as in use.
    QTest::newRow("left, held by another open") << "held" << none << make
                                                << quint8(FSO_STATUS_IN_USE);
    // 'live': made and closed, but the session never ends, so the file still belongs to a live
    // copy and is refused as in use.
    QTest::newRow("another live copy's, closed") << "live" << none << make
                                                 << quint8(FSO_STATUS_IN_USE);
    QTest::newRow("left, not asked to hold") << "left" << none << (kWrite | kExclusive)
                                             << quint8(FSO_STATUS_EXISTS);
    // 'moved': made under 'made' and then moved to 'part'; the open treats the file at 'part' as
    // one it may not take over.
    QTest::newRow("a copy's file moved to its name") << "moved" << none << make
                                                     << quint8(FSO_STATUS_EXISTS);
    // The name changes between the server's look at it and the open.
    QTest::newRow("left, then replaced by a user's file") << "left" << "user" << make
                                                          << quint8(FSO_STATUS_EXISTS);
    // When the left file is removed between the look and the open, the open simply makes a new
    // file.
    QTest::newRow("left, then removed") << "left" << "gone" << make << quint8(0);
    QTest::newRow("nothing, then a user's file") << "nothing" << "user" << make
                                                 << quint8(FSO_STATUS_EXISTS);
    QTest::newRow("nothing, then a user's file, resumed") << "nothing" << "user" << resume
                                                          << quint8(FSO_STATUS_EXISTS);
}

void TestVfsServerFiles::leftTemporaryFileTaken()
{
    QFETCH(QString, before);
    QFETCH(QString, meanwhile);
    QFETCH(quint32, flags);
    QFETCH(quint8, status);
    ServerHarness h(VfsServerVelm::Unrestricted);
    const QByteArray content = pattern(7000, 5);
    quint16 holder = 0;
    if (before == "user") {
        QVERIFY(vfsservertest::writeFile(qpath("part"), content));
    } else if (before != "nothing") {
        // Made by a copy's open and written; then the copy stopped (its
        // session ended), or it still holds it, open or closed.
        const QByteArray made = before == "moved" ? path("made") : path("part");
        QCOMPARE(h.open(made, kWrite | kExclusive | kHeld, &holder), quint8(0));
        QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, holder, 0,
                                                               content.constData(),
                                                               content.size())),
                 quint8(0));
        // Only 'held' keeps its handle open; the others close it, and a holder of 0 then means
        // there is nothing to close at the end.
        if (before != "held") {
            QCOMPARE(h.close(holder), quint8(0));
            holder = 0;
        }
        if (before == "moved")
            QCOMPARE(h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), 0, made, path("part"))),
                     quint8(0));
        // Ending the session turns the closed file into one left by a stopped copy; 'live' and
        // 'moved' skip this.
        if (before == "left")
            h.server.endSession();
    }
    const QByteArray users = pattern(6000, 7);
    // At the OpenForWrite step, after the server's look at the name, the fault removes the file
    // and, for 'user', writes a 6000-byte user's file there.
    h.server.setWriteFault([&](VfsServerVelm::WriteOperation op, const QByteArray& native) {
        if (op == VfsServerVelm::OpenForWrite && !meanwhile.isEmpty()) {
            ::unlink(native.constData());
            if (meanwhile == "user")
                vfsservertest::writeFile(QFile::decodeName(native), users);
        }
        return 0;
    });
    quint16 handle = 0;
    QCOMPARE(h.open(path("part"), flags, &handle), status);
    if (status != 0) {
        QCOMPARE(handle, quint16(0));
        // A refused open leaves the file at the name as it was: the user's file put there in the
        // meantime, or else the 7000 bytes written before.
        QCOMPARE(vfsservertest::readFile(qpath("part")), meanwhile == "user" ? users : content);
        if (holder)
            QCOMPARE(h.close(holder), quint8(0));
        return;
    }
    // Taken over or made, and begun anew: what the new copy writes is all there is.
    const QByteArray data = pattern(3000, 9);
    QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, handle, 0,
                                                           data.constData(), data.size())),
             quint8(0));
    QCOMPARE(h.close(handle), quint8(0));
    // Only the 3000 new bytes remain, so taking the file over empties it rather than resuming the
    // old 7000.
    QCOMPARE(vfsservertest::readFile(qpath("part")), data);
}
