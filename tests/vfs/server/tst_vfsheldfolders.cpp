// The held folders of a file-system server: a folder asked for again is the
// one held, as long as its path leads to it; no more than MaxFolders are
// held, the least recently used let go first; a folder let go is closed, so
// that nothing keeps a file system busy; a share's folder is held only while
// its path leads to the folder of its identity.
#include "vfs/server/vfsheldfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class TestVfsHeldFolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void heldFolderIsReused();
    void heldAtMostTheMostRecentlyUsed_data();
    void heldAtMostTheMostRecentlyUsed();
    void folderLetGoIsClosed_data();
    void folderLetGoIsClosed();
    void shareFolderHeldOnlyWhileItIsThere();

private:
    QByteArray folder(int i) const { return m_root + "/f" + QByteArray::number(i); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestVfsHeldFolders::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
    for (int i = 0; i < VfsHeldFolders::MaxFolders + 8; ++i)
        QVERIFY(QDir().mkpath(QFile::decodeName(folder(i))));
}

void TestVfsHeldFolders::heldFolderIsReused()
{
    VfsHeldFolders held;
    VfsWalkRoot first, again;
    QVERIFY(held.hold(folder(0), &first));
    QVERIFY(first.isHeld());
    QCOMPARE(first.folder, folder(0));
    QVERIFY(held.hold(folder(0), &again));
    QCOMPARE(again.descriptor, first.descriptor);
    QCOMPARE(held.count(), 1);
    VfsWalkRoot none;
    QVERIFY(!held.hold(m_root + "/missing", &none));
    QVERIFY(!none.isSet());
}

void TestVfsHeldFolders::heldAtMostTheMostRecentlyUsed_data()
{
    QTest::addColumn<bool>("firstUsedAgain");
    QTest::newRow("the first folder not used again goes first") << false;
    QTest::newRow("the first folder used again stays") << true;
}

void TestVfsHeldFolders::heldAtMostTheMostRecentlyUsed()
{
    QFETCH(bool, firstUsedAgain);
    VfsHeldFolders held;
    VfsWalkRoot first, second, root;
    QVERIFY(held.hold(folder(0), &first));
    QVERIFY(held.hold(folder(1), &second));
    for (int i = 2; i < VfsHeldFolders::MaxFolders + 8; ++i) {
        QVERIFY(held.hold(folder(i), &root));
        if (firstUsedAgain)
            QVERIFY(held.hold(folder(0), &root));
        QVERIFY(held.count() <= VfsHeldFolders::MaxFolders);
    }
    QCOMPARE(held.count(), VfsHeldFolders::MaxFolders);
    // One let go is opened anew when it is asked for again.
    QVERIFY(held.hold(folder(1), &root));
    QVERIFY(root.descriptor != second.descriptor);
    QVERIFY(held.hold(folder(0), &root));
    QCOMPARE(root.descriptor == first.descriptor, firstUsedAgain);
}

void TestVfsHeldFolders::folderLetGoIsClosed_data()
{
    QTest::addColumn<bool>("idle");
    QTest::newRow("all let go") << false;
    QTest::newRow("the idle let go") << true;
}

void TestVfsHeldFolders::folderLetGoIsClosed()
{
    QFETCH(bool, idle);
    VfsHeldFolders held;
    std::weak_ptr<const VfsDescriptor> descriptors[3];
    for (int i = 0; i < 3; ++i) {
        VfsWalkRoot root;
        QVERIFY(held.hold(folder(i), &root));
        descriptors[i] = root.descriptor;
    }
    VfsWalkRoot share;
    struct stat st;
    QCOMPARE(::stat(folder(3).constData(), &st), 0);
    share.folder = folder(3);
    share.device = st.st_dev;
    share.inode = st.st_ino;
    const std::weak_ptr<const VfsDescriptor> shareDescriptor = held.held(share).descriptor;
    QVERIFY(!shareDescriptor.expired());
    if (idle)
        QCOMPARE(held.releaseIdle(0), 0);
    else
        held.clear();
    QCOMPARE(held.count(), 0);
    for (const auto& descriptor : descriptors)
        QVERIFY(descriptor.expired());
    QVERIFY(shareDescriptor.expired());
}

void TestVfsHeldFolders::shareFolderHeldOnlyWhileItIsThere()
{
    VfsHeldFolders held;
    VfsWalkRoot share;
    struct stat st;
    QCOMPARE(::stat(folder(0).constData(), &st), 0);
    share.folder = folder(0);
    share.device = st.st_dev;
    share.inode = st.st_ino;
    const VfsWalkRoot first = held.held(share);
    QVERIFY(first.isHeld());
    QCOMPARE(held.held(share).descriptor, first.descriptor);
    // Another folder at the share's path is not the share's folder.
    held.clear();
    QCOMPARE(::rename(folder(0).constData(), (m_root + "/aside").constData()), 0);
    QCOMPARE(::rename(folder(1).constData(), folder(0).constData()), 0);
    const VfsWalkRoot replaced = held.held(share);
    QVERIFY(!replaced.isHeld());
    QCOMPARE(replaced.folder, share.folder);
    QCOMPARE(held.count(), 0);
}

QTEST_GUILESS_MAIN(TestVfsHeldFolders)
#include "tst_vfsheldfolders.moc"
