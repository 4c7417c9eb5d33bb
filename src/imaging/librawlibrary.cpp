/*
 * Loads LibRaw with dlopen at run time, resolves its C entry points into a Table of function
 * pointers, and refuses a library whose major and minor version differ from the headers this build
 * used. read() opens a file and first tries the embedded thumbnail, decoding a JPEG through
 * JpegScan::decodeWithin or copying a bitmap. Only when that yields no image does it unpack and
 * develop the sensor data. It then adds LibRaw's own camera settings to the EXIF map, on top of
 * those taken from the thumbnail's EXIF block. A Table without a handle is how every method tells
 * that nothing is loaded.
 */
#include "imaging/librawlibrary.h"

#include "core/logger.h"
#include "imaging/camerafields.h"
#include "imaging/exifreader.h"
#include "imaging/imagecap.h"
#include "imaging/jpegscan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>

#include <dlfcn.h>

#ifdef VELM_HAVE_LIBRAW_HEADERS
#include <libraw/libraw.h>
#endif

#ifdef VELM_HAVE_LIBRAW_HEADERS

// With the headers present, the Table holds the dlopen handle and one pointer per LibRaw C
// function that read() calls. All of them are set, or the constructor replaces the Table with an
// empty one.
struct LibRawLibrary::Table
{
    void* handle = nullptr;
    bool threadSafe = false; // libraw_r: handles may be used on several threads at once
    // Locked by read() only when threadSafe is false, so the plain library handles one file at a
    // time.
    QMutex mutex;            // serialises the plain library

    int (*versionNumber)() = nullptr;
    libraw_data_t* (*init)(unsigned) = nullptr;
    int (*openFile)(libraw_data_t*, const char*) = nullptr;
    void (*close)(libraw_data_t*) = nullptr;
    int (*unpackThumb)(libraw_data_t*) = nullptr;
    int (*unpack)(libraw_data_t*) = nullptr;
    int (*dcrawProcess)(libraw_data_t*) = nullptr;
    libraw_processed_image_t* (*makeMemThumb)(libraw_data_t*, int*) = nullptr;
    libraw_processed_image_t* (*makeMemImage)(libraw_data_t*, int*) = nullptr;
    void (*clearMem)(libraw_processed_image_t*) = nullptr;
};

namespace {

template<typename F>
bool resolve(void* handle, const char* name, F& function)
{
    // A symbol that is missing leaves the pointer null and returns false, which ends the && chain
    // in the constructor at the first gap.
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

// Adds the text under the key unless it is empty.
void insertText(QVariantMap& exif, const char* key, const QString& text)
{
    if (!text.isEmpty())
        exif.insert(QLatin1String(key), text);
}

// A setting LibRaw read shows as its text, or not at all when no camera
// gives such a value: neither does the copy LibRaw wrote of it into the
// thumbnail's EXIF block, which would show it wrapped. One it did not read
// (0) leaves what the thumbnail's own EXIF block said; the copy LibRaw
// writes of a 0 says nothing, as ExifReader judges it by the same rules.
void setSetting(QVariantMap& exif, const char* key, double value, const QString& text)
{
    // A zero value means LibRaw did not read the setting, so whatever the thumbnail's EXIF put
    // under the key is left as it is.
    if (value == 0)
        return;
    if (text.isEmpty())
        exif.remove(QLatin1String(key));
    else
        exif.insert(QLatin1String(key), text);
}

void cameraFields(const libraw_data_t* raw, QVariantMap& exif)
{
    // The length is bounded by the array, so a make or model that fills the whole field without a
    // terminator still stops inside it.
    const QString make = QString::fromLatin1(raw->idata.make, int(qstrnlen(raw->idata.make, sizeof raw->idata.make)));
    const QString model
        = QString::fromLatin1(raw->idata.model, int(qstrnlen(raw->idata.model, sizeof raw->idata.model)));
    insertText(exif, "Make", make);
    insertText(exif, "Model", model);
    // LibRaw's own lens name is preferred; when its first byte is zero, the maker-note name is
    // used instead.
    const char* lens = raw->lens.Lens[0] ? raw->lens.Lens : raw->lens.makernotes.Lens;
    if (lens[0])
        exif.insert(QStringLiteral("Lens"), QString::fromLatin1(lens, int(qstrnlen(lens, 128))));
    const float minFocal = raw->lens.MinFocal;
    const float maxFocal = raw->lens.MaxFocal;
    setSetting(exif, "MinFocal", minFocal, CameraFields::number(CameraFields::Setting::FocalLength, minFocal));
    setSetting(exif, "MaxFocal", maxFocal, CameraFields::number(CameraFields::Setting::FocalLength, maxFocal));
    const libraw_imgother_t& other = raw->other;
    setSetting(exif, "FNumber", other.aperture, CameraFields::fNumber(other.aperture));
    setSetting(exif, "FocalLength", other.focal_len, CameraFields::focalLength(other.focal_len));
    setSetting(exif, "ISO", other.iso_speed, CameraFields::number(CameraFields::Setting::Iso, other.iso_speed));
    setSetting(exif, "ExposureTime", other.shutter, CameraFields::exposureTime(other.shutter));
    // A timestamp of 0 means none was read, so no capture time is added.
    if (other.timestamp >= 1) {
        const QDateTime taken = QDateTime::fromSecsSinceEpoch(qint64(other.timestamp));
        ExifReader::insertTaken(taken, exif);
    }
    // LibRaw's flip (0, 3, 5 or 6) as the EXIF orientation code it stands for.
    static const int orientationOfFlip[] = { 1, 0, 0, 3, 0, 8, 6 };
    const int flip = raw->sizes.flip;
    // Any flip outside the table, including a negative one, adds no rotation. Flips 1, 2 and 4 map
    // to 0 in the table.
    if (flip >= 0 && flip < int(sizeof orientationOfFlip / sizeof *orientationOfFlip))
        ExifReader::insertRotation(orientationOfFlip[flip], exif);
}

// Whether LibRaw may read and copy the thumbnail it found: no more bytes
// than an embedded stream may have and, once its format is known, a bitmap
// (allocated at the size its header claims) within the decoder's budget.
bool thumbnailWithinLimits(const libraw_thumbnail_t& thumbnail)
{
    // The byte length is checked first, because it holds for every thumbnail format.
    if (thumbnail.tlength > unsigned(JpegScan::MaxStreamBytes)) {
        Logger::log(Logger::NFO1, "thumbnail of %u bytes passed over", thumbnail.tlength);
        return false;
    }
    const bool bitmap
        = thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP || thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP16;
    const QSize size(thumbnail.twidth, thumbnail.theight);
    // The 64-bit product keeps a header claiming something like 70000x70000 from overflowing
    // before it is compared with the budget.
    if (bitmap && (!ImageCap::fits(size) || qint64(size.width()) * size.height() > JpegScan::MaxPixels)) {
        Logger::log(Logger::NFO1, "thumbnail bitmap of %dx%d passed over", size.width(), size.height());
        return false;
    }
    return true;
}

// A processed image of LibRaw as a QImage; checks the sizes it declares
// against the bytes it holds.
QImage toImage(const libraw_processed_image_t* processed)
{
    // For 8-bit samples this gives 1; for 16-bit samples it gives 2. With 3 colours at 16 bits the
    // step is 6, and red, green and blue are read from offsets 0, 2 and 4. This takes the first
    // byte of each sample.
    const int bytesPerSample = processed->bits / 8;
    const int colors = processed->colors;
    const QSize size(processed->width, processed->height);
    if (bytesPerSample < 1 || colors < 1 || size.isEmpty() || !ImageCap::fits(size))
        return QImage();
    // The declared dimensions must be backed by data. For example, 4000x3000 with 3 colours at 1
    // byte needs 36,000,000 bytes, and anything shorter gives a null image instead of a read past
    // the buffer.
    const quint64 needed = quint64(size.width()) * quint64(size.height()) * quint64(colors) * quint64(bytesPerSample);
    if (needed > processed->data_size)
        return QImage();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const unsigned char* src = processed->data;
    const int step = colors * bytesPerSample;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, src += step) {
            if (colors == 3)
                line[x] = qRgb(src[0], src[bytesPerSample], src[2 * bytesPerSample]);
            else
                line[x] = qRgb(src[0], src[0], src[0]);
        }
    }
    return image;
}

} // namespace

LibRawLibrary::LibRawLibrary() : m_table(new Table)
{
    // With the variable set to 1, nothing is opened and loaded() stays false.
    if (qEnvironmentVariableIntValue(HideVariable) == 1) {
        m_error = QStringLiteral("hidden by %1").arg(QLatin1String(HideVariable));
        return;
    }
    QStringList errors;
    // Kept mapped after dlclose: its static data outlives its last user, and
    // a library unloaded under a running process's feet helps nobody.
    for (const QString& name : candidateNames()) {
        // Names are tried in candidateNames() order, and the first that opens wins. Each failure's
        // dlerror text is kept so the log can show why every candidate failed.
        m_table->handle = dlopen(name.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        if (m_table->handle) {
            // Whether handles may be used from several threads at once is judged by the file name
            // alone.
            m_table->threadSafe = name.startsWith(QLatin1String("libraw_r"));
            break;
        }
        errors << QString::fromLocal8Bit(dlerror());
    }
    if (!m_table->handle) {
        m_error = errors.join(QLatin1String("; "));
        Logger::log(Logger::NFO1, "failed to load libraw: %s", qUtf8Printable(m_error));
        return;
    }
    Table& t = *m_table;
    const bool all = resolve(t.handle, "libraw_versionNumber", t.versionNumber)
                     && resolve(t.handle, "libraw_init", t.init)
                     && resolve(t.handle, "libraw_open_file", t.openFile)
                     && resolve(t.handle, "libraw_close", t.close)
                     && resolve(t.handle, "libraw_unpack_thumb", t.unpackThumb)
                     && resolve(t.handle, "libraw_unpack", t.unpack)
                     && resolve(t.handle, "libraw_dcraw_process", t.dcrawProcess)
                     && resolve(t.handle, "libraw_dcraw_make_mem_thumb", t.makeMemThumb)
                     && resolve(t.handle, "libraw_dcraw_make_mem_image", t.makeMemImage)
                     && resolve(t.handle, "libraw_dcraw_clear_mem", t.clearMem);
    if (!all) {
        m_error = QStringLiteral("libraw lacks an entry point");
    } else {
        const int version = t.versionNumber();
        Logger::log(Logger::NFO1, "libraw version: %d", version);
        // The data structures change with the minor version; the patch
        // level keeps them.
        if ((version & 0xffff00) != (LIBRAW_VERSION & 0xffff00))
            m_error = QStringLiteral("libraw version %1.%2 found, this build reads %3.%4")
                          .arg(version >> 16)
                          .arg((version >> 8) & 0xff)
                          .arg(LIBRAW_MAJOR_VERSION)
                          .arg(LIBRAW_MINOR_VERSION);
    }
    // On any failure the Table is swapped for an empty one. That leaves loaded() false and
    // destructs with nothing to close.
    if (!m_error.isEmpty()) {
        Logger::log(Logger::NFO1, "failed to load libraw: %s", qUtf8Printable(m_error));
        dlclose(t.handle);
        delete m_table;
        m_table = new Table;
    }
}

LibRawLibrary::~LibRawLibrary()
{
    if (m_table->handle)
        dlclose(m_table->handle);
    delete m_table;
}

bool LibRawLibrary::loaded() const
{
    return m_table->handle != nullptr;
}

QStringList LibRawLibrary::candidateNames()
{
    // The thread-safe build first: the loader runs on several pool threads.
    const QString version = QString::number(LIBRAW_SHLIB_CURRENT);
    return {QStringLiteral("libraw_r.so.") + version, QStringLiteral("libraw.so.") + version,
            QStringLiteral("libraw_r.so"), QStringLiteral("libraw.so")};
}

LibRawLibrary::RawImage LibRawLibrary::read(const QString& path, QVariantMap& exif, const QSize& bound) const
{
    RawImage result;
    if (!loaded())
        return result;
    const Table& t = *m_table;
    // QMutexLocker on a null mutex locks nothing, so the thread-safe build runs unserialised.
    QMutexLocker lock(t.threadSafe ? nullptr : &m_table->mutex);
    libraw_data_t* raw = t.init(0);
    if (!raw)
        return result;
    const int status = t.openFile(raw, path.toLocal8Bit().constData());
    if (status != 0) {
        Logger::log(Logger::NFO1, "libraw open file failed status: %d", status);
        t.close(raw);
        return result;
    }
    QElapsedTimer timer;
    timer.start();
    // The first check uses what open_file found before LibRaw reads the thumbnail's bytes. The
    // second repeats it after unpacking, once the format and size are known, so a bitmap is
    // refused before makeMemThumb allocates it.
    int ret = thumbnailWithinLimits(raw->thumbnail) ? t.unpackThumb(raw) : LIBRAW_NO_THUMBNAIL;
    if (ret == 0 && !thumbnailWithinLimits(raw->thumbnail))
        ret = LIBRAW_NO_THUMBNAIL;
    if (ret == 0) {
        Logger::log(Logger::NFO2, "unpacked thumbnail, %dx%d (orig: %dx%d), format: %d, dt: %d",
                    raw->thumbnail.twidth, raw->thumbnail.theight, raw->sizes.width, raw->sizes.height,
                    int(raw->thumbnail.tformat), int(timer.elapsed()));
        int err = 0;
        if (libraw_processed_image_t* thumb = t.makeMemThumb(raw, &err)) {
            if (thumb->type == LIBRAW_IMAGE_JPEG) {
                // The thumbnail's EXIF goes into the map first, so cameraFields() at the end can
                // overwrite or remove the settings LibRaw read itself.
                ExifReader::readData(thumb->data, thumb->data_size, exif);
                // Longer than a stream may be: refused by decodeWithin().
                const QByteArray bytes = QByteArray::fromRawData(
                    reinterpret_cast<const char*>(thumb->data),
                    int(std::min<unsigned>(thumb->data_size, unsigned(JpegScan::MaxStreamBytes) + 1)));
                result.image = JpegScan::decodeWithin(bytes, bound);
            } else if (thumb->type == LIBRAW_IMAGE_BITMAP) {
                result.image = toImage(thumb);
            }
            if (!result.image.isNull())
                Logger::log(Logger::NFO2, "put thumbnail in QImage, %dx%d, format: %d, dt: %d",
                            result.image.width(), result.image.height(), int(result.image.format()),
                            int(timer.elapsed()));
            t.clearMem(thumb);
        }
    }
    // The sensor is developed whenever no thumbnail image came out: none found, one passed over,
    // or one that failed to decode or convert.
    if (result.image.isNull()) {
        Logger::log(Logger::NFO1, "failed to unpack thumbnail, ret: %d", ret);
        // A sensor beyond the size limit is developed at half size.
        if (qint64(raw->sizes.width) * raw->sizes.height > ImageCap::MaxPixels)
            raw->params.half_size = 1;
        timer.restart();
        ret = t.unpack(raw);
        if (ret != 0) {
            Logger::log(Logger::NFO1, "failed to unpack raw, status: %d", ret);
            t.close(raw);
            return result;
        }
        Logger::log(Logger::NFO2, "unpacked raw, dt: %d", int(timer.restart()));
        ret = t.dcrawProcess(raw);
        if (ret != 0) {
            Logger::log(Logger::NFO1, "failed to dcraw_process raw, status: %d", ret);
            t.close(raw);
            return result;
        }
        Logger::log(Logger::NFO2, "dcraw process, dt: %d", int(timer.restart()));
        int err = 0;
        libraw_processed_image_t* processed = t.makeMemImage(raw, &err);
        Logger::log(Logger::NFO2, "dcraw make mem image, dt: %d", int(timer.restart()));
        // A failed image still has to be released, so clearMem depends only on the pointer and not
        // on err.
        if (processed && err == 0) {
            result.image = toImage(processed);
            result.oriented = true; // LibRaw turns the developed image itself
            Logger::log(Logger::NFO2, "copy into QImage, dt: %d", int(timer.restart()));
        }
        if (processed)
            t.clearMem(processed);
    }
    // Camera fields are added whichever path produced the image, and even when it is null, as long
    // as unpack and processing did not fail.
    cameraFields(raw, exif);
    t.close(raw);
    return result;
}

#else // no LibRaw headers

// Without the headers, read() and loaded() report nothing loaded, and the constructor records why
// for error().
struct LibRawLibrary::Table
{
    void* handle = nullptr;
};

LibRawLibrary::LibRawLibrary() : m_table(new Table), m_error(QStringLiteral("built without LibRaw headers")) {}

LibRawLibrary::~LibRawLibrary()
{
    delete m_table;
}

bool LibRawLibrary::loaded() const
{
    return false;
}

QStringList LibRawLibrary::candidateNames()
{
    return {};
}

LibRawLibrary::RawImage LibRawLibrary::read(const QString&, QVariantMap&, const QSize&) const
{
    return RawImage();
}

#endif

QString LibRawLibrary::error() const
{
    return m_error;
}
