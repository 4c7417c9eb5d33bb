#include "vfs/server/vfstemporaryfileledger.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The record of the copies' temporary files as it is kept on disk: what a
// file of it leaves noted, whatever it holds (it is read back after a crash,
// and it is a file like any other), and that what is noted survives a new
// run without what was settled.
class TestVfsTemporaryFileLedger : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void keepsOnlyTheNewest();
    void standing_data();
    void standing();
    void survivesANewRunWithoutWhatWasSettled();
};

namespace {

VfsTemporaryFileLedger::Entry entry(const QByteArray& path, quint64 token, quint64 inode,
                                    qint64 birth = 0)
{
    VfsTemporaryFileLedger::Entry e;
    e.nativePath = path;
    e.token = token;
    e.identity.device = 2049;
    e.identity.inode = inode;
    e.identity.birthNs = birth;
    return e;
}

QByteArray made(const QByteArray& path, quint64 token = 7, quint64 inode = 12)
{
    return VfsTemporaryFileLedger::madeLine(entry(path, token, inode, 1700000000123456789));
}

QStringList paths(const std::vector<VfsTemporaryFileLedger::Entry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list << QString::fromUtf8(e.nativePath);
    return list;
}

} // namespace

void TestVfsTemporaryFileLedger::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("noted");
    QTest::addColumn<int>("bad");
    const QByteArray a = made("/s/.a.velm-part");
    const QByteArray b = made("/s/.b.velm-part", 8, 13);
    QTest::newRow("empty") << QByteArray() << QStringList() << 0;
    QTest::newRow("two made") << a + b << QStringList{"/s/.a.velm-part", "/s/.b.velm-part"} << 0;
    QTest::newRow("made, then forgotten") << a + b + VfsTemporaryFileLedger::forgottenLine("/s/.a.velm-part")
                                          << QStringList{"/s/.b.velm-part"} << 0;
    QTest::newRow("made again moves it last") << a + b + a
                                              << QStringList{"/s/.b.velm-part", "/s/.a.velm-part"} << 0;
    QTest::newRow("a name not in UTF-8") << made("/s/.\xff\xfe.velm-part")
                                         << QStringList{QString::fromUtf8("/s/.\xff\xfe.velm-part")} << 0;
    QTest::newRow("last line cut short") << a + b.left(b.size() - 5) << QStringList{"/s/.a.velm-part"}
                                         << 1;
    QTest::newRow("no newline at all") << a.left(a.size() - 1) << QStringList() << 1;
    QTest::newRow("token 0") << QByteArray("M 0000000000000000 1 2 0 2f61\n") << QStringList() << 1;
    QTest::newRow("token too short") << QByteArray("M 07 1 2 0 2f61\n") << QStringList() << 1;
    QTest::newRow("inode 0") << QByteArray("M 0000000000000007 1 0 0 2f61\n") << QStringList() << 1;
    QTest::newRow("negative number") << QByteArray("M 0000000000000007 -1 2 0 2f61\n") << QStringList() << 1;
    QTest::newRow("number beyond 64 bits")
        << QByteArray("M 0000000000000007 1 99999999999999999999999 0 2f61\n") << QStringList() << 1;
    QTest::newRow("birth beyond a signed time")
        << QByteArray("M 0000000000000007 1 2 18446744073709551615 2f61\n") << QStringList() << 1;
    QTest::newRow("relative path") << QByteArray("M 0000000000000007 1 2 0 61\n") << QStringList() << 1;
    QTest::newRow("path with a NUL") << QByteArray("M 0000000000000007 1 2 0 2f6100\n") << QStringList() << 1;
    QTest::newRow("odd hex") << QByteArray("M 0000000000000007 1 2 0 2f6\n") << QStringList() << 1;
    QTest::newRow("upper-case hex") << QByteArray("M 0000000000000007 1 2 0 2F61\n") << QStringList() << 1;
    QTest::newRow("extra field") << QByteArray("M 0000000000000007 1 2 0 2f61 x\n") << QStringList() << 1;
    QTest::newRow("unknown kind") << QByteArray("X 2f61\n") + a << QStringList{"/s/.a.velm-part"} << 1;
    QTest::newRow("blank lines") << QByteArray("\n\n") + a + "\n" << QStringList{"/s/.a.velm-part"} << 0;
    QTest::newRow("a line beyond any path") << QByteArray("F ") + QByteArray(9000, 'a') + "\n" + a
                                           << QStringList{"/s/.a.velm-part"} << 1;
    QTest::newRow("forgetting what was never made") << VfsTemporaryFileLedger::forgottenLine("/x") + a
                                                    << QStringList{"/s/.a.velm-part"} << 0;
}

void TestVfsTemporaryFileLedger::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, noted);
    QFETCH(int, bad);
    int badLines = -1;
    const auto entries = VfsTemporaryFileLedger::parse(bytes, &badLines);
    QCOMPARE(paths(entries), noted);
    QCOMPARE(badLines, bad);
    for (const auto& e : entries) {
        // What was written is what is read.
        QCOMPARE(VfsTemporaryFileLedger::madeLine(e),
                 VfsTemporaryFileLedger::madeLine(entry(e.nativePath, e.token, e.identity.inode,
                                                        e.identity.birthNs)));
    }
}

void TestVfsTemporaryFileLedger::keepsOnlyTheNewest()
{
    QByteArray bytes;
    const int count = VfsTemporaryFileLedger::MaxEntries + 10;
    for (int i = 1; i <= count; ++i)
        bytes += made("/s/." + QByteArray::number(i) + ".velm-part", 7, quint64(i));
    const auto entries = VfsTemporaryFileLedger::parse(bytes);
    QCOMPARE(int(entries.size()), VfsTemporaryFileLedger::MaxEntries);
    QCOMPARE(entries.front().nativePath, QByteArray("/s/.11.velm-part"));
    QCOMPARE(entries.back().nativePath, "/s/." + QByteArray::number(count) + ".velm-part");
}

// What a file found at a noted name is to a copy that opens it: only the
// very file a copy made counts as a copy's, known by its birth as well as
// its inode number, so a user's file on a reused inode is never one (on any
// file system that tells the birth).
void TestVfsTemporaryFileLedger::standing_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint64>("session");
    QTest::addColumn<quint64>("inode");
    QTest::addColumn<qint64>("birth");
    QTest::addColumn<quint64>("token");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("keptNoted");

    const QByteArray noted("/s/.f.velm-part");
    const qint64 born = 1700000000123456789;
    using L = VfsTemporaryFileLedger;
    QTest::newRow("own, held") << noted << quint64(5) << quint64(12) << born << quint64(7)
                               << int(L::OwnHeld) << true;
    QTest::newRow("own, session gone") << noted << quint64(0) << quint64(12) << born << quint64(7)
                                       << int(L::Own) << true;
    QTest::newRow("another's, held") << noted << quint64(5) << quint64(12) << born << quint64(8)
                                     << int(L::HeldByAnother) << true;
    QTest::newRow("another's, left over") << noted << quint64(0) << quint64(12) << born
                                          << quint64(8) << int(L::LeftOver) << true;
    QTest::newRow("no token asks") << noted << quint64(0) << quint64(12) << born << quint64(0)
                                   << int(L::LeftOver) << true;
    QTest::newRow("reused inode, born later") << noted << quint64(5) << quint64(12) << born + 1
                                              << quint64(7) << int(L::NotACopys) << false;
    QTest::newRow("another inode") << noted << quint64(0) << quint64(13) << born << quint64(8)
                                   << int(L::NotACopys) << false;
    QTest::newRow("a name never noted") << QByteArray("/s/.g.velm-part") << quint64(5)
                                        << quint64(12) << born << quint64(7)
                                        << int(L::NotACopys) << true;
}

void TestVfsTemporaryFileLedger::standing()
{
    QFETCH(QByteArray, path);
    QFETCH(quint64, session);
    QFETCH(quint64, inode);
    QFETCH(qint64, birth);
    QFETCH(quint64, token);
    QFETCH(int, expected);
    QFETCH(bool, keptNoted);

    VfsTemporaryFileLedger ledger;
    auto e = entry("/s/.f.velm-part", 7, 12, 1700000000123456789);
    e.session = 5;
    ledger.made(e);
    if (session == 0)
        ledger.letGo(5);
    VfsFileIdentity found;
    found.device = 2049;
    found.inode = inode;
    found.birthNs = birth;
    QCOMPARE(int(ledger.standing(path, found, token)), expected);
    // A noted name that leads to another file by now is forgotten.
    QCOMPARE(ledger.contains("/s/.f.velm-part"), keptNoted);
}

void TestVfsTemporaryFileLedger::survivesANewRunWithoutWhatWasSettled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("temporary-files");
    {
        VfsTemporaryFileLedger ledger;
        QVERIFY(ledger.open(file));
        for (int i = 1; i <= 3; ++i) {
            auto e = entry("/s/." + QByteArray::number(i) + ".velm-part", 7, quint64(i));
            e.session = 5;
            ledger.made(e);
        }
        ledger.forget("/s/.2.velm-part");
    }
    QFile written(file);
    QCOMPARE(written.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    VfsTemporaryFileLedger next;
    QVERIFY(next.open(file));
    QCOMPARE(next.count(), 2);
    VfsFileIdentity first;
    first.device = 2049;
    first.inode = 1;
    // Left over now, whoever made it; taken by a copy of the new run.
    QCOMPARE(next.standing("/s/.1.velm-part", first, 99), VfsTemporaryFileLedger::LeftOver);
    QCOMPARE(next.standing("/s/.2.velm-part", first, 99), VfsTemporaryFileLedger::NotACopys);
    // Written back whole: only the two, one line each.
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().count('\n'), 2);
}

QTEST_GUILESS_MAIN(TestVfsTemporaryFileLedger)
#include "tst_vfstemporaryfileledger.moc"
