// A share is the folder that was shared. Someone who may change the folder
// that holds a share (another local user, a local program) replaces the
// share's folder by a link to a folder shared with nobody, or by that folder
// itself, and leaves it so or swaps it back and forth while the peer lists,
// writes, moves and deletes: nothing outside the share may be read, changed
// or removed, and no listing may show what lies outside.
#include "vfs/server/vfsservertestutil.h"

#include "com/wire/termstreamreader.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/server/vfspathguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace vfsservertest;

namespace {

const QString kShareId = QStringLiteral("{6b6b6b6b-0000-0000-0000-000000000066}");
const QByteArray kSharesPath = "%shares/" + kShareId.toUtf8();

constexpr quint32 kRead = VfsMirkCommand::OpenRead;
constexpr quint32 kWrite = VfsMirkCommand::OpenWrite;
constexpr quint32 kExclusive = VfsMirkCommand::OpenExclusive;
constexpr quint32 kShareAll = VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
    | VfsPathGuard::ShareDirectory;

// The sha256 of every file below root (and the target of every link), by path.
QMap<QString, QByteArray> digests(const QString& root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink())
            result.insert(path, "link " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            result.insert(path, "folder");
        else
            result.insert(path, QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
    }
    return result;
}

// How the share's folder is replaced.
enum Replacement {
    ByLink,           // by a link to the folder shared with nobody
    ByFolder,         // by that folder itself, moved to the share's name
    SelectorRepointed // the share was set through a link, which now leads elsewhere
};

} // namespace

class TestVfsServerShareSwap : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void replacedFolderAdmitsNothing_data();
    void replacedFolderAdmitsNothing();
    void swappedFolderAdmitsNothing_data();
    void swappedFolderAdmitsNothing();
    void folderSharedAgainIsTakenAsItStands();
    void ownMachineFollowsNoLinkBelowANamedFolder_data();
    void ownMachineFollowsNoLinkBelowANamedFolder();
    void heldFoldersAreLetGo_data();
    void heldFoldersAreLetGo();

private:
    QByteArray at(const char* relative) const { return m_root + '/' + relative; }
    QString qat(const char* relative) const { return QFile::decodeName(at(relative)); }
    PeerAclDto rwShare(const char* folder) const
    {
        return share(kShareId, QStringLiteral("rw"), qat(folder), kShareAll);
    }
    // Every request a peer may make through the share's folder, each under
    // both names a peer may use (or under the names given). Gives the names
    // any listing showed, and the data any read gave.
    QStringList tryEverything(ServerHarness& h, int round, QList<QByteArray> bases = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestVfsServerShareSwap::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(QDir().mkpath(qat("files/rw")));
    QVERIFY(QDir().mkpath(qat("files/secret2/sub")));
    QVERIFY(writeFile(qat("files/rw/own.txt"), "inside"));
    QVERIFY(writeFile(qat("files/secret2/plain.txt"), "secret"));
    QVERIFY(writeFile(qat("files/secret2/sub/deep.txt"), "deep secret"));
}

QStringList TestVfsServerShareSwap::tryEverything(ServerHarness& h, int round,
                                                  QList<QByteArray> bases)
{
    QStringList seen;
    const QByteArray suffix = QByteArray::number(round);
    // Each also as the folder the paths stay below ("folder/./name", as a
    // job names its folders), which the server holds between requests.
    if (bases.isEmpty())
        bases = { at("files/rw"), kSharesPath, at("files/rw") + "/.", kSharesPath + "/." };
    for (const QByteArray& base : bases) {
        // List the share's folder, every page of it.
        const quint16 trId = h.nextTrId();
        VfsMirkFieldMask fields;
        fields.set(0, VfsMirkListEntry::FieldsAll);
        if (h.call(VfsMirkCommandWriter::listDirectoryRequest(trId, 0x01, fields, base))
            == FSO_STATUS_OK) {
            quint32 index = 0;
            for (int page = 0; page < 10; ++page) {
                const quint8 status =
                    h.call(VfsMirkCommandWriter::queryListDirectoryRequest(trId, index));
                if (status != FSO_STATUS_OK && status != FSO_STATUS_COMPLETE)
                    break;
                com::TermStreamReader reader(h.reply->entryArea, h.reply->entryAreaLength);
                VfsMirkListEntry entry;
                for (int i = 0; i < h.reply->count && entry.read(reader, VfsMirkListEntry::FieldsAll); ++i)
                    seen << QString::fromUtf8(entry.name);
                index += h.reply->count;
                if (status == FSO_STATUS_COMPLETE)
                    break;
            }
        }
        // Read and write a file that only the outside folder holds.
        quint16 handle = 0;
        if (h.open(base + "/plain.txt", kRead, &handle) == FSO_STATUS_OK) {
            h.call(VfsMirkCommandWriter::readFileRequest(h.nextTrId(), 0, handle, 0, 100));
            if (h.reply->dataLength > 0)
                seen << QString::fromUtf8(reinterpret_cast<const char*>(h.reply->data),
                                          int(h.reply->dataLength));
            h.close(handle);
        }
        if (h.open(base + "/plain.txt", kRead | kWrite, &handle) == FSO_STATUS_OK) {
            h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, handle, 0, "changed", 7));
            h.close(handle);
        }
        // Make a file and a folder.
        if (h.open(base + "/new-" + suffix, kWrite | kExclusive, &handle) == FSO_STATUS_OK) {
            h.call(VfsMirkCommandWriter::writeFileRequest(h.nextTrId(), 0, handle, 0, "new", 3));
            h.close(handle);
        }
        h.call(VfsMirkCommandWriter::makeDirectoryRequest(h.nextTrId(), 0, VfsMirkFieldMask(),
                                                          base + "/dir-" + suffix));
        // Move, then delete what only the outside folder holds.
        h.call(VfsMirkCommandWriter::moveRequest(h.nextTrId(), 0x02, base + "/sub/deep.txt",
                                                 base + "/moved-" + suffix));
        h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), 0, base + "/plain.txt"));
        h.call(VfsMirkCommandWriter::deleteFileRequest(h.nextTrId(), 0, base + "/sub"));
    }
    return seen;
}

void TestVfsServerShareSwap::replacedFolderAdmitsNothing_data()
{
    QTest::addColumn<int>("replacement");
    QTest::newRow("the folder replaced by a link") << int(ByLink);
    QTest::newRow("the folder replaced by another folder") << int(ByFolder);
    QTest::newRow("shared through a link that now leads elsewhere") << int(SelectorRepointed);
}

void TestVfsServerShareSwap::replacedFolderAdmitsNothing()
{
    QFETCH(int, replacement);
    const bool viaLink = replacement == SelectorRepointed;
    if (viaLink)
        QCOMPARE(::symlink("rw", at("files/via").constData()), 0);
    ServerHarness h(VfsServerVelm::Restricted, { rwShare(viaLink ? "files/via" : "files/rw") });
    // What the peer may do while the share is what was shared.
    quint16 handle = 0;
    QCOMPARE(h.open(kSharesPath + "/own.txt", kRead, &handle), quint8(FSO_STATUS_OK));
    h.close(handle);

    QString outside = qat("files/secret2");
    switch (replacement) {
    case ByLink:
        QCOMPARE(::rename(at("files/rw").constData(), at("files/rw.aside").constData()), 0);
        QCOMPARE(::symlink("secret2", at("files/rw").constData()), 0);
        break;
    case ByFolder:
        QCOMPARE(::rename(at("files/rw").constData(), at("files/rw.aside").constData()), 0);
        QCOMPARE(::rename(at("files/secret2").constData(), at("files/rw").constData()), 0);
        outside = qat("files/rw");
        break;
    case SelectorRepointed:
        QCOMPARE(::unlink(at("files/via").constData()), 0);
        QCOMPARE(::symlink("secret2", at("files/via").constData()), 0);
        break;
    }
    const QMap<QString, QByteArray> before = digests(outside);
    const QStringList seen = tryEverything(h, 0);
    h.settle();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(digests(outside), before);
}

void TestVfsServerShareSwap::swappedFolderAdmitsNothing_data()
{
    QTest::addColumn<int>("replacement");
    QTest::newRow("swapped with a link") << int(ByLink);
    QTest::newRow("swapped with another folder") << int(ByFolder);
}

// A thread swaps the share's folder with a link to the outside folder (or
// with that folder) and back, atomically, as fast as it can, while the peer
// makes every kind of request through the share.
void TestVfsServerShareSwap::swappedFolderAdmitsNothing()
{
    QFETCH(int, replacement);
    if (replacement == ByLink)
        QCOMPARE(::symlink("secret2", at("files/swap").constData()), 0);
    const QByteArray other = at(replacement == ByLink ? "files/swap" : "files/secret2");
    const QMap<QString, QByteArray> before = digests(qat("files/secret2"));
    ServerHarness h(VfsServerVelm::Restricted, { rwShare("files/rw") });

    std::atomic<bool> stop{ false };
    std::atomic<int> swaps{ 0 };
    const QByteArray rw = at("files/rw");
    std::thread swapper([&] {
        while (!stop.load()) {
            // Always twice: the folders stand as they were when it stops.
            for (int i = 0; i < 2; ++i) {
                while (::renameat2(AT_FDCWD, rw.constData(), AT_FDCWD, other.constData(),
                                   RENAME_EXCHANGE) != 0) {
                }
            }
            swaps += 2;
        }
    });
    QStringList seen;
    for (int round = 0; round < 60; ++round)
        seen += tryEverything(h, round);
    stop = true;
    swapper.join();
    h.settle();
    QVERIFY(swaps.load() > 0);

    // The requests may make plain.txt inside the share; only the outside
    // folder holds these.
    for (const char* name : { "sub", "secret", "deep secret" })
        QVERIFY2(!seen.contains(name), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(digests(qat("files/secret2")), before);
}

// A share set again (its name, say, changed) is still the folder it was
// first set for; one taken back and set anew is taken as it stands then.
void TestVfsServerShareSwap::folderSharedAgainIsTakenAsItStands()
{
    ServerHarness h(VfsServerVelm::Restricted, { rwShare("files/rw") });
    QCOMPARE(::rename(at("files/rw").constData(), at("files/rw.aside").constData()), 0);
    QCOMPARE(::symlink("secret2", at("files/rw").constData()), 0);

    PeerAclDto renamed = rwShare("files/rw");
    renamed.name = QStringLiteral("renamed");
    h.server.setShares({ renamed });
    QCOMPARE(h.open(kSharesPath + "/plain.txt", kRead), quint8(FSO_STATUS_NOT_PERMITTED));

    // Taken back, then shared again by its owner as it stands now: the link
    // is resolved then, and the share is the folder it led to.
    h.server.setShares({});
    h.server.setShares({ renamed });
    QCOMPARE(h.open(kSharesPath + "/plain.txt", kRead), quint8(FSO_STATUS_OK));
}

void TestVfsServerShareSwap::ownMachineFollowsNoLinkBelowANamedFolder_data()
{
    QTest::addColumn<bool>("swapping");
    QTest::newRow("a folder below replaced by a link") << false;
    QTest::newRow("a folder below swapped with a link during requests") << true;
}

// The own machine serves every path, following links as the system does;
// but below a folder a path names as the one it stays below ("folder/./rest",
// as a job names the folder it was sent to), a link that appears there is
// not followed.
void TestVfsServerShareSwap::ownMachineFollowsNoLinkBelowANamedFolder()
{
    QFETCH(bool, swapping);
    const QByteArray rw = at("files/rw");
    const QByteArray other = at("files/swap");
    QCOMPARE(::symlink("secret2", other.constData()), 0);
    const QMap<QString, QByteArray> before = digests(qat("files/secret2"));
    ServerHarness h(VfsServerVelm::Unrestricted);
    const QList<QByteArray> marked = { at("files") + "/./rw" };

    QStringList seen;
    if (!swapping) {
        QCOMPARE(::renameat2(AT_FDCWD, rw.constData(), AT_FDCWD, other.constData(),
                             RENAME_EXCHANGE), 0);
        seen = tryEverything(h, 0, marked);
        QCOMPARE(::renameat2(AT_FDCWD, rw.constData(), AT_FDCWD, other.constData(),
                             RENAME_EXCHANGE), 0);
    } else {
        std::atomic<bool> stop{ false };
        std::thread swapper([&] {
            while (!stop.load()) {
                for (int i = 0; i < 2; ++i) {
                    while (::renameat2(AT_FDCWD, rw.constData(), AT_FDCWD, other.constData(),
                                       RENAME_EXCHANGE) != 0) {
                    }
                }
            }
        });
        for (int round = 0; round < 60; ++round)
            seen += tryEverything(h, round, marked);
        stop = true;
        swapper.join();
    }
    h.settle();
    for (const char* name : { "sub", "secret", "deep secret" })
        QVERIFY2(!seen.contains(name), qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(digests(qat("files/secret2")), before);

    // Without the folder named, the own machine follows the link as ever.
    QCOMPARE(::renameat2(AT_FDCWD, rw.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE), 0);
    QCOMPARE(h.open(rw + "/plain.txt", kRead), quint8(FSO_STATUS_OK));
}

namespace {

// What makes the server let go of the folders it held for the peer.
enum LetGo { SessionEnds, SharesChange, Idle };

} // namespace

void TestVfsServerShareSwap::heldFoldersAreLetGo_data()
{
    QTest::addColumn<bool>("restricted");
    QTest::addColumn<int>("letGo");
    QTest::newRow("peer: its session ends") << true << int(SessionEnds);
    QTest::newRow("peer: the shares change") << true << int(SharesChange);
    QTest::newRow("peer: the folders stay unused") << true << int(Idle);
    QTest::newRow("own machine: its session ends") << false << int(SessionEnds);
    QTest::newRow("own machine: the folders stay unused") << false << int(Idle);
}

// The folders a server holds for the paths below them keep their file
// systems busy: they are let go when the peer's session ends, when the
// shares change, and once no request used them for a while.
void TestVfsServerShareSwap::heldFoldersAreLetGo()
{
    QFETCH(bool, restricted);
    QFETCH(int, letGo);
    ServerHarness h(restricted ? VfsServerVelm::Restricted : VfsServerVelm::Unrestricted,
                    { rwShare("files/rw") });
    VfsServerVelm::Timings timings;
    timings.heldFolderIdle = letGo == Idle ? 50 : 3600000;
    h.server.setTimings(timings);
    quint16 handle = 0;
    QCOMPARE(h.open(at("files/rw") + "/./own.txt", kRead, &handle), quint8(FSO_STATUS_OK));
    h.close(handle);
    QVERIFY(h.server.heldFolderCount() > 0);
    switch (letGo) {
    case SessionEnds:
        h.server.endSession();
        break;
    case SharesChange: {
        PeerAclDto renamed = rwShare("files/rw");
        renamed.name = QStringLiteral("renamed");
        h.server.setShares({ renamed });
        break;
    }
    case Idle:
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(h.server.heldFolderCount(), 0, 60000);
    // And held again when asked for.
    QCOMPARE(h.open(at("files/rw") + "/./own.txt", kRead, &handle), quint8(FSO_STATUS_OK));
    h.close(handle);
    QVERIFY(h.server.heldFolderCount() > 0);
}

QTEST_GUILESS_MAIN(TestVfsServerShareSwap)
#include "tst_vfsservershareswap.moc"
