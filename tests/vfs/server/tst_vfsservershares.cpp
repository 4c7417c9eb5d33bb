#include "vfs/server/vfsservertestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfspathguard.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

using namespace vfsservertest;

// Shares taken back, or narrowed, while the peer has files open under them:
// what they no longer grant is closed at once and refused from then on, work
// asked for before is not answered with data, and a file the peer was
// making there does not stay behind.

namespace {

constexpr quint32 kRead = VfsMirkCommand::OpenRead;
constexpr quint32 kWrite = VfsMirkCommand::OpenWrite;
constexpr quint32 kExclusive = VfsMirkCommand::OpenExclusive;
constexpr quint32 kShareRead = VfsPathGuard::ShareRead;
constexpr quint32 kShareWrite = VfsPathGuard::ShareWrite;
constexpr quint32 kShareFolder = VfsPathGuard::ShareDirectory;

const QString kShareId = QStringLiteral("{00000000-0000-0000-0000-0000000000a1}");
const QString kOtherId = QStringLiteral("{00000000-0000-0000-0000-0000000000b2}");

// A way the shares change: the shares before (of folder s, and t) to after.
using Change = std::function<std::vector<PeerAclDto>(const PeerAclDto& shared, const PeerAclDto& other)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestVfsServerShares : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void changedSharesCloseWhatTheyNoLongerGrant_data();
    void changedSharesCloseWhatTheyNoLongerGrant();
    void workAskedBeforeGetsNoData();
    void unfinishedFilesDoNotStay();
    void anOpenOnItsWayIsRefused();
    void aRenameOnItsWayIsRefused();

private:
    QByteArray path(const char* name) const { return m_root + '/' + name; }
    QString qpath(const char* name) const { return QFile::decodeName(path(name)); }
    PeerAclDto folderShare(const QString& uuid, const char* folder, quint32 flags) const
    {
        return share(uuid, QString::fromLatin1(folder), qpath(folder), flags);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestVfsServerShares::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(QDir().mkpath(qpath("s")));
    QVERIFY(QDir().mkpath(qpath("t")));
    QVERIFY(vfsservertest::writeFile(qpath("s/read.bin"), pattern(5000, 1)));
    QVERIFY(vfsservertest::writeFile(qpath("s/write.bin"), pattern(5000, 2)));
}

void TestVfsServerShares::changedSharesCloseWhatTheyNoLongerGrant_data()
{
    QTest::addColumn<int>("accessMode");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("readerKept");  // a file opened for reading
    QTest::addColumn<bool>("writerKept");  // one opened for reading and writing

    const int restricted = VfsServerVelm::Restricted;
    QTest::newRow("share removed") << restricted
        << Change([](const PeerAclDto&, const PeerAclDto& other) { return std::vector<PeerAclDto>{other}; })
        << false << false;
    QTest::newRow("every share removed") << restricted
        << Change([](const PeerAclDto&, const PeerAclDto&) { return std::vector<PeerAclDto>{}; })
        << false << false;
    QTest::newRow("write right taken") << restricted
        << Change([](PeerAclDto shared, const PeerAclDto& other) {
               shared.flags &= ~kShareWrite;
               return std::vector<PeerAclDto>{shared, other};
           })
        << true << false;
    QTest::newRow("read right taken") << restricted
        << Change([](PeerAclDto shared, const PeerAclDto& other) {
               shared.flags &= ~kShareRead;
               return std::vector<PeerAclDto>{shared, other};
           })
        << false << false;
    QTest::newRow("folder share made a share of the folder alone") << restricted
        << Change([](PeerAclDto shared, const PeerAclDto& other) {
               shared.flags &= ~kShareFolder;
               return std::vector<PeerAclDto>{shared, other};
           })
        << false << false;
    QTest::newRow("share pointed at another folder") << restricted
        << Change([](PeerAclDto shared, const PeerAclDto& other) {
               shared.selector = other.selector;
               return std::vector<PeerAclDto>{shared, other};
           })
        << false << false;
    QTest::newRow("share renamed and saved again") << restricted
        << Change([](PeerAclDto shared, const PeerAclDto& other) {
               shared.name = QStringLiteral("renamed");
               shared.timestamp = shared.timestamp.addSecs(60);
               return std::vector<PeerAclDto>{other, shared};
           })
        << true << true;
    QTest::newRow("another share taken back") << restricted
        << Change([](const PeerAclDto& shared, const PeerAclDto&) { return std::vector<PeerAclDto>{shared}; })
        << true << true;
    QTest::newRow("own machine, every share removed") << int(VfsServerVelm::Unrestricted)
        << Change([](const PeerAclDto&, const PeerAclDto&) { return std::vector<PeerAclDto>{}; })
        << true << true;
}

void TestVfsServerShares::changedSharesCloseWhatTheyNoLongerGrant()
{
    QFETCH(int, accessMode);
    QFETCH(Change, change);
    QFETCH(bool, readerKept);
    QFETCH(bool, writerKept);
    const PeerAclDto shared = folderShare(kShareId, "s", kShareRead | kShareWrite | kShareFolder);
    const PeerAclDto other = folderShare(kOtherId, "t", kShareRead | kShareFolder);
    ServerHarness h(accessMode, {shared, other});
    quint16 reader = 0, writer = 0;
    QCOMPARE(h.open(path("s/read.bin"), kRead, &reader), quint8(0));
    QCOMPARE(h.open(path("s/write.bin"), kRead | kWrite, &writer), quint8(0));

    h.server.setShares(change(shared, other));
    QCOMPARE(h.server.openFileCount(), int(readerKept) + int(writerKept));

    const QByteArray data = pattern(100, 3);
    for (const quint16 handle : {reader, writer}) {
        const bool kept = handle == reader ? readerKept : writerKept;
        const quint8 refused = FSO_STATUS_NOT_PERMITTED;
        QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 100)),
                 kept ? quint8(0) : refused);
        QCOMPARE(int(h.reply->dataLength), kept ? 100 : 0);
        QCOMPARE(h.call(VfsMirkCommandWriter::hashFileRequest(h.nextTrId(), 1, handle, 1, 1000, 0)),
                 kept ? quint8(0) : refused);
        if (handle == writer) {
            QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, handle, 0,
                                                                   data.constData(), data.size())),
                     kept ? quint8(0) : refused);
        }
        // The peer's close of a handle taken back is answered as done; after
        // it the number is unknown, as any closed one.
        QCOMPARE(h.close(handle), quint8(0));
        QCOMPARE(h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 100)),
                 quint8(FSO_STATUS_INVALID_HANDLE));
    }
    QCOMPARE(vfsservertest::readFile(qpath("s/write.bin")).left(100),
             writerKept ? data : pattern(5000, 2).left(100));
    QCOMPARE(vfsservertest::readFile(qpath("s/read.bin")), pattern(5000, 1));
}

// Reads and digests wait behind a write the server is held up in (as a busy
// disk holds it) when the share of their file is taken back: none of them is
// answered with data, and the write on the share that stays is answered.
void TestVfsServerShares::workAskedBeforeGetsNoData()
{
    const PeerAclDto writable = folderShare(kShareId, "s", kShareRead | kShareWrite | kShareFolder);
    const PeerAclDto readable = folderShare(kOtherId, "t", kShareRead | kShareFolder);
    QVERIFY(vfsservertest::writeFile(qpath("t/big.bin"), pattern(200000, 4)));
    ServerHarness h(VfsServerVelm::Restricted, {writable, readable});
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::WriteBlock, false);
    quint16 writer = 0, reader = 0;
    QCOMPARE(h.open(path("s/write.bin"), kRead | kWrite, &writer), quint8(0));
    QCOMPARE(h.open(path("t/big.bin"), kRead, &reader), quint8(0));

    gate.hold();
    const quint16 writeId = h.nextTrId();
    const QByteArray data = pattern(1000, 5);
    QVERIFY(h.feed(VfsMirkCommandWriter::writeFileRequest(writeId, 0, writer, 0, data.constData(),
                                                          data.size())));
    QVERIFY(gate.awaitHeld()); // the runner is in the write
    QList<quint16> reads, digests;
    for (int i = 0; i < 20; ++i) {
        reads.append(h.nextTrId());
        QVERIFY(h.feed(VfsMirkCommandWriter::readFileRequest(reads.last(), 0, reader,
                                                             quint64(i) * 5000, 5000)));
        digests.append(h.nextTrId());
        QVERIFY(h.feed(VfsMirkCommandWriter::hashFileRequest(digests.last(), 1, reader, 2, 5000,
                                                             quint64(i) * 5000)));
    }
    h.server.setShares({writable});
    gate.letGo();

    QVERIFY(h.awaitReply(VfsMirkCommand::WriteFile, writeId, 60000));
    QCOMPARE(h.reply->status, quint8(0));
    for (const quint16 id : reads) {
        QVERIFY(h.awaitReply(VfsMirkCommand::ReadFile, id, 60000));
        QCOMPARE(h.reply->status, quint8(FSO_STATUS_NOT_PERMITTED));
        QCOMPARE(int(h.reply->dataLength), 0);
    }
    for (const quint16 id : digests) {
        QVERIFY(h.awaitReply(VfsMirkCommand::HashFile, id, 60000));
        QCOMPARE(h.reply->status, quint8(FSO_STATUS_NOT_PERMITTED));
        QCOMPARE(int(h.reply->count), 0);
    }
    QCOMPARE(h.server.openFileCount(), 1);
    QCOMPARE(vfsservertest::readFile(qpath("s/write.bin")).left(1000), data);
}

// A file the peer made and was writing when its share was taken back is
// removed: the peer can no longer finish it nor remove it. A file that was
// there before stays, and so does whatever took the name of a made file
// meanwhile.
void TestVfsServerShares::unfinishedFilesDoNotStay()
{
    const PeerAclDto writable = folderShare(kShareId, "s", kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {writable});
    const QByteArray data = pattern(3000, 6);
    quint16 made = 0, madeForWriting = 0, renamedAway = 0, existing = 0, reader = 0;
    QCOMPARE(h.open(path("s/.made.velm-part"), kRead | kWrite | kExclusive, &made), quint8(0));
    QCOMPARE(h.open(path("s/made-for-writing"), kWrite, &madeForWriting), quint8(0));
    QCOMPARE(h.open(path("s/renamed-away"), kRead | kWrite, &renamedAway), quint8(0));
    QCOMPARE(h.open(path("s/write.bin"), kRead | kWrite, &existing), quint8(0));
    QCOMPARE(h.open(path("s/read.bin"), kRead, &reader), quint8(0));
    for (const quint16 handle : {made, madeForWriting, renamedAway, existing}) {
        QCOMPARE(h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, handle, 0,
                                                               data.constData(), data.size())),
                 quint8(0));
    }
    // Another file now has the name one of the made files was made under.
    QCOMPARE(std::rename(path("s/renamed-away").constData(), path("s/moved").constData()), 0);
    QVERIFY(vfsservertest::writeFile(qpath("s/renamed-away"), "the user's own"));

    h.server.setShares({});
    h.settle();
    QVERIFY(!QFileInfo::exists(qpath("s/.made.velm-part")));
    QVERIFY(!QFileInfo::exists(qpath("s/made-for-writing")));
    QCOMPARE(vfsservertest::readFile(qpath("s/moved")), data);
    QCOMPARE(vfsservertest::readFile(qpath("s/renamed-away")), QByteArray("the user's own"));
    QCOMPARE(vfsservertest::readFile(qpath("s/write.bin")).left(3000), data);
    QCOMPARE(vfsservertest::readFile(qpath("s/read.bin")), pattern(5000, 1));
    QCOMPARE(h.server.openFileCount(), 0);
}

// An open for writing is still being done when the share is taken back: it
// is refused, and the file it made does not stay.
void TestVfsServerShares::anOpenOnItsWayIsRefused()
{
    const PeerAclDto writable = folderShare(kShareId, "s", kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {writable});
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::OpenForWrite, true);
    const quint16 id = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::openFileRequest(id, h.version, kRead | kWrite,
                                                         VfsMirkFieldMask(), 0, 0, 0, 0,
                                                         path("s/late.bin"))));
    QVERIFY(gate.awaitHeld()); // checked and on its way
    h.server.setShares({});
    gate.letGo();
    QVERIFY(h.awaitReply(VfsMirkCommand::OpenFile, id, 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_NOT_PERMITTED));
    QCOMPARE(int(h.reply->handle), 0);
    h.settle();
    QVERIFY(!QFileInfo::exists(qpath("s/late.bin")));
    QCOMPARE(h.server.openFileCount(), 0);
}

// A rename within a folder (a copy's file taking its name) checked and on
// its way when the share is taken back: it is refused, and both names stay
// as they were.
void TestVfsServerShares::aRenameOnItsWayIsRefused()
{
    const PeerAclDto writable = folderShare(kShareId, "s", kShareRead | kShareWrite | kShareFolder);
    ServerHarness h(VfsServerVelm::Restricted, {writable});
    vfsservertest::OperationGate gate(h.server, VfsServerVelm::MoveInto, true);
    const quint16 id = h.nextTrId();
    QVERIFY(h.feed(VfsMirkCommandWriter::moveRequest(id, 0x01, path("s/read.bin"),
                                                     path("s/write.bin"))));
    QVERIFY(gate.awaitHeld()); // checked and on its way
    h.server.setShares({});
    gate.letGo();
    QVERIFY(h.awaitReply(VfsMirkCommand::Move, id, 60000));
    QCOMPARE(h.reply->status, quint8(FSO_STATUS_NOT_PERMITTED));
    h.settle();
    QCOMPARE(vfsservertest::readFile(qpath("s/read.bin")), pattern(5000, 1));
    QCOMPARE(vfsservertest::readFile(qpath("s/write.bin")), pattern(5000, 2));
}

QTEST_GUILESS_MAIN(TestVfsServerShares)
#include "tst_vfsservershares.moc"
