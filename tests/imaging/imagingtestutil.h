/*
 * Builds test inputs in memory and on disk. exifBlock turns an ExifFields description into a saved
 * EXIF block through libexif. jpegWithExif splices that block into a JPEG made by jpegBytes, as an
 * APP1 segment right after the start marker. twoColours draws a picture whose turning can be read
 * back from two pixels with isRed and isBlue, and writeFile stores any of these bytes. No helper
 * keeps state between calls, so they can be called in any order.
 */
#pragma once

// Fixtures of the image tests, made on the spot: JPEGs carrying an EXIF
// block written with libexif, files with embedded JPEG streams.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdlib>

namespace imagingtest {

// What exifBlock writes. Each bool switches its tag on, and the paired value is written only then.
// An orientation of 0 and an empty make or taken write no tag at all. Every value is written in
// the byte order held in order.
struct ExifFields
{
    ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;
    int orientation = 0; // 0: none
    bool fNumber = false;
    ExifRational fNumberValue{28, 10};
    bool focalLength = false;
    ExifRational focalLengthValue{50, 1};
    bool exposureTime = false;
    ExifRational exposureTimeValue{1, 125};
    bool iso = false;
    ExifShort isoValue = 400;
    QByteArray make;
    QByteArray taken; // "yyyy:MM:dd HH:mm:ss"
};

// Creates an entry of components values of format, backed by a data buffer from mem, and adds it
// to the given IFD of data. The caller then writes the value into entry->data.
inline ExifEntry* addEntry(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, ExifFormat format,
                           unsigned components)
{
    ExifEntry* entry = exif_entry_new_mem(mem);
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    // For example, one RATIONAL takes 8 bytes, and the ASCII text "abc" with its terminator takes
    // 4.
    entry->size = exif_format_get_size(format) * components;
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, entry->size));
    exif_content_add_entry(data->ifd[ifd], entry);
    // Drops the reference held since creation, leaving the IFD's. The returned pointer stays
    // usable while data is alive.
    exif_entry_unref(entry);
    return entry;
}

// The "Exif\0\0" block of the fields.
inline QByteArray exifBlock(const ExifFields& f)
{
    ExifMem* mem = exif_mem_new_default();
    ExifData* data = exif_data_new_mem(mem);
    // Set before any value is written, so that exif_set_short and exif_set_rational, given the
    // same f.order, agree with the byte order of the saved block.
    exif_data_set_byte_order(data, f.order);
    if (f.orientation)
        exif_set_short(addEntry(data, mem, EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1)->data, f.order,
                       ExifShort(f.orientation));
    if (!f.make.isEmpty()) {
        // The ASCII count includes the terminating NUL, which the memcpy below copies too.
        ExifEntry* e = addEntry(data, mem, EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, unsigned(f.make.size() + 1));
        memcpy(e->data, f.make.constData(), size_t(f.make.size() + 1));
    }
    if (f.fNumber)
        exif_set_rational(addEntry(data, mem, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, EXIF_FORMAT_RATIONAL, 1)->data,
                          f.order, f.fNumberValue);
    if (f.focalLength)
        exif_set_rational(addEntry(data, mem, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, EXIF_FORMAT_RATIONAL, 1)->data,
                          f.order, f.focalLengthValue);
    if (f.exposureTime)
        exif_set_rational(addEntry(data, mem, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL, 1)->data,
                          f.order, f.exposureTimeValue);
    if (f.iso)
        exif_set_short(addEntry(data, mem, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT, 1)->data,
                       f.order, f.isoValue);
    if (!f.taken.isEmpty()) {
        ExifEntry* e = addEntry(data, mem, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_FORMAT_ASCII,
                                unsigned(f.taken.size() + 1));
        memcpy(e->data, f.taken.constData(), size_t(f.taken.size() + 1));
    }
    unsigned char* bytes = nullptr;
    unsigned size = 0;
    // libexif allocates bytes itself, so it is copied into the QByteArray before being released
    // through mem.
    exif_data_save_data(data, &bytes, &size);
    QByteArray block(reinterpret_cast<const char*>(bytes), int(size));
    exif_mem_free(mem, bytes);
    exif_data_unref(data);
    exif_mem_unref(mem);
    return block;
}

inline QByteArray jpegBytes(const QImage& image, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A JPEG with the EXIF block as its first segment after the start marker.
inline QByteArray jpegWithExif(const QImage& image, const ExifFields& fields)
{
    const QByteArray jpeg = jpegBytes(image);
    const QByteArray block = exifBlock(fields);
    QByteArray app1("\xFF\xE1", 2);
    // A JPEG segment length counts its own two length bytes but not the marker. A 100-byte block
    // gives 102, written high byte first as 0x00 0x66.
    const int length = block.size() + 2;
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(block);
    // left(2) is the start-of-image marker, so the APP1 segment comes before every segment the
    // JPEG writer produced.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Left half red, right half blue: shows which way an image was turned.
inline QImage twoColours(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    // The blue half takes w - w / 2 columns so that odd widths are covered: w = 5 gives 2 red
    // columns and 3 blue ones.
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    return image;
}

inline bool isRed(QRgb c)
{
    // Loose thresholds, so that the colour shift of JPEG compression and scaling still counts as
    // red.
    return qRed(c) > 180 && qBlue(c) < 80;
}

inline bool isBlue(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 80;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure, as does a file that cannot be opened.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace imagingtest
