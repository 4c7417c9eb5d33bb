/*
 * Drives VfsClientVelm through whole request/reply exchanges without a real peer. A Harness
 * catches each frame the client emits on fsoTransmit and decodes it with VfsMirkCommandParser, so
 * a test can check what went on the wire. It then pushes frames built with VfsMirkCommandWriter or
 * VfsMirkListPageWriter back through processIncomingCommand. The transaction id read from a caught
 * request is what ties a built reply to its job. Most requests leave on a later pass of the event
 * loop, so tests wait with QTRY_*, while reads, writes and digest requests are checked right after
 * the call.
 */
#include "vfs/client/vfsclientvelm.h"
#include "vfs/protocol/drivecache.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsentryname.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirkcommandparser.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/protocol/vfsmirklistpagewriter.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using C = VfsMirkCommand;
using W = VfsMirkCommandWriter;
using E = VfsMirkListEntry;

// A client whose request frames are caught and decoded, and which is fed
// hand-built replies as the peer object would feed it.
class Harness
{
public:
    // client is declared before sent, so it is fully built when the spy attaches to its
    // fsoTransmit signal; the spy is in place before any request, so every frame from the first
    // one on is caught.
    Harness() : sent(&client, &VfsClientVelm::fsoTransmit) {}

    // The i-th request frame, decoded as the server would decode it.
    const C& request(int i)
    {
        // A fresh record per call keeps fields of an earlier decode from leaking into this one;
        // the reference returned by an earlier call dies here, so callers must not hold it across
        // a second request().
        requestRecord.reset(new C());
        // The frame is the first signal argument of the i-th caught emission; i must be below
        // sent.size(), which is why tests wait for the count before decoding.
        const QByteArray frame = sent.at(i).at(0).toByteArray();
        // decoded is kept for tests that QVERIFY it; the client's current protocol version is
        // passed so version-dependent fields are read the way the client wrote them.
        decoded = parser.processCommand(frame, requestRecord.get(), client.protocolVersion());
        return *requestRecord;
    }

    // A null frame (a page helper whose entry did not fit) or one the parser refuses yields false,
    // so QVERIFY around reply() fails the test instead of silently feeding the client nothing.
    bool reply(const QByteArray& frame)
    {
        if (frame.isNull() || !parser.processCommand(frame, replyRecord.get(),
                                                     client.protocolVersion()))
            return false;
        // The client handles the record synchronously here; whether a job is handed back inside
        // this call or on a later run of its tables depends on the request kind, as the tests
        // below check.
        client.processIncomingCommand(replyRecord.get());
        return true;
    }

    VfsClientVelm client;
    QSignalSpy sent;
    VfsMirkCommandParser parser;
    std::unique_ptr<C> requestRecord;
    // Built once and reused for every reply, unlike requestRecord, which is replaced on each
    // decode.
    std::unique_ptr<C> replyRecord{new C()};
    // Stays false until request() has run once, then holds the parser's result for the latest
    // decode.
    bool decoded = false;
};

// Only name and type are set; every other field keeps the default of a fresh E, and the type
// defaults to a plain file.
E entry(const QByteArray& name, quint8 type = E::TypeFile)
{
    E e;
    e.name = name;
    e.type = type;
    return e;
}

// Builds one listing page reply carrying the given transaction id, status and starting index; if
// the writer does not report Added for any entry, the whole page becomes a null array, which
// reply() turns into a failed check.
QByteArray page(quint16 trId, quint8 status, quint32 index, const std::vector<E>& entries,
                quint32 fieldSet = E::FieldsAll)
{
    VfsMirkListPageWriter writer(trId, status, index, fieldSet);
    for (const E& e : entries) {
        if (writer.addEntry(e) != VfsMirkListPageWriter::Added)
            return QByteArray();
    }
    return writer.finish();
}

// Places value at index 0 of an otherwise empty field mask, the form used for the single field set
// a listing reply carries.
VfsMirkFieldMask fieldSet(quint32 value)
{
    VfsMirkFieldMask fields;
    fields.set(0, value);
    return fields;
}

// An OK reply to a listing request that accepts all fields; by default it offers hidden entries
// and a file id, with file id and volume both zero.
QByteArray listingAccepted(quint16 trId, quint32 flags = C::ListHidden | C::ListWantFileId,
                           quint64 fileId = 0, quint64 volume = 0)
{
    return W::listDirectoryReply(trId, FSO_STATUS_OK, flags, fieldSet(E::FieldsAll), fileId, volume);
}

// Names in the order the job holds its entries, for a direct comparison with an expected
// QStringList.
QStringList names(const VfsListDirectoryJob& job)
{
    QStringList out;
    for (const VfsDirectoryEntry& e : job.entries)
        out << e.name;
    return out;
}

} // namespace

// QTest runs each private slot in declaration order; a slot ending in _data fills the rows for the
// slot of the same name, which reads them with QFETCH.
class TestVfsClientVelm : public QObject
{
    Q_OBJECT

private slots:
    void transactionIdsCountOverAllKindsAndWrap();
    void transmitFollowsEachBatch();
    void listDirectoryRequest_data();
    void listDirectoryRequest();
    void listingIsHandedBackOnceWhenComplete();
    void listingFailure_data();
    void listingFailure();
    void entryTypeMapping_data();
    void entryTypeMapping();
    void entryFieldsArrive();
    void unusableEntryNamesAreDropped();
    void entryNameCheck_data();
    void entryNameCheck();
    void repeatedPageIsIgnored();
    void endlessListingIsCutOff();
    void openFileRequest_data();
    void openFileRequest();
    void openFileReplyAndEmptyPath();
    void writeSizeLimits_data();
    void writeSizeLimits();
    void readReplyChecks_data();
    void readReplyChecks();
    void hashReplyChecks_data();
    void hashReplyChecks();
    void silentServerTimesOut();
    void overdueTransfersFailEarly();
    void linkDownFailsPendingAtOnce();
    void listDrivesReply();
    void deleteMakeDirectoryAndChangeNotice();
    void makeDirectoryModePerProtocolVersion_data();
    void makeDirectoryModePerProtocolVersion();
    void finishedJobsComeBackOnePerRun();
    void fileRepliesComeBackOnTheirOwnPass();
    void releaseWithdrawsListing();
    void requestsFromAnotherThread();
    void threadFinishedDropsQueuedJobs();
    void unmatchedRepliesAreIgnored();
};

// transmit() comes once after the frames of a pass, never before them and
// never for a pass that sent nothing.
void TestVfsClientVelm::transmitFollowsEachBatch()
{
    // Counts frames at each transmit to show transmit follows the frames of a pass rather than
    // preceding them.
    Harness h;
    QVector<int> framesAtFlush;
    // Records how many frames had been caught when each transmit fired.
    QObject::connect(&h.client, &VfsClientVelm::transmit, &h.client,
                     [&] { framesAtFlush << h.sent.size(); });
    VfsDeleteFileJob del;
    del.path = "/x";
    VfsMakeDirectoryJob mkdir;
    mkdir.path = "/y";
    h.client.deleteFile(&del);
    h.client.makeDirectory(&mkdir);
    // Delete and make-directory are not written from the calling function, so the test waits for a
    // pass of the event loop.
    QTRY_COMPARE(h.sent.size(), 2);
    // The last transmit saw both frames, so it came after them rather than between or before them.
    QTRY_VERIFY(!framesAtFlush.isEmpty() && framesAtFlush.last() == 2);
    // Strictly rising counts mean no transmit fired on a pass that added no frame.
    for (int i = 1; i < framesAtFlush.size(); ++i)
        QVERIFY(framesAtFlush[i] > framesAtFlush[i - 1]);
}

void TestVfsClientVelm::transactionIdsCountOverAllKindsAndWrap()
{
    Harness h;
    // Whatever id the client starts at is the one the first request must carry.
    const quint16 start = h.client.nextTrId();
    QVERIFY(start <= 65534);
    VfsMoveJob first;
    first.sourcePath = "/a";
    first.destinationPath = "/b";
    h.client.move(&first);
    QTRY_COMPARE(h.sent.size(), 1);
    QCOMPARE(h.request(0).trId, start);

    // Worked example of the wrap: delete takes 65534, make-directory 65535, and the read, called
    // third, takes 0 after the counter wraps; ids are handed out in call order across all request
    // kinds, whatever order the frames leave in.
    h.client.setNextTrId(65534);
    VfsDeleteFileJob del;
    del.path = "/x";
    VfsMakeDirectoryJob mkdir;
    mkdir.path = "/y";
    VfsReadFileJob read;
    read.size = 10;
    h.client.deleteFile(&del);
    h.client.makeDirectory(&mkdir);
    h.client.readFile(&read);
    QTRY_COMPARE(h.sent.size(), 4);
    QVector<quint16> ids;
    QVector<quint8> commands;
    for (int i = 1; i < 4; ++i) {
        ids << h.request(i).trId;
        commands << h.request(i).command;
    }
    // The read goes out at once; the others on the next run of the tables.
    QCOMPARE(commands, (QVector<quint8>{C::ReadFile, C::DeleteFile, C::MakeDirectory}));
    QCOMPARE(ids, (QVector<quint16>{0, 65534, 65535}));

    // Replies are matched across the wrap.
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    QSignalSpy dirs(&h.client, &VfsClient::makeDirectoryUpdate);
    // Ten zero bytes answer the ten-byte read; the read's offset is left at its default, matching
    // the reply's offset 0.
    const char bytes[10] = {};
    // The reply ids 0 and 65535 sit on both sides of the wrap, and both must find their jobs.
    QVERIFY(h.reply(W::readFileReply(0, FSO_STATUS_END_OF_FILE, 0, 0, bytes, 10)));
    QVERIFY(h.reply(W::makeDirectoryReply(65535, FSO_STATUS_OK, 0)));
    QTRY_COMPARE(reads.size(), 1);
    QTRY_COMPARE(dirs.size(), 1);
    // A length of 10 shows the read reply was taken, not just received.
    QCOMPARE(read.length, 10u);
    QCOMPARE(mkdir.jobStatus, quint32(VfsClientJob::JobFinished));
}

void TestVfsClientVelm::listDirectoryRequest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("watch");
    QTest::addColumn<quint32>("flags");
    // 0x3D is 0x39 with bit 0x04 added; the rows expect that bit only when watch is set and the
    // path is not "/", so watching the root sends the same flags as not watching.
    QTest::newRow("watch root") << "/" << 1 << 0x39u;
    QTest::newRow("watch other") << "/home" << 1 << 0x3Du;
    QTest::newRow("no watch") << "/home" << 0 << 0x39u;
    QTest::newRow("shares, watched") << "%shares" << 1 << 0x3Du;
}

void TestVfsClientVelm::listDirectoryRequest()
{
    QFETCH(QString, path);
    QFETCH(int, watch);
    QFETCH(quint32, flags);
    Harness h;
    VfsListDirectoryJob job;
    job.path = path;
    job.watch = quint8(watch);
    h.client.listDirectory(&job);
    // Right after the call the job is only queued; it turns running once its frame has gone out.
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobQueued));
    QTRY_COMPARE(h.sent.size(), 1);
    const C& req = h.request(0);
    QVERIFY(h.decoded);
    QCOMPARE(req.command, quint8(C::ListDirectory));
    QCOMPARE(req.magic, quint8(C::MagicRequest));
    QCOMPARE(req.flags, flags);
    // A mask of 1 means a single field word, the one at index 0, travels with the request.
    QCOMPARE(req.fields.mask, quint16(1));
    // Every field other peers know (they echo only those), and our own.
    QCOMPARE(req.fields.value(0), quint32(VfsMirkListEntry::FieldsWanted));
    // All bits of 0x7FB must be present in the requested field word, besides the stamp field
    // checked next.
    QCOMPARE(req.fields.value(0) & 0x7FBu, 0x7FBu);
    QVERIFY(req.fields.value(0) & VfsMirkListEntry::FieldStamp);
    QCOMPARE(QString::fromUtf8(req.pathBytes()), path);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobRunning));
}

void TestVfsClientVelm::listingIsHandedBackOnceWhenComplete()
{
    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/data";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;

    // The server reports '\' separators, the directory's file id and its file
    // system's key.
    QVERIFY(h.reply(listingAccepted(trId, C::ListHidden | C::ListClientBit | C::ListWantFileId | C::ListWantVolume,
                                    4242, Q_UINT64_C(0x8877665544332211))));
    // Accepting the listing makes the client ask for its first page, on a later pass.
    QTRY_COMPARE(h.sent.size(), 2);
    // The page query reuses the listing's own transaction id and starts at index 0.
    QCOMPARE(h.request(1).command, quint8(C::QueryListDirectory));
    QCOMPARE(h.request(1).trId, trId);
    QCOMPARE(h.request(1).index, 0u);

    QVERIFY(h.reply(page(trId, FSO_STATUS_OK, 0, {entry("a"), entry("b")})));
    QTRY_COMPARE(h.sent.size(), 3);
    // Each page query starts where the last page ended: 0 plus two entries gives 2, then 2 plus
    // three gives 5.
    QCOMPARE(h.request(2).index, 2u);
    QVERIFY(h.reply(page(trId, FSO_STATUS_OK, 2, {entry("c"), entry("d"), entry("e")})));
    QTRY_COMPARE(h.sent.size(), 4);
    QCOMPARE(h.request(3).index, 5u);
    // An OK page means more entries follow, so nothing is handed back and the job keeps running.
    QCOMPARE(done.size(), 0);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobRunning));

    // A page with the complete status ends the listing; only now is the job handed back, with all
    // six entries joined across the three pages.
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, 5, {entry("f")})));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<VfsListDirectoryJob*>(), &job);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(job.status, quint8(FSO_STATUS_COMPLETE));
    QCOMPARE(names(job), (QStringList{"a", "b", "c", "d", "e", "f"}));
    QCOMPARE(job.separator, QChar('\\'));
    QCOMPARE(job.fileId, 4242u);
    QCOMPARE(job.volume, Q_UINT64_C(0x8877665544332211));
    // After completion no job is left pending and no further page query is sent, so the frame
    // count stays at four.
    QCOMPARE(h.client.pendingJobs(), 0);
    QCOMPARE(h.sent.size(), 4);
}

void TestVfsClientVelm::listingFailure_data()
{
    QTest::addColumn<int>("firstStatus");     // LIST_DIRECTORY reply
    QTest::addColumn<quint32>("firstIndex");  // index of the first page
    QTest::addColumn<int>("firstCount");      // entries of the first page
    QTest::addColumn<int>("secondStatus");    // -1: no second page
    QTest::addColumn<quint32>("jobStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("entries");

    // Rows: a refused listing request fails at once with the server's status; a refused second
    // page keeps the three entries of the first; a first page at index 7 when 0 was asked fails as
    // an I/O error and keeps none; an OK first page with no entries also fails as an I/O error,
    // since it would ask for the same index forever.
    const quint32 failed = VfsClientJob::JobFailed;
    QTest::newRow("directory not found") << int(FSO_STATUS_NOT_FOUND) << 0u << 0 << -1 << failed
                                         << int(FSO_STATUS_NOT_FOUND) << 0;
    QTest::newRow("second page refused") << 0 << 0u << 3 << int(FSO_STATUS_NOT_PERMITTED)
                                         << failed << int(FSO_STATUS_NOT_PERMITTED) << 3;
    QTest::newRow("page for another index") << 0 << 7u << 3 << -1 << failed
                                            << int(FSO_STATUS_IO_ERROR) << 0;
    QTest::newRow("more follows but nothing came")
        << 0 << 0u << 0 << -1 << failed << int(FSO_STATUS_IO_ERROR) << 0;
}

void TestVfsClientVelm::listingFailure()
{
    QFETCH(int, firstStatus);
    QFETCH(quint32, firstIndex);
    QFETCH(int, firstCount);
    QFETCH(int, secondStatus);
    QFETCH(quint32, jobStatus);
    QFETCH(int, status);
    QFETCH(int, entries);

    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/data";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    // The status of the listing reply itself comes from the row; a non-OK status should end the
    // job without any page query.
    QVERIFY(h.reply(W::listDirectoryReply(trId, quint8(firstStatus), C::ListWantFileId,
                                          fieldSet(E::FieldsAll), 0)));
    if (firstStatus == FSO_STATUS_OK) {
        QTRY_COMPARE(h.sent.size(), 2);
        std::vector<E> items;
        for (int i = 0; i < firstCount; ++i)
            items.push_back(entry("f" + QByteArray::number(i)));
        // The page index comes from the row, so a page that does not start where the client asked
        // can be fed.
        QVERIFY(h.reply(page(trId, FSO_STATUS_OK, firstIndex, items)));
        if (secondStatus >= 0) {
            QTRY_COMPARE(h.sent.size(), 3);
            // The second page starts at the count of the first, exactly where the client would
            // have asked; it carries no entries, only the row's status.
            QVERIFY(h.reply(page(trId, quint8(secondStatus), quint32(firstCount), {})));
        }
    }
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(job.jobStatus, jobStatus);
    QCOMPARE(int(job.status), status);
    QCOMPARE(int(job.entries.size()), entries);
    // In every row the failed job is handed back exactly once and no job stays pending.
    QCOMPARE(h.client.pendingJobs(), 0);
    if (firstStatus != FSO_STATUS_OK)
        QCOMPARE(h.sent.size(), 1); // no page asked for
}

void TestVfsClientVelm::entryTypeMapping_data()
{
    QTest::addColumn<int>("wireType");
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<int>("wireTarget");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<int>("targetType");

    using D = VfsDirectoryEntry;
    // Rows map wire types to entry types: 1 gives a directory, 2 a file, 3 a symbolic link and 8 a
    // share; bit 0x80 sets hidden and is stripped off the type; 5 passes through as is, while 9
    // and 0 come out as 0.
    QTest::newRow("directory") << 1 << QByteArray() << 0 << int(D::TypeDirectory) << 0
                               << QString() << 0;
    QTest::newRow("file") << 2 << QByteArray() << 0 << int(D::TypeFile) << 0 << QString() << 0;
    QTest::newRow("hidden file") << 0x82 << QByteArray() << 0 << int(D::TypeFile) << 1
                                 << QString() << 0;
    QTest::newRow("hidden directory") << 0x81 << QByteArray() << 0 << int(D::TypeDirectory) << 1
                                      << QString() << 0;
    // For links and shares the reference becomes ref unchanged, and the wire target type maps like
    // a type: 1 to directory, 2 to file, 3 stays 3 and 8 comes out as 0.
    QTest::newRow("link to directory") << 3 << QByteArray("/srv/x") << 1
                                       << int(D::TypeSymbolicLink) << 0 << "/srv/x"
                                       << int(D::TypeDirectory);
    QTest::newRow("link to file") << 3 << QByteArray("t") << 2 << int(D::TypeSymbolicLink) << 0
                                  << "t" << int(D::TypeFile);
    QTest::newRow("link to link") << 3 << QByteArray("l") << 3 << int(D::TypeSymbolicLink) << 0
                                  << "l" << 3;
    QTest::newRow("link, target type 8") << 3 << QByteArray("l") << 8
                                         << int(D::TypeSymbolicLink) << 0 << "l" << 0;
    // A link with no reference still carries its target type; ref stays an empty string.
    QTest::newRow("link without target") << 3 << QByteArray() << 2 << int(D::TypeSymbolicLink)
                                         << 0 << QString() << int(D::TypeFile);
    QTest::newRow("share") << 8 << QByteArray("{7d1c5e6a-0000-4000-8000-000000000001}") << 1
                           << int(D::TypeShare) << 0
                           << "{7d1c5e6a-0000-4000-8000-000000000001}" << int(D::TypeDirectory);
    QTest::newRow("type 5 passes") << 5 << QByteArray() << 0 << 5 << 0 << QString() << 0;
    QTest::newRow("type 9 unknown") << 9 << QByteArray() << 0 << 0 << 0 << QString() << 0;
    QTest::newRow("type 0 unknown") << 0 << QByteArray() << 0 << 0 << 0 << QString() << 0;
}

void TestVfsClientVelm::entryTypeMapping()
{
    QFETCH(int, wireType);
    QFETCH(QByteArray, reference);
    QFETCH(int, wireTarget);
    QFETCH(int, type);
    QFETCH(int, hidden);
    QFETCH(QString, ref);
    QFETCH(int, targetType);

    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QVERIFY(h.reply(listingAccepted(trId)));
    QTRY_COMPARE(h.sent.size(), 2);
    // A single entry named item carries the row's wire type, reference and target type; the page
    // completes at once so the job is handed back with just that entry.
    E e = entry("item", quint8(wireType));
    e.reference = reference;
    e.targetType = quint8(wireTarget);
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, 0, {e})));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(job.entries.size(), size_t(1));
    const VfsDirectoryEntry& got = job.entries.front();
    QCOMPARE(int(got.type), type);
    QCOMPARE(int(got.hidden), hidden);
    QCOMPARE(got.ref, ref);
    QCOMPARE(int(got.targetType), targetType);
}

void TestVfsClientVelm::entryFieldsArrive()
{
    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QVERIFY(h.reply(listingAccepted(trId)));
    QTRY_COMPARE(h.sent.size(), 2);
    E e = entry("photo.jpg");
    // Size and inode are above 2^32 (5000000000 and 0x123456789), so any 32-bit truncation on the
    // way shows up.
    e.size = 5000000000ull;
    e.accessTime = 1700000000123;
    e.birthTime = 1600000000456;
    e.modificationTime = 1650000000789;
    e.access = 0x6644;
    e.inode = 0x123456789ull;
    e.linkCount = 3;
    // The second entry carries only a name, to show an entry with default fields still arrives
    // after a full one.
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, 0, {e, entry("name only")})));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(job.entries.size(), size_t(2));
    const VfsDirectoryEntry& got = job.entries.front();
    QCOMPARE(got.name, QString("photo.jpg"));
    QCOMPARE(got.size, 5000000000ull);
    QCOMPARE(got.atime, 1700000000123ll);
    // The wire's birth time lands in the entry's ctime, access time in atime and modification time
    // in mtime.
    QCOMPARE(got.ctime, 1600000000456ll);
    QCOMPARE(got.mtime, 1650000000789ll);
    // The wire's access field becomes mode and linkCount becomes nlinks.
    QCOMPARE(got.mode, quint16(0x6644));
    QCOMPARE(got.inode, 0x123456789ull);
    QCOMPARE(got.nlinks, 3u);
    QCOMPARE(job.entries.back().name, QString("name only"));
}

void TestVfsClientVelm::unusableEntryNamesAreDropped()
{
    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/incoming";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QVERIFY(h.reply(listingAccepted(trId)));
    QTRY_COMPARE(h.sent.size(), 2);
    // Ten entries: the empty name, ".", "..", names holding '/', the lone "/", and the name with
    // an embedded NUL are all expected to be dropped, as is ".." typed as a directory; only
    // "good", "a\\b" and "fine" survive.
    const std::vector<E> hostile = {
        entry("good"), entry(".."), entry("."), entry(""), entry("a/b"),
        entry("a\\b"), entry(QByteArray("x\0y", 3)), entry("/"), entry("fine"),
        entry("..", E::TypeDirectory),
    };
    QVERIFY(h.reply(page(trId, FSO_STATUS_OK, 0, hostile)));
    // The listing goes on from where the server's count says, dropped
    // entries included.
    QTRY_COMPARE(h.sent.size(), 3);
    // Worked example: ten entries arrived and three were kept, yet the next query asks for index
    // 10, not 3, so dropped entries still advance the count.
    QCOMPARE(h.request(2).index, quint32(hostile.size()));
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, quint32(hostile.size()),
                         {entry("..."), entry("last")})));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    // A backslash is an ordinary character where '/' separates.
    QCOMPARE(names(job), (QStringList{"good", "a\\b", "fine", "...", "last"}));
}

void TestVfsClientVelm::entryNameCheck_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("safe");
    // Rows for isSafeEntryName: names with extra dots or non-ASCII UTF-8 pass; empty, ".", "..",
    // any '/' or a NUL byte fail.
    QTest::newRow("plain") << QByteArray("report.pdf") << true;
    QTest::newRow("dot file") << QByteArray(".bashrc") << true;
    QTest::newRow("three dots") << QByteArray("...") << true;
    QTest::newRow("dot dot prefix") << QByteArray("..x") << true;
    QTest::newRow("utf-8") << QByteArray("Bücher") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("dot") << QByteArray(".") << false;
    QTest::newRow("dot dot") << QByteArray("..") << false;
    QTest::newRow("slash") << QByteArray("a/b") << false;
    QTest::newRow("leading slash") << QByteArray("/etc") << false;
    // An ordinary character in a name where the separator is '/'.
    QTest::newRow("backslash") << QByteArray("..\\x") << true;
    QTest::newRow("backslash alone") << QByteArray("\\") << true;
    // The NUL is the third byte of a three-byte array, so a check that stopped at the first NUL
    // would see a plain "ok".
    QTest::newRow("nul") << QByteArray("ok\0", 3) << false;
}

void TestVfsClientVelm::entryNameCheck()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, safe);
    // isSafeEntryName is a free function, tested here without a client.
    QCOMPARE(isSafeEntryName(name), safe);
}

void TestVfsClientVelm::repeatedPageIsIgnored()
{
    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/d";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QVERIFY(h.reply(listingAccepted(trId)));
    // A second acceptance for the same listing must not lead to a second first-page query; the
    // frame count below stays at two.
    QVERIFY(h.reply(listingAccepted(trId))); // repeated: nothing happens
    QTRY_COMPARE(h.sent.size(), 2);
    const QByteArray first = page(trId, FSO_STATUS_OK, 0, {entry("a"), entry("b")});
    QVERIFY(h.reply(first));
    // A repeated page must not be appended twice or advance the index twice: the next query asks
    // for 2, not 4, and the result holds a, b and c once each.
    QVERIFY(h.reply(first)); // before the next page was asked for
    QTRY_COMPARE(h.sent.size(), 3);
    QCOMPARE(h.request(2).index, 2u);
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, 2, {entry("c")})));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(names(job), (QStringList{"a", "b", "c"}));
}

void TestVfsClientVelm::endlessListingIsCutOff()
{
    // A server that answers every page with "more entries follow" must not
    // make the client collect entries without end.
    Harness h;
    // 1 << 20 is 1048576; the client is given this as its listing limit so the cut-off comes after
    // a bounded number of pages.
    const qint64 limit = 1 << 20;
    h.client.setListingLimit(limit);
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob job;
    job.path = "/endless";
    h.client.listDirectory(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QVERIFY(h.reply(listingAccepted(trId)));

    // Names near the longest allowed length make each entry costly, so the limit is reached in far
    // fewer than the 2000 rounds allowed.
    const QByteArray longName(E::MaxNameBytes, 'n');
    quint32 index = 0;
    for (int round = 0; round < 2000; ++round) {
        // The next page is asked for, or the listing was handed back.
        QTRY_VERIFY(h.sent.size() == round + 2 || !done.isEmpty());
        if (!done.isEmpty())
            break;
        // The query must ask exactly for the running sum of entries sent so far.
        QCOMPARE(h.request(round + 1).index, index);
        std::vector<E> items;
        for (int i = 0; i < 40; ++i)
            items.push_back(entry(longName.left(E::MaxNameBytes - 8) + QByteArray::number(index + i)));
        QVERIFY(h.reply(page(trId, FSO_STATUS_OK, index, items)));
        index += quint32(items.size());
    }
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(job.status, quint8(FSO_STATUS_IO_ERROR));
    // What was kept stays within the limit.
    qint64 kept = 0;
    for (const VfsDirectoryEntry& e : job.entries)
        kept += qint64(sizeof(VfsDirectoryEntry)) + 2 * (e.name.size() + e.ref.size());
    QVERIFY(kept <= limit);
    // The cut-off keeps the entries that fit instead of discarding all of them.
    QVERIFY(!job.entries.empty());
    QCOMPARE(h.client.pendingJobs(), 0);
}

void TestVfsClientVelm::openFileRequest_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<qint64>("atime");
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<quint32>("wireFlags");
    QTest::addColumn<int>("mask");       // mask bits on the wire
    QTest::addColumn<quint32>("timeSet"); // value of mask bit 0
    QTest::addColumn<bool>("sizeSent");

    // Rows: version 1 sends the flags as given with no field mask; from version 2 a non-zero time
    // adds 0x10 to the wire flags and a bit to mask word 0, 0x08 for access time alone and 0x20
    // for modification time alone; a zero or negative time is left out; only the version 3 row
    // with flags 7 and both times also sends the size; a read-only open sends no times.
    const qint64 a = 1700000000000;
    const qint64 m = 1700000005000;
    QTest::newRow("v1 read") << 1 << 0x01u << a << m << 0x01u << 0 << 0u << false;
    QTest::newRow("v1 write, cut, times") << 1 << 0x06u << a << m << 0x06u << 0 << 0u << false;
    QTest::newRow("v2 flags 7, both times") << 2 << 0x07u << a << m << 0x17u << 1 << 0x28u
                                            << false;
    QTest::newRow("v3 flags 7, both times") << 3 << 0x07u << a << m << 0x17u << 1 << 0x2Au
                                            << true;
    QTest::newRow("v3 write, modification time") << 3 << 0x02u << 0ll << m << 0x12u << 1
                                                  << 0x20u << false;
    QTest::newRow("v3 write, access time") << 3 << 0x02u << a << -5ll << 0x12u << 1 << 0x08u
                                           << false;
    QTest::newRow("v3 read, times not sent") << 3 << 0x01u << a << m << 0x01u << 0 << 0u
                                             << false;
    QTest::newRow("v3 write, cut, no times") << 3 << 0x06u << 0ll << 0ll << 0x06u << 0 << 0u
                                             << false;
    QTest::newRow("v3 times only") << 3 << 0x10u << 0ll << m << 0x10u << 1 << 0x20u << false;
    QTest::newRow("v2 times only") << 2 << 0x10u << a << 0ll << 0x10u << 1 << 0x08u << false;
    QTest::newRow("v3 exclusive write") << 3 << 0x22u << 0ll << m << 0x32u << 1 << 0x20u
                                        << false;
}

void TestVfsClientVelm::openFileRequest()
{
    QFETCH(int, version);
    QFETCH(quint32, flags);
    QFETCH(qint64, atime);
    QFETCH(qint64, mtime);
    QFETCH(quint32, wireFlags);
    QFETCH(int, mask);
    QFETCH(quint32, timeSet);
    QFETCH(bool, sizeSent);

    Harness h;
    h.client.setProtocolVersion(quint16(version));
    VfsOpenFileJob job;
    job.flags = flags;
    job.accessTime = atime;
    // Set on the job but expected as 0 on the wire in every row.
    job.birthTime = 1500000000000; // never sent
    job.modificationTime = mtime;
    job.size = 777;
    job.path = "/data/file.bin";
    h.client.openFile(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const C& req = h.request(0);
    QVERIFY(h.decoded);
    QCOMPARE(req.command, quint8(C::OpenFile));
    QCOMPARE(req.flags, wireFlags);
    QCOMPARE(int(req.fields.mask), mask);
    QCOMPARE(req.fields.value(0), timeSet);
    // Times are compared only when a field mask went out; a version 1 frame carries none.
    if (version >= 2 && mask) {
        QCOMPARE(req.accessTime, (timeSet & C::TimeAccess) ? atime : 0);
        QCOMPARE(req.modificationTime, (timeSet & C::TimeModification) ? mtime : 0);
        QCOMPARE(req.birthTime, 0ll);
    }
    // The size reaches the wire only in the row marked sizeSent; otherwise it decodes as 0
    // although the job holds 777.
    QCOMPARE(req.fileSize, sizeSent ? 777ull : 0ull);
    QCOMPARE(QString::fromUtf8(req.pathBytes()), job.path);
    // The record keeps the caller's flags.
    QCOMPARE(job.flags, flags);
}

void TestVfsClientVelm::openFileReplyAndEmptyPath()
{
    Harness h;
    QSignalSpy opened(&h.client, &VfsClient::openFileUpdate);
    VfsOpenFileJob job;
    job.flags = C::OpenRead;
    job.path = "/f";
    h.client.openFile(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    QVERIFY(h.reply(W::openFileReply(h.request(0).trId, FSO_STATUS_OK, 7)));
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(job.status, quint8(FSO_STATUS_OK));
    // The handle given in the server's reply is copied into the job.
    QCOMPARE(job.handle, quint16(7));

    VfsOpenFileJob nameless;
    nameless.flags = C::OpenRead;
    // An open with no path fails with an I/O error and is handed back without any frame going out.
    h.client.openFile(&nameless);
    QTRY_COMPARE(opened.size(), 2);
    QCOMPARE(nameless.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(nameless.status, quint8(FSO_STATUS_IO_ERROR));
    QCOMPARE(h.sent.size(), 1);
}

void TestVfsClientVelm::writeSizeLimits_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<bool>("sent");
    // Rows: 0 bytes and anything past 64400 are refused without a frame; 1 and 64400 bytes go out.
    QTest::newRow("nothing") << 0u << false;
    QTest::newRow("one byte") << 1u << true;
    QTest::newRow("largest chunk") << 64400u << true;
    QTest::newRow("one byte too many") << 64401u << false;
    QTest::newRow("far too many") << 0xFFFFFFFFu << false;
}

void TestVfsClientVelm::writeSizeLimits()
{
    QFETCH(quint32, size);
    QFETCH(bool, sent);
    Harness h;
    QSignalSpy written(&h.client, &VfsClient::writeFileUpdate);
    // On the heap; the loop below fills MaxData bytes of the record's buffer.
    std::unique_ptr<VfsWriteFileJob> job(new VfsWriteFileJob());
    job->handle = 3;
    job->offset = 100;
    job->size = size;
    for (int i = 0; i < VfsWriteFileJob::MaxData; ++i)
        job->data[i] = quint8(i * 7);
    h.client.writeFile(job.get());
    if (!sent) {
        // A refused write is still handed back, failed, through writeFileUpdate.
        QTRY_COMPARE(written.size(), 1);
        QCOMPARE(job->jobStatus, quint32(VfsClientJob::JobFailed));
        QCOMPARE(h.sent.size(), 0);
        return;
    }
    // Written from the calling operation itself, not on a later run.
    QCOMPARE(h.sent.size(), 1);
    const C& req = h.request(0);
    QVERIFY(h.decoded);
    QCOMPARE(req.dataLength, size);
    QCOMPARE(req.offset, 100ull);
    // Exactly size bytes of the frame must match the job's buffer from its first byte on.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(req.data), int(size)),
             QByteArray(reinterpret_cast<const char*>(job->data), int(size)));
    // The reply echoes offset 100 and the full size, so written must equal size.
    QVERIFY(h.reply(W::writeFileReply(req.trId, FSO_STATUS_OK, 0, 100, size)));
    QTRY_COMPARE(written.size(), 1);
    QCOMPARE(job->jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(job->written, size);
}

void TestVfsClientVelm::readReplyChecks_data()
{
    QTest::addColumn<quint64>("replyOffset");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<int>("replyStatus");
    QTest::addColumn<quint32>("jobStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");

    const quint32 ok = VfsClientJob::JobFinished;
    const quint32 failed = VfsClientJob::JobFailed;
    // Rows for a 100-byte read at 4096: a matching reply or a short one with end of file finishes;
    // a server error with no data finishes with that status; any other offset, more bytes than
    // asked, or an OK reply with no data fails as an I/O error and copies nothing.
    QTest::newRow("as asked") << 4096ull << 100 << 0 << ok << 0 << 100;
    QTest::newRow("end of file") << 4096ull << 40 << int(FSO_STATUS_END_OF_FILE) << ok
                                 << int(FSO_STATUS_END_OF_FILE) << 40;
    QTest::newRow("server error") << 4096ull << 0 << int(FSO_STATUS_INVALID_OFFSET) << ok
                                  << int(FSO_STATUS_INVALID_OFFSET) << 0;
    QTest::newRow("another offset") << 0ull << 100 << 0 << failed << int(FSO_STATUS_IO_ERROR)
                                    << 0;
    QTest::newRow("offset one beyond") << 4097ull << 10 << 0 << failed
                                       << int(FSO_STATUS_IO_ERROR) << 0;
    QTest::newRow("more than asked") << 4096ull << 101 << 0 << failed
                                     << int(FSO_STATUS_IO_ERROR) << 0;
    // A full 64400-byte chunk answering a 100-byte read fails whatever status it carries.
    QTest::newRow("full chunk for a small read") << 4096ull << 64400 << 7 << failed
                                                 << int(FSO_STATUS_IO_ERROR) << 0;
    QTest::newRow("success without data") << 4096ull << 0 << 0 << failed
                                          << int(FSO_STATUS_IO_ERROR) << 0;
}

void TestVfsClientVelm::readReplyChecks()
{
    QFETCH(quint64, replyOffset);
    QFETCH(int, replyLength);
    QFETCH(int, replyStatus);
    QFETCH(quint32, jobStatus);
    QFETCH(int, status);
    QFETCH(int, length);

    Harness h;
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    std::unique_ptr<VfsReadFileJob> job(new VfsReadFileJob());
    job->handle = 9;
    job->offset = 4096;
    job->size = 100;
    // Fill the buffer with 0xEE so any byte copied from a refused reply is visible.
    std::memset(job->data, 0xEE, sizeof job->data);
    h.client.readFile(job.get());
    // The read frame is written from the call itself, so no waiting is needed.
    QCOMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    QCOMPARE(h.request(0).size, 100u);
    QByteArray bytes(replyLength, '\0');
    // Reply bytes count up from 1, so the first one differs from the 0xEE fill.
    for (int i = 0; i < replyLength; ++i)
        bytes[i] = char(i + 1);
    QVERIFY(h.reply(W::readFileReply(trId, quint8(replyStatus), 0, replyOffset,
                                     bytes.constData(), replyLength)));
    // Later replies for the same request change nothing.
    QVERIFY(h.reply(W::readFileReply(trId, 0, 0, 4096, "zz", 2)));
    QTRY_COMPARE(reads.size(), 1);
    QCOMPARE(job->jobStatus, jobStatus);
    QCOMPARE(int(job->status), status);
    QCOMPARE(int(job->length), length);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(job->data), length), bytes.left(length));
    if (length == 0)
        QCOMPARE(job->data[0], quint8(0xEE)); // nothing copied from a refused reply
}

void TestVfsClientVelm::hashReplyChecks_data()
{
    QTest::addColumn<int>("digests");
    QTest::addColumn<quint32>("jobStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("received");
    // Rows for a request of four digests: four, fewer or none finish; five, more than asked, fail
    // as an I/O error and nothing is kept.
    QTest::newRow("as asked") << 4 << quint32(VfsClientJob::JobFinished) << 0 << 4;
    QTest::newRow("fewer, end of file") << 1 << quint32(VfsClientJob::JobFinished) << 7 << 1;
    QTest::newRow("none") << 0 << quint32(VfsClientJob::JobFinished) << 7 << 0;
    QTest::newRow("more than asked") << 5 << quint32(VfsClientJob::JobFailed)
                                     << int(FSO_STATUS_IO_ERROR) << 0;
}

void TestVfsClientVelm::hashReplyChecks()
{
    QFETCH(int, digests);
    QFETCH(quint32, jobStatus);
    QFETCH(int, status);
    QFETCH(int, received);

    Harness h;
    QSignalSpy hashes(&h.client, &VfsClient::hashFileUpdate);
    std::unique_ptr<VfsHashFileJob> job(new VfsHashFileJob());
    job->flags = 1;
    job->handle = 2;
    job->count = 4;
    job->blockSize = 1 << 20;
    h.client.hashFile(job.get());
    QCOMPARE(h.sent.size(), 1);
    const C& req = h.request(0);
    QCOMPARE(req.count, quint16(4));
    QCOMPARE(req.blockSize, 1u << 20);
    // Each digest is 20 bytes in the reply, which is also what digestBytes is checked against.
    QByteArray blob(digests * 20, 'd');
    // The ternary gives 0 whenever four or more digests are sent and 7 otherwise, the status the
    // short rows expect to see on the job.
    const quint8 replyStatus = digests == 4 ? 0 : (digests > 4 ? 0 : 7);
    QVERIFY(h.reply(W::hashFileReply(req.trId, replyStatus, 1, quint16(digests),
                                     blob.constData(), blob.size())));
    QTRY_COMPARE(hashes.size(), 1);
    QCOMPARE(job->jobStatus, jobStatus);
    QCOMPARE(int(job->status), status);
    QCOMPARE(int(job->digestsReceived), received);
    QCOMPARE(int(job->digestBytes), received * 20);
}

void TestVfsClientVelm::silentServerTimesOut()
{
    Harness h;
    // Nothing times out until the listing's page request is out, however
    // slowly the machine gets there.
    h.client.setTimeouts(3600000, 3600000);
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    QSignalSpy lists(&h.client, &VfsClient::listDirectoryUpdate);
    VfsMoveJob move;
    move.sourcePath = "/a";
    move.destinationPath = "/b";
    std::unique_ptr<VfsReadFileJob> read(new VfsReadFileJob());
    read->size = 10;
    VfsListDirectoryJob list;
    list.path = "/";
    h.client.move(&move);
    h.client.readFile(read.get());
    h.client.listDirectory(&list);
    QTRY_COMPARE(h.sent.size(), 3);

    // The listing's first page is answered; the page request is not.
    quint16 listTrId = 0;
    // The three frames are searched for the listing because the order they left in is not fixed.
    for (int i = 0; i < 3; ++i) {
        if (h.request(i).command == C::ListDirectory)
            listTrId = h.request(i).trId;
    }
    QVERIFY(h.reply(listingAccepted(listTrId)));
    // The fourth frame is the page query, which will never be answered.
    QTRY_COMPARE(h.sent.size(), 4);

    // From now on a request without a reply fails after 30 ms.
    h.client.setTimeouts(30, 3600000);
    // The move and the listing both fail with the time-out status; for the listing it is its
    // unanswered page query that times out.
    QTRY_COMPARE(moves.size(), 1);
    QTRY_COMPARE(lists.size(), 1);
    QCOMPARE(move.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(move.status, quint8(FSO_STATUS_TIMEOUT));
    QCOMPARE(list.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(list.status, quint8(FSO_STATUS_TIMEOUT));
    QCOMPARE(h.request(3).command, quint8(C::QueryListDirectory));
    // Reads wait longer than other requests.
    QCOMPARE(reads.size(), 0);
    // Only the read is still waiting, under its own longer time-out.
    QCOMPARE(h.client.pendingJobs(), 1);

    h.client.setTimeouts(30, 30);
    QTRY_COMPARE(reads.size(), 1);
    QCOMPARE(read->jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(read->status, quint8(FSO_STATUS_TIMEOUT));
    QCOMPARE(h.client.pendingJobs(), 0);
}

// A read, a write and a digest request that the server answers in order:
// once a request of those kinds sent after them has been answered, they fail
// as timed out long before their time-outs. The request sent after the
// answered one waits on, and so does a move, which the server does elsewhere.
void TestVfsClientVelm::overdueTransfersFailEarly()
{
    Harness h;
    h.client.setTimeouts(3600000, 3600000);
    // With zero overdue limits, the first answered transfer sent later makes older ones overdue at
    // once.
    h.client.setOverdueLimits(0, 0);
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    QSignalSpy writes(&h.client, &VfsClient::writeFileUpdate);
    QSignalSpy hashes(&h.client, &VfsClient::hashFileUpdate);
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    std::unique_ptr<VfsReadFileJob> lostRead(new VfsReadFileJob());
    lostRead->size = 10;
    std::unique_ptr<VfsWriteFileJob> lostWrite(new VfsWriteFileJob());
    lostWrite->size = 10;
    std::unique_ptr<VfsHashFileJob> lostHash(new VfsHashFileJob());
    lostHash->count = 1;
    lostHash->blockSize = 4096;
    VfsMoveJob move;
    move.sourcePath = "/a";
    move.destinationPath = "/b";
    h.client.readFile(lostRead.get());
    h.client.writeFile(lostWrite.get());
    h.client.hashFile(lostHash.get());
    h.client.move(&move);
    QTRY_COMPARE(h.sent.size(), 4);
    // Sent on a later millisecond than those.
    QElapsedTimer clock;
    clock.start();
    // Waiting 2 ms puts the answered read on a later millisecond than the four earlier requests.
    QTRY_VERIFY(clock.elapsed() >= 2);
    std::unique_ptr<VfsReadFileJob> answered(new VfsReadFileJob());
    answered->offset = 100;
    answered->size = 10;
    h.client.readFile(answered.get());
    QCOMPARE(h.sent.size(), 5);
    const quint16 answeredTrId = h.request(4).trId;
    clock.restart();
    // Another 2 ms so the later read is sent after the answered one, and must not be treated as
    // overdue when it is answered.
    QTRY_VERIFY(clock.elapsed() >= 2);
    std::unique_ptr<VfsReadFileJob> later(new VfsReadFileJob());
    later->offset = 200;
    later->size = 10;
    h.client.readFile(later.get());
    QCOMPARE(h.sent.size(), 6);
    const quint16 laterTrId = h.request(5).trId;

    // Answering only this read must fail the earlier read, write and digest request, even though
    // their one-hour time-outs are far off.
    QVERIFY(h.reply(W::readFileReply(answeredTrId, FSO_STATUS_OK, 0, 100, "0123456789", 10)));
    QTRY_COMPARE(reads.size(), 2);
    QTRY_COMPARE(writes.size(), 1);
    QTRY_COMPARE(hashes.size(), 1);
    // The answered read is handed back first, then the overdue one.
    QCOMPARE(reads.at(0).at(0).value<VfsReadFileJob*>(), answered.get());
    QCOMPARE(answered->jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(reads.at(1).at(0).value<VfsReadFileJob*>(), lostRead.get());
    for (const VfsClientJob* job : {static_cast<const VfsClientJob*>(lostRead.get()),
                                    static_cast<const VfsClientJob*>(lostWrite.get()),
                                    static_cast<const VfsClientJob*>(lostHash.get())}) {
        QCOMPARE(job->jobStatus, quint32(VfsClientJob::JobFailed));
        QCOMPARE(job->status, quint8(FSO_STATUS_TIMEOUT));
    }
    // The move is not among those failed early, nor is the later read, leaving two jobs pending.
    QCOMPARE(moves.size(), 0);
    QCOMPARE(h.client.pendingJobs(), 2);

    // The later read is served normally after the overdue ones have gone.
    QVERIFY(h.reply(W::readFileReply(laterTrId, FSO_STATUS_OK, 0, 200, "abcdefghij", 10)));
    QTRY_COMPARE(reads.size(), 3);
    QCOMPARE(later->jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(later->status, quint8(FSO_STATUS_OK));
    QCOMPARE(moves.size(), 0);
}

// When the link goes, every record queued or in flight comes back at once,
// failed, exactly once, however long its time-out; replies that still come
// for them change nothing, and the client serves new requests as before.
void TestVfsClientVelm::linkDownFailsPendingAtOnce()
{
    Harness h;
    h.client.setTimeouts(3600000, 3600000);
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    QSignalSpy lists(&h.client, &VfsClient::listDirectoryUpdate);
    QSignalSpy opens(&h.client, &VfsClient::openFileUpdate);
    QSignalSpy deletes(&h.client, &VfsClient::deleteFileUpdate);
    QSignalSpy mkdirs(&h.client, &VfsClient::makeDirectoryUpdate);
    VfsMoveJob move;
    move.sourcePath = "/a";
    move.destinationPath = "/b";
    std::unique_ptr<VfsReadFileJob> read(new VfsReadFileJob());
    read->size = 10;
    VfsListDirectoryJob list;
    list.path = "/";
    VfsOpenFileJob open;
    open.flags = C::OpenRead;
    open.path = "/a";
    VfsDeleteFileJob gone;
    gone.path = "/a";
    h.client.move(&move);
    h.client.readFile(read.get());
    h.client.listDirectory(&list);
    h.client.openFile(&open);
    h.client.deleteFile(&gone);
    QTRY_COMPARE(h.sent.size(), 5);
    // Each of the five requests has its own command, so the command alone finds its transaction
    // id.
    QHash<quint8, quint16> trIds;
    for (int i = 0; i < 5; ++i) {
        const C& request = h.request(i);
        trIds.insert(request.command, request.trId);
    }
    // The listing is between its pages when the link goes.
    QVERIFY(h.reply(listingAccepted(trIds.value(C::ListDirectory))));
    // Queued, not sent yet.
    VfsMakeDirectoryJob mkdir;
    mkdir.path = "/new";
    // Queued but not yet sent when failPending() runs.
    h.client.makeDirectory(&mkdir);

    // Every queued or sent job is failed here with the time-out status, whatever its time-out.
    h.client.failPending();
    QTRY_COMPARE(h.client.pendingJobs(), 0);
    QCOMPARE(moves.size(), 1);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(lists.size(), 1);
    QCOMPARE(opens.size(), 1);
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(mkdirs.size(), 1);
    const std::vector<const VfsClientJob*> records{ &move, read.get(), &list, &open, &gone,
                                                    &mkdir };
    for (const VfsClientJob* job : records) {
        QCOMPARE(job->jobStatus, quint32(VfsClientJob::JobFailed));
        QCOMPARE(job->status, quint8(FSO_STATUS_TIMEOUT));
    }

    // Late replies find no record.
    const QByteArray data("0123456789");
    // Replies that arrive for the failed jobs must find no record; each is still parsed and passed
    // in.
    QVERIFY(h.reply(W::moveReply(trIds.value(C::Move), FSO_STATUS_OK)));
    QVERIFY(h.reply(W::readFileReply(trIds.value(C::ReadFile), FSO_STATUS_END_OF_FILE, 0, 0,
                                     data.constData(), data.size())));
    QVERIFY(h.reply(page(trIds.value(C::ListDirectory), FSO_STATUS_COMPLETE, 0,
                         { entry("late") })));
    QVERIFY(h.reply(W::openFileReply(trIds.value(C::OpenFile), FSO_STATUS_OK, 7)));
    QVERIFY(h.reply(W::deleteFileReply(trIds.value(C::DeleteFile), FSO_STATUS_OK, "/a")));
    // A run of the tables and a pass of the event loop would hand back anything the late replies
    // had wrongly revived; the update count must stay at six.
    h.client.jobTimerFired();
    QCoreApplication::processEvents();
    QCOMPARE(moves.size() + reads.size() + lists.size() + opens.size() + deletes.size()
                 + mkdirs.size(),
             6);
    QCOMPARE(move.status, quint8(FSO_STATUS_TIMEOUT));
    // The late open reply carried handle 7, but the job keeps 0; the late read and listing
    // likewise leave length 0 and no entries.
    QCOMPARE(open.handle, quint16(0));
    QCOMPARE(read->length, 0u);
    QVERIFY(list.entries.empty());

    // The same record, queued again, is served as usual.
    const int sentBefore = h.sent.size();
    // A job that was failed this way can be submitted again and is served normally.
    h.client.move(&move);
    QTRY_COMPARE(h.sent.size(), sentBefore + 1);
    QVERIFY(h.reply(W::moveReply(h.request(sentBefore).trId, FSO_STATUS_OK)));
    QTRY_COMPARE(moves.size(), 2);
    QCOMPARE(move.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(move.status, quint8(FSO_STATUS_OK));
}

void TestVfsClientVelm::listDrivesReply()
{
    Harness h;
    QSignalSpy drives(&h.client, &VfsClient::listDrivesUpdate);
    VfsListDrivesJob job;
    job.label = "test";
    // Three stale entries must be replaced by the two in the reply, not added to.
    job.drives.resize(3); // stale content is dropped
    h.client.listDrives(&job);
    QTRY_COMPARE(h.sent.size(), 1);
    const C& req = h.request(0);
    QCOMPARE(req.command, quint8(C::ListDrives));
    QCOMPARE(req.flags, 16u);
    // The drive list is requested from the first drive, index 0.
    QCOMPARE(req.driveStart, quint16(0));

    DriveCache root;
    root.type = DriveCache::FixedDisk;
    root.bytesTotal = 500000000000ull;
    root.bytesAvailable = 123000000000ull;
    root.name = "System";
    root.rootPath = "/";
    DriveCache stick;
    stick.type = DriveCache::HotPluggable;
    stick.plugType = DriveCache::PlugUsb3;
    stick.state = 2;
    stick.readOnly = 1;
    stick.name = "USB-Stick";
    stick.rootPath = "E:\\";
    QVERIFY(h.reply(W::listDrivesReply(req.trId, 0, {root, stick})));
    QTRY_COMPARE(drives.size(), 1);
    QCOMPARE(job.jobStatus, quint32(VfsClientJob::JobFinished));
    QCOMPARE(job.status, quint8(0));
    QCOMPARE(job.drives.size(), size_t(2));
    // The root path "/" stays as is, while the second drive's "E:\\" comes back as "E:" without
    // its trailing backslash.
    QCOMPARE(job.drives[0].path, QString("/"));
    QCOMPARE(job.drives[0].name, QString("System"));
    QCOMPARE(job.drives[0].bytesTotal, 500000000000ull);
    QCOMPARE(job.drives[0].bytesAvailable, 123000000000ull);
    // Each drive entry carries the transaction id of the request that produced it.
    QCOMPARE(job.drives[0].trId, req.trId);
    QCOMPARE(job.drives[1].path, QString("E:"));
    QCOMPARE(job.drives[1].type, quint8(DriveCache::HotPluggable));
    QCOMPARE(job.drives[1].plugType, quint8(DriveCache::PlugUsb3));
    QCOMPARE(job.drives[1].state, quint8(2));
}

void TestVfsClientVelm::deleteMakeDirectoryAndChangeNotice()
{
    Harness h;
    QSignalSpy deletes(&h.client, &VfsClient::deleteFileUpdate);
    QSignalSpy mkdirs(&h.client, &VfsClient::makeDirectoryUpdate);
    QSignalSpy changes(&h.client, &VfsClient::directoryChanged);
    VfsDeleteFileJob gone;
    gone.path = "/tmp/gone";
    VfsDeleteFileJob removed;
    removed.path = "/tmp/removed";
    // A stale failed path must be cleared when the delete succeeds.
    removed.failedPath = "stale";
    VfsMakeDirectoryJob mkdir;
    mkdir.path = "/tmp/new";
    h.client.deleteFile(&gone);
    h.client.deleteFile(&removed);
    h.client.makeDirectory(&mkdir);
    QTRY_COMPARE(h.sent.size(), 3);
    // A make-directory without the mode flag sends no field mask.
    QCOMPARE(h.request(2).fields.mask, quint16(0));
    QVERIFY(h.reply(W::deleteFileReply(h.request(0).trId, FSO_STATUS_NOT_FOUND, "/tmp/gone")));
    QVERIFY(h.reply(W::deleteFileReply(h.request(1).trId, FSO_STATUS_OK, "/tmp/removed")));
    QVERIFY(h.reply(W::makeDirectoryReply(h.request(2).trId, FSO_STATUS_OK, 4)));
    // A change notice is not an answer to any request; the client emits directoryChanged with the
    // path decoded from UTF-8.
    QVERIFY(h.reply(W::directoryChangedNotice(17, "/tmp/Bücher")));
    QTRY_COMPARE(deletes.size(), 2);
    QTRY_COMPARE(mkdirs.size(), 1);
    QCOMPARE(gone.jobStatus, quint32(VfsClientJob::JobFinished));
    // A not-found delete still finishes the job; the server's status and the path it names are
    // stored.
    QCOMPARE(gone.status, quint8(FSO_STATUS_NOT_FOUND));
    QCOMPARE(gone.failedPath, QString("/tmp/gone"));
    QCOMPARE(removed.status, quint8(FSO_STATUS_OK));
    QCOMPARE(removed.failedPath, QString());
    // The count given in the make-directory reply is stored in existing.
    QCOMPARE(mkdir.existing, 4u);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toString(), QString("/tmp/Bücher"));
}

// A folder's bits go to a peer that knows them; one before gets the
// request it got before, without the flag or the bits.
void TestVfsClientVelm::makeDirectoryModePerProtocolVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("wireFlags");
    QTest::addColumn<quint32>("wireMode");
    QTest::addColumn<int>("frameSize");
    const int now = C::FolderModeVersion;
    // The two frames differ by 5 bytes: the peer at FolderModeVersion gets the mode flag and 0750,
    // one version lower gets neither.
    QTest::newRow("a peer that knows them") << now << (C::MakeMode | 0x01u) << 0750u << 35;
    QTest::newRow("a peer before them") << now - 1 << 0x01u << 0u << 30;
}

void TestVfsClientVelm::makeDirectoryModePerProtocolVersion()
{
    QFETCH(int, version);
    QFETCH(quint32, wireFlags);
    QFETCH(quint32, wireMode);
    QFETCH(int, frameSize);
    Harness h;
    h.client.setProtocolVersion(quint16(version));
    VfsMakeDirectoryJob mkdir;
    mkdir.flags = C::MakeMode | 0x01;
    mkdir.mode = 0750;
    mkdir.path = "/tmp/new";
    h.client.makeDirectory(&mkdir);
    QTRY_COMPARE(h.sent.size(), 1);
    QCOMPARE(h.sent.at(0).at(0).toByteArray().size(), frameSize);
    const C& req = h.request(0);
    QVERIFY(h.decoded);
    QCOMPARE(req.command, quint8(C::MakeDirectory));
    QCOMPARE(req.flags, wireFlags);
    QCOMPARE(req.fileMode, wireMode);
    QCOMPARE(QString::fromUtf8(req.pathBytes()), mkdir.path);
    // The record keeps the caller's flags.
    QCOMPARE(mkdir.flags, C::MakeMode | 0x01u);
}

void TestVfsClientVelm::finishedJobsComeBackOnePerRun()
{
    Harness h;
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    VfsMoveJob first;
    first.sourcePath = "/a";
    first.destinationPath = "/b";
    VfsMoveJob second;
    second.sourcePath = "/c";
    second.destinationPath = "/d";
    VfsMoveJob third;
    third.sourcePath = "/e";
    third.destinationPath = "/f";
    h.client.move(&first);
    h.client.move(&second);
    h.client.move(&third);
    QTRY_COMPARE(h.sent.size(), 3);
    // A move's reply hands its record back on the reply's own pass, not
    // on a later tick of the job timer.
    QVERIFY(h.reply(W::moveReply(h.request(2).trId, FSO_STATUS_EXISTS)));
    // Counted without waiting, so the job came back inside reply() itself.
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.at(0).at(0).value<VfsMoveJob*>(), &third);
    QCOMPARE(third.status, quint8(FSO_STATUS_EXISTS));
    QCOMPARE(third.jobStatus, quint32(VfsClientJob::JobFinished));
    // Records done together (the link went down) come back one per run
    // of the tables, in table order, without the event loop in between.
    h.client.failPending();
    // Each run of the job timer hands back one failed job per table: first on this run, second on
    // the next, in the order they were queued.
    h.client.jobTimerFired();
    QCOMPARE(moves.size(), 2);
    QCOMPARE(moves.at(1).at(0).value<VfsMoveJob*>(), &first);
    h.client.jobTimerFired();
    QCOMPARE(moves.size(), 3);
    QCOMPARE(moves.at(2).at(0).value<VfsMoveJob*>(), &second);
    QCOMPARE(first.status, quint8(FSO_STATUS_TIMEOUT));
    QCOMPARE(second.status, quint8(FSO_STATUS_TIMEOUT));
}

void TestVfsClientVelm::fileRepliesComeBackOnTheirOwnPass()
{
    // Many opens and closes answered at once: each record goes back as its
    // reply is processed, in reply order, without waiting for runs of the
    // job timer (one record per table and run).
    Harness h;
    QSignalSpy opened(&h.client, &VfsClient::openFileUpdate);
    QSignalSpy closed(&h.client, &VfsClient::closeFileUpdate);
    constexpr int Count = 20;
    VfsOpenFileJob opens[Count];
    VfsCloseFileJob closes[Count];
    for (int i = 0; i < Count; ++i) {
        opens[i].flags = C::OpenRead;
        opens[i].path = QStringLiteral("/f%1").arg(i);
        h.client.openFile(&opens[i]);
        // Handles start at 1 so each close has a distinct handle to find its transaction id by.
        closes[i].handle = quint16(i + 1);
        h.client.closeFile(&closes[i]);
    }
    QTRY_COMPARE(h.sent.size(), 2 * Count);
    QHash<QString, quint16> openTrIds;
    QHash<quint16, quint16> closeTrIds;
    for (int i = 0; i < 2 * Count; ++i) {
        const C& request = h.request(i);
        if (request.command == C::OpenFile)
            openTrIds.insert(QString::fromUtf8(request.pathBytes()), request.trId);
        else
            closeTrIds.insert(request.handle, request.trId);
    }
    // Answered in reverse order of submission; each job must come back inside its own reply()
    // call, so counts are checked without waiting.
    for (int i = Count - 1; i >= 0; --i) {
        QVERIFY(h.reply(W::openFileReply(openTrIds.value(opens[i].path), FSO_STATUS_OK,
                                         quint16(100 + i))));
        QCOMPARE(opened.size(), Count - i);
        QCOMPARE(opened.last().at(0).value<VfsOpenFileJob*>(), &opens[i]);
        QCOMPARE(opens[i].handle, quint16(100 + i));
        QVERIFY(h.reply(W::closeFileReply(closeTrIds.value(quint16(i + 1)), FSO_STATUS_OK,
                                          quint16(i + 1))));
        QCOMPARE(closed.size(), Count - i);
        QCOMPARE(closed.last().at(0).value<VfsCloseFileJob*>(), &closes[i]);
        QCOMPARE(closes[i].jobStatus, quint32(VfsClientJob::JobFinished));
    }
}

void TestVfsClientVelm::releaseWithdrawsListing()
{
    Harness h;
    QSignalSpy done(&h.client, &VfsClient::listDirectoryUpdate);
    VfsListDirectoryJob early;
    early.path = "/early";
    h.client.listDirectory(&early);
    // listDirectory gives the job a release callback the caller can use to withdraw it.
    QVERIFY(early.release);
    // Released before its frame went out, the early listing is never sent; the only frame is for
    // /late.
    early.release(&early);
    VfsListDirectoryJob late;
    late.path = "/late";
    h.client.listDirectory(&late);
    QTRY_COMPARE(h.sent.size(), 1);
    QCOMPARE(QString::fromUtf8(h.request(0).pathBytes()), QString("/late"));
    const quint16 trId = h.request(0).trId;
    // Released after sending, the late listing is no longer pending, so its replies below match
    // nothing.
    late.release(&late);
    QCOMPARE(h.client.pendingJobs(), 0);
    QVERIFY(h.reply(listingAccepted(trId)));
    QVERIFY(h.reply(page(trId, FSO_STATUS_COMPLETE, 0, {entry("x")})));
    // A run of the tables is where a listing would be handed back.
    h.client.jobTimerFired();
    // A short wait lets any queued hand-back or page query run; neither may appear.
    QTest::qWait(20);
    QCOMPARE(done.size(), 0);
    QCOMPARE(h.sent.size(), 1);
    QVERIFY(late.entries.empty());
}

void TestVfsClientVelm::requestsFromAnotherThread()
{
    Harness h;
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    QSignalSpy reads(&h.client, &VfsClient::readFileUpdate);
    VfsMoveJob move;
    move.sourcePath = "/a";
    move.destinationPath = "/b";
    std::unique_ptr<VfsReadFileJob> read(new VfsReadFileJob());
    read->size = 1;
    // The requests are made from a separate thread, so their frames must be moved to the client's
    // thread before they leave.
    std::unique_ptr<QThread> caller(QThread::create([&] {
        h.client.move(&move);
        h.client.readFile(read.get());
    }));
    caller->start();
    // Up to ten seconds for the calling thread to finish its two calls.
    QVERIFY(caller->wait(10000));
    // The frames leave on the client's own thread.
    QTRY_COMPARE(h.sent.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const C& req = h.request(i);
        if (req.command == C::Move)
            QVERIFY(h.reply(W::moveReply(req.trId, FSO_STATUS_OK)));
        else
            QVERIFY(h.reply(W::readFileReply(req.trId, FSO_STATUS_END_OF_FILE, 0, 0, "r", 1)));
    }
    QTRY_COMPARE(moves.size(), 1);
    QTRY_COMPARE(reads.size(), 1);
    QCOMPARE(read->length, 1u);
}

void TestVfsClientVelm::threadFinishedDropsQueuedJobs()
{
    Harness h;
    QSignalSpy lists(&h.client, &VfsClient::listDirectoryUpdate);
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    VfsListDirectoryJob list;
    list.path = "/";
    VfsOpenFileJob open;
    open.path = "/f";
    open.flags = C::OpenRead;
    VfsMoveJob move; // not dropped: left with an empty source
    h.client.listDirectory(&list);
    h.client.openFile(&open);
    h.client.move(&move);
    // Called with three jobs queued and none sent; the listing and the open are dropped without
    // ever being handed back.
    h.client.onThreadFinished();
    // Only the move is left, and it then comes back failed without any frame going out.
    QCOMPARE(h.client.pendingJobs(), 1);
    QTRY_COMPARE(moves.size(), 1);
    QCOMPARE(move.jobStatus, quint32(VfsClientJob::JobFailed));
    QCOMPARE(lists.size(), 0);
    QCOMPARE(h.sent.size(), 0);
}

void TestVfsClientVelm::unmatchedRepliesAreIgnored()
{
    Harness h;
    QSignalSpy processed(&h.client, &VfsClientVelm::processedCommand);
    QSignalSpy moves(&h.client, &VfsClient::moveUpdate);
    VfsMoveJob move;
    move.sourcePath = "/a";
    move.destinationPath = "/b";
    h.client.move(&move);
    QTRY_COMPARE(h.sent.size(), 1);
    const quint16 trId = h.request(0).trId;
    // Three frames that match nothing: a wrong transaction id, a reply of another kind on the
    // move's id, and a request rather than a reply.
    QVERIFY(h.reply(W::moveReply(quint16(trId + 1), FSO_STATUS_OK)));
    QVERIFY(h.reply(W::openFileReply(trId, FSO_STATUS_OK, 1))); // another kind
    QVERIFY(h.reply(W::moveRequest(trId, 0, "/x", "/y")));      // not a reply at all
    // processedCommand fires for each of the three frames even though none matches the move.
    QCOMPARE(processed.size(), 3);
    // A run of the tables is where the move would be handed back.
    h.client.jobTimerFired();
    QTest::qWait(20);
    QCOMPARE(moves.size(), 0);
    // After a run of the tables and a pass of the event loop the move is still running and
    // unreported.
    QCOMPARE(move.jobStatus, quint32(VfsClientJob::JobRunning));
    QVERIFY(h.reply(W::moveReply(trId, FSO_STATUS_OK)));
    // The matching reply still finishes the move afterwards.
    QTRY_COMPARE(moves.size(), 1);
}

QTEST_GUILESS_MAIN(TestVfsClientVelm)
#include "tst_vfsclientvelm.moc"
