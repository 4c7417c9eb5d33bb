#include "vfs/server/vfstemporaryfileledger.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/magic.h>

// The record of the copies' temporary files as it is kept on disk and in
// memory: what a file of it leaves noted, whatever it holds (it is read back
// after a crash, it may be one an earlier version wrote, and it is a file
// like any other); which file found counts as one a copy made; and that one
// peer's copies can neither push out what another's noted nor grow the
// record without bound.
class TestVfsTemporaryFileLedger : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void keepsTheNewestWithinEachPeersBound();
    void standing_data();
    void standing();
    void onePeerNeverPushesOutAnother();
    void aCopyThatEndedMakesNothing();
    void survivesANewRunWithoutWhatWasSettled();
    void compactionNeverWritesBackWhatWasForgotten();
    void aRecordBeyondItsBoundIsReadUpToIt();
    void anEarlierVersionsRecordCrowdsNoPeersBound();
    void aTakeOverNeverLeavesAFileUnrecorded_data();
    void aTakeOverNeverLeavesAFileUnrecorded();
    void onlyWhatReadsBackIsNoted_data();
    void onlyWhatReadsBackIsNoted();
    void volumeKeys_data();
    void volumeKeys();
    void entriesOfOneInodeNumber();
};

namespace {

using L = VfsTemporaryFileLedger;

constexpr qint64 kBorn = 1700000000123456789;
constexpr quint64 kVolume = 0x2599d54ab5287d7fULL;

VfsFileIdentity identity(quint64 inode, const QByteArray& handle = QByteArray(), qint64 birth = 0)
{
    VfsFileIdentity id;
    id.device = 2049;
    id.inode = inode;
    id.birthNs = birth;
    id.volume = kVolume;
    id.fsType = EXT4_SUPER_MAGIC;
    id.boot = VfsFileIdentity::bootKey();
    if (!handle.isEmpty()) {
        id.handleType = 1;
        id.handle = handle;
    }
    return id;
}

L::Entry entry(const QByteArray& path, quint64 token, quint64 inode, const QByteArray& peer = "{a}",
               const QByteArray& handle = QByteArray("\x0c\0\0\0\x11\x22\x33\x44", 8))
{
    L::Entry e;
    e.nativePath = path;
    e.token = token;
    e.peer = peer;
    e.identity = identity(inode, handle, kBorn);
    return e;
}

QByteArray line(const QByteArray& path, quint64 token = 7, quint64 inode = 12, quint64 id = 1)
{
    L::Entry e = entry(path, token, inode);
    e.id = id;
    e.finalName = "f.bin";
    return L::madeLine(e);
}

QStringList paths(const std::vector<L::Entry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list << QString::fromUtf8(e.nativePath);
    return list;
}

QByteArray hex(const char* text)
{
    return QByteArray(text).toHex();
}

} // namespace

void TestVfsTemporaryFileLedger::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("noted");
    QTest::addColumn<int>("bad");
    const QByteArray a = line("/s/.a.velm-part", 7, 12, 1);
    const QByteArray b = line("/s/.b.velm-part", 8, 13, 2);
    QTest::newRow("empty") << QByteArray() << QStringList() << 0;
    QTest::newRow("two made") << a + b << QStringList{"/s/.a.velm-part", "/s/.b.velm-part"} << 0;
    QTest::newRow("made, then forgotten") << a + b + L::forgottenLine(1)
                                          << QStringList{"/s/.b.velm-part"} << 0;
    QTest::newRow("two files noted at one path") << a + line("/s/.a.velm-part", 7, 14, 3)
                                                 << QStringList{"/s/.a.velm-part", "/s/.a.velm-part"} << 0;
    QTest::newRow("noted again moves it last") << a + b + a
                                               << QStringList{"/s/.b.velm-part", "/s/.a.velm-part"} << 0;
    QTest::newRow("a name not in UTF-8") << line("/s/.\xff\xfe.velm-part")
                                         << QStringList{QString::fromUtf8("/s/.\xff\xfe.velm-part")} << 0;
    QTest::newRow("last line cut short") << a + b.left(b.size() - 5) << QStringList{"/s/.a.velm-part"}
                                         << 1;
    QTest::newRow("no newline at all") << a.left(a.size() - 1) << QStringList() << 1;
    QTest::newRow("forgetting what was never made") << L::forgottenLine(9) + a
                                                    << QStringList{"/s/.a.velm-part"} << 0;
    QTest::newRow("blank lines") << QByteArray("\n\n") + a + "\n" << QStringList{"/s/.a.velm-part"} << 0;
    QTest::newRow("unknown kind") << QByteArray("X 2f61\n") + a << QStringList{"/s/.a.velm-part"} << 1;
    QTest::newRow("a line beyond any path") << QByteArray("D ") + QByteArray(20000, 'a') + "\n" + a
                                            << QStringList{"/s/.a.velm-part"} << 1;

    // One field at a time made wrong in a line that is well formed otherwise.
    const QList<QByteArray> fields = a.trimmed().split(' ');
    const auto with = [&fields](int index, const QByteArray& value) {
        QList<QByteArray> changed = fields;
        changed[index] = value;
        return changed.join(' ') + '\n';
    };
    const struct
    {
        const char* row;
        int field;
        QByteArray value;
    } wrong[] = {
        {"id too short", 1, "01"},
        {"token 0", 2, "0000000000000000"},
        {"token not hex", 2, "00000000000000g7"},
        {"peer with a space", 3, hex("{a b}")},
        {"peer too long", 3, QByteArray(130, 'a')},
        {"negative device", 4, "-1"},
        {"inode 0", 5, "0"},
        {"number beyond 64 bits", 5, "99999999999999999999999"},
        {"birth beyond a signed time", 6, "18446744073709551615"},
        {"volume too short", 7, "2599d5"},
        {"boot not hex", 8, "zzzzzzzzzzzzzzzz"},
        {"handle type beyond 32 bits", 9, "4294967296"},
        {"handle beyond the kernel's bound", 10, QByteArray(258, 'a')},
        {"handle in upper-case hex", 10, "0C000000"},
        {"relative path", 11, hex("s/.a.velm-part")},
        {"path with a NUL", 11, hex("/s/.a") + "00"},
        {"path in odd hex", 11, hex("/s/.a").left(7)},
        {"final name with a slash", 12, hex("a/b")},
        {"final name ..", 12, hex("..")},
    };
    for (const auto& w : wrong)
        QTest::newRow(w.row) << with(w.field, w.value) + b << QStringList{"/s/.b.velm-part"} << 1;
    QTest::newRow("a field too many") << a.trimmed() + " x\n" << QStringList() << 1;

    // Lines as the earlier version of this program wrote them, given as
    // they stand in its files: each path once, the newest.
    const QByteArray oldA = "M 00000000000000a1 2049 12 1700000000123456789 " + hex("/s/.a.velm-part") + '\n';
    const QByteArray oldB = "M 00000000000000b2 2049 13 0 " + hex("/s/.b.velm-part") + '\n';
    QTest::newRow("earlier version: two made") << oldA + oldB
                                               << QStringList{"/s/.a.velm-part", "/s/.b.velm-part"} << 0;
    QTest::newRow("earlier version: forgotten") << oldA + oldB + "F " + hex("/s/.a.velm-part") + '\n'
                                                << QStringList{"/s/.b.velm-part"} << 0;
    QTest::newRow("earlier version: made again at its path")
        << oldA + oldB + "M 00000000000000c3 2049 14 0 " + hex("/s/.a.velm-part") + '\n'
        << QStringList{"/s/.b.velm-part", "/s/.a.velm-part"} << 0;
    QTest::newRow("earlier version: token 0")
        << QByteArray("M 0000000000000000 1 2 0 2f61\n") << QStringList() << 1;
    QTest::newRow("earlier version, then this one") << oldA + b
                                                    << QStringList{"/s/.a.velm-part", "/s/.b.velm-part"} << 0;
}

void TestVfsTemporaryFileLedger::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, noted);
    QFETCH(int, bad);
    int badLines = -1;
    const auto entries = L::parse(bytes, &badLines);
    QCOMPARE(paths(entries), noted);
    QCOMPARE(badLines, bad);
    QByteArray written;
    for (L::Entry e : entries) {
        e.id = quint64(written.size() + 1);
        written += L::madeLine(e);
    }
    // What was written is what is read.
    int again = -1;
    const auto reread = L::parse(written, &again);
    QCOMPARE(again, 0);
    QCOMPARE(int(reread.size()), int(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        QCOMPARE(reread[i].token, entries[i].token);
        QCOMPARE(reread[i].peer, entries[i].peer);
        QCOMPARE(reread[i].finalName, entries[i].finalName);
        QCOMPARE(reread[i].identity.handle, entries[i].identity.handle);
        QCOMPARE(reread[i].identity.volume, entries[i].identity.volume);
        QCOMPARE(reread[i].identity.birthNs, entries[i].identity.birthNs);
        QVERIFY(reread[i].identity.sameFile(entries[i].identity)
                || entries[i].identity.handle.isEmpty());
    }
}

// Each peer keeps its newest entries up to its bound; one peer with more
// than that never costs another its entries.
void TestVfsTemporaryFileLedger::keepsTheNewestWithinEachPeersBound()
{
    QByteArray bytes;
    const int many = L::MaxPeerEntries + 10;
    quint64 id = 1;
    const auto add = [&](const QByteArray& peer, int i) {
        L::Entry e = entry("/s/." + peer.mid(1, 1) + QByteArray::number(i) + ".velm-part", 7,
                           quint64(i), peer);
        e.id = id++;
        bytes += L::madeLine(e);
    };
    add("{b}", 1);
    for (int i = 1; i <= many; ++i)
        add("{a}", i);
    add("{b}", 2);
    std::vector<L::Entry> dropped;
    const auto entries = L::parse(bytes, nullptr, &dropped);
    int a = 0, b = 0;
    for (const auto& e : entries)
        (e.peer == "{a}" ? a : b) += 1;
    QCOMPARE(a, L::MaxPeerEntries);
    QCOMPARE(b, 2);
    QCOMPARE(int(dropped.size()), 10);
    QCOMPARE(dropped.front().nativePath, QByteArray("/s/.a1.velm-part"));
    QCOMPARE(entries.front().nativePath, QByteArray("/s/.b1.velm-part"));
}

// What a file found is to a copy that opens it: only a file proven to be
// the one a copy made counts as a copy's, by its handle (which a file on a
// reused inode does not share) on the same file system however it is
// mounted, by its birth time, or, where the file system tells neither, only
// on one that never hands an inode number out again while it is mounted.
void TestVfsTemporaryFileLedger::standing_data()
{
    QTest::addColumn<quint64>("session"); // of the noted file; 0: left over
    QTest::addColumn<QByteArray>("notedHandle");
    QTest::addColumn<qint64>("notedBirth");
    QTest::addColumn<quint64>("inode");   // of the file found
    QTest::addColumn<QByteArray>("handle");
    QTest::addColumn<qint64>("birth");
    QTest::addColumn<quint64>("device");
    QTest::addColumn<quint32>("fsType");
    QTest::addColumn<quint64>("boot");
    QTest::addColumn<quint64>("token");
    QTest::addColumn<int>("expected");

    const QByteArray h = QByteArray("\x0c\0\0\0\x11\x22\x33\x44", 8);
    const QByteArray reused = QByteArray("\x0c\0\0\0\x99\x22\x33\x44", 8);
    const quint32 ext4 = EXT4_SUPER_MAGIC;
    const quint32 ramfs = RAMFS_MAGIC;
    const quint64 now = VfsFileIdentity::bootKey();
    const quint64 held = 5;
    QTest::newRow("own, held") << held << h << kBorn << quint64(12) << h << kBorn << quint64(2049)
                               << ext4 << now << quint64(7) << int(L::OwnHeld);
    QTest::newRow("own, session gone") << quint64(0) << h << kBorn << quint64(12) << h << kBorn
                                       << quint64(2049) << ext4 << now << quint64(7) << int(L::Own);
    QTest::newRow("another's, held") << held << h << kBorn << quint64(12) << h << kBorn
                                     << quint64(2049) << ext4 << now << quint64(8)
                                     << int(L::HeldByAnother);
    QTest::newRow("another's, left over") << quint64(0) << h << kBorn << quint64(12) << h << kBorn
                                          << quint64(2049) << ext4 << now << quint64(8)
                                          << int(L::LeftOver);
    QTest::newRow("no token asks") << quint64(0) << h << kBorn << quint64(12) << h << kBorn
                                   << quint64(2049) << ext4 << now << quint64(0) << int(L::LeftOver);
    QTest::newRow("another inode") << quint64(0) << h << kBorn << quint64(13) << h << kBorn
                                   << quint64(2049) << ext4 << now << quint64(8) << int(L::NotACopys);
    QTest::newRow("reused inode, born later") << held << h << kBorn << quint64(12) << h << kBorn + 1
                                              << quint64(2049) << ext4 << now << quint64(7)
                                              << int(L::NotACopys);
    QTest::newRow("reused inode, no birth times, another handle")
        << quint64(0) << h << qint64(0) << quint64(12) << reused << qint64(0) << quint64(2049)
        << ext4 << now << quint64(8) << int(L::NotACopys);
    QTest::newRow("mounted again under another device") << quint64(0) << h << qint64(0)
                                                        << quint64(12) << h << qint64(0)
                                                        << quint64(1795) << ext4 << now
                                                        << quint64(8) << int(L::LeftOver);
    QTest::newRow("no handle nor birth, a disk file system")
        << quint64(0) << QByteArray() << qint64(0) << quint64(12) << QByteArray() << qint64(0)
        << quint64(2049) << ext4 << now << quint64(8) << int(L::NotACopys);
    QTest::newRow("no handle nor birth, ramfs") << quint64(0) << QByteArray() << qint64(0)
                                                << quint64(12) << QByteArray() << qint64(0)
                                                << quint64(2049) << ramfs << now << quint64(8)
                                                << int(L::LeftOver);
    QTest::newRow("no handle nor birth, ramfs of another boot")
        << quint64(0) << QByteArray() << qint64(0) << quint64(12) << QByteArray() << qint64(0)
        << quint64(2049) << ramfs << now + 1 << quint64(8) << int(L::NotACopys);
    QTest::newRow("no handle, birth known, another device")
        << quint64(0) << QByteArray() << kBorn << quint64(12) << QByteArray() << kBorn
        << quint64(1795) << ext4 << now << quint64(8) << int(L::NotACopys);
}

void TestVfsTemporaryFileLedger::standing()
{
    QFETCH(quint64, session);
    QFETCH(QByteArray, notedHandle);
    QFETCH(qint64, notedBirth);
    QFETCH(quint64, inode);
    QFETCH(QByteArray, handle);
    QFETCH(qint64, birth);
    QFETCH(quint64, device);
    QFETCH(quint32, fsType);
    QFETCH(quint64, boot);
    QFETCH(quint64, token);
    QFETCH(int, expected);

    L ledger;
    L::Entry e = entry("/s/.f.velm-part", 7, 12, "{a}", notedHandle);
    e.identity.birthNs = notedBirth;
    e.identity.volume = notedHandle.isEmpty() ? 0 : kVolume;
    e.session = 5;
    QCOMPARE(ledger.made(e), L::Noted);
    if (session == 0)
        ledger.letGo(5);
    VfsFileIdentity found = identity(inode, handle, birth);
    found.device = device;
    found.fsType = fsType;
    found.boot = boot;
    QCOMPARE(int(ledger.standing(found, token)), expected);
}

// A peer whose copies make file after file (or a peer that means harm)
// pushes out only its own files that are left over, each removed with its
// record; while every one of its files is held it is refused more. What
// another peer's copy noted stays noted, with what it asked for the file.
void TestVfsTemporaryFileLedger::onePeerNeverPushesOutAnother()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    L ledger;
    L::Entry other = entry("/s/.theirs.velm-part", 99, 1, "{b}");
    other.session = 50;
    other.mode = 0640;
    QCOMPARE(ledger.made(other), L::Noted);

    // Left over at once (a session that ends each time), then held.
    for (int i = 0; i < 2 * L::MaxPeerEntries; ++i) {
        L::Entry e = entry(QFile::encodeName(dir.filePath(QStringLiteral(".%1.velm-part").arg(i))),
                           7, quint64(1000 + i), "{a}", QByteArray::number(i));
        e.session = quint64(100 + i);
        QCOMPARE(ledger.made(e), L::Noted);
        ledger.letGo(e.session);
    }
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);
    for (int i = 0; i < L::MaxPeerEntries; ++i) {
        L::Entry e = entry("/s/.held.velm-part", 7, quint64(100000 + i), "{a}", QByteArray::number(i));
        e.session = 42;
        QCOMPARE(ledger.made(e), L::Noted);
    }
    L::Entry more = entry("/s/.more.velm-part", 7, 999999, "{a}");
    more.session = 42;
    QCOMPARE(ledger.made(more), L::Full);
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);

    QCOMPARE(ledger.countOf("{b}"), 1);
    L::Entry found;
    QVERIFY(ledger.find(other.identity, &found));
    QCOMPARE(found.mode, 0640);
    QCOMPARE(ledger.standing(other.identity, 99), L::OwnHeld);
}

// The copy ended (its removal came) before one of its opens came to run:
// what that open makes is not the copy's, nor anyone's to take over.
void TestVfsTemporaryFileLedger::aCopyThatEndedMakesNothing()
{
    L ledger;
    L::Entry made = entry("/s/.a.velm-part", 7, 12);
    made.server = 3;
    made.session = 4;
    QCOMPARE(ledger.made(made), L::Noted);
    const auto ended = ledger.endCopy(3, "{a}", 7);
    QCOMPARE(paths(ended), QStringList{"/s/.a.velm-part"});
    L::Entry late = entry("/s/.b.velm-part", 7, 13);
    late.server = 3;
    late.session = 4;
    QCOMPARE(ledger.made(late), L::CopyEnded);
    QCOMPARE(ledger.standing(late.identity, 7), L::NotACopys);
    // Another copy of the same server goes on as ever.
    late.token = 8;
    QCOMPARE(ledger.made(late), L::Noted);
}

void TestVfsTemporaryFileLedger::survivesANewRunWithoutWhatWasSettled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("temporary-files");
    {
        L ledger;
        QVERIFY(ledger.open(file));
        for (int i = 1; i <= 3; ++i) {
            auto e = entry("/s/." + QByteArray::number(i) + ".velm-part", 7, quint64(i));
            e.session = 5;
            QCOMPARE(ledger.made(e), L::Noted);
        }
        ledger.forget(identity(2, entry("/x", 1, 1).identity.handle, kBorn));
    }
    QFile written(file);
    QCOMPARE(written.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    L next;
    QVERIFY(next.open(file));
    QCOMPARE(next.count(), 2);
    const QByteArray h = entry("/x", 1, 1).identity.handle;
    // Left over now, whoever made it; taken by a copy of the new run.
    QCOMPARE(next.standing(identity(1, h, kBorn), 99), L::LeftOver);
    QCOMPARE(next.standing(identity(2, h, kBorn), 99), L::NotACopys);
    // Written back whole: only the two, one line each.
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().count('\n'), 2);
}

// Files are noted and forgotten until the file of the record is written
// anew in the middle of a forgetting: the next run knows only what was
// still noted.
void TestVfsTemporaryFileLedger::compactionNeverWritesBackWhatWasForgotten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("temporary-files");
    const QByteArray longName = QByteArray(900, 'n');
    const int count = 1200; // lines of ~2 KB: beyond the slack of appended lines
    {
        L ledger;
        QVERIFY(ledger.open(file));
        for (int i = 0; i < count; ++i) {
            auto e = entry("/s/" + longName + QByteArray::number(i), 7, quint64(i + 1));
            e.session = 5;
            QCOMPARE(ledger.made(e), L::Noted);
        }
        for (int i = 0; i < count - 1; ++i)
            ledger.forget(identity(quint64(i + 1), entry("/x", 1, 1).identity.handle, kBorn));
        QCOMPARE(ledger.count(), 1);
    }
    QVERIFY(QFileInfo(file).size() < 1024 * 1024 + 8 * 1024); // written anew on the way
    L next;
    QVERIFY(next.open(file));
    QCOMPARE(next.count(), 1);
}

// A record file longer than its bound (written by anyone) is read up to the
// bound, never dropped whole, and written back within it.
void TestVfsTemporaryFileLedger::aRecordBeyondItsBoundIsReadUpToIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("temporary-files");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const QByteArray longPath = "/s/" + QByteArray(4000, 'p');
    qint64 size = 0;
    quint64 id = 1;
    int peer = 0;
    // Many peers, each within its own bound, so that only the file's bound
    // stops the reader.
    while (size <= L::MaxFileBytes + 100000) {
        L::Entry e = entry(longPath + QByteArray::number(id), 7, id,
                           "{p" + QByteArray::number(peer) + "}");
        e.id = id++;
        const QByteArray line = L::madeLine(e);
        out.write(line);
        size += line.size();
        if (id % 400 == 0)
            ++peer;
    }
    out.close();
    L ledger;
    QVERIFY(ledger.open(file));
    QVERIFY(ledger.count() > 0);
    QVERIFY(QFileInfo(file).size() <= L::MaxFileBytes);
    QVERIFY(QFileInfo(file).size() > 0);
}

// The longest record the earlier version wrote (its bound, 8,192 files,
// each line as it wrote them) beside a peer's files up to that peer's
// bound: what the earlier version noted names no peer and counts to the
// whole record's bound alone, so that nothing of either is dropped.
void TestVfsTemporaryFileLedger::anEarlierVersionsRecordCrowdsNoPeersBound()
{
    constexpr int kEarlier = 8192;
    QByteArray bytes;
    for (int i = 0; i < kEarlier; ++i) {
        bytes += "M " + QByteArray::number(0xa000 + i, 16).rightJustified(16, '0') + " 2049 "
            + QByteArray::number(100 + i) + " 1700000000123456789 "
            + hex("/home/u/s/.file" + QByteArray::number(i) + ".bin.velm-part") + '\n';
    }
    quint64 id = 1;
    for (int i = 0; i < L::MaxPeerEntries; ++i) {
        L::Entry e = entry("/s/." + QByteArray::number(i) + ".velm-part", 7,
                           quint64(100000 + i), "{a}", QByteArray::number(i));
        e.id = id++;
        bytes += L::madeLine(e);
    }
    std::vector<L::Entry> dropped;
    const auto entries = L::parse(bytes, nullptr, &dropped);
    QCOMPARE(int(entries.size()), kEarlier + L::MaxPeerEntries);
    QCOMPARE(int(dropped.size()), 0);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("temporary-files"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    L ledger;
    QVERIFY(ledger.open(file.fileName()));
    QCOMPARE(ledger.countOf(QByteArray()), kEarlier);
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);
    // The peer's next file makes room among its own left files, not theirs.
    QCOMPARE(ledger.made(entry("/s/.next.velm-part", 7, 999999, "{a}")), L::Noted);
    QCOMPARE(ledger.countOf(QByteArray()), kEarlier);
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);
}

// A copy takes over a file another copy left while the taking peer's record
// is at its bound: room is made first, among the taker's own files left
// over; where none can be made (all its files are held by its live
// session), the take-over is refused and the file stays noted as it was,
// for a later copy to take over. It never ends up no one's.
void TestVfsTemporaryFileLedger::aTakeOverNeverLeavesAFileUnrecorded_data()
{
    QTest::addColumn<QByteArray>("leftBy"); // the peer whose copy left it; empty: an earlier version
    QTest::addColumn<bool>("oneOfTheTakersLeftOver");
    QTest::addColumn<bool>("taken");
    QTest::newRow("another peer's, the taker's files all held") << QByteArray("{b}") << false << false;
    QTest::newRow("an earlier version's, the taker's files all held") << QByteArray() << false << false;
    QTest::newRow("another peer's, one of the taker's left over") << QByteArray("{b}") << true << true;
    QTest::newRow("the taker's own, its files all held") << QByteArray("{a}") << false << true;
}

void TestVfsTemporaryFileLedger::aTakeOverNeverLeavesAFileUnrecorded()
{
    QFETCH(QByteArray, leftBy);
    QFETCH(bool, oneOfTheTakersLeftOver);
    QFETCH(bool, taken);
    L ledger;
    const bool own = leftBy == "{a}";
    L::Entry left = entry("/s/.left.velm-part", 5, 7, leftBy);
    left.session = 3;
    QCOMPARE(ledger.made(left), L::Noted);
    ledger.letGo(3);
    for (int i = own ? 1 : 0; i < L::MaxPeerEntries; ++i) {
        L::Entry e = entry("/s/." + QByteArray::number(i) + ".velm-part", 9, quint64(1000 + i),
                           "{a}", QByteArray::number(i));
        e.session = oneOfTheTakersLeftOver && i == 0 ? 4 : 42;
        QCOMPARE(ledger.made(e), L::Noted);
    }
    ledger.letGo(4);
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);

    L::Entry taker = left;
    taker.token = 9;
    taker.peer = "{a}";
    taker.session = 42;
    taker.server = 8;
    QCOMPARE(ledger.take(taker, L::LeftOver), taken);
    QCOMPARE(ledger.standing(left.identity, 9), taken ? L::OwnHeld : L::LeftOver);
    QCOMPARE(ledger.countOf("{a}"), L::MaxPeerEntries);
    QCOMPARE(ledger.count(), taken || own ? L::MaxPeerEntries : L::MaxPeerEntries + 1);
}

// The record keeps only what it reads back: a final name longer than a
// file system takes, or a path longer than PATH_MAX, is refused where the
// file is noted; the longest that are taken read back as they were.
void TestVfsTemporaryFileLedger::onlyWhatReadsBackIsNoted_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("finalName");
    QTest::addColumn<int>("result");
    const QByteArray folder = "/s/" + QByteArray(L::MaxPathBytes - 30, 'd');
    QTest::newRow("a final name of 255 bytes") << QByteArray("/s/.n.velm-part")
                                               << QByteArray(255, 'n') << int(L::Noted);
    QTest::newRow("a final name of 256 bytes") << QByteArray("/s/.n.velm-part")
                                               << QByteArray(256, 'n') << int(L::Unrecordable);
    QTest::newRow("a path of 4,096 bytes")
        << folder + "/." + QByteArray(L::MaxPathBytes - folder.size() - 2, 'f') << QByteArray("f")
        << int(L::Noted);
    QTest::newRow("a path of 4,097 bytes")
        << folder + "/." + QByteArray(L::MaxPathBytes - folder.size() - 1, 'f') << QByteArray("f")
        << int(L::Unrecordable);
}

void TestVfsTemporaryFileLedger::onlyWhatReadsBackIsNoted()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, finalName);
    QFETCH(int, result);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("temporary-files");
    {
        L ledger;
        QVERIFY(ledger.open(file));
        L::Entry e = entry(path, 7, 12);
        e.finalName = finalName;
        e.session = 5;
        QCOMPARE(int(ledger.made(e)), result);
        QCOMPARE(ledger.count(), result == L::Noted ? 1 : 0);
        QCOMPARE(ledger.take(e, L::OwnHeld), result == L::Noted);
    }
    L next;
    QVERIFY(next.open(file));
    QCOMPARE(next.count(), result == L::Noted ? 1 : 0);
}

// Which file system a noted file is on, however it is mounted: by the key
// of the file system where both know one (the UUID's, or f_fsid where that
// is the UUID's), where f_fsid was the key when the file was noted (before
// this program knew UUIDs) by f_fsid on the same device, and by the device
// where no key is known.
void TestVfsTemporaryFileLedger::volumeKeys_data()
{
    QTest::addColumn<quint64>("notedVolume");
    QTest::addColumn<quint64>("notedDevice");
    QTest::addColumn<quint64>("foundVolume");
    QTest::addColumn<quint64>("foundFsid"); // f_fsid, where the volume is the UUID's key
    QTest::addColumn<quint64>("foundDevice");
    QTest::addColumn<bool>("same");
    const quint64 uuid = 0x5eed5eed12345678ULL;
    const quint64 ofDevice = 0x0000070000000000ULL; // f_fsid of XFS on 7:0
    QTest::newRow("the UUID's key, another device") << uuid << quint64(1792) << uuid << ofDevice
                                                    << quint64(1793) << true;
    QTest::newRow("another file system on the device") << uuid << quint64(1792) << uuid + 1
                                                       << ofDevice << quint64(1792) << false;
    QTest::newRow("noted by f_fsid of the device, the same device")
        << ofDevice << quint64(1792) << uuid << ofDevice << quint64(1792) << true;
    QTest::newRow("noted by f_fsid of the device, another device")
        << ofDevice << quint64(1792) << uuid << quint64(0x0000070100000000ULL) << quint64(1793)
        << false;
    QTest::newRow("f_fsid of the UUID, another device") << kVolume << quint64(2049) << kVolume
                                                        << quint64(0) << quint64(2050) << true;
    QTest::newRow("no key noted, the same device") << quint64(0) << quint64(2049) << uuid
                                                   << quint64(0) << quint64(2049) << true;
    QTest::newRow("no key noted, another device") << quint64(0) << quint64(2049) << uuid
                                                  << quint64(0) << quint64(2050) << false;
}

void TestVfsTemporaryFileLedger::volumeKeys()
{
    QFETCH(quint64, notedVolume);
    QFETCH(quint64, notedDevice);
    QFETCH(quint64, foundVolume);
    QFETCH(quint64, foundFsid);
    QFETCH(quint64, foundDevice);
    QFETCH(bool, same);
    const QByteArray h = entry("/x", 1, 1).identity.handle;
    VfsFileIdentity noted = identity(12, h, kBorn);
    noted.volume = notedVolume;
    noted.device = notedDevice;
    VfsFileIdentity found = identity(12, h, kBorn);
    found.volume = foundVolume;
    found.fsid = foundFsid;
    found.device = foundDevice;
    QCOMPARE(noted.sameFile(found), same);
    // Read back from the record as it was written.
    L::Entry e = entry("/s/.f.velm-part", 7, 12);
    e.identity = noted;
    e.id = 1;
    const auto read = L::parse(L::madeLine(e));
    QCOMPARE(int(read.size()), 1);
    QCOMPARE(read.front().identity.sameFile(found), same);
}

// Many entries may name one inode number (the same number on many disks, a
// file system that hands numbers out again, or a record written by anyone):
// each is found by its own handle, and of those that one look-up would go
// through (the same inode number and handle) only the newest MaxSameFile
// are kept.
void TestVfsTemporaryFileLedger::entriesOfOneInodeNumber()
{
    QByteArray bytes;
    quint64 id = 1;
    for (int i = 0; i < 500; ++i) {
        L::Entry e = entry("/s/." + QByteArray::number(i) + ".velm-part", 7, 12, "{a}",
                           "h" + QByteArray::number(i));
        e.id = id++;
        bytes += L::madeLine(e);
    }
    for (int i = 0; i < L::MaxSameFile + 3; ++i) {
        L::Entry e = entry("/d" + QByteArray::number(i) + "/.f.velm-part", 7, 12, "{b}", "same");
        e.identity.volume = kVolume + 1 + quint64(i); // as many disks
        e.id = id++;
        bytes += L::madeLine(e);
    }
    std::vector<L::Entry> dropped;
    const auto entries = L::parse(bytes, nullptr, &dropped);
    QCOMPARE(int(entries.size()), 500 + L::MaxSameFile);
    QCOMPARE(int(dropped.size()), 3);
    QCOMPARE(dropped.front().nativePath, QByteArray("/d0/.f.velm-part"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("temporary-files"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    L ledger;
    QVERIFY(ledger.open(file.fileName()));
    for (int i = 0; i < 500; i += 7) {
        L::Entry found;
        QVERIFY(ledger.find(identity(12, "h" + QByteArray::number(i), kBorn), &found));
        QCOMPARE(found.nativePath, "/s/." + QByteArray::number(i) + ".velm-part");
    }
    QCOMPARE(ledger.standing(identity(12, "h500", kBorn), 8), L::NotACopys);
    VfsFileIdentity onDisk = identity(12, "same", kBorn);
    onDisk.volume = kVolume + 1 + quint64(L::MaxSameFile + 2);
    L::Entry found;
    QVERIFY(ledger.find(onDisk, &found));
    QCOMPARE(found.nativePath, "/d" + QByteArray::number(L::MaxSameFile + 2) + "/.f.velm-part");
    // Another of that key makes room by the oldest left over.
    L::Entry more = entry("/d/.g.velm-part", 8, 12, "{c}", "same");
    more.identity.volume = 1;
    QCOMPARE(ledger.made(more), L::Noted);
    onDisk.volume = kVolume + 1 + 3;
    QVERIFY(!ledger.find(onDisk, &found));
    onDisk.volume = kVolume + 1 + 4;
    QVERIFY(ledger.find(onDisk, &found));
}

QTEST_GUILESS_MAIN(TestVfsTemporaryFileLedger)
#include "tst_vfstemporaryfileledger.moc"
