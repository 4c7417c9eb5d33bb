/*
 * Exercises ImageLoader::getImage end to end on files made in a fresh temporary directory for each
 * test. The files are Qt-readable bitmaps, JPEGs with EXIF, DNGs, files holding embedded JPEG
 * streams, EPS/PS/PDF rendered through a gs found on PATH, plain and compressed SVG, pipes and
 * huge sparse files. init opens a DatabaseSqlite in that directory and stores the own peer,
 * because cache rows belong to a stored peer. Loaders given m_db cache by peer, path and the
 * caller's mtime. LibRawHidden and PathFirst change process-wide environment variables for a
 * scope, so a loader they should affect is created inside it.
 */
#include "core/databasesqlite.h"
#include "imaging/ghostscript.h"
#include "imaging/imagecap.h"
#include "imaging/imageloader.h"
#include "imaging/jpegscan.h"
#include "imaging/librawlibrary.h"
#include "imaging/svgsource.h"
#include "imagingtestutil.h"
#include "peer/peervelm.h"
#include "support/hostilejpeg.h"
#include "support/minimaldng.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <zlib.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace imagingtest;

namespace {

// The five thumbnail bounds. A result holds one image per bound, in this order, as boundsAndCache
// checks.
const std::vector<QSize> kThumbBounds = {QSize(20, 20), QSize(24, 24), QSize(32, 32), QSize(48, 48),
                                         QSize(256, 256)};

// The own peer's uuid lets a loader with a database use its cache. With no bounds, the image comes
// at its own size, capped. mtime defaults to 0.
Preview::GetImageRequest request(const QString& path, std::vector<QSize> bounds = {}, qint64 mtime = 0)
{
    Preview::GetImageRequest r;
    r.peerUuid = ownPeerUuid();
    r.path = path;
    r.bounds = std::move(bounds);
    r.mtime = mtime;
    return r;
}

qint64 mtimeOf(const QString& path)
{
    // In milliseconds since the epoch, the unit in which the cache is keyed.
    return QFileInfo(path).lastModified().toMSecsSinceEpoch();
}

// Keeps LibRaw from being opened by the loaders made while it lives.
struct LibRawHidden
{
    LibRawHidden() { qputenv(LibRawLibrary::HideVariable, "1"); }
    ~LibRawHidden() { qunsetenv(LibRawLibrary::HideVariable); }
};

// Puts a directory first on PATH while it lives.
struct PathFirst
{
    QByteArray old = qgetenv("PATH");
    // old is read by its member initializer before the body overwrites PATH. With only set, PATH
    // holds dir alone, so no other directory's programs are found.
    explicit PathFirst(const QString& dir, bool only = false)
    {
        qputenv("PATH", only ? dir.toLocal8Bit() : dir.toLocal8Bit() + ':' + old);
    }
    ~PathFirst() { qputenv("PATH", old); }
};

bool writeScript(const QString& path, const QByteArray& text)
{
    // Owner read, write and execute, so that the loader can run the script. It returns false if
    // the write or the permission change fails.
    return writeFile(path, text)
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList logLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline. A missing file gives an empty
    // list.
    return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestImageLoader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void qtReaderPaths_data();
    void qtReaderPaths();
    void transparencyKept();
    void cameraSettingsAsRead_data();
    void cameraSettingsAsRead();
    void rotatedOnce_data();
    void rotatedOnce();
    void boundsAndCache();
    void cacheOff();
    void callerMtimeKeysTheCache();
    void embeddedJpegs_data();
    void embeddedJpegs();
    void jpegScanBounds_data();
    void jpegScanBounds();
    void hostileStreamsBounded_data();
    void hostileStreamsBounded();
    void ghostscriptArguments_data();
    void ghostscriptArguments();
    void ghostscriptStandIn();
    void ghostscriptMissing();
    void ghostscriptOutputBounded_data();
    void ghostscriptOutputBounded();
    void pipesAreNotOpened();
    void hugeFilesReadInBounds_data();
    void hugeFilesReadInBounds();
    void svgWithinLimits_data();
    void svgWithinLimits();
    void compressedDrawingsBounded_data();
    void compressedDrawingsBounded();
    void capSizes_data();
    void capSizes();
    void libRawNames();

private:
    QString file(const QString& name) const { return m_dir->filePath(name); }
    // Released after m_db in cleanup, so the database file is closed before its directory is
    // deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseSqlite> m_db;
};

void TestImageLoader::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The database file lives in the per-test directory, so no cache rows carry over between
    // tests.
    m_db.reset(new DatabaseSqlite(file("velm.db")));
    // Cache rows belong to a stored peer.
    PeerDto own;
    own.uuid = ownPeerUuid();
    own.type = QStringLiteral("velm");
    own.timestamp = QDateTime::currentDateTime();
    QVERIFY(m_db->putPeer(own));
}

void TestImageLoader::cleanup()
{
    m_db.reset();
    m_dir.reset();
}

void TestImageLoader::qtReaderPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("images");
    QTest::addColumn<bool>("exif");
    // EXIF is read only for the .jpg suffix, in either case. A dot only in a directory's name
    // still gives an image but no EXIF, and a name with no dot gives nothing.
    QTest::newRow(".jpg reads EXIF") << "photo.jpg" << true << true << true;
    QTest::newRow(".JPG in capitals") << "PHOTO.JPG" << true << true << true;
    QTest::newRow(".jpeg reads no EXIF") << "photo.jpeg" << true << true << false;
    QTest::newRow("directory named x.png") << "x.png/photo" << true << true << false;
    QTest::newRow("missing file") << "missing.jpg" << false << false << false;
    QTest::newRow("no dot") << "photo" << true << false << false;
}

void TestImageLoader::qtReaderPaths()
{
    QFETCH(QString, name);
    QFETCH(bool, write);
    QFETCH(bool, images);
    QFETCH(bool, exif);
    const QString path = file(name);
    // Needed by the "x.png/photo" row, whose file sits in a subdirectory.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    ExifFields fields;
    fields.make = "Tarnwick";
    if (write)
        QVERIFY(writeFile(path, jpegWithExif(twoColours(64, 48), fields)));
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {QSize(32, 32)}));
    QCOMPARE(result.path, path);
    QCOMPARE(!result.images.empty(), images);
    QCOMPARE(result.exif.value("Make").toString() == "Tarnwick", exif);
    if (images) {
        QCOMPARE(result.images.size(), size_t(1));
        // 64 x 48 fitted into 32 x 32 keeps the 4:3 ratio: 32 x 24.
        QCOMPARE(result.images[0].size(), QSize(32, 24));
        QCOMPARE(result.size, QSize(32, 24)); // read scaled down to the bound
    } else {
        // An invalid QSize marks that nothing was read.
        QCOMPARE(result.size, QSize(-1, -1));
    }
}

void TestImageLoader::cameraSettingsAsRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // F-number, focal length, exposure time, ISO; empty: not shown.
    QTest::addColumn<QStringList>("shown");
    // The aperture prefix, matching what CameraFields::fNumber writes.
    const QString f = QString::fromUtf8("\xf0\x9d\x91\x93/");
    const QStringList none = {"", "", "", ""};
    const QStringList asStated = {f + "2.8", "50 mm", "1/125", "400"};
    ExifFields unstated;
    unstated.make = "Tarnwick";
    // Copies of unstated keep the make, which the test uses to tell that the details were read.
    ExifFields zeros = unstated;
    zeros.fNumber = zeros.focalLength = zeros.exposureTime = zeros.iso = true;
    zeros.fNumberValue = {0, 1};
    zeros.focalLengthValue = {0, 1};
    zeros.exposureTimeValue = {0, 1};
    zeros.isoValue = 0;
    ExifFields beyond = zeros;
    // 4294967295 is the 32-bit maximum. Only ISO keeps a believable value, so it alone is shown.
    beyond.fNumberValue = {4294967295u, 1};
    beyond.focalLengthValue = {4294967295u, 1};
    beyond.exposureTimeValue = {1, 4294967295u};
    beyond.isoValue = 400;
    ExifFields stated = zeros;
    stated.fNumberValue = {28, 10};
    stated.focalLengthValue = {50, 1};
    stated.exposureTimeValue = {1, 125};
    stated.isoValue = 400;
    const QImage picture = twoColours(40, 30);
    QTest::newRow("JPEG, nothing stated") << "photo.jpg" << jpegWithExif(picture, unstated) << none;
    QTest::newRow("JPEG, zeros") << "photo.jpg" << jpegWithExif(picture, zeros) << none;
    QTest::newRow("JPEG, beyond any camera") << "photo.jpg" << jpegWithExif(picture, beyond)
                                             << QStringList{"", "", "", "400"};
    QTest::newRow("JPEG, as stated") << "photo.jpg" << jpegWithExif(picture, stated) << asStated;

    // LibRaw reads a DNG's own fields and, for a thumbnail without an EXIF
    // block, writes one into it from those fields: with 0 for each it read
    // nothing of.
    using minimaldng::minimalDng;
    // The raw frame is 32 x 24 and the thumbnail is the 40 x 30 picture.
    const QSize raw(32, 24);
    const QSize thumb = picture.size();
    const QByteArray plain = jpegBytes(picture);
    // As the "as stated" row shows, the rationals are exposure time, focal length and aperture,
    // followed by the ISO. {0, 0} states nothing.
    QTest::newRow("DNG, nothing stated") << "photo.DNG" << minimalDng(raw, plain, thumb, 1, {0, 0}, {0, 0}, {0, 0}, 0)
                                         << none;
    QTest::newRow("DNG, zeros") << "photo.DNG" << minimalDng(raw, plain, thumb, 1, {0, 1}, {0, 1}, {0, 1}, 0)
                                << none;
    QTest::newRow("DNG, as stated") << "photo.DNG"
                                    << minimalDng(raw, plain, thumb, 1, {1, 125}, {50, 1}, {28, 10}, 400)
                                    << asStated;
    // An empty thumbnail and an invalid size: the DNG has no thumbnail at all.
    QTest::newRow("DNG without thumbnail, nothing stated")
        << "photo.DNG" << minimalDng(raw, QByteArray(), QSize(), 1, {0, 0}, {0, 0}, {0, 0}, 0) << none;
    // A thumbnail's own EXIF block stands for what LibRaw did not read.
    QTest::newRow("DNG, thumbnail's EXIF zeros")
        << "photo.DNG" << minimalDng(raw, jpegWithExif(picture, zeros), thumb, 1, {0, 0}, {0, 0}, {0, 0}, 0)
        << none;
    // LibRaw reads zeros here, so the thumbnail's own EXIF block is the only source of the
    // expected texts.
    QTest::newRow("DNG, thumbnail's EXIF as stated")
        << "photo.DNG" << minimalDng(raw, jpegWithExif(picture, stated), thumb, 1, {0, 0}, {0, 0}, {0, 0}, 0)
        << asStated;
}

// A camera setting the photograph does not state, or states as no camera is
// set (0, or beyond any lens or shutter), has no text from any source: a
// JPEG's EXIF block, LibRaw's fields of a RAW, its thumbnail's EXIF block.
void TestImageLoader::cameraSettingsAsRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, shown);
    if (name.endsWith(".DNG")) {
        LibRawLibrary library;
        // The DNG rows need a loadable LibRaw. Elsewhere they are skipped, not failed.
        if (!library.loaded())
            QSKIP(qPrintable("LibRaw not usable here: " + library.error()));
    }
    const QString path = file(name);
    QVERIFY(writeFile(path, bytes));
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {QSize(64, 64)}));
    QCOMPARE(result.images.size(), size_t(1));
    // Proves the EXIF was read, so an absent setting key below means it was dropped, not unread.
    QCOMPARE(result.exif.value("Make").toString(), QString("Tarnwick")); // the details were read
    const char* const keys[] = {"FNumber", "FocalLength", "ExposureTime", "ISO"};
    for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(keys[i]);
        QString text = result.exif.value(key).toString();
        // A setting without text must be missing from the map, not present with an empty value.
        QVERIFY2(result.exif.contains(key) == !shown[i].isEmpty(), qPrintable(key + ": \"" + text + '"'));
        // The unit libexif writes after an EXIF exposure time is of the locale.
        if (key == "ExposureTime")
            text = text.section(' ', 0, 0);
        QCOMPARE(text, shown[i]);
    }
}

// A PNG with transparency stays transparent through the fitting and the
// cache; an opaque photograph stays opaque.
void TestImageLoader::transparencyKept()
{
    QImage clear(200, 100, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(50, 25, 100, 50, Qt::red);
    const QString png = file("clear.png");
    QVERIFY(clear.save(png));
    const QString jpg = file("opaque.jpg");
    QVERIFY(writeFile(jpg, jpegBytes(twoColours(200, 100))));
    ImageLoader loader(m_db.get());
    for (int pass = 0; pass < 2; ++pass) { // read, then from the cache
        const Preview::GetImageResult a = loader.getImage(request(png, kThumbBounds, mtimeOf(png)));
        QCOMPARE(a.images.size(), size_t(5));
        for (const QImage& image : a.images) {
            QVERIFY(image.hasAlphaChannel());
            // The corner lies outside the red rectangle and must stay fully transparent, while the
            // centre lies inside it and is opaque.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        }
        const Preview::GetImageResult b = loader.getImage(request(jpg, kThumbBounds, mtimeOf(jpg)));
        QCOMPARE(b.images.size(), size_t(5));
        for (const QImage& image : b.images)
            QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
    }
}

void TestImageLoader::rotatedOnce_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("redAt");  // a point inside the red half after turning
    QTest::addColumn<QPoint>("blueAt");
    // Both byte orders, since the orientation short has to be read in the block's own order.
    for (int order : {int(EXIF_BYTE_ORDER_INTEL), int(EXIF_BYTE_ORDER_MOTOROLA)}) {
        const char* o = order == EXIF_BYTE_ORDER_INTEL ? "Intel" : "Motorola";
        // The stored image is 80 x 40, red left, blue right.
        QTest::addRow("%s 1 upright", o) << order << 1 << QSize(80, 40) << QPoint(10, 20) << QPoint(70, 20);
        // Turning the 80 x 40 image clockwise gives 40 x 80 with red on top: (20, 10) is red and
        // (20, 70) blue.
        QTest::addRow("%s 6 clockwise", o) << order << 6 << QSize(40, 80) << QPoint(20, 10) << QPoint(20, 70);
        // Upside down keeps 80 x 40 but swaps the halves, so red is on the right.
        QTest::addRow("%s 3 upside down", o) << order << 3 << QSize(80, 40) << QPoint(70, 20) << QPoint(10, 20);
        QTest::addRow("%s 8 counter-clockwise", o) << order << 8 << QSize(40, 80) << QPoint(20, 70) << QPoint(20, 10);
    }
}

void TestImageLoader::rotatedOnce()
{
    QFETCH(int, order);
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QPoint, redAt);
    QFETCH(QPoint, blueAt);
    ExifFields fields;
    fields.order = ExifByteOrder(order);
    fields.orientation = orientation;
    const QString path = file("turned.jpg");
    QVERIFY(writeFile(path, jpegWithExif(twoColours(80, 40), fields)));
    ImageLoader loader;
    // Once without bounds and once with a bound larger than the image. Both paths must turn it
    // exactly once, and the 256 bound does not enlarge 80 x 40.
    for (const std::vector<QSize>& bounds : {std::vector<QSize>{}, std::vector<QSize>{QSize(256, 256)}}) {
        const Preview::GetImageResult result = loader.getImage(request(path, bounds));
        QCOMPARE(result.images.size(), size_t(1));
        const QImage& image = result.images[0];
        QCOMPARE(image.size(), size);
        QVERIFY2(isRed(image.pixel(redAt)), qPrintable(QColor(image.pixel(redAt)).name()));
        QVERIFY2(isBlue(image.pixel(blueAt)), qPrintable(QColor(image.pixel(blueAt)).name()));
    }
}

void TestImageLoader::boundsAndCache()
{
    const QString path = file("big.jpg");
    QVERIFY(writeFile(path, jpegBytes(twoColours(4000, 3000), 80)));
    const qint64 mtime = mtimeOf(path);
    ImageLoader loader(m_db.get());
    Preview::GetImageResult result = loader.getImage(request(path, kThumbBounds, mtime));
    // result.size is the largest image made: 4000 x 3000 fitted into 256 x 256 gives 256 x 192.
    QCOMPARE(result.size, QSize(256, 192));
    // Each bound keeps 4:3. For example, 20 x 20 gives 20 x 15.
    const std::vector<QSize> expected = {QSize(20, 15), QSize(24, 18), QSize(32, 24), QSize(48, 36), QSize(256, 192)};
    QCOMPARE(result.images.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(result.images[i].size(), expected[i]);
    // One cached row per bound.
    QCOMPARE(m_db->getImages(ownPeerUuid(), path, mtime, 100000).size(), size_t(5));

    // The next request is answered from the cache: the file is not read.
    QVERIFY(QFile::remove(path));
    result = loader.getImage(request(path, kThumbBounds, mtime));
    QCOMPARE(result.images.size(), size_t(5));
    QCOMPARE(result.size, QSize(256, 192));
    QCOMPARE(m_db->getImages(ownPeerUuid(), path, mtime, 100000).size(), size_t(5));

    // Another mtime is another version of the file.
    result = loader.getImage(request(path, kThumbBounds, mtime + 1000));
    QVERIFY(result.images.empty());
    // No peer, no cache.
    Preview::GetImageRequest anonymous = request(path, kThumbBounds, mtime);
    // An empty peer uuid means the cache is neither read nor written.
    anonymous.peerUuid.clear();
    QVERIFY(loader.getImage(anonymous).images.empty());
}

void TestImageLoader::cacheOff()
{
    const QString path = file("photo.jpg");
    QVERIFY(writeFile(path, jpegBytes(twoColours(400, 300))));
    const qint64 mtime = mtimeOf(path);
    {
        // The second argument switches the cache. Turned off, images are made but no rows are
        // stored.
        ImageLoader off(m_db.get(), false);
        QCOMPARE(off.getImage(request(path, kThumbBounds, mtime)).images.size(), size_t(5));
        QVERIFY(m_db->getImages(ownPeerUuid(), path, mtime, 100000).empty());
    }
    {
        ImageLoader on(m_db.get(), true);
        QCOMPARE(on.getImage(request(path, kThumbBounds, mtime)).images.size(), size_t(5));
        QCOMPARE(m_db->getImages(ownPeerUuid(), path, mtime, 100000).size(), size_t(5));
    }
    QVERIFY(QFile::remove(path));
    ImageLoader off(m_db.get(), false);
    // With the cache off, the stored rows are not consulted, and the deleted file gives nothing.
    QVERIFY(off.getImage(request(path, kThumbBounds, mtime)).images.empty()); // rows there, not read
}

void TestImageLoader::callerMtimeKeysTheCache()
{
    const QString path = file("listed.jpg");
    QVERIFY(writeFile(path, jpegBytes(twoColours(400, 300))));
    // The listing's time differs from the file's own (rounded, or a moment old).
    const qint64 callerMtime = mtimeOf(path) - 1500;
    ImageLoader loader(m_db.get());
    for (int i = 0; i < 10; ++i) {
        QFuture<Preview::GetImageResult> future = Preview::getImageAsync(&loader, request(path, kThumbBounds, callerMtime));
        future.waitForFinished();
        QCOMPARE(future.result().images.size(), size_t(5));
        if (i == 0)
            QVERIFY(QFile::remove(path)); // from now on only the cache can answer
    }
    // Rows are stored under the caller's mtime, and none under the file's.
    QCOMPARE(m_db->getImages(ownPeerUuid(), path, callerMtime, 100000).size(), size_t(5));
    QVERIFY(m_db->getImages(ownPeerUuid(), path, callerMtime + 1500, 100000).empty());
}

void TestImageLoader::embeddedJpegs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QSize>>("sizes");
    const QByteArray first = jpegBytes(twoColours(40, 30));
    const QByteArray second = jpegBytes(twoColours(160, 120));
    const QByteArray noise(37, '\x11');
    const QByteArray twoStreams = noise + first + noise + "\xFF\xD8\xFF" + noise + second + QByteArray(20, '\0');
    // "\xFF\xD8\xFF" + noise: a start that never decodes, ended by the FF D9 of the second.
    QTest::newRow(".ARW with two streams") << "shot.ARW" << (noise + first + noise + second + QByteArray(20, '\0'))
                                           << QList<QSize>{QSize(40, 30), QSize(160, 120)};
    QTest::newRow(".arw in lower case") << "shot.arw" << (noise + first + noise + second + QByteArray(20, '\0'))
                                        << QList<QSize>{QSize(40, 30), QSize(160, 120)};
    // For the .psd name, only the first stream is kept.
    QTest::newRow(".psd keeps the first") << "layers.psd" << (noise + first + noise + second + QByteArray(20, '\0'))
                                          << QList<QSize>{QSize(40, 30)};
    QTest::newRow("a false start") << "odd.NEF" << twoStreams << QList<QSize>{QSize(40, 30)};
    // A start marker followed at once by an end marker: nothing to decode.
    QTest::newRow("5 bytes") << "tiny.ARW" << QByteArray("\xFF\xD8\xFF\xD9\0", 5) << QList<QSize>{};
    QTest::newRow("empty") << "empty.ARW" << QByteArray() << QList<QSize>{};
    // The stream ends in the file's last bytes. As jpegScanBounds shows, a stream counts only when
    // enough bytes follow its end marker.
    QTest::newRow("stream in the last bytes") << "late.CR2" << (noise + first) << QList<QSize>{};
}

void TestImageLoader::embeddedJpegs()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QSize>, sizes);
    LibRawHidden hidden;
    const QString path = file(name);
    QVERIFY(writeFile(path, bytes));
    ImageLoader loader;
    // LibRawHidden is in effect, so the loader relies on the stream scan alone.
    QVERIFY(!loader.libRawLoaded());
    const Preview::GetImageResult result = loader.getImage(request(path));
    QCOMPARE(int(result.images.size()), sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(result.images[size_t(i)].size(), sizes[i]);
    // An invalid size when nothing decoded, and otherwise the size of the last image.
    QCOMPARE(result.size, sizes.isEmpty() ? QSize(-1, -1) : sizes.last());
}

void TestImageLoader::jpegScanBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("streams");
    const QByteArray tail(10, '\0');
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("one byte") << QByteArray("\xFF", 1) << 0;
    QTest::newRow("nine bytes") << QByteArray("\xFF\xD8\xFF\x00\xFF\xD9\0\0\0", 9) << 0;
    QTest::newRow("ten bytes") << QByteArray("\xFF\xD8\xFF\x00\xFF\xD9\0\0\0\0", 10) << 0;
    // A stream counts when its end marker is followed by the ten-byte tail. In "end marker in the
    // tail", with eight bytes after the marker, it does not.
    QTest::newRow("one stream before the tail") << QByteArray("\xFF\xD8\xFF\x00\xFF\xD9", 6) + tail << 1;
    QTest::newRow("end marker in the tail") << QByteArray("\xFF\xD8\xFF\x00\x01", 5) + QByteArray("\xFF\xD9", 2) + QByteArray(8, 0)
                                            << 0;
    QTest::newRow("back to back") << QByteArray("\xFF\xD8\xFF\x00\xFF\xD9\xFF\xD8\xFF\x00\xFF\xD9", 12) + tail << 2;
    QTest::newRow("start only") << QByteArray("\xFF\xD8\xFF", 3) + QByteArray(100, '\xFF') << 0;
}

void TestImageLoader::jpegScanBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, streams);
    const std::vector<JpegScan::Span> spans = JpegScan::streams(bytes);
    QCOMPARE(int(spans.size()), streams);
    for (const JpegScan::Span& span : spans) {
        // Every span lies inside the bytes, starts with the start marker and its following FF, and
        // ends with the end marker.
        QVERIFY(span.start >= 0 && span.length > 0 && span.start + span.length <= bytes.size());
        QCOMPARE(bytes.mid(span.start, 3), QByteArray("\xFF\xD8\xFF", 3));
        QCOMPARE(bytes.mid(span.start + span.length - 2, 2), QByteArray("\xFF\xD9", 2));
    }
    // The spans are markers with no image data, so none of them decodes.
    QVERIFY(JpegScan::images(bytes).empty()); // none of these is a real JPEG
}

// A RAW-named file of a few kilobytes whose streams each declare 7000 x
// 7000 (LibRaw refuses it; the streams are all there is): what its preview
// decodes and holds is bounded for the file as a whole, not only for each
// stream, and a thumbnail is decoded no larger than it is shown.
void TestImageLoader::hostileStreamsBounded_data()
{
    QTest::addColumn<int>("streams");
    QTest::addColumn<QList<QSize>>("bounds");
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<qint64>("heldPixels"); // the most held at once
    const QList<QSize> thumbnails(kThumbBounds.begin(), kThumbBounds.end());
    // At most MaxImages + 1 images at once, each no larger than the largest 256 x 256 thumbnail
    // bound.
    const qint64 thumbnailsHeld = qint64(JpegScan::MaxImages + 1) * 256 * 256;
    for (int streams : {12, 5}) {
        QTest::addRow("%d streams, thumbnails", streams) << streams << thumbnails << thumbnails << thumbnailsHeld;
        QTest::addRow("%d streams, preview", streams)
            << streams << QList<QSize>{} << QList<QSize>{QSize(7000, 7000)} << JpegScan::MaxPixels;
    }
}

void TestImageLoader::hostileStreamsBounded()
{
    QFETCH(int, streams);
    QFETCH(QList<QSize>, bounds);
    QFETCH(QList<QSize>, sizes);
    QFETCH(qint64, heldPixels);
    LibRawHidden hidden;
    // Guards the premise that hostilejpeg can write a stream declaring 7000 x 7000.
    QVERIFY(!hostilejpeg::declaring(QSize(7000, 7000)).isEmpty());
    const QString path = file("rgb12.nef");
    QVERIFY(writeFile(path, hostilejpeg::manyLargeStreams(streams)));
    // The cost comes from the sizes the streams declare, not from bytes stored in the file.
    QVERIFY(QFileInfo(path).size() < 10000);
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {bounds.begin(), bounds.end()}));
    QCOMPARE(int(result.images.size()), sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(result.images[size_t(i)].size(), sizes[i]);
    // The loader's tally of the most that any single scan counted, decoded and held.
    const JpegScan::Tally most = loader.mostScanned();
    QCOMPARE(most.streams, streams);
    QVERIFY(most.decoded >= 1);
    QVERIFY2(most.decodedPixels <= JpegScan::MaxPixels, qPrintable(QString::number(most.decodedPixels)));
    QVERIFY2(most.mostHeld <= JpegScan::MaxImages + 1, qPrintable(QString::number(most.mostHeld)));
    QVERIFY2(most.mostHeldPixels <= heldPixels, qPrintable(QString::number(most.mostHeldPixels)));
}

void TestImageLoader::ghostscriptArguments_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<QSize>>("bounds");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QStringList>("tail");
    // A 48 bound at 96 dpi gives -r40 with no downscaling. The larger bound and higher dpi rows
    // show how the resolution and the downscale factor change.
    QTest::newRow("EPS thumbnail, 96 dpi") << "/d/a.eps" << QList<QSize>{QSize(48, 48)} << 96.0
                                           << QStringList{"-dEPSCrop", "-dLastPage=1", "-r40", "-dDownScaleFactor=1", "/d/a.eps"};
    QTest::newRow("AI at 256, 160 dpi") << "/d/a.AI" << QList<QSize>{QSize(256, 256)} << 160.0
                                        << QStringList{"-dEPSCrop", "-dLastPage=1", "-r48", "-dDownScaleFactor=1", "/d/a.AI"};
    QTest::newRow("PS large, 300 dpi capped") << "/d/a.ps" << QList<QSize>{QSize(1024, 1024)} << 300.0
                                              << QStringList{"-dEPSCrop", "-dLastPage=1", "-r300", "-dDownScaleFactor=2", "/d/a.ps"};
    QTest::newRow("EPS with five bounds") << "/d/a.eps" << QList<QSize>{QSize(20, 20), QSize(256, 256)} << 96.0
                                          << QStringList{"-dEPSCrop", "-dLastPage=1", "-r200", "-dDownScaleFactor=2", "/d/a.eps"};
    // A PDF gets -sPageList=1 instead of the EPS crop and last-page options.
    QTest::newRow("PDF") << "/d/a.pdf" << QList<QSize>{QSize(48, 48)} << 96.0
                         << QStringList{"-sPageList=1", "-r300", "-dDownScaleFactor=2", "/d/a.pdf"};
    // The "./" prefix keeps gs from reading a name that starts with "-" as an option.
    QTest::newRow("relative name starting with -") << "-x.eps" << QList<QSize>{} << 96.0
                                                  << QStringList{"-dEPSCrop", "-dLastPage=1", "-r200", "-dDownScaleFactor=2", "./-x.eps"};
}

void TestImageLoader::ghostscriptArguments()
{
    QFETCH(QString, path);
    QFETCH(QList<QSize>, bounds);
    QFETCH(double, dpi);
    QFETCH(QStringList, tail);
    const QStringList args = Ghostscript::arguments(path, std::vector<QSize>(bounds.begin(), bounds.end()), dpi);
    // The fixed head: safe mode, batch, a PNG device with antialiasing, quiet, and output to
    // standard output ("-o -").
    const QStringList head{"-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-dGraphicsAlphaBits=4",
                           "-dTextAlphaBits=4", "-q", "-o", "-"};
    QCOMPARE(args.mid(0, head.size()), head);
    QCOMPARE(args.mid(head.size()), tail);
}

void TestImageLoader::ghostscriptStandIn()
{
    const QString bin = file("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString png = file("out.png");
    QVERIFY(twoColours(60, 40).save(png));
    const QString gsLog = file("gs.log");
    const QString whichLog = file("which.log");
    // Checks the output goes to standard output and the file exists; counts
    // the renders running at once.
    QVERIFY(writeScript(bin + "/gs", QStringLiteral("#!/bin/sh\n"
                                                    "eval last=\\${$#}\n"
                                                    "case \" $* \" in *\" -o - \"*) ;; *) exit 3;; esac\n"
                                                    "[ -f \"$last\" ] || exit 4\n"
                                                    "touch %1/run.$$\n"
                                                    "echo \"$(ls %1 | grep -c '^run\\.') $*\" >> %2\n"
                                                    "sleep 0.2\n"
                                                    "rm %1/run.$$\n"
                                                    "cat %3\n")
                                         .arg(bin, gsLog, png)
                                         .toLocal8Bit()));
    QVERIFY(writeScript(bin + "/which", QStringLiteral("#!/bin/sh\necho \"$*\" >> %1\nexec /usr/bin/which \"$@\"\n")
                                            .arg(whichLog)
                                            .toLocal8Bit()));
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << file(QStringLiteral("doc%1.eps").arg(i));
        QVERIFY(writeFile(files.last(), "%!PS-Adobe-3.0 EPSF-3.0\n"));
    }
    PathFirst path(bin);
    ImageLoader loader;
    // At 96 dpi, the 48 bound yields -r40 -dDownScaleFactor=1, which the runs are checked for.
    loader.setPhysicalDpi(96);
    QList<QFuture<Preview::GetImageResult>> futures;
    for (const QString& f : files)
        futures << Preview::getImageAsync(&loader, request(f, {QSize(48, 48)}));
    for (QFuture<Preview::GetImageResult>& future : futures) {
        future.waitForFinished();
        QCOMPARE(future.result().images.size(), size_t(1));
        // The 60 x 40 PNG fitted to 48 is 48 x 32, while size reports the rendered 60 x 40.
        QCOMPARE(future.result().images[0].size(), QSize(48, 32));
        QCOMPARE(future.result().size, QSize(60, 40));
    }
    const QStringList runs = logLines(gsLog);
    QCOMPARE(runs.size(), files.size());
    for (const QString& run : runs) {
        // The first logged word is the number of renders running at once, which must never exceed
        // MaxRunning.
        QVERIFY2(run.section(' ', 0, 0).toInt() <= Ghostscript::MaxRunning, qPrintable(run));
        QVERIFY2(run.contains(" -r40 -dDownScaleFactor=1 "), qPrintable(run));
    }
    QCOMPARE(logLines(whichLog), QStringList{"gs"}); // asked once
}

void TestImageLoader::ghostscriptMissing()
{
    const QString bin = file("bin");
    QVERIFY(QDir().mkpath(bin));
    // which is still found with PATH reduced to bin, but gs is not.
    QVERIFY(QFile::link("/usr/bin/which", bin + "/which"));
    const QString path = file("doc.eps");
    QVERIFY(writeFile(path, "%!PS-Adobe-3.0 EPSF-3.0\n"));
    PathFirst only(bin, true);
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {QSize(48, 48)}));
    QVERIFY(result.images.empty());
    QCOMPARE(result.size, QSize(-1, -1));
}

void TestImageLoader::ghostscriptOutputBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    // cat /dev/zero writes forever, so the loader must stop at its output limit.
    QTest::newRow("standard output without end") << QByteArray("exec cat /dev/zero\n");
    // Closes standard output and keeps running for a second.
    QTest::newRow("output closed, program goes on") << QByteArray("exec >&-\nsleep 1\n");
}

// A ghostscript that writes without end is stopped at the output limit, one
// that closes its output is waited for to its end; neither gives a picture.
void TestImageLoader::ghostscriptOutputBounded()
{
    QFETCH(QByteArray, body);
    const QString bin = file("bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeScript(bin + "/gs", "#!/bin/sh\n" + body));
    const QString path = file("doc.ps");
    QVERIFY(writeFile(path, "%!PS\n"));
    PathFirst first(bin);
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {QSize(48, 48)}));
    QVERIFY(result.images.empty());
    QCOMPARE(result.size, QSize(-1, -1));
}

namespace {
// Bytes this process has read through read() and the like so far.
qint64 bytesReadSoFar()
{
    // rchar counts bytes read through read-like calls, including those served from the page cache.
    // It is -1 where /proc/self/io cannot be read.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
} // namespace

// A pipe with an image's name is not opened: its read would wait for a
// writer that may never come, holding a thread of the pool for good. A
// writer waits at the pipe here: it learns who opened it first, the loader
// or the test once the loader is done (and ends a loader's read at once).
void TestImageLoader::pipesAreNotOpened()
{
    ImageLoader loader;
    for (const char* name : {"p.png", "p.jpg", "p.xpm", "p.svg", "p.NEF", "p.psd"}) {
        const QString path = file(QLatin1String(name));
        const QByteArray native = QFile::encodeName(path);
        // Each name gets its own fresh FIFO, and the test fails if one cannot be made.
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        std::atomic<bool> loaderDone{false};
        bool openedByLoader = false;
        std::thread writer([&] {
            // Opening for writing blocks until some reader opens the FIFO. If that reader is the
            // loader, loaderDone is still false when the open returns.
            const int fd = ::open(native.constData(), O_WRONLY);
            openedByLoader = !loaderDone;
            if (fd >= 0)
                ::close(fd);
        });
        const Preview::GetImageResult result = loader.getImage(request(path, kThumbBounds));
        loaderDone = true;
        // The test's own nonblocking reader releases the writer when the loader never opened the
        // pipe. Without it, join would wait forever.
        const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
        // join orders the writer's store to openedByLoader before the read below.
        writer.join();
        if (fd >= 0)
            ::close(fd);
        QVERIFY2(!openedByLoader, name);
        QVERIFY2(result.images.empty(), name);
    }
}

// Large files of every name the loader reads, with nothing inside or only a
// format's first bytes (sparse: no disk used), give no picture (or the
// file's icon), and the loader reads no more of each than the bound that
// the step reading it states: the scan limit for RAW and Photoshop names,
// the SVG limit, Qt's readers' file limit, and for the text formats, which
// a reader reads whole to tell whether it can read them, a few passes over
// their smaller limit.
void TestImageLoader::hugeFilesReadInBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("bound");
    // Files for Qt's readers must be read no further than ImageCap::MaxFileBytes.
    const qint64 qtBound = ImageCap::MaxFileBytes;
    for (const char* name : {"a.png", "a.jpg", "a.jpeg", "a.bmp", "a.ico", "a.gif", "a.pbm", "a.psb", "a.webp",
                             "a.cur", "a.icns", "a.tga", "a.tif", "a.tiff", "a.xpm", "a.xbm", "a.xcf", "a.kra",
                             "a.ora"})
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray() << qtBound;
    // The scan limit, plus 16 MiB for LibRaw's look at the head.
    const qint64 scanBound = qint64(JpegScan::MaxScanBytes) + 16 * 1024 * 1024; // with LibRaw's look at the head
    for (const char* name : {"a.psd", "b.PSD", "c.NEF", "d.CR2", "e.ARW", "f.NRW", "g.RAW", "h.RW2", "i.DNG"})
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray() << scanBound;
    // One extra chunk, since the SVG source reads in chunks of ChunkBytes.
    const qint64 svgBound = qint64(SvgSource::MaxBytes) + SvgSource::ChunkBytes;
    QTest::newRow("a.svg") << "a.svg" << QByteArray() << svgBound;
    QTest::newRow("a.svgz") << "a.svgz" << QByteArray() << svgBound;
    QTest::newRow("a.svgz, gzip head") << "a.svgz" << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)
                                        << svgBound;
    // A reader that keeps what it reads: a string that never ends.
    const QByteArray openQuote("/* XPM */\nstatic char *x[] = {\n\"");
    // Four passes over the text limit, for readers that read the whole file to decide whether they
    // can read it.
    const qint64 textBound = 4 * ImageCap::MaxTextFileBytes;
    QTest::newRow("XPM, a string without end") << "b.xpm" << openQuote << textBound;
    QTest::newRow("XPM named otherwise") << "b.xcf" << openQuote << textBound;
    QTest::newRow("XBM, bits without end") << "b.xbm"
                                           << QByteArray("#define x_width 16\n#define x_height 16\n"
                                                         "static char x_bits[] = {\n")
                                           << textBound;
}

void TestImageLoader::hugeFilesReadInBounds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(qint64, bound);
    if (bytesReadSoFar() < 0)
        QSKIP("no /proc/self/io here");
    // Larger than the larger limit by 64 MiB, so the file exceeds every bound tested.
    const qint64 size = std::max(qint64(JpegScan::MaxScanBytes), ImageCap::MaxFileBytes) + 64 * 1024 * 1024;
    const QString path = file(name);
    {
        QFile f(path);
        // resize extends the file without writing the rest, leaving it sparse.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(head) == head.size() && f.resize(size));
    }
    ImageLoader loader;
    const qint64 before = bytesReadSoFar();
    const Preview::GetImageResult result = loader.getImage(request(path, kThumbBounds));
    const qint64 read = bytesReadSoFar() - before;
    // Nothing, or the file's icon at each size.
    QVERIFY2(result.images.empty() || result.size == QSize(-1, -1), qPrintable(name));
    QVERIFY2(read <= bound, qPrintable(QStringLiteral("%1: %2 bytes read").arg(name).arg(read)));
    QVERIFY(QFile::remove(path));
}

void TestImageLoader::svgWithinLimits_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QList<QSize>>("bounds");
    QTest::addColumn<QList<QSize>>("sizes");
    // The declared 200 x 100 fitted keeps 2:1: 32 x 16 and 256 x 128.
    QTest::newRow("thumbnails") << "width='200' height='100'" << QList<QSize>{QSize(32, 32), QSize(256, 256)}
                                << QList<QSize>{QSize(32, 16), QSize(256, 128)};
    QTest::newRow("own size") << "width='200' height='100'" << QList<QSize>{} << QList<QSize>{QSize(200, 100)};
    // Unbounded, the declared size is cut to the cap: 7071 x 7071, as in capSizes.
    QTest::newRow("a million pixels a side") << "width='1000000' height='1000000'" << QList<QSize>{}
                                              << QList<QSize>{ImageCap::capped(QSize(1000000, 1000000))};
    QTest::newRow("a million, fitted") << "width='1000000' height='1000000'" << QList<QSize>{QSize(48, 48)}
                                       << QList<QSize>{QSize(48, 48)};
}

void TestImageLoader::svgWithinLimits()
{
    QFETCH(QString, declared);
    QFETCH(QList<QSize>, bounds);
    QFETCH(QList<QSize>, sizes);
    const QString path = file("drawing.svg");
    // The viewBox is 2:1, so each row's declared size decides the output size.
    QVERIFY(writeFile(path, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' %1 viewBox='0 0 2 1'>"
                                           "<rect width='1' height='1' fill='red'/></svg>")
                                .arg(declared)
                                .toUtf8()));
    ImageLoader loader;
    const Preview::GetImageResult result
        = loader.getImage(request(path, std::vector<QSize>(bounds.begin(), bounds.end())));
    QCOMPARE(int(result.images.size()), sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(result.images[size_t(i)].size(), sizes[i]);
        QVERIFY(ImageCap::fits(result.images[size_t(i)].size()));
    }
}

namespace {
// The bytes as one gzip member.
QByteArray gzipOf(const QByteArray& data)
{
    z_stream z{};
    // A windowBits of 15 + 16 makes deflate write a gzip wrapper rather than zlib, at level 9 with
    // memLevel 9.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray in = data;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    // deflateBound is large enough for a single Z_FINISH call to complete.
    QByteArray out(int(deflateBound(&z, uLong(in.size()))), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Trims the room that deflate left unused.
    out.resize(out.size() - int(z.avail_out));
    deflateEnd(&z);
    return out;
}

QByteArray drawing(int padding)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>" + QByteArray(padding, ' ')
           + "<rect width='10' height='10' fill='red'/></svg>";
}
} // namespace

void TestImageLoader::compressedDrawingsBounded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    // The padding is spaces, which compress to little, so the input is small while the inflated
    // size passes the limit.
    const int over = SvgSource::MaxBytes + 1024 * 1024; // some 40 kB compressed
    // The 20 x 10 drawing fitted to 48 x 48 is 48 x 24.
    QTest::newRow("svgz") << "d.svgz" << gzipOf(drawing(100)) << true;
    QTest::newRow("svg, gzip inside") << "d.svg" << gzipOf(drawing(100)) << false;
    QTest::newRow("svgz inflating past the limit") << "d.svgz" << gzipOf(drawing(over)) << false;
    // Inflating once yields a gzip stream, not a drawing.
    QTest::newRow("svgz compressed twice") << "d.svgz" << gzipOf(gzipOf(drawing(100))) << false;
    // 200 bytes of a longer stream: inflation ends early.
    QTest::newRow("svgz cut short") << "d.svgz" << gzipOf(drawing(100000)).left(200) << false;
    // Named as a bitmap: Qt's SVG plug-in would take it by its content.
    QTest::newRow("compressed drawing named .png") << "d.png" << gzipOf(drawing(100)) << false;
    QTest::newRow("drawing named .png") << "e.png" << drawing(100) << false;
}

// Compressed drawings are inflated within the limit, and only by the SVG
// step: one that inflates past it, or comes in a file named as a bitmap,
// gives no picture.
void TestImageLoader::compressedDrawingsBounded()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    const QString path = file(name);
    QVERIFY(writeFile(path, bytes));
    ImageLoader loader;
    const Preview::GetImageResult result = loader.getImage(request(path, {QSize(48, 48)}));
    QCOMPARE(!result.images.empty(), shown);
    if (shown)
        QCOMPARE(result.images.front().size(), QSize(48, 24));
}

void TestImageLoader::capSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("capped");
    QTest::newRow("small") << QSize(4000, 3000) << QSize(4000, 3000);
    QTest::newRow("24 MP") << QSize(6000, 4000) << QSize(6000, 4000);
    // The width is held at 16384 and the height scales with it: 100 * 16384 / 40000 = 40.96,
    // giving 40.
    QTest::newRow("wide") << QSize(40000, 100) << QSize(16384, 40);
    QTest::newRow("tall") << QSize(100, 40000) << QSize(40, 16384);
    // 7071 x 7071 = 49,999,041 pixels.
    QTest::newRow("square million") << QSize(1000000, 1000000) << QSize(7071, 7071);
    // An invalid size passes through unchanged, and fits() is not checked for it.
    QTest::newRow("invalid") << QSize(-1, -1) << QSize(-1, -1);
}

void TestImageLoader::capSizes()
{
    QFETCH(QSize, size);
    QFETCH(QSize, capped);
    QCOMPARE(ImageCap::capped(size), capped);
    if (capped.isValid())
        QVERIFY(ImageCap::fits(capped));
}

void TestImageLoader::libRawNames()
{
    const QStringList names = LibRawLibrary::candidateNames();
    if (names.isEmpty())
        QSKIP("built without LibRaw headers");
    // The thread-safe library with a version suffix is tried first.
    QVERIFY(names.first().startsWith("libraw_r.so."));
    QVERIFY(names.indexOf("libraw.so") == names.size() - 1); // the development link last
    {
        LibRawHidden hidden;
        LibRawLibrary library;
        QVERIFY(!library.loaded());
        // A hidden library reports why it did not load.
        QVERIFY(!library.error().isEmpty());
    }
    LibRawLibrary library;
    if (!library.loaded())
        QSKIP(qPrintable("LibRaw not usable here: " + library.error()));
    QVERIFY(library.error().isEmpty());
    QVariantMap exif;
    // Reading a missing file gives a null image rather than failing.
    QVERIFY(library.read(file("missing.DNG"), exif).image.isNull());
}

QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
