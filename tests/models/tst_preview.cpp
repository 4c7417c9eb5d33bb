/*
 * Checks the Preview model in four areas: which peer and path pairs it accepts for previewing, how
 * getImageAsync scales one image to several requested bounds, which requests come back with no
 * images, and how instance() follows the lifetimes of Preview objects. canPreview and
 * nothingToLoad are data-driven: each _data method declares columns and adds rows, and QtTest runs
 * the matching test once per row, with QFETCH reading that row's values. The image tests write
 * real files into a QTemporaryDir, which is deleted when it goes out of scope. They block on the
 * returned QFuture before reading its result.
 */
#include "peer/peervelm.h"
#include "models/preview.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestPreview : public QObject
{
    Q_OBJECT
private slots:
    void canPreview_data();
    void canPreview();
    void imagesAtTheAskedSizes();
    void nothingToLoad_data();
    void nothingToLoad();
    void instance();
};

void TestPreview::canPreview_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    // Most rows use the local peer's uuid so that only the path decides the outcome; the last rows
    // vary the uuid and keep a path that would otherwise pass.
    const QString own = ownPeerUuid();
    QTest::newRow("photo") << own << "/home/u/a.jpg" << true;
    QTest::newRow("suffix in capitals") << own << "/home/u/A.JPG" << true;
    QTest::newRow("raw in lower case") << own << "/home/u/img.cr2" << true;
    QTest::newRow("pdf") << own << "/doc/x.pdf" << true;
    QTest::newRow("text") << own << "/home/u/a.txt" << false;
    // The name's own ending decides, whatever the rest of the path holds.
    QTest::newRow("ending inside the name") << own << "/home/u/a.jpg.bak" << false;
    QTest::newRow("document ending inside the name") << own << "/home/u/a.pdf.txt" << false;
    // Only the last path component is judged, so a folder whose name ends like an image does not
    // make the file inside it previewable.
    QTest::newRow("in a folder named like an image") << own << "/home/u/x.png/readme" << false;
    QTest::newRow("image in a folder named like an image") << own << "/home/u/x.png/y.gif" << true;
    QTest::newRow("capital ending") << own << "/home/u/A.PNG" << true;
    QTest::newRow("mixed-case ending") << own << "/home/u/scan.Tiff" << true;
    // Only the text after the last dot is matched, so a compressed tar is rejected even though an
    // earlier part of its name has a dot.
    QTest::newRow("compressed tar") << own << "/home/u/a.tar.gz" << false;
    // Without a dot there is no ending, even when the name ends in the letters of an image suffix.
    QTest::newRow("ending without a dot") << own << "/home/u/xpng" << false;
    // A trailing slash leaves an empty last component, so the folder's own image-like name does
    // not count.
    QTest::newRow("folder path with a slash at its end") << own << "/home/u/x.png/" << false;
    // A name with no folder is still judged by its ending alone.
    QTest::newRow("bare name") << own << "b.webp" << true;
    QTest::newRow("empty path") << own << "" << false;
    QTest::newRow("own uuid in capitals without braces") << "00000000-0000-0000-0000-000000000000"
                                                         << "/a.png" << true;
    QTest::newRow("other peer starting with zeros") << "{0000abcd-0000-4000-8000-000000000001}" << "/a.png"
                                                    << false;
    QTest::newRow("other peer") << "{5a1e0000-0000-4000-8000-0000000000b1}" << "/a.png" << false;
    QTest::newRow("no uuid") << "" << "/a.png" << false;
    QTest::newRow("not a uuid") << "{0000" << "/a.png" << false;
}

void TestPreview::canPreview()
{
    QFETCH(QString, uuid);
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QCOMPARE(Preview::canPreview(uuid, path), ok);
}

void TestPreview::imagesAtTheAskedSizes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.png");
    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(path));

    Preview preview;
    Preview::GetImageRequest request;
    request.peerUuid = ownPeerUuid();
    request.path = path;
    // The 100x50 source keeps its 2:1 ratio inside each bound: 20x20 is limited by width and gives
    // 20x10, 40x10 is limited by height and gives 10*2=20 wide, and fitting 256x256 would need
    // enlarging, so the source size is kept.
    request.bounds = {QSize(20, 20), QSize(256, 256), QSize(40, 10)};
    QFuture<Preview::GetImageResult> future = Preview::getImageAsync(&preview, request);
    future.waitForFinished();
    const Preview::GetImageResult result = future.result();
    QCOMPARE(result.path, path);
    // result.size is expected to be 256x256, the largest bound asked for, not the image's own
    // 100x50 size.
    QCOMPARE(result.size, QSize(256, 256));
    // One image per requested bound, in the same order as request.bounds.
    QCOMPARE(result.images.size(), size_t(3));
    QCOMPARE(result.images[0].size(), QSize(20, 10));
    QCOMPARE(result.images[1].size(), QSize(100, 50)); // never enlarged
    QCOMPARE(result.images[2].size(), QSize(20, 10));
}

void TestPreview::nothingToLoad_data()
{
    QTest::addColumn<bool>("withPreview");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("name");
    // Each row is one way to get no images: no Preview object passed, another peer's uuid, a path
    // that does not exist, and a .png whose bytes are not an image.
    QTest::newRow("no preview service") << false << ownPeerUuid() << "a.png";
    QTest::newRow("another peer's file") << true << "{0000abcd-0000-4000-8000-000000000001}" << "a.png";
    QTest::newRow("missing file") << true << ownPeerUuid() << "missing.png";
    QTest::newRow("not an image") << true << ownPeerUuid() << "b.png";
}

void TestPreview::nothingToLoad()
{
    QFETCH(bool, withPreview);
    QFETCH(QString, uuid);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    QVERIFY(image.save(dir.filePath("a.png")));
    // b.png holds plain text, so its suffix passes canPreview but decoding must fail.
    QFile text(dir.filePath("b.png"));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("no picture") > 0);
    text.close();

    Preview preview;
    Preview::GetImageRequest request;
    request.peerUuid = uuid;
    request.path = dir.filePath(name);
    request.bounds = {QSize(32, 32)};
    // With nullptr there is no Preview to load through, yet the future must still finish and carry
    // the requested path back with an empty image list.
    QFuture<Preview::GetImageResult> future = Preview::getImageAsync(withPreview ? &preview : nullptr, request);
    future.waitForFinished();
    QCOMPARE(future.result().path, request.path);
    QVERIFY(future.result().images.empty());
}

void TestPreview::instance()
{
    // No Preview exists yet, so instance() is null.
    QVERIFY(!Preview::instance());
    {
        Preview first;
        QCOMPARE(Preview::instance(), &first);
        {
            // A second object created while the first lives leaves instance() on the first, and
            // destroying the second does not clear it.
            Preview second;
            QCOMPARE(Preview::instance(), &first);
        }
        QCOMPARE(Preview::instance(), &first);
    }
    // Destroying the first object resets instance() to null.
    QVERIFY(!Preview::instance());
}

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
