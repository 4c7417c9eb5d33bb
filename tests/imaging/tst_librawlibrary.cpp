/*
 * Tests that RAW files read through LibRaw give the expected image, details and orientation, using
 * tiny DNG files written for each case with minimalDng. Each test writes its file into the shared
 * temporary directory, then reads it either directly with LibRawLibrary::read, which fills the
 * given EXIF map and reports whether it developed the raw data, or through ImageLoader::getImage,
 * which also scales and turns the result. Cases cover a file with no thumbnail, an embedded
 * thumbnail, a hostile thumbnail under a size bound, a file that is no RAW, each orientation and
 * the exposure and focal fields.
 */
#include "imaging/imageloader.h"
#include "imaging/jpegscan.h"
#include "imaging/librawlibrary.h"
#include "imagingtestutil.h"
#include "peer/peervelm.h"
#include "support/hostilejpeg.h"
#include "support/minimaldng.h"

#include <QtEndian>
#include <QtTest>

using namespace imagingtest;
using namespace minimaldng;

// RAW photographs through the LibRaw of the system, opened at run time.
class TestLibRawLibrary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void developedWithoutThumbnail();
    void thumbnailWithoutDevelopment();
    void hostileThumbnailBounded_data();
    void hostileThumbnailBounded();
    void notARaw();
    void turnedOnce_data();
    void turnedOnce();
    void cameraFields_data();
    void cameraFields();

private:
    // Shared by every test. Files have fixed names, so turnedOnce and cameraFields overwrite their
    // file on each data row.
    QTemporaryDir m_dir;
};

void TestLibRawLibrary::initTestCase()
{
    LibRawLibrary library;
    // A QSKIP in initTestCase skips every test of the class, so a machine without a usable LibRaw
    // reports skips, not failures.
    if (!library.loaded())
        QSKIP(qPrintable("LibRaw not usable here: " + library.error()));
}

void TestLibRawLibrary::developedWithoutThumbnail()
{
    const QString path = m_dir.filePath("plain.DNG");
    // An empty thumbnail means the DNG carries none, so read has only the raw data to develop.
    QVERIFY(writeFile(path, minimalDng(QSize(32, 24), QByteArray())));
    LibRawLibrary library;
    QVariantMap exif;
    const LibRawLibrary::RawImage raw = library.read(path, exif);
    QVERIFY(!raw.image.isNull());
    // oriented is true when LibRaw developed the image and has already turned it; the thumbnail
    // case below expects false.
    QVERIFY(raw.oriented);
    QCOMPARE(raw.image.size(), QSize(32, 24));
    QCOMPARE(exif.value("Make").toString(), QString("Tarnwick"));
    QCOMPARE(exif.value("Model").toString(), QString("T1"));
    QCOMPARE(exif.value("ISO").toString(), QString("400"));
    // Left half reddish, right half bluish, as written.
    const QColor left = raw.image.pixelColor(4, 12);
    // Columns 4 and 28 of the 32-wide image, on the middle row, lie well inside the left and right
    // halves.
    const QColor right = raw.image.pixelColor(28, 12);
    QVERIFY2(left.red() > left.blue() && right.blue() > right.red(),
             qPrintable(left.name() + " " + right.name()));

    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage([&] {
        Preview::GetImageRequest r;
        r.path = path;
        r.bounds = {QSize(16, 16)};
        return r;
    }());
    QCOMPARE(result.images.size(), size_t(1));
    // A 32 x 24 image fitted into 16 x 16 is halved to 16 x 12, keeping its aspect.
    QCOMPARE(result.images[0].size(), QSize(16, 12));
    QCOMPARE(result.exif.value("Make").toString(), QString("Tarnwick"));
}

void TestLibRawLibrary::thumbnailWithoutDevelopment()
{
    const QString path = m_dir.filePath("thumb.DNG");
    // The 40 x 30 thumbnail differs in size from the 32 x 24 raw data, so the size returned shows
    // which one was used.
    QVERIFY(writeFile(path, minimalDng(QSize(32, 24), jpegBytes(twoColours(40, 30)), QSize(40, 30))));
    LibRawLibrary library;
    QVariantMap exif;
    const LibRawLibrary::RawImage raw = library.read(path, exif);
    QCOMPARE(raw.image.size(), QSize(40, 30)); // the thumbnail, not the 32 x 24 development
    QVERIFY(!raw.oriented);
    QCOMPARE(exif.value("Make").toString(), QString("Tarnwick"));
}

void TestLibRawLibrary::hostileThumbnailBounded_data()
{
    QTest::addColumn<QByteArray>("thumbnail");
    QTest::addColumn<QSize>("bound");
    QTest::addColumn<QSize>("most"); // the largest the image may be
    QTest::addColumn<bool>("developed"); // the thumbnail passed over
    // A few hundred bytes that decode to 8000 x 8000 when asked to.
    const QByteArray huge = hostilejpeg::declaring(QSize(8000, 8000));
    QTest::newRow("8000 x 8000 for a thumbnail") << huge << QSize(256, 256) << QSize(256, 256) << false;
    // A square image fitted into 400 x 100 is limited by the shorter side, so it is at most 100 x
    // 100.
    QTest::newRow("8000 x 8000 for a wide thumbnail") << huge << QSize(400, 100) << QSize(100, 100) << false;
    // No bound: within the budget of the decoder's output, which scales an
    // 8000 side by halves.
    QTest::newRow("8000 x 8000 for a preview") << huge << QSize() << QSize(4000, 4000) << false;
    // A small JPEG followed by more bytes than any preview has: never read.
    const QByteArray padded = jpegBytes(twoColours(40, 30)) + QByteArray(JpegScan::MaxStreamBytes, '\0');
    // The JPEG itself is valid, but the thumbnail is longer than MaxStreamBytes. It is passed
    // over, and the 32 x 24 raw data is developed instead, so the image is no larger than that and
    // developed is true.
    QTest::newRow("longer than a stream") << padded << QSize(256, 256) << QSize(32, 24) << true;
}

// An embedded thumbnail is decoded within the bound asked for, as the
// embedded streams of a file without LibRaw are.
void TestLibRawLibrary::hostileThumbnailBounded()
{
    QFETCH(QByteArray, thumbnail);
    QFETCH(QSize, bound);
    QFETCH(QSize, most);
    QFETCH(bool, developed);
    // Guards the data rows: an empty thumbnail would give a DNG without one, and the test would
    // then check development, not the bounded thumbnail.
    QVERIFY(!thumbnail.isEmpty());
    const QString path = m_dir.filePath("hostile.DNG");
    QVERIFY(writeFile(path, minimalDng(QSize(32, 24), thumbnail, QSize(40, 30))));
    LibRawLibrary library;
    QVariantMap exif;
    // An invalid QSize from the data rows means no bound was asked for.
    const LibRawLibrary::RawImage raw = library.read(path, exif, bound);
    QVERIFY(!raw.image.isNull());
    QVERIFY2(raw.image.width() <= most.width() && raw.image.height() <= most.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(raw.image.width()).arg(raw.image.height())));
    // oriented shows which path was taken: true only when the thumbnail was passed over and the
    // raw data developed.
    QCOMPARE(raw.oriented, developed);
    QCOMPARE(exif.value("Make").toString(), QString("Tarnwick"));
}

void TestLibRawLibrary::notARaw()
{
    const QString path = m_dir.filePath("text.NEF");
    QVERIFY(writeFile(path, "hello, this is no photograph at all"));
    LibRawLibrary library;
    QVariantMap exif;
    // A file LibRaw cannot open gives a null image and leaves the EXIF map empty; through the
    // loader it gives no images at all.
    QVERIFY(library.read(path, exif).image.isNull());
    QVERIFY(exif.isEmpty());
    ImageLoader loader;
    Preview::GetImageRequest r;
    r.path = path;
    QVERIFY(loader.getImage(r).images.empty());
}

void TestLibRawLibrary::turnedOnce_data()
{
    QTest::addColumn<bool>("withThumbnail");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("rotation"); // the details' "Rotation"
    // LibRaw turns what it develops; a thumbnail is turned by the loader.
    QTest::newRow("developed, upright") << false << 1 << QSize(32, 24) << "0";
    // Orientation 6 or 8 is a quarter turn, so 32 x 24 becomes 24 x 32; 3 is a half turn and keeps
    // the size.
    QTest::newRow("developed, 6") << false << 6 << QSize(24, 32) << "90";
    QTest::newRow("developed, 8") << false << 8 << QSize(24, 32) << "-90";
    QTest::newRow("thumbnail, upright") << true << 1 << QSize(40, 30) << "0";
    QTest::newRow("thumbnail, 6") << true << 6 << QSize(30, 40) << "90";
    QTest::newRow("thumbnail, 3") << true << 3 << QSize(40, 30) << "-180";
}

void TestLibRawLibrary::turnedOnce()
{
    QFETCH(bool, withThumbnail);
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QString, rotation);
    const QString path = m_dir.filePath("turned.DNG");
    QVERIFY(writeFile(path, withThumbnail ? minimalDng(QSize(32, 24), jpegBytes(twoColours(40, 30)), QSize(40, 30),
                                                       quint16(orientation))
                                          : minimalDng(QSize(32, 24), QByteArray(), QSize(), quint16(orientation))));
    ImageLoader loader;
    Preview::GetImageRequest request;
    request.path = path;
    // No bounds are set, so the image comes back at full size and only its turning is tested.
    const Preview::GetImageResult result = loader.getImage(request);
    QCOMPARE(result.images.size(), size_t(1));
    QCOMPARE(result.images[0].size(), size);
    QCOMPARE(result.exif.value("Rotation").toString(), rotation);
    // The 40 x 30 thumbnail turned by 6 becomes 30 x 40. (15, 5) lies near the top centre and (15,
    // 35) near the bottom.
    if (withThumbnail && orientation == 6) {
        // Red was left; turned clockwise it is on top.
        QVERIFY(isRed(result.images[0].pixel(15, 5)));
        QVERIFY(isBlue(result.images[0].pixel(15, 35)));
    }
    // A half turn moves the red left half to the right: (35, 15) is in the right half of the 40 x
    // 30 image, (5, 15) in the left.
    if (withThumbnail && orientation == 3) {
        QVERIFY(isRed(result.images[0].pixel(35, 15)));
        QVERIFY(isBlue(result.images[0].pixel(5, 15)));
    }
}

void TestLibRawLibrary::cameraFields_data()
{
    QTest::addColumn<Rational>("exposure");
    QTest::addColumn<Rational>("focal");
    QTest::addColumn<QString>("exposureTime"); // empty: none shown
    QTest::addColumn<QString>("focalLength");
    QTest::newRow("1/125 s, 50 mm") << Rational{1, 125} << Rational{50, 1} << "1/125" << "50 mm";
    QTest::newRow("1/60 s, 4.5 mm") << Rational{1, 60} << Rational{45, 10} << "1/60" << "4.5 mm";
    QTest::newRow("1/1000 s") << Rational{1, 1000} << Rational{35, 1} << "1/1000" << "35 mm";
    // 10/80 s is shown reduced, as 1/8; a time of a second or more is shown as seconds, so 2/1
    // gives "2.0 sec".
    QTest::newRow("10/80 s") << Rational{10, 80} << Rational{35, 1} << "1/8" << "35 mm";
    QTest::newRow("2 s") << Rational{2, 1} << Rational{35, 1} << "2.0 sec" << "35 mm";
    // Beyond any shutter or lens: nothing shown rather than a wrapped number
    // (nor the copy LibRaw writes into the thumbnail's EXIF block).
    QTest::newRow("1/4294967295 s") << Rational{1, 4294967295u} << Rational{50, 1} << "" << "50 mm";
    QTest::newRow("4294967295 mm") << Rational{1, 125} << Rational{4294967295u, 1} << "1/125" << "";
}

// The camera fields of a DNG as LibRaw reads them, through the loader.
void TestLibRawLibrary::cameraFields()
{
    QFETCH(Rational, exposure);
    QFETCH(Rational, focal);
    QFETCH(QString, exposureTime);
    QFETCH(QString, focalLength);
    const QString path = m_dir.filePath("settings.DNG");
    // Orientation 1 keeps the image upright, so only the exposure and focal rationals differ from
    // row to row.
    QVERIFY(writeFile(path, minimalDng(QSize(32, 24), jpegBytes(twoColours(40, 30)), QSize(40, 30), 1, exposure,
                                       focal)));
    ImageLoader loader;
    Preview::GetImageRequest request;
    request.path = path;
    const Preview::GetImageResult result = loader.getImage(request);
    QCOMPARE(result.images.size(), size_t(1));
    QCOMPARE(result.exif.value("Make").toString(), QString("Tarnwick"));
    QCOMPARE(result.exif.value("ExposureTime").toString(), exposureTime);
    // An empty expected string means the key must be absent, not present with an empty value.
    QCOMPARE(result.exif.contains("ExposureTime"), !exposureTime.isEmpty());
    QCOMPARE(result.exif.value("FocalLength").toString(), focalLength);
    QCOMPARE(result.exif.contains("FocalLength"), !focalLength.isEmpty());
}

QTEST_MAIN(TestLibRawLibrary)
#include "tst_librawlibrary.moc"
