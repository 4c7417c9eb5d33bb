/*
 * Runs the client against its own machine's server through the in-process loopback link and checks
 * whole requests end to end. The requests covered are listings spread over many pages, a page
 * refused part way, forged pages, open-file fields per protocol version, refusals made before
 * anything is sent, timeouts, wrapping transaction ids and a file read with many reads in flight.
 * Each test builds a Loop, which joins a fresh client and server in a temporary directory, queues
 * jobs on the client and waits for the client's update signals with QSignalSpy. A request hook on
 * the link sees each request first: it records it and lets it through by returning false, or
 * answers it itself and returns true. Reader drives the parallel read by reissuing every finished
 * job at the next unread offset.
 */
#include "vfs/client/vfsclientvelm.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/protocol/vfsmirklistpagewriter.h"
#include "vfs/server/vfsservervelm.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace {

using C = VfsMirkCommand;
using E = VfsMirkListEntry;

// Timeout of every QTRY wait in this file. A passing test returns as soon as its condition holds,
// so the length only counts when a test fails or runs slowly.
constexpr int Slow = 30000; // ms, generous for sanitizer builds

// A client and the own machine's server, joined by the in-process link.
struct Loop
{
    // The server is built Unrestricted. The link takes the addresses of client and server, so it
    // is declared after both and is destroyed before them.
    Loop() : server(VfsServerVelm::Unrestricted), link(&client, &server) {}
    // Waits for every task on the global thread pool before the members are destroyed, so no
    // queued task runs after the server and the temporary directory are gone.
    ~Loop() { QThreadPool::globalInstance()->waitForDone(); }

    // Every file a test makes lives inside the temporary directory, which is removed with the
    // Loop.
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    VfsServerVelm server;
    VfsClientVelm client;
    VfsLoopbackLink link;
};

// True only if the file opened and every byte was written, so a short write fails the QVERIFY
// around it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Names in the order the job received them. The tests compare them as a list where order matters
// and as a set where it does not.
QStringList names(const VfsListDirectoryJob& job)
{
    QStringList out;
    for (const VfsDirectoryEntry& e : job.entries)
        out << e.name;
    return out;
}

// Builds one listing page reply with a file entry for each name, for the given transaction id,
// status and page index. It returns an empty array as soon as the writer does not add an entry.
QByteArray page(quint16 trId, quint8 status, quint32 index, const std::vector<QByteArray>& names)
{
    VfsMirkListPageWriter writer(trId, status, index, E::FieldsAll);
    for (const QByteArray& name : names) {
        E e;
        e.name = name;
        e.type = E::TypeFile;
        if (writer.addEntry(e) != VfsMirkListPageWriter::Added)
            return QByteArray();
    }
    return writer.finish();
}

// Reads a whole file with a number of reads in flight and puts the chunks
// together at the offsets they were asked for.
class Reader : public QObject
{
public:
    // m_data is sized to the whole file up front, so a chunk can be copied to its offset in
    // whatever order replies arrive. The connection takes every readFileUpdate of the client, not
    // only those of this reader's jobs.
    Reader(VfsClientVelm* client, quint16 handle, qint64 size, int inFlight)
        : m_client(client), m_handle(handle), m_size(size)
    {
        m_data.resize(int(size));
        for (int i = 0; i < inFlight; ++i)
            m_jobs.emplace_back(new VfsReadFileJob());
        connect(client, &VfsClient::readFileUpdate, this, &Reader::onUpdate);
    }

    // Every job gets its first chunk at once, so as many reads as jobs are in flight from the
    // start.
    void start()
    {
        for (auto& job : m_jobs)
            next(job.get());
    }

    // True once no read is outstanding. That holds after a failure too, because a failed reader
    // stops reissuing and the outstanding replies drain the count to zero.
    bool done() const { return m_busy == 0; }
    bool failed() const { return m_failed; }
    QByteArray data() const { return m_data; }

private:
    // Offsets grow by MaxData per request, so the k-th request starts at k times MaxData. The last
    // one may ask for more than is left, and its short reply with END_OF_FILE is accepted in
    // onUpdate.
    void next(VfsReadFileJob* job)
    {
        if (m_failed || m_offset >= m_size)
            return;
        job->handle = m_handle;
        job->offset = quint64(m_offset);
        job->size = VfsReadFileJob::MaxData;
        m_offset += VfsReadFileJob::MaxData;
        ++m_busy;
        m_client->readFile(job);
    }

    // A reply counts as good only if the job finished, the status is OK or END_OF_FILE and the
    // data lies inside the file. The last check keeps the memcpy inside m_data. A bad reply is not
    // reissued.
    void onUpdate(VfsReadFileJob* job)
    {
        --m_busy;
        const bool ok = job->jobStatus == VfsClientJob::JobFinished
            && (job->status == FSO_STATUS_OK || job->status == FSO_STATUS_END_OF_FILE)
            && job->offset + job->length <= quint64(m_size);
        if (!ok) {
            m_failed = true;
            return;
        }
        std::memcpy(m_data.data() + job->offset, job->data, job->length);
        next(job);
    }

    VfsClientVelm* m_client;
    quint16 m_handle;
    qint64 m_size;
    qint64 m_offset = 0;
    int m_busy = 0;
    bool m_failed = false;
    QByteArray m_data;
    // The client keeps raw pointers to these jobs while they are in flight. The reader owns them
    // and keeps them alive for its whole life.
    std::vector<std::unique_ptr<VfsReadFileJob>> m_jobs;
};

} // namespace

class TestVfsClientLoopback : public QObject
{
    Q_OBJECT

private slots:
    void largeListingArrivesOnceAndComplete();
    void failureOnSecondPageKeepsFirstPage();
    void hostileListingYieldsOnlyGoodEntries_data();
    void hostileListingYieldsOnlyGoodEntries();
    void openFilePerProtocolVersion_data();
    void openFilePerProtocolVersion();
    void writeOfBadSizeFailsAtOnce_data();
    void writeOfBadSizeFailsAtOnce();
    void copyBlocksOnlyToAPeerThatKnowsThem_data();
    void copyBlocksOnlyToAPeerThatKnowsThem();
    void silentServerTimesOut();
    void transactionIdsWrap();
    void fileReadWithReadsInFlight();
};

// 3000 names of 33 characters each are more than one page holds, so the listing needs several
// QUERY_LIST_DIRECTORY rounds. The number is zero-padded to four digits, so the names stay
// distinct and of equal length.
void TestVfsClientLoopback::largeListingArrivesOnceAndComplete()
{
    Loop loop;
    QVERIFY(loop.dir.isValid());
    QDir().mkdir(loop.path("list"));
    std::set<QString> expected;
    for (int i = 0; i < 3000; ++i) {
        const QString name = QStringLiteral("entry-with-a-longer-name-%1.txt").arg(i, 4, 10,
                                                                                QChar('0'));
        QVERIFY(writeFile(loop.path("list/" + name), QByteArray::number(i)));
        expected.insert(name);
    }
    loop.link.setDelay(1);
    QSignalSpy done(&loop.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = loop.path("list");
    loop.client.listDirectory(&job);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, Slow);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(job.status, quint8(FSO_STATUS_COMPLETE));
    QCOMPARE(job.entries.size(), size_t(3000));
    const QStringList got = names(job);
    // Compared as sets because the order of entries is not promised. The size check above catches
    // any entry that arrived twice.
    QCOMPARE(std::set<QString>(got.begin(), got.end()), expected);
    QVERIFY(loop.link.requestCount() > 3); // LIST_DIRECTORY and several pages
    QCOMPARE(job.entries.front().type, quint8(VfsDirectoryEntry::TypeFile));
    struct stat st;
    // The file id the reply carries must be the inode of the listed directory itself.
    QCOMPARE(::stat(QFile::encodeName(job.path).constData(), &st), 0);
    QCOMPARE(job.fileId, quint64(st.st_ino));
    QCOMPARE(job.separator, QChar('/'));

    // Handed back once: nothing is left to hand back again.
    QCOMPARE(loop.client.pendingJobs(), 0);
    // Waits 50 ms longer to show that no second update follows the first.
    QTest::qWait(50);
    QCOMPARE(done.size(), 1);
}

// A listing large enough to need more than one page, so a page after the first exists to be
// refused.
void TestVfsClientLoopback::failureOnSecondPageKeepsFirstPage()
{
    Loop loop;
    QDir().mkdir(loop.path("list"));
    for (int i = 0; i < 3000; ++i)
        QVERIFY(writeFile(loop.path(QStringLiteral("list/file-number-%1").arg(i)), "x"));
    // The second page is refused, as a server refuses a path outside the
    // shares.
    quint32 refusedAt = 0;
    // LIST_DIRECTORY and the page at index 0 go on to the server. Any later page is answered here
    // with NOT_PERMITTED and no entries, and the server never sees it.
    loop.link.setRequestHook([&](const C& request) {
        if (request.command != C::QueryListDirectory || request.index == 0)
            return false;
        refusedAt = request.index;
        loop.link.sendToClient(page(request.trId, FSO_STATUS_NOT_PERMITTED, request.index, {}));
        return true;
    });
    QSignalSpy done(&loop.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = loop.path("list");
    loop.client.listDirectory(&job);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, Slow);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(job.status, quint8(FSO_STATUS_NOT_PERMITTED));
    // The refused page's index is the number of entries already received. The job must keep
    // exactly those entries and drop none of them on failure.
    QVERIFY(refusedAt > 0 && refusedAt < 3000);
    QCOMPARE(job.entries.size(), size_t(refusedAt));
}

// Entries that are always dropped are "..", ".", the empty name, a name with a slash and one with
// a NUL byte. Only the backslash name depends on the separator the server reports.
void TestVfsClientLoopback::hostileListingYieldsOnlyGoodEntries_data()
{
    QTest::addColumn<bool>("backslashSeparator");
    QTest::addColumn<QStringList>("kept");
    // A backslash is an ordinary character of a name where '/' separates.
    QTest::newRow("server separates with '/'")
        << false << QStringList{"good", "..\\..\\windows", "also good"};
    // With '\\' as the separator, the backslash name reads as a path climbing out of the
    // directory, so it is dropped too.
    QTest::newRow("server separates with '\\'") << true << QStringList{"good", "also good"};
}

void TestVfsClientLoopback::hostileListingYieldsOnlyGoodEntries()
{
    QFETCH(bool, backslashSeparator);
    QFETCH(QStringList, kept);
    Loop loop;
    loop.link.setDelay(1);
    // A peer that answers the listing itself, with names no file system of
    // its own would give.
    loop.link.setRequestHook([&](const C& request) {
        // Echoes the reply flags the request asked for and adds ListClientBit in the backslash
        // row. The field set is all fields and the file id is 0.
        if (request.command == C::ListDirectory) {
            VfsMirkFieldMask fields;
            fields.set(0, E::FieldsAll);
            const quint32 flags = (request.flags & C::ListReplyFlags)
                | (backslashSeparator ? quint32(C::ListClientBit) : 0u);
            loop.link.sendToClient(VfsMirkCommandWriter::listDirectoryReply(
                request.trId, FSO_STATUS_OK, flags, fields, 0));
        } else if (request.command == C::QueryListDirectory) {
            // A single page with status COMPLETE carries every forged name, so the listing ends
            // after this one page.
            loop.link.sendToClient(page(request.trId, FSO_STATUS_COMPLETE, request.index,
                                        {"..", "good", "a/b", QByteArray("evil\0name", 9), ".",
                                         "", "..\\..\\windows", "also good"}));
        }
        // Every request is answered here, so nothing reaches the server and the listed path need
        // not exist.
        return true;
    });
    QSignalSpy done(&loop.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/home/user/incoming";
    loop.client.listDirectory(&job);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, Slow);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(names(job), kept);
}

// Columns: the flags and mask count seen on the wire, the time-field value sent, whether the
// file's times change, and the size left after close.
void TestVfsClientLoopback::openFilePerProtocolVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("wireFlags");
    QTest::addColumn<int>("mask");
    QTest::addColumn<quint32>("timeSet");
    QTest::addColumn<bool>("timesApplied");
    QTest::addColumn<qint64>("sizeAfter");
    // Version 1 sends no mask and no times. Version 2 sends two times, and only version 3 adds the
    // size, which truncates the 1000-byte file to 10.
    QTest::newRow("version 1") << 1 << 0x07u << 0 << 0u << false << qint64(1000);
    QTest::newRow("version 2") << 2 << 0x17u << 1 << 0x28u << true << qint64(1000);
    QTest::newRow("version 3") << 3 << 0x17u << 1 << 0x2Au << true << qint64(10);
}

void TestVfsClientLoopback::openFilePerProtocolVersion()
{
    QFETCH(int, version);
    QFETCH(quint32, wireFlags);
    QFETCH(int, mask);
    QFETCH(quint32, timeSet);
    QFETCH(bool, timesApplied);
    QFETCH(qint64, sizeAfter);

    Loop loop;
    // Sets the version on both ends, and the server confirms which version it sees for its peer.
    loop.link.setProtocolVersion(quint16(version));
    QCOMPARE(loop.server.peerVersion(), quint16(version));
    const QString file = loop.path("target.bin");
    QVERIFY(writeFile(file, QByteArray(1000, 'z')));
    const qint64 before = QFileInfo(file).lastModified().toMSecsSinceEpoch();

    struct Seen
    {
        quint32 flags = 0;
        int mask = -1;
        quint32 timeSet = 0;
        qint64 atime = 0, btime = 0, mtime = 0;
        quint64 size = 0;
    } seen;
    // Records the OPEN_FILE fields exactly as they leave the client, then returns false so the
    // server still opens the file.
    loop.link.setRequestHook([&](const C& request) {
        if (request.command == C::OpenFile) {
            seen.flags = request.flags;
            seen.mask = request.fields.mask;
            seen.timeSet = request.fields.value(0);
            seen.atime = request.accessTime;
            seen.btime = request.birthTime;
            seen.mtime = request.modificationTime;
            seen.size = request.fileSize;
        }
        return false;
    });

    // Both are millisecond counts since the epoch, the unit toMSecsSinceEpoch returns in the
    // checks below.
    const qint64 atime = 1500000000000; // 2017
    const qint64 mtime = 1600000000000; // 2020
    QSignalSpy opened(&loop.client, &VfsClient::openFileUpdate);
    VfsOpenFileJob open;
    open.flags = C::OpenRead | C::OpenWrite | C::OpenTruncate;
    open.accessTime = atime;
    // A birth time is given, yet every row expects 0 on the wire for it.
    open.birthTime = 1400000000000;
    open.modificationTime = mtime;
    // Sent only in rows whose time-field value holds TimeSize, so only version 3 shrinks the file.
    open.size = 10;
    open.path = file;
    loop.client.openFile(&open);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, Slow);
    QCOMPARE(open.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(open.status, quint8(FSO_STATUS_OK));
    QVERIFY(open.handle != 0);

    QCOMPARE(seen.flags, wireFlags);
    QCOMPARE(seen.mask, mask);
    QCOMPARE(seen.timeSet, timeSet);
    // With no mask on the wire the times are not sent, so there is nothing to compare.
    if (mask) {
        QCOMPARE(seen.atime, atime);
        QCOMPARE(seen.mtime, mtime);
    }
    QCOMPARE(seen.btime, 0ll);
    QCOMPARE(seen.size, (timeSet & C::TimeSize) ? 10ull : 0ull);

    QSignalSpy closed(&loop.client, &VfsClient::closeFileUpdate);
    VfsCloseFileJob close;
    close.handle = open.handle;
    loop.client.closeFile(&close);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, Slow);
    QCOMPARE(close.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(close.status, quint8(FSO_STATUS_OK));

    // The size and times are read only after the close reply has come back.
    const QFileInfo info(file);
    QCOMPARE(info.size(), sizeAfter);
    // Version 1 sends no times, so the file keeps a modification time no older than its write
    // before the open.
    if (timesApplied)
        QCOMPARE(info.lastModified().toMSecsSinceEpoch(), mtime);
    else
        QVERIFY(info.lastModified().toMSecsSinceEpoch() >= before);
}

// 64401 is one byte more than the 64400-byte data area. 0 is a write with nothing in it.
void TestVfsClientLoopback::writeOfBadSizeFailsAtOnce_data()
{
    QTest::addColumn<quint32>("size");
    QTest::newRow("0 bytes") << 0u;
    QTest::newRow("64401 bytes") << 64401u;
}

void TestVfsClientLoopback::writeOfBadSizeFailsAtOnce()
{
    QFETCH(quint32, size);
    Loop loop;
    const QString file = loop.path("w.bin");
    QSignalSpy opened(&loop.client, &VfsClient::openFileUpdate);
    VfsOpenFileJob open;
    open.flags = C::OpenWrite;
    open.path = file;
    loop.client.openFile(&open);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, Slow);
    QCOMPARE(open.status, quint8(FSO_STATUS_OK));

    // Counts the requests made so far, so any request the write sends would show as a difference.
    const int requests = loop.link.requestCount();
    QSignalSpy written(&loop.client, &VfsClient::writeFileUpdate);
    // The job gets a size but no data: the client must turn it down on the size alone.
    std::unique_ptr<VfsWriteFileJob> write(new VfsWriteFileJob());
    write->handle = open.handle;
    write->size = size;
    loop.client.writeFile(write.get());
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, Slow);
    QCOMPARE(write->jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(loop.link.requestCount(), requests); // nothing reached the server
    // The file opened for writing must still be empty.
    QCOMPARE(QFileInfo(file).size(), 0);
}

void TestVfsClientLoopback::copyBlocksOnlyToAPeerThatKnowsThem_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint8>("status");

    // Version 3 knows no COPY_BLOCKS, so the job fails with NOT_SUPPORTED and no request is sent.
    // At version 4, a size of 0 or of one byte past MaxSize fails locally with IO_ERROR.
    QTest::newRow("version 3") << 3 << 5000u << false << quint8(FSO_STATUS_NOT_SUPPORTED);
    QTest::newRow("version 4") << 4 << 5000u << true << quint8(FSO_STATUS_OK);
    QTest::newRow("version 4, nothing to copy") << 4 << 0u << false << quint8(FSO_STATUS_IO_ERROR);
    QTest::newRow("version 4, too much at once")
        << 4 << (VfsCopyBlocksJob::MaxSize + 1) << false << quint8(FSO_STATUS_IO_ERROR);
}

// A peer of an older version never gets the request (it would not answer
// it): the record fails at once, as one the client cannot build.
void TestVfsClientLoopback::copyBlocksOnlyToAPeerThatKnowsThem()
{
    QFETCH(int, version);
    QFETCH(quint32, size);
    QFETCH(bool, sent);
    QFETCH(quint8, status);
    Loop loop;
    loop.link.setProtocolVersion(quint16(version));
    // Whether the client offers block copies follows only from the protocol version set on the
    // link.
    QCOMPARE(loop.client.copiesBlocks(), version >= 4);
    // The source holds 'o' bytes and the target 'n' bytes, so any copied range shows in the
    // target's content.
    const QByteArray old(8000, 'o');
    QVERIFY(writeFile(loop.path("old.bin"), old));
    QVERIFY(writeFile(loop.path("new.bin"), QByteArray(8000, 'n')));
    QSignalSpy opened(&loop.client, &VfsClient::openFileUpdate);
    VfsOpenFileJob from, to;
    from.flags = C::OpenRead;
    from.path = loop.path("old.bin");
    to.flags = C::OpenRead | C::OpenWrite;
    to.path = loop.path("new.bin");
    loop.client.openFile(&from);
    loop.client.openFile(&to);
    // Both opens are queued before either reply arrives, and both must finish.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, Slow);
    QVERIFY(from.handle && to.handle);

    const int requests = loop.link.requestCount();
    QSignalSpy copied(&loop.client, &VfsClient::copyBlocksUpdate);
    VfsCopyBlocksJob copy;
    copy.handle = to.handle;
    copy.sourceHandle = from.handle;
    copy.offset = 1000;
    copy.size = size;
    loop.client.copyBlocks(&copy);
    QTRY_COMPARE_WITH_TIMEOUT(copied.size(), 1, Slow);
    QCOMPARE(copy.status, status);
    QCOMPARE(copy.jobStatus,
             quint32(sent ? VfsClientJob::JobFinished : VfsClientJob::JobFailed));
    // One request reaches the server when the copy is sent and none when it is refused, counted
    // from before the copy.
    QCOMPARE(loop.link.requestCount(), requests + (sent ? 1 : 0));
    QByteArray expected(8000, 'n');
    if (sent) {
        QCOMPARE(copy.copied, 5000u);
        // 5000 bytes at offset 1000, from 1000 up to 5999, come from the same range of the source.
        // The rest of the target stays 'n'.
        expected.replace(1000, 5000, old.mid(1000, 5000));
    }
    // Every task queued on the global thread pool has run before the file is read back.
    QThreadPool::globalInstance()->waitForDone();
    QFile file(loop.path("new.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestVfsClientLoopback::silentServerTimesOut()
{
    VfsClientVelm client;
    // Requests are counted but never answered.
    VfsLoopbackLink link(&client, nullptr); // a peer that never answers
    // Short timeouts keep the three waits below brief.
    client.setTimeouts(40, 80);
    QSignalSpy lists(&client, &VfsClient::listDirectoryUpdate);
    QSignalSpy opens(&client, &VfsClient::openFileUpdate);
    QSignalSpy reads(&client, &VfsClient::readFileUpdate);
    VfsListDirectoryJob list;
    list.path = "/";
    VfsOpenFileJob open;
    open.flags = C::OpenRead;
    open.path = "/etc/hostname";
    std::unique_ptr<VfsReadFileJob> read(new VfsReadFileJob());
    read->size = 100;
    client.listDirectory(&list);
    client.openFile(&open);
    client.readFile(read.get());
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(opens.size(), 1, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 1, Slow);
    // Each of the three requests reached the link before it timed out.
    QCOMPARE(link.requestCount(), 3);
    for (const VfsClientJob* job : {static_cast<VfsClientJob*>(&list),
                                    static_cast<VfsClientJob*>(&open),
                                    static_cast<VfsClientJob*>(read.get())}) {
        QCOMPARE(job->jobStatus, quint32(VfsClientJob::JobFailed));
        QCOMPARE(job->status, quint8(FSO_STATUS_TIMEOUT));
    }
    // Timed-out jobs are handed back and leave nothing pending.
    QCOMPARE(client.pendingJobs(), 0);
}

void TestVfsClientLoopback::transactionIdsWrap()
{
    Loop loop;
    // Starting at 65534 gives the ids 65534, 65535 and then 0, because the id is a 16-bit number
    // that wraps.
    loop.client.setNextTrId(65534);
    QList<quint16> ids;
    loop.link.setRequestHook([&](const C& request) {
        ids << request.trId;
        return false;
    });
    QSignalSpy made(&loop.client, &VfsClient::makeDirectoryUpdate);
    VfsMakeDirectoryJob jobs[3];
    const char* names[3] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        jobs[i].path = loop.path(names[i]);
        loop.client.makeDirectory(&jobs[i]);
    }
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 3, Slow);
    QCOMPARE(ids, (QList<quint16>{65534, 65535, 0}));
    for (int i = 0; i < 3; ++i) {
        // Each reply still finds its own job after the wrap, and every directory exists.
        QCOMPARE(jobs[i].jobStatus, quint32(VfsClientJob::JobFinished));
        QCOMPARE(jobs[i].status, quint8(FSO_STATUS_OK));
        QVERIFY(QFileInfo(loop.path(names[i])).isDir());
    }
}

void TestVfsClientLoopback::fileReadWithReadsInFlight()
{
    Loop loop;
    loop.link.setDelay(1);
    // 1000017 bytes, so the file size is not a round number and the last read is short.
    QByteArray content(1000 * 1000 + 17, '\0');
    // The fixed seed gives the same content every run. Random bytes make a chunk copied to the
    // wrong offset show up, where uniform bytes would hide it.
    QRandomGenerator rng(42);
    for (char& c : content)
        c = char(rng.generate());
    const QString file = loop.path("data.bin");
    QVERIFY(writeFile(file, content));

    QSignalSpy opened(&loop.client, &VfsClient::openFileUpdate);
    VfsOpenFileJob open;
    open.flags = C::OpenRead;
    open.path = file;
    loop.client.openFile(&open);
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, Slow);
    QCOMPARE(open.status, quint8(FSO_STATUS_OK));

    // Twelve reads in flight, with the delay on the link, let replies arrive interleaved.
    Reader reader(&loop.client, open.handle, content.size(), 12);
    reader.start();
    QTRY_VERIFY_WITH_TIMEOUT(reader.done(), Slow);
    QVERIFY(!reader.failed());
    QVERIFY(reader.data() == content);
}

QTEST_GUILESS_MAIN(TestVfsClientLoopback)
#include "tst_vfsclientloopback.moc"
