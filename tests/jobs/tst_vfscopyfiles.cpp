// Many small files: several are copied side by side, yet each one is still
// verified before it counts, no half-written file ever carries its final
// name, the verified files come out in the order of a copy one file at a
// time, and failures, changes and an abort on the way are caught.

#include "copyjobtestutil.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfspathguard.h"

#include <QtTest>

using namespace copytest;

namespace {

using C = VfsMirkCommand;

constexpr int B = int(VfsCopyJob::BlockSize);

// Sizes around the one-block bound, empty files included.
const int Sizes[] = {0, 1, 4096, B - 1, B, B + 1, 3 * B + 7, 100, 0, 17};

struct Tree
{
    QStringList sources; // every file, relative to "in"
    QList<QByteArray> contents;
};

Tree makeTree(Machine& a, int files)
{
    Tree tree;
    QDir().mkpath(a.path("in/sub"));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("%1f%2.bin").arg(i % 7 == 3 ? "sub/" : "").arg(i);
        tree.sources << name;
        tree.contents << pattern(Sizes[i % int(std::size(Sizes))], 40 + i);
        writeFile(a.path("in/" + name), tree.contents.last());
    }
    return tree;
}

void checkCopied(Machine& b, const Tree& tree)
{
    for (int i = 0; i < tree.sources.size(); ++i)
        QCOMPARE(readFile(b.path("dest/in/" + tree.sources.at(i))), tree.contents.at(i));
    QCOMPARE(QDir(b.path("dest/in")).entryList(QDir::Files | QDir::Hidden).size(),
             int(std::count_if(tree.sources.begin(), tree.sources.end(),
                               [](const QString& s) { return !s.startsWith("sub/"); })));
}

QStringList copyInOrder(bool oneAtATime, int* mostOpen)
{
    Machine a, b;
    const Tree tree = makeTree(a, 40);
    QDir().mkpath(b.path("dest"));
    Traffic source;
    source.attach(a.link);
    int open = 0;
    *mostOpen = 0;
    source.hook = [&](const C& request) {
        if (request.command == C::OpenFile)
            *mostOpen = std::max(*mostOpen, ++open);
        if (request.command == C::CloseFile)
            --open;
        return false;
    };
    CopyRun run(requestFor(a, b, {a.path("in")}, b.path("dest")), &a.peer, &b.peer);
    if (oneAtATime)
        run.job->setInFlight(VfsCopyJob::oneAtATime());
    run.start();
    if (!QTest::qWaitFor([&] { return run.finished == 1; }, Slow))
        return {QStringLiteral("not finished")};
    [&] {
        QCOMPARE(run.retries, 0);
        checkCopied(b, tree);
    }();
    // Relative to the source's root, which differs from run to run.
    QStringList paths = run.verifiedPaths();
    const QString root = a.path(QStringLiteral("in"));
    for (QString& path : paths)
        path = path.mid(root.size());
    return paths;
}

} // namespace

class TestVfsCopyFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
        QCoreApplication::installTranslator(&m_english);
    }
    void severalInFlightKeepTheOrderOfOneAtATime();
    void faultOnTheWay_data();
    void faultOnTheWay();
    void abortWithFilesInFlightLeavesNoFalseFile_data();
    void abortWithFilesInFlightLeavesNoFalseFile();
    void aLargeFolderIsListedSeldom_data();
    void aLargeFolderIsListedSeldom();
    void refusedForTheUnfinishedFilesOfThePeer_data();
    void refusedForTheUnfinishedFilesOfThePeer();

private:
    IdTranslator m_english;
};

void TestVfsCopyFiles::severalInFlightKeepTheOrderOfOneAtATime()
{
    int mostOpenTogether = 0, mostOpenAlone = 0;
    const QStringList together = copyInOrder(false, &mostOpenTogether);
    const QStringList alone = copyInOrder(true, &mostOpenAlone);
    QCOMPARE(together.size(), 40 + 2); // the files, "in" and "in/sub"
    QCOMPARE(together, alone);
    // The source had several files open at a time, and only one without.
    QVERIFY2(mostOpenTogether > 2, qPrintable(QString::number(mostOpenTogether)));
    QCOMPARE(mostOpenAlone, 1);
}

void TestVfsCopyFiles::faultOnTheWay_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("restarts");
    // A written file whose digest is not the source's is copied again at
    // once; a reply that does not add up or a refused request fails the try,
    // and the next one finds the verified files in place.
    QTest::newRow("write claimed, nothing landed") << 0 << false;
    QTest::newRow("source changed as it was read") << 1 << false;
    QTest::newRow("write reply short by a byte") << 2 << true;
    QTest::newRow("destination open refused") << 3 << true;
    QTest::newRow("source digest refused") << 4 << true;
}

void TestVfsCopyFiles::faultOnTheWay()
{
    QFETCH(int, fault);
    QFETCH(bool, restarts);
    Machine a, b;
    Tree tree = makeTree(a, 24);
    QDir().mkpath(b.path("dest"));
    Traffic source, target;
    source.attach(a.link);
    target.attach(b.link);
    int seen = 0;
    bool done = false;
    // The fifth request of its kind meets the fault.
    auto fifth = [&](bool kind) { return kind && !done && ++seen == 5 && (done = true); };
    // The small files' one write: a larger file's verified runs have
    // tests of their own.
    auto smallWrite = [](const C& request) {
        return request.command == C::WriteFile && request.offset == 0
            && request.dataLength < quint32(B);
    };
    target.hook = [&](const C& request) {
        if (fault == 0 && fifth(smallWrite(request))) {
            b.link.sendToClient(VfsMirkCommandWriter::writeFileReply(
                request.trId, FSO_STATUS_OK, 0, request.offset, request.dataLength));
            return true;
        }
        if (fault == 2 && fifth(smallWrite(request))) {
            b.link.sendToClient(VfsMirkCommandWriter::writeFileReply(
                request.trId, FSO_STATUS_OK, 0, request.offset, request.dataLength - 1));
            return true;
        }
        if (fault == 3 && fifth(request.command == C::OpenFile && (request.flags & C::OpenWrite))) {
            b.link.sendToClient(
                VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_IO_ERROR, 0));
            return true;
        }
        return false;
    };
    source.hook = [&](const C& request) {
        if (fault == 1 && fifth(request.command == C::ReadFile)) {
            // Changed between its digest and its read, keeping its size.
            for (int i = 0; i < tree.sources.size(); ++i) {
                const QString path = a.path("in/" + tree.sources.at(i));
                if (readFile(path).size() == 4096) {
                    tree.contents[i] = pattern(4096, 99);
                    writeFile(path, tree.contents.at(i));
                }
            }
        }
        if (fault == 4 && fifth(request.command == C::HashFile)) {
            a.link.sendToClient(VfsMirkCommandWriter::hashFileReply(
                request.trId, FSO_STATUS_IO_ERROR, 0, 0, nullptr, 0));
            return true;
        }
        return false;
    };
    CopyRun run(requestFor(a, b, {a.path("in")}, b.path("dest")), &a.peer, &b.peer);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QVERIFY(done);
    QCOMPARE(run.retries > 0, restarts);
    QCOMPARE(run.questions, 0);
    checkCopied(b, tree);
    QCOMPARE(run.verifiedPaths().size(), 24 + 2);
}

void TestVfsCopyFiles::abortWithFilesInFlightLeavesNoFalseFile_data()
{
    QTest::addColumn<int>("largeBlocks");
    QTest::newRow("small files in flight") << 0;
    QTest::newRow("a large file being written") << 40;
}

void TestVfsCopyFiles::abortWithFilesInFlightLeavesNoFalseFile()
{
    QFETCH(int, largeBlocks);
    Machine a, b;
    Tree tree = makeTree(a, largeBlocks ? 0 : 60);
    if (largeBlocks) {
        tree.sources << QStringLiteral("large.bin");
        tree.contents << pattern(largeBlocks * qint64(B) + 99, 3);
        QVERIFY(writeFile(a.path("in/large.bin"), tree.contents.last()));
    }
    QDir().mkpath(b.path("dest"));
    Traffic target;
    target.attach(b.link);
    std::unique_ptr<CopyRun> run;
    int writes = 0;
    target.hook = [&](const C& request) {
        if (request.command == C::WriteFile && ++writes == 10)
            QMetaObject::invokeMethod(
                run->job.data(), [&] { run->job->abort(); }, Qt::QueuedConnection);
        return false;
    };
    run.reset(new CopyRun(requestFor(a, b, {a.path("in")}, b.path("dest")), &a.peer, &b.peer));
    run->start();
    QTRY_COMPARE_WITH_TIMEOUT(run->aborted, 1, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(run->destroyed, Slow);
    // Whatever carries a final name is whole; the rest is hidden.
    int whole = 0;
    for (int i = 0; i < tree.sources.size(); ++i) {
        const QString path = b.path("dest/in/" + tree.sources.at(i));
        if (QFile::exists(path)) {
            QCOMPARE(readFile(path), tree.contents.at(i));
            ++whole;
        }
    }
    QVERIFY(whole < tree.sources.size());
    // The user's abort takes the temporary files along (a failed try would
    // keep them, to resume).
    const auto left = treeOf(b.path("dest"));
    for (auto it = left.begin(); it != left.end(); ++it)
        QVERIFY2(!it.key().endsWith(".velm-part"), qPrintable(it.key()));
}

void TestVfsCopyFiles::aLargeFolderIsListedSeldom_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("the folder") << true;
    QTest::newRow("each of its files, picked") << false;
}

// Copied files are checked against a new listing of their folder in groups.
// Groups of a fixed size would list a folder of n files n / size times, and
// the source would look at every entry of it that often: a folder of 40,000
// files took its server half a minute. Each group may be as large as all the
// files of the folder checked before it.
void TestVfsCopyFiles::aLargeFolderIsListedSeldom()
{
    QFETCH(bool, wholeFolder);
    constexpr int Files = 130;
    constexpr int Group = 4; // 33 listings for groups of a fixed size
    Machine a, b;
    QStringList picked;
    for (int i = 0; i < Files; ++i) {
        const QString path = a.path(QStringLiteral("in/f%1").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(writeFile(path, QByteArray::number(i)));
        picked << path;
    }
    QDir().mkpath(b.path("dest/in"));
    Traffic source;
    source.attach(a.link);
    const QByteArray folder = QFile::encodeName(a.path("in"));
    int listings = 0;
    source.hook = [&](const C& request) {
        if (request.command == C::ListDirectory && VfsPathGuard::unmarked(request.pathBytes()) == folder)
            ++listings;
        return false;
    };
    CopyRun run(requestFor(a, b, wholeFolder ? QStringList{a.path("in")} : picked,
                           b.path(wholeFolder ? "dest" : "dest/in")),
                &a.peer, &b.peer);
    VfsCopyJob::InFlight limits;
    limits.settleGroup = Group;
    run.job->setInFlight(limits);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, Slow);
    QCOMPARE(run.retries, 0);
    for (int i = 0; i < Files; ++i)
        QCOMPARE(readFile(b.path(QStringLiteral("dest/in/f%1").arg(i, 3, 10, QLatin1Char('0')))),
                 QByteArray::number(i));
    const auto verifiedFiles = std::count_if(run.verified.begin(), run.verified.end(),
                                             [](const VfsCopyItem& item) { return item.type == VfsCopyItem::TypeFile; });
    QCOMPARE(int(verifiedFiles), Files);
    // The walk's own listing, then groups of 4, 4, 8, 16, 32, 64 and the
    // rest: about log2(130 / 4) checks, give or take the groups' edges.
    QVERIFY2(listings >= 2 && listings <= 12, qPrintable(QString::number(listings)));
}

void TestVfsCopyFiles::refusedForTheUnfinishedFilesOfThePeer_data()
{
    QTest::addColumn<QString>("name"); // of the file whose temporary file is refused
    QTest::addColumn<bool>("always");
    QTest::newRow("a small file, once") << "f10" << false;
    QTest::newRow("a small file, each time") << "f10" << true;
    QTest::newRow("a large file, once") << "z.bin" << false;
    QTest::newRow("a large file, each time") << "z.bin" << true;
}

// The destination refuses to make a file's temporary file, for the files
// the peer's copies hold unfinished there (other copies of the same
// machine may hold them). The job settles what it holds, tries once more,
// and then copies the file, or names it with the reason; either way it
// ends within its first try.
void TestVfsCopyFiles::refusedForTheUnfinishedFilesOfThePeer()
{
    QFETCH(QString, name);
    QFETCH(bool, always);
    Machine a, b;
    a.peer.setName(QStringLiteral("laptop"));
    b.peer.setName(QStringLiteral("desk"));
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 20; ++i)
        files.insert(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), pattern(100, quint32(i)));
    files.insert(QStringLiteral("z.bin"), pattern(3 * B + 7, 99));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(a.path("in/" + it.key()), it.value()));
    QVERIFY(QDir().mkpath(b.path("dest")));
    Traffic target;
    target.attach(b.link);
    int refused = 0;
    int opens = 0;
    QStringList heldAtRetry;
    const QByteArray part = "/." + name.toUtf8() + ".velm-part";
    target.hook = [&](const C& request) {
        if (request.command != C::OpenFile || !(request.flags & C::OpenHeld)
            || !VfsPathGuard::unmarked(request.pathBytes()).endsWith(part))
            return false;
        if (++opens == 2)
            heldAtRetry = partFiles(b.path("dest"));
        if (!always && refused > 0)
            return false;
        ++refused;
        b.link.sendToClient(
            VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_TOO_MANY_UNFINISHED, 0));
        return true;
    };
    CopyRun run(requestFor(a, b, {a.path("in")}, b.path("dest")), &a.peer, &b.peer);
    std::vector<VfsCopyFailedItem> failed;
    QObject::connect(run.job.data(), &VfsJob::jobFinished, &run.context,
                     [&] { failed = run.job->failedItems(); });
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished + run.aborted > 0 || run.retries > 0, Slow);
    QCOMPARE(run.retries, 0);
    QCOMPARE(run.finished, 1);
    QCOMPARE(refused, always ? 2 : 1);
    QCOMPARE(opens, 2);
    // The job held none of its own when it tried again.
    QCOMPARE(heldAtRetry, QStringList());
    QStringList failedPaths, reasons;
    for (const VfsCopyFailedItem& item : failed) {
        failedPaths << item.path;
        reasons << item.reason;
    }
    QCOMPARE(failedPaths, always ? QStringList{a.path("in/" + name)} : QStringList());
    if (always) {
        QCOMPARE(reasons.first(), QStringLiteral("Too many copies into desk are unfinished at once; "
                                                 "copy it again once others are done."));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (always && it.key() == name)
            QVERIFY(!QFileInfo::exists(b.path("dest/in/" + name)));
        else
            QCOMPARE(readFile(b.path("dest/in/" + it.key())), it.value());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.server.hasRunningWork(), Slow);
    QCOMPARE(partFiles(b.dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestVfsCopyFiles)
#include "tst_vfscopyfiles.moc"
