// What the copy's walk meets besides plain files: a folder copied into
// itself by another path (on one machine, and across two machines that see
// the same folder), an item moved into the folder it lies in by another path,
// a folder or a file of the source that goes away while it is copied, and a
// destination the serving side refuses for good. Each ends, names what it
// left out and why, and leaves no temporary file.

#include "copyjobtestutil.h"

#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/server/vfspathguard.h"

#include <QtTest>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

// Both links of a copy go down at a request the test picks and come back
// when it says; while down, every request of either side is held back.
class Outage
{
public:
    // cutAt: asked of each request to the destination until the links
    // went down once; true takes them down at that request.
    Outage(Machine& a, Machine& b, std::function<bool(const C&)> cutAt)
        : m_a(a), m_b(b), m_cutAt(std::move(cutAt))
    {
        a.client.setTimeouts(3000, 3000);
        b.client.setTimeouts(3000, 3000);
        m_source.attach(a.link);
        m_source.hook = [this](const C&) { return m_down; };
        m_destination.attach(b.link);
        m_destination.hook = [this](const C& request) {
            if (m_down)
                return true;
            if (m_over || !m_cutAt(request))
                return false;
            m_down = true;
            m_a.peer.setLinkState(IPeer::LinkDown);
            m_b.peer.setLinkState(IPeer::LinkDown);
            return true;
        };
    }
    bool down() const { return m_down; }
    void end()
    {
        m_down = false;
        m_over = true;
        m_a.peer.setLinkState(IPeer::LinkUp);
        m_b.peer.setLinkState(IPeer::LinkUp);
    }
    // Once the job ended: no work left on either machine, no temporary file.
    static bool settled(Machine& a, Machine& b)
    {
        if (!QTest::qWaitFor([&] { return !a.server.hasRunningWork() && !b.server.hasRunningWork(); },
                             Slow))
            return false;
        QThreadPool::globalInstance()->waitForDone();
        return QTest::qWaitFor([&] { return partFiles(b.dir.path()).isEmpty(); }, Slow);
    }

private:
    Machine& m_a;
    Machine& m_b;
    std::function<bool(const C&)> m_cutAt;
    Traffic m_source, m_destination;
    bool m_down = false;
    bool m_over = false; // down once and back
};

constexpr qint64 B = VfsCopyJob::BlockSize;

// path -> reason of what a job named.
QMap<QString, QString> named(const std::vector<VfsCopyFailedItem>& items)
{
    QMap<QString, QString> byPath;
    for (const VfsCopyFailedItem& item : items)
        byPath.insert(item.path, item.reason);
    return byPath;
}

// A machine as the job's texts name it.
QString shownName(const Machine& machine)
{
    const QString name = machine.peer.shownName();
    return name.isEmpty() ? qtTrId("peer-unnamed") : name;
}

int depthBelow(const QString& root)
{
    int deepest = 0;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        deepest = std::max(deepest, int(QDir(root).relativeFilePath(it.next()).count(QLatin1Char('/'))) + 1);
    return deepest;
}

} // namespace

class TestVfsCopyWalk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void folderIntoItselfByAnotherPath_data();
    void folderIntoItselfByAnotherPath();
    void itemIntoItsOwnFolderByAnotherPath_data();
    void itemIntoItsOwnFolderByAnotherPath();
    void goneWhileCopied_data();
    void goneWhileCopied();
    void goneBeforeAStartOver_data();
    void goneBeforeAStartOver();
    void keptThenGoneBeforeAStartOver();
    void destinationRefusedForGood_data();
    void destinationRefusedForGood();
    void linkInTheWayIsNamedInWords_data();
    void linkInTheWayIsNamedInWords();
    void requestFolderListedOnceBeforeItsFile_data();
    void requestFolderListedOnceBeforeItsFile();
    void pathTooLongForTheProtocolFailsAtOnce_data();
    void pathTooLongForTheProtocolFailsAtOnce();

private:
    IdTranslator m_english;
};

void TestVfsCopyWalk::initTestCase()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

void TestVfsCopyWalk::folderIntoItselfByAnotherPath_data()
{
    QTest::addColumn<bool>("twoMachines");
    QTest::addColumn<QString>("linkTo"); // below src: where the destination link leads
    QTest::addColumn<QString>("looping"); // below src: the folder named as the loop
    QTest::newRow("one machine, into its sub-folder") << false << "sub" << "sub";
    QTest::newRow("one machine, into a deeper folder") << false << "sub/deeper" << "sub/deeper";
    QTest::newRow("one machine, into itself") << false << "" << "";
    QTest::newRow("two machines seeing one folder") << true << "sub" << "sub";
}

// src holds files and sub/deeper; the destination is a link to a folder
// below src (or src itself). The copy goes into what the link leads to: the
// folder that is the destination fails alone, named, and nothing recurses.
void TestVfsCopyWalk::folderIntoItselfByAnotherPath()
{
    QFETCH(bool, twoMachines);
    QFETCH(QString, linkTo);
    QFETCH(QString, looping);
    Machine a, b;
    Machine& to = twoMachines ? b : a;
    QVERIFY(writeFile(a.path("src/one.txt"), "one"));
    QVERIFY(writeFile(a.path("src/two.bin"), pattern(3 * B + 5, 1)));
    QVERIFY(writeFile(a.path("src/sub/three.txt"), "three"));
    QVERIFY(writeFile(a.path("src/sub/deeper/four.txt"), "four"));
    const QString inside = linkTo.isEmpty() ? a.path("src") : a.path("src/" + linkTo);
    QVERIFY(QFile::link(inside, to.path("link")));
    const QMap<QString, QByteArray> before = treeOf(a.path("src"));

    CopyRun run(requestFor(a, to, {a.path("src")}, to.path("link")), &a.peer, &to.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.retries, 0);
    const QString loop = looping.isEmpty() ? a.path("src") : a.path("src/" + looping);
    const QMap<QString, QString> names = named(failed);
    QCOMPARE(names.keys(), QStringList{loop});
    QCOMPARE(names.value(loop), QStringLiteral("“%1” is the destination folder “%2” itself: a folder is "
                                               "not copied into itself.")
                                    .arg(loop, to.path("link")));
    // Nothing ran away: one copy of what lay outside the loop at most.
    QVERIFY2(depthBelow(a.path("src")) <= 6, qPrintable(QString::number(depthBelow(a.path("src")))));
    const QString copy = inside + QStringLiteral("/src");
    if (!looping.isEmpty()) {
        QCOMPARE(readFile(copy + "/one.txt"), QByteArray("one"));
        QCOMPARE(readFile(copy + "/two.bin"), pattern(3 * B + 5, 1));
    } else {
        QVERIFY(!QFileInfo::exists(copy));
    }
    // The source lost nothing: every file it had is there as it was.
    const QMap<QString, QByteArray> after = treeOf(a.path("src"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QVERIFY(partFiles(a.dir.path()).isEmpty());
    QVERIFY(partFiles(b.dir.path()).isEmpty());
}

void TestVfsCopyWalk::itemIntoItsOwnFolderByAnotherPath_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("copy: a copy beside it") << false;
    QTest::newRow("cut: it stays") << true;
}

// Items chosen in folder f go to a link that leads to f: a copy makes
// copies beside them under free names, a cut leaves them where they are and
// says so; neither writes the items over themselves.
void TestVfsCopyWalk::itemIntoItsOwnFolderByAnotherPath()
{
    QFETCH(bool, cut);
    Machine a;
    const QByteArray big = pattern(5 * B + 9, 7);
    QVERIFY(writeFile(a.path("f/a.txt"), "a"));
    QVERIFY(writeFile(a.path("f/big.bin"), big));
    QVERIFY(writeFile(a.path("f/d/inner.txt"), "inner"));
    QVERIFY(QFile::link(a.path("f"), a.path("link")));
    VfsCopyDto request =
        requestFor(a, a, {a.path("f/a.txt"), a.path("f/big.bin"), a.path("f/d")}, a.path("link"));
    request.move = cut ? 1 : 0;
    CopyRun run(request, &a.peer, &a.peer);
    std::vector<VfsCopyFailedItem> failed, skipped;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context, [&] {
        failed = run.job->failedItems();
        skipped = run.job->skippedItems();
    });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QCOMPARE(run.retries, 0);
    QVERIFY(failed.empty());
    QCOMPARE(readFile(a.path("f/a.txt")), QByteArray("a"));
    QCOMPARE(readFile(a.path("f/big.bin")), big);
    QCOMPARE(readFile(a.path("f/d/inner.txt")), QByteArray("inner"));
    if (cut) {
        const QString reason = QStringLiteral("Already in “%1”: nothing to move.").arg(a.path("link"));
        QCOMPARE(named(skipped), (QMap<QString, QString>{{a.path("f/a.txt"), reason},
                                                         {a.path("f/big.bin"), reason},
                                                         {a.path("f/d"), reason}}));
        // Nothing counts as moved, so the cut deletes nothing.
        QVERIFY(run.verified.empty());
        QCOMPARE(QDir(a.path("f")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"a.txt", "big.bin", "d"}));
    } else {
        QVERIFY(skipped.empty());
        QCOMPARE(readFile(a.path("f/a (Copy).txt")), QByteArray("a"));
        QCOMPARE(readFile(a.path("f/big (Copy).bin")), big);
        QCOMPARE(readFile(a.path("f/d (Copy)/inner.txt")), QByteArray("inner"));
    }
    QVERIFY(partFiles(a.dir.path()).isEmpty());
}

void TestVfsCopyWalk::goneWhileCopied_data()
{
    QTest::addColumn<QString>("what");     // below src, renamed away or deleted
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QStringList>("gone"); // below src, named as gone
    QTest::newRow("a sub-folder renamed away")
        << "sub" << true << QStringList{"sub/big.bin", "sub/small.txt", "sub/z.bin"};
    QTest::newRow("a sub-folder deleted")
        << "sub" << false << QStringList{"sub/big.bin", "sub/small.txt", "sub/z.bin"};
    QTest::newRow("a file deleted") << "sub/big.bin" << false << QStringList{"sub/big.bin"};
}

// Once sub/big.bin is partly written on the destination, the item goes from
// the source. The files that went are named as no longer
// there, nothing else is, the rest arrives, no temporary file stays, and the
// job ends in its first pass.
void TestVfsCopyWalk::goneWhileCopied()
{
    QFETCH(QString, what);
    QFETCH(bool, rename);
    QFETCH(QStringList, gone);
    Machine a, b;
    QVERIFY(writeFile(a.path("src/a.txt"), "a"));
    QVERIFY(writeFile(a.path("src/sub/big.bin"), pattern(40 * B + 3, 2)));
    QVERIFY(writeFile(a.path("src/sub/small.txt"), "small"));
    QVERIFY(writeFile(a.path("src/sub/z.bin"), pattern(4 * B, 3)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic traffic;
    traffic.attach(b.link);
    bool done = false;
    traffic.hook = [&](const C& request) {
        // Only big.bin has blocks this far in.
        if (request.command == C::WriteFile && request.offset >= quint64(8 * B) && !done) {
            done = true;
            const QString path = a.path("src/" + what);
            if (rename)
                QDir().rename(path, a.path("src/elsewhere"));
            else if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        return false;
    };
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer, 600000);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    QVERIFY(done);
    const QString peerName = shownName(a);
    QMap<QString, QString> expected;
    for (const QString& path : gone)
        expected.insert(a.path("src/" + path), QStringLiteral("No longer there on %1.").arg(peerName));
    QMap<QString, QString> got = named(failed);
    // A file of a folder that went before it was opened may be named, or
    // its folder's listing may have missed it: never anything else.
    QCOMPARE(got.value(a.path("src/sub/big.bin")), expected.value(a.path("src/sub/big.bin")));
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        QCOMPARE(it.value(), expected.value(it.key()));
    QCOMPARE(readFile(b.path("dest/src/a.txt")), QByteArray("a"));
    if (!what.startsWith(QLatin1String("sub/"))) {
        QVERIFY(!QFileInfo::exists(b.path("dest/src/sub/big.bin")));
    } else {
        QCOMPARE(readFile(b.path("dest/src/sub/small.txt")), QByteArray("small"));
        QCOMPARE(readFile(b.path("dest/src/sub/z.bin")), pattern(4 * B, 3));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!a.server.hasRunningWork() && !b.server.hasRunningWork(), Slow);
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(partFiles(b.dir.path()).isEmpty(), Slow);
    QVERIFY(!QFileInfo::exists(b.path("dest/src/sub/big.bin")));
}

void TestVfsCopyWalk::requestFolderListedOnceBeforeItsFile_data()
{
    QTest::addColumn<QString>("change"); // done to the file as its source is opened
    QTest::newRow("unchanged") << QString();
    QTest::newRow("grown since the folder was listed") << QStringLiteral("grow");
    QTest::newRow("gone since the folder was listed") << QStringLiteral("remove");
}

// A file the request names is looked up in a listing of its folder before
// it is opened: the one the job took of that folder before its first walk
// (to tell whether it is the destination), not another one. What changes
// after that listing is copied as it is then, or named as gone.
void TestVfsCopyWalk::requestFolderListedOnceBeforeItsFile()
{
    QFETCH(QString, change);
    Machine a, b;
    const QByteArray data = pattern(5 * B + 7, 4);
    QVERIFY(writeFile(a.path("src/f.bin"), data));
    QVERIFY(writeFile(a.path("src/other.txt"), "other"));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic traffic;
    traffic.attach(a.link);
    int listings = 0;
    bool opened = false;
    traffic.hook = [&](const C& request) {
        const QString path = QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes()));
        if (request.command == C::ListDirectory && path == a.path("src") && !opened)
            ++listings;
        if (request.command == C::OpenFile && path == a.path("src/f.bin") && !opened) {
            opened = true;
            if (change == QLatin1String("grow"))
                writeFile(a.path("src/f.bin"), data + "grown");
            else if (change == QLatin1String("remove"))
                QFile::remove(a.path("src/f.bin"));
        }
        return false;
    };
    CopyRun run(requestFor(a, b, {a.path("src/f.bin")}, b.path("dest")), &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QVERIFY(opened);
    QCOMPARE(listings, 1);
    if (change == QLatin1String("remove")) {
        QCOMPARE(named(failed).value(a.path("src/f.bin")),
                 QStringLiteral("No longer there on %1.").arg(shownName(a)));
        QVERIFY(!QFileInfo::exists(b.path("dest/f.bin")));
    } else {
        QVERIFY(failed.empty());
        QCOMPARE(readFile(b.path("dest/f.bin")), readFile(a.path("src/f.bin")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(partFiles(b.dir.path()).isEmpty(), Slow);
}

void TestVfsCopyWalk::goneBeforeAStartOver_data()
{
    QTest::addColumn<int>("filesBefore"); // files opened on the destination before the drop
    QTest::addColumn<bool>("folder");     // the folder goes, else a file not yet opened
    QTest::newRow("a file, after two files") << 2 << false;
    QTest::newRow("a file, after the listing") << 0 << false;
    QTest::newRow("a folder, after the listing") << 0 << true;
}

// The link drops while a folder is copied; before the job starts over, an
// item not yet copied goes from the source. The pass that starts over no
// longer lists it: it is named as no longer there (never dropped in
// silence), and everything else arrives.
void TestVfsCopyWalk::goneBeforeAStartOver()
{
    QFETCH(int, filesBefore);
    QFETCH(bool, folder);
    Machine a, b;
    // Files of more than one block are copied one after another.
    const QStringList files{"f1.bin", "f2.bin", "f3.bin", "f4.bin", "sub/s1.bin", "sub/s2.bin"};
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(writeFile(a.path("src/" + files[i]), pattern(2 * B + 1, quint32(i + 1))));
    QVERIFY(QDir().mkpath(b.path("dest")));
    QSet<QString> opened; // files opened on the destination
    Outage outage(a, b, [&](const C& request) {
        if (request.command != C::OpenFile || !(request.flags & C::OpenWrite))
            return false;
        const QString path = QString::fromUtf8(VfsPathGuard::unmarked(request.pathBytes()));
        for (const QString& file : files) {
            if (!path.endsWith(QFileInfo(file).fileName())
                && !path.endsWith(QFileInfo(file).fileName() + ".velm-part"))
                continue;
            if (!opened.contains(file) && opened.size() == filesBefore)
                return true;
            opened.insert(file);
        }
        return false;
    });
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(outage.down(), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(run.pauses >= 1, Slow);
    QCOMPARE(run.finished, 0);

    // What goes: the folder, or a file whose copy was not begun.
    QString gone = QStringLiteral("sub");
    if (!folder) {
        gone.clear();
        for (const QString& file : files) {
            if (!opened.contains(file) && !file.startsWith(QLatin1String("sub/"))) {
                gone = file;
                break;
            }
        }
    }
    QVERIFY(!gone.isEmpty());
    if (folder)
        QVERIFY(QDir(a.path("src/sub")).removeRecursively());
    else
        QVERIFY(QFile::remove(a.path("src/" + gone)));
    outage.end();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QVERIFY(run.retries >= 1);

    QMap<QString, QString> expected;
    expected.insert(a.path("src/" + gone), QStringLiteral("No longer there on %1.").arg(shownName(a)));
    QCOMPARE(named(failed).keys(), expected.keys());
    QCOMPARE(named(failed), expected);
    // Its folder is never verified as whole; everything else arrived.
    QVERIFY(!run.verifiedPaths().contains(a.path("src")));
    for (int i = 0; i < files.size(); ++i) {
        const QString copy = b.path("dest/src/" + files[i]);
        if (files[i] == gone || files[i].startsWith(gone + QLatin1Char('/')))
            QVERIFY2(!QFileInfo::exists(copy), qPrintable(copy));
        else
            QCOMPARE(readFile(copy), pattern(2 * B + 1, quint32(i + 1)));
    }
    QVERIFY(Outage::settled(a, b));
}

// A file the user chose to keep (skip) and that then goes from the source
// before the job starts over is not asked for again: nothing is named, and
// the destination's file stays as it was.
void TestVfsCopyWalk::keptThenGoneBeforeAStartOver()
{
    Machine a, b;
    const QStringList files{"f1.bin", "f2.bin", "f3.bin", "f4.bin"};
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(writeFile(a.path("src/" + files[i]), pattern(2 * B + 1, quint32(i + 1))));
    QVERIFY(writeFile(b.path("dest/src/f4.bin"), "the destination's own"));
    bool answered = false; // the question about f4.bin
    int written = 0;       // writes to the destination since
    Outage outage(a, b, [&](const C& request) {
        return answered && request.command == C::WriteFile && ++written == 2;
    });
    CopyRun run(requestFor(a, b, {a.path("src")}, b.path("dest")), &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.asking(), Slow);
    answered = true;
    run.job->skipCurrentItem();
    QTRY_VERIFY_WITH_TIMEOUT(outage.down(), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(run.pauses >= 1, Slow);
    QVERIFY(QFile::remove(a.path("src/f4.bin")));
    outage.end();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0, Slow);
    QCOMPARE(run.finished, 1);
    QVERIFY(run.retries >= 1);
    QCOMPARE(named(failed), (QMap<QString, QString>()));
    QCOMPARE(readFile(b.path("dest/src/f4.bin")), QByteArray("the destination's own"));
    for (int i = 0; i + 1 < files.size(); ++i)
        QCOMPARE(readFile(b.path("dest/src/" + files[i])), pattern(2 * B + 1, quint32(i + 1)));
    QVERIFY(Outage::settled(a, b));
}

void TestVfsCopyWalk::destinationRefusedForGood_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("prompt"); // %1 the peer, %2 the destination
    QTest::newRow("outside the shares") << "outside" << "Not permitted on %1: “%2”.";
    QTest::newRow("gone") << "inbox/gone" << "The folder “%2” is not there on %1.";
}

// A copy into a folder the peer refuses for good ends at once with the
// reason, writes nothing and is not tried again.
void TestVfsCopyWalk::destinationRefusedForGood()
{
    QFETCH(QString, destination);
    QFETCH(QString, prompt);
    Machine a(VfsServerVelm::Restricted), b;
    QVERIFY(QDir().mkpath(a.path("inbox")));
    QVERIFY(QDir().mkpath(a.path("outside")));
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QStringLiteral("inbox");
    share.selector = a.path("inbox");
    share.flags = VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite | VfsPathGuard::ShareDirectory;
    share.timestamp = QDateTime::currentDateTimeUtc();
    a.server.setShares({share});
    QVERIFY(writeFile(b.path("x.bin"), pattern(2 * B, 4)));
    QVERIFY(writeFile(b.path("d/y.txt"), "y"));
    const QMap<QString, QByteArray> before = treeOf(a.dir.path());
    CopyRun run(requestFor(b, a, {b.path("x.bin"), b.path("d")}, a.path(destination)), &b.peer,
                &a.peer, 20);
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.aborted, 1);
    QCOMPARE(run.finished, 0);
    QVERIFY(run.retries >= VfsCopyJob::FinalFailure);
    QCOMPARE(run.prompt, prompt.arg(shownName(a), a.path(destination)));
    QTRY_VERIFY_WITH_TIMEOUT(!a.server.hasRunningWork() && !b.server.hasRunningWork(), Slow);
    QCOMPARE(treeOf(a.dir.path()), before);
}

void TestVfsCopyWalk::linkInTheWayIsNamedInWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replaced");
    // Written under a temporary name and renamed over what stands there:
    // the link is replaced as a name.
    QTest::newRow("a file replaced") << QStringLiteral("x.bin") << true;
    // Named as a temporary file, a new file is opened under its own name,
    // where the link then stands: the open is refused, and the file named.
    QTest::newRow("a new file named as a temporary file") << QStringLiteral(".x.velm-part") << false;
}

// Just before the destination's file is opened for writing, a link to a
// file outside the destination takes its name. Nothing is written through
// the link; the file either arrives as a file of its own or is named with
// what stood there, in words; the job is not tried again.
void TestVfsCopyWalk::linkInTheWayIsNamedInWords()
{
    QFETCH(QString, name);
    QFETCH(bool, replaced);
    Machine a, b;
    const QByteArray fresh = pattern(3 * B + 1, 5);
    QVERIFY(writeFile(a.path(name), fresh));
    QVERIFY(QDir().mkpath(b.path("dest")));
    if (replaced)
        QVERIFY(writeFile(b.path("dest/" + name), pattern(3 * B + 1, 6)));
    QVERIFY(writeFile(b.path("outside.bin"), "outside"));
    Traffic traffic;
    traffic.attach(b.link);
    bool swapped = false;
    traffic.hook = [&](const C& request) {
        if (request.command == C::OpenFile && (request.flags & C::OpenWrite) && !swapped
            && QString::fromUtf8(request.pathBytes()).contains(name)) {
            swapped = true;
            QFile::remove(b.path("dest/" + name));
            QFile::link(b.path("outside.bin"), b.path("dest/" + name));
        }
        return false;
    };
    VfsCopyDto request = requestFor(a, b, {a.path(name)}, b.path("dest"));
    request.overwriteAll = 1;
    CopyRun run(request, &a.peer, &b.peer, 600000);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QVERIFY(swapped);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    QCOMPARE(readFile(b.path("outside.bin")), QByteArray("outside"));
    if (replaced) {
        QCOMPARE(named(failed), (QMap<QString, QString>()));
        QVERIFY(!QFileInfo(b.path("dest/" + name)).isSymLink());
        QCOMPARE(readFile(b.path("dest/" + name)), fresh);
    } else {
        QCOMPARE(named(failed),
                 (QMap<QString, QString>{{a.path(name),
                                          QStringLiteral("On %1, a link or another item that is no file stands "
                                                         "where the file goes; nothing is written through it.")
                                              .arg(shownName(b))}}));
        QVERIFY(QFileInfo(b.path("dest/" + name)).isSymLink());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    QStringList parts = partFiles(b.dir.path());
    parts.removeAll(b.path("dest/" + name)); // the link, named so
    QCOMPARE(parts, QStringList());
}

void TestVfsCopyWalk::pathTooLongForTheProtocolFailsAtOnce_data()
{
    QTest::addColumn<bool>("longSource"); // else the destination folder is long
    QTest::addColumn<int>("bytes");       // of the long folder's path
    QTest::addColumn<bool>("folder");     // the item copied: a folder, or a file
    QTest::addColumn<bool>("ownMachine"); // from a folder of the machine into another of it
    for (const bool longSource : {false, true}) {
        for (const int bytes : {2000, 4000}) {
            for (const bool folder : {false, true}) {
                for (const bool own : {false, true}) {
                    QTest::addRow("%s folder of %d bytes, %s, %s", longSource ? "source" : "destination",
                                  bytes, folder ? "a folder" : "a file",
                                  own ? "on the own machine" : "to another machine")
                        << longSource << bytes << folder << own;
                }
            }
        }
    }
    // The destination folder's path fits, and so do the paths of the file's
    // copy and of its temporary file; but a request's path below the folder
    // a job names as the one its paths stay below carries a mark of two
    // bytes more, and that no longer fits.
    QTest::newRow("temporary file that fits only without the mark")
        << false << 1005 << false << false;
}

// A path longer than the protocol carries (1023 bytes; Linux allows 4095)
// fails its item at once with the reason, on either side, whether it is the
// folder copied into or the folder the items come from: the job ends within
// its first try and writes nothing.
void TestVfsCopyWalk::pathTooLongForTheProtocolFailsAtOnce()
{
    QFETCH(bool, longSource);
    QFETCH(int, bytes);
    QFETCH(bool, folder);
    QFETCH(bool, ownMachine);
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    b.peer.setName(QStringLiteral("desk"));
    Machine& to = ownMachine ? a : b;
    // A folder below top whose path has exactly bytes bytes.
    const auto longFolder = [bytes](const Machine& machine, const QString& top) {
        QString path = machine.path(top);
        while (path.toUtf8().size() + 1 + 250 < bytes)
            path += QLatin1Char('/') + QString(249, QLatin1Char('l'));
        path += QLatin1Char('/') + QString(bytes - path.toUtf8().size() - 1, QLatin1Char('m'));
        return path;
    };
    const QString from = longSource ? longFolder(a, QStringLiteral("src")) : a.path("src");
    const QString into = longSource ? to.path("dest") : longFolder(to, QStringLiteral("dest"));
    QCOMPARE((longSource ? from : into).toUtf8().size(), bytes);
    QVERIFY(QDir().mkpath(into));
    const QString item = from + (folder ? "/d" : "/x.bin");
    QVERIFY(writeFile(folder ? item + "/y.bin" : item, pattern(B + 1, 3)));
    const QMap<QString, QByteArray> before = treeOf(to.path("dest"));
    CopyRun run(requestFor(a, to, {item}, into), &a.peer, &to.peer, 20);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    QCOMPARE(named(failed), (QMap<QString, QString>{
                                {item, QStringLiteral("Path too long for %1.")
                                           .arg(longSource ? QStringLiteral("laptop") : shownName(to))}}));
    QVERIFY(run.verified.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!a.server.hasRunningWork() && !b.server.hasRunningWork(), Slow);
    QCOMPARE(treeOf(to.path("dest")), before);
}

QTEST_GUILESS_MAIN(TestVfsCopyWalk)
#include "tst_vfscopywalk.moc"
