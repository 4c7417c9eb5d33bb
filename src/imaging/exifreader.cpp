/*
 * Reads a photograph's EXIF block with libexif, from a file or from bytes, into a map of display
 * texts under fixed keys. formatAll() walks a fixed list of tags in IFD 0 and the EXIF IFD and
 * sends each to formatTag(). formatTag() renders the entry with libexif and then either stores
 * that text, or checks and reformats the value for orientation, ISO, f-number, focal length,
 * exposure time and the date taken. Values that fail CameraFields::plausible() add no key. Each
 * ExifData is created by newExifData() and released with exif_data_unref() on every path that
 * created one.
 */
#include "imaging/exifreader.h"

#include "core/logger.h"
#include "imaging/camerafields.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstring>

namespace {

// The first rational of the entry, when it holds one with a denominator
// other than 0.
bool readRational(ExifEntry* entry, ExifByteOrder order, ExifRational& r)
{
    // The entry must be large enough to hold one rational before any bytes are read from it.
    if (entry->format != EXIF_FORMAT_RATIONAL || entry->components < 1 || !entry->data
        || entry->size < exif_format_get_size(EXIF_FORMAT_RATIONAL))
        return false;
    r = exif_get_rational(entry->data, order);
    // Rejecting a zero denominator means the divisions done by the callers can never divide by
    // zero.
    return r.denominator != 0;
}

// One rational setting as "<prefix>%0.0f<suffix>" when it is whole, else
// with one decimal; nothing when it is no value a camera is set to.
void formatRational(ExifEntry* entry, ExifByteOrder order, CameraFields::Setting setting, const char* key,
                    const char* wholeFormat, const char* fractionFormat, QVariantMap& exif)
{
    ExifRational r;
    if (!readRational(entry, order, r))
        return;
    const double value = double(r.numerator) / double(r.denominator);
    if (!CameraFields::plausible(setting, value))
        return;
    // Whole values use the whole format: 8/1 gives the whole form and 80/10 prints as 8, while
    // 28/10 leaves 8 and prints 2.8 with one decimal.
    const char* format = (r.numerator % r.denominator == 0) ? wholeFormat : fractionFormat;
    exif.insert(QLatin1String(key), QString::asprintf(format, value));
}

// The exposure time as libexif writes it ("1/125 sec."), when it is one a
// shutter takes.
void formatExposureTime(ExifEntry* entry, ExifByteOrder order, const QString& text, QVariantMap& exif)
{
    ExifRational r;
    if (!readRational(entry, order, r)
        || !CameraFields::plausible(CameraFields::Setting::ExposureTime, double(r.numerator) / double(r.denominator)))
        return;
    // Only the value is checked; libexif's own rendering is the text that gets stored.
    exif.insert(QStringLiteral("ExposureTime"), text);
}

// The ISO speeds as libexif writes them, when each is one a camera takes.
void formatIso(ExifEntry* entry, ExifByteOrder order, const QString& text, QVariantMap& exif)
{
    const unsigned size = exif_format_get_size(EXIF_FORMAT_SHORT);
    if (entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data
        || entry->size / size < entry->components)
        return;
    for (unsigned long i = 0; i < entry->components; ++i) {
        // If any one speed is implausible, the whole entry is dropped.
        if (!CameraFields::plausible(CameraFields::Setting::Iso, exif_get_short(entry->data + i * size, order)))
            return;
    }
    exif.insert(QStringLiteral("ISO"), text);
}

void formatOrientation(ExifEntry* entry, ExifByteOrder order, QVariantMap& exif)
{
    if (entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return;
    // Only orientation codes listed in insertRotation() add a key; any other value is ignored.
    ExifReader::insertRotation(exif_get_short(entry->data, order), exif);
}

void formatTaken(ExifEntry* entry, QVariantMap& exif)
{
    if (!entry->data || entry->size == 0)
        return;
    QByteArray text(reinterpret_cast<const char*>(entry->data), int(entry->size));
    // The field is copied up to its first NUL, since the bytes after it are not part of the text.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const QDateTime taken = QDateTime::fromString(QString::fromLatin1(text.trimmed()),
                                                  QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // A text that does not parse in the EXIF colon-separated form adds neither Date nor Time.
    if (!taken.isValid())
        return;
    ExifReader::insertTaken(taken, exif);
}

void formatTag(ExifData* data, ExifIfd ifd, ExifTag tag, QVariantMap& exif)
{
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry)
        return;
    char buffer[1024];
    // The zeroed buffer and the size one short of it leave a terminating NUL whatever libexif
    // writes.
    std::memset(buffer, 0, sizeof buffer);
    exif_entry_get_value(entry, buffer, sizeof buffer - 1);
    const QString value = QString::fromUtf8(buffer).trimmed();
    // A tag that renders empty is skipped entirely, including the tags that are handled specially
    // below.
    if (value.isEmpty())
        return;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    switch (int(tag)) {
    case EXIF_TAG_ORIENTATION:
        formatOrientation(entry, order, exif);
        break;
    case EXIF_TAG_ISO_SPEED_RATINGS:
        formatIso(entry, order, value, exif);
        break;
    case EXIF_TAG_FNUMBER:
        formatRational(entry, order, CameraFields::Setting::FNumber, "FNumber", "\xf0\x9d\x91\x93/%0.0f",
                       "\xf0\x9d\x91\x93/%0.1f", exif);
        break;
    case EXIF_TAG_FOCAL_LENGTH:
        formatRational(entry, order, CameraFields::Setting::FocalLength, "FocalLength", "%0.0f mm", "%0.1f mm",
                       exif);
        break;
    case EXIF_TAG_EXPOSURE_TIME:
        formatExposureTime(entry, order, value, exif);
        break;
    case EXIF_TAG_DATE_TIME_ORIGINAL:
        formatTaken(entry, exif);
        break;
    default:
        // Any other tag is stored under libexif's name for it in this IFD, with the text libexif
        // rendered.
        if (const char* name = exif_tag_get_name_in_ifd(tag, ifd))
            exif.insert(QString::fromLatin1(name), value);
        break;
    }
}

void formatAll(ExifData* data, QVariantMap& exif)
{
    static const ExifTag ifd0Tags[] = {EXIF_TAG_MAKE, EXIF_TAG_MODEL, EXIF_TAG_ORIENTATION};
    static const ExifTag exifTags[] = {EXIF_TAG_EXPOSURE_TIME,        EXIF_TAG_FNUMBER,
                                       EXIF_TAG_DATE_TIME_ORIGINAL,   EXIF_TAG_ISO_SPEED_RATINGS,
                                       EXIF_TAG_SHUTTER_SPEED_VALUE,  EXIF_TAG_APERTURE_VALUE,
                                       EXIF_TAG_METERING_MODE,        EXIF_TAG_FOCAL_LENGTH};
    for (ExifTag tag : ifd0Tags)
        formatTag(data, EXIF_IFD_0, tag, exif);
    for (ExifTag tag : exifTags)
        formatTag(data, EXIF_IFD_EXIF, tag, exif);
}

ExifData* newExifData()
{
    ExifData* data = exif_data_new();
    // Tags unknown to libexif are dropped while loading; a failed allocation returns null for the
    // caller to handle.
    if (data)
        exif_data_set_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    return data;
}

} // namespace

void ExifReader::readFile(const QString& path, QVariantMap& exif)
{
    // libexif looks for the block in the first JPEG segments; reading at most
    // a few hundred kilobytes keeps a huge file from being read whole.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::log(Logger::NFO1, "File not readable or no EXIF data in file %s", qUtf8Printable(path));
        return;
    }
    // At most 512 KiB is read; a block that lies beyond it is not found.
    const QByteArray head = file.read(512 * 1024);
    ExifData* data = newExifData();
    if (data)
        exif_data_load_data(data, reinterpret_cast<const unsigned char*>(head.constData()),
                            unsigned(head.size()));
    bool found = false;
    // The data counts as found if any IFD has at least one entry; a null ExifData leaves found
    // false.
    for (int i = 0; data && i < EXIF_IFD_COUNT; ++i)
        found = found || (data->ifd[i] && data->ifd[i]->count > 0);
    if (!found) {
        Logger::log(Logger::NFO1, "File not readable or no EXIF data in file %s", qUtf8Printable(path));
        if (data)
            exif_data_unref(data);
        return;
    }
    formatAll(data, exif);
    exif_data_unref(data);
}

void ExifReader::readData(const unsigned char* bytes, unsigned size, QVariantMap& exif)
{
    if (!bytes || size == 0) {
        Logger::log(Logger::NFO1, "File not readable or no EXIF data in file");
        return;
    }
    // Unlike readFile(), there is no check for entries here: an empty block simply gives
    // formatTag() nothing to find.
    ExifData* data = newExifData();
    if (!data) {
        Logger::log(Logger::NFO1, "File not readable or no EXIF data in file");
        return;
    }
    Logger::log(Logger::NFO2, "extract JPG EXIF data");
    exif_data_load_data(data, bytes, size);
    formatAll(data, exif);
    exif_data_unref(data);
}

QString ExifReader::dateText(const QDateTime& time)
{
    // A short format with a two-digit year is widened, so "dd/MM/yy" becomes "dd/MM/yyyy"; a
    // format that already has "yyyy" is left unchanged.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return time.toString(format);
}

QString ExifReader::timeText(const QDateTime& time)
{
    return time.toString(QLocale().timeFormat(QLocale::ShortFormat));
}

void ExifReader::insertRotation(int orientation, QVariantMap& exif)
{
    // 1 upright, 3 upside down, 6 turned a quarter counter-clockwise (shown
    // turned clockwise), 8 the other way; mirrored codes are not shown.
    static const struct
    {
        int orientation;
        const char* degrees;
    } rotations[] = { { 1, "0" }, { 3, "-180" }, { 6, "90" }, { 8, "-90" } };
    // An orientation not in the table, mirrored codes included, inserts no Rotation key.
    for (const auto& rotation : rotations) {
        if (rotation.orientation == orientation)
            exif.insert(QStringLiteral("Rotation"), QLatin1String(rotation.degrees));
    }
}

void ExifReader::insertTaken(const QDateTime& taken, QVariantMap& exif)
{
    // The date and the time are stored separately, each in the current locale's short form.
    exif.insert(QStringLiteral("Date"), dateText(taken));
    exif.insert(QStringLiteral("Time"), timeText(taken));
}
