#pragma once

// JPEG streams that cost more to decode than their bytes suggest, and the
// RAW-like files that hold them, for the tests and benchmarks of the image
// loader (link Qt Gui).

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QSize>

namespace hostilejpeg {

// A JPEG of a few hundred bytes whose frame header declares another size:
// the decoder fills in what its data lacks and gives a picture of the
// declared size.
inline QByteArray declaring(const QSize& declared)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(50);
    if (!writer.write(small))
        return QByteArray();
    // Segments after the start marker: FF, kind, two bytes of length.
    for (int at = 2; at + 9 < jpeg.size();) {
        if (quint8(jpeg[at + 1]) == 0xC0) { // the frame: length, precision, height, width
            jpeg[at + 5] = char(declared.height() >> 8);
            jpeg[at + 6] = char(declared.height() & 0xff);
            jpeg[at + 7] = char(declared.width() >> 8);
            jpeg[at + 8] = char(declared.width() & 0xff);
            return jpeg;
        }
        at += 2 + (quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]));
    }
    return QByteArray();
}

// The bytes of a file such as a RAW photograph holding the streams one
// after the other, with the few bytes at the end a scan needs after the
// last one.
inline QByteArray streamsFile(const QList<QByteArray>& streams)
{
    QByteArray bytes("\x11\x22RAW", 5);
    for (const QByteArray& stream : streams)
        bytes += stream;
    return bytes + QByteArray(16, '\0');
}

// A file of `count` streams that each declare 7000 x 7000: some 8 KB for
// twelve of them.
inline QByteArray manyLargeStreams(int count)
{
    const QByteArray stream = declaring(QSize(7000, 7000));
    QList<QByteArray> streams;
    for (int i = 0; i < count; ++i)
        streams << stream;
    return streamsFile(streams);
}

} // namespace hostilejpeg
