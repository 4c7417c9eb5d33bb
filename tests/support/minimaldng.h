#pragma once

// Minimal DNG files built in memory, for the tests and benchmarks of the
// image loader: LibRaw reads them as a camera's (link Qt Gui).

#include <QByteArray>
#include <QPair>
#include <QSize>

#include <algorithm>
#include <cstring>
#include <vector>

namespace minimaldng {

inline QByteArray shorts(std::initializer_list<quint16> v)
{
    QByteArray b;
    for (quint16 x : v)
        b.append(char(x & 0xff)).append(char(x >> 8));
    return b;
}

inline QByteArray longs(std::initializer_list<quint32> v)
{
    QByteArray b;
    for (quint32 x : v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((x >> (8 * i)) & 0xff));
    }
    return b;
}

inline QByteArray ascii(const char* s)
{
    return QByteArray(s, int(strlen(s)) + 1);
}

// A little-endian TIFF file built from directories whose LONG values may
// name the position of another directory or of a data block.
class TiffWriter
{
public:
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray data; // little-endian value bytes
        int ifdRef = -1;  // the value is the offset of that directory
        int blobRef = -1; // the value is the offset of that block
    };

    int addIfd(std::vector<Entry> entries)
    {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        m_ifds.push_back(std::move(entries));
        return int(m_ifds.size()) - 1;
    }
    int addBlob(const QByteArray& bytes)
    {
        m_blobs.push_back(bytes);
        return int(m_blobs.size()) - 1;
    }

    QByteArray bytes() const
    {
        // Each directory is followed by its long values; the blocks come last.
        std::vector<quint32> ifdAt, blobAt;
        quint32 at = 8;
        for (const auto& ifd : m_ifds) {
            ifdAt.push_back(at);
            at += 2 + 12 * quint32(ifd.size()) + 4;
            for (const Entry& e : ifd)
                at += e.data.size() > 4 ? quint32(e.data.size() + e.data.size() % 2) : 0;
        }
        for (const QByteArray& blob : m_blobs) {
            blobAt.push_back(at);
            at += quint32(blob.size());
        }
        QByteArray out("II\x2a\x00", 4);
        out += longs({ifdAt.front()});
        for (size_t i = 0; i < m_ifds.size(); ++i) {
            const auto& ifd = m_ifds[i];
            quint32 valuesAt = ifdAt[i] + 2 + 12 * quint32(ifd.size()) + 4;
            QByteArray values;
            out += shorts({quint16(ifd.size())});
            for (Entry e : ifd) {
                if (e.ifdRef >= 0)
                    e.data = longs({ifdAt[size_t(e.ifdRef)]});
                if (e.blobRef >= 0)
                    e.data = longs({blobAt[size_t(e.blobRef)]});
                out += shorts({e.tag, e.type}) + longs({e.count});
                if (e.data.size() > 4) {
                    out += longs({valuesAt + quint32(values.size())});
                    values += e.data;
                    if (e.data.size() % 2)
                        values.append('\0');
                } else {
                    out += e.data + QByteArray(4 - e.data.size(), '\0');
                }
            }
            out += longs({0});
            out += values;
        }
        for (const QByteArray& blob : m_blobs)
            out += blob;
        return out;
    }

private:
    std::vector<std::vector<Entry>> m_ifds;
    std::vector<QByteArray> m_blobs;
};

using Rational = QPair<quint32, quint32>;

// A minimal DNG: one linear (demosaiced) RGB image of 16-bit samples,
// uncompressed, left half reddish and right half bluish, with make, model
// and those of ISO (when not 0), exposure time, focal length and F-number
// whose denominators are not 0; with a thumbnail, the first directory is a
// JPEG preview and the image sits in a sub-directory, as cameras write them.
inline QByteArray minimalDng(const QSize& size, const QByteArray& thumbnail, const QSize& thumbnailSize = QSize(),
                      quint16 orientation = 1, Rational exposure = {1, 250}, Rational focal = {0, 0},
                      Rational fNumber = {0, 0}, quint16 iso = 400)
{
    using E = TiffWriter::Entry;
    TiffWriter tiff;
    const int w = size.width(), h = size.height();
    QByteArray pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            pixels += shorts({quint16(x < w / 2 ? 60000 : 2000), 8000, quint16(x < w / 2 ? 2000 : 60000)});
    }
    const int pixelBlob = tiff.addBlob(pixels);
    const int thumbBlob = thumbnail.isEmpty() ? -1 : tiff.addBlob(thumbnail);
    // Directories by position: the first, the EXIF one, the image's own.
    const int exifIfd = 1;
    const int rawIfd = thumbnail.isEmpty() ? -1 : 2;
    std::vector<E> raw = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({quint32(w)})},
        {257, 4, 1, longs({quint32(h)})},
        {258, 3, 3, shorts({16, 16, 16})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({34892})},
        {273, 4, 1, {}, -1, pixelBlob},
        {277, 3, 1, shorts({3})},
        {278, 4, 1, longs({quint32(h)})},
        {279, 4, 1, longs({quint32(pixels.size())})},
        {284, 3, 1, shorts({1})},
        {50717, 4, 3, longs({65535, 65535, 65535})},
    };
    std::vector<E> camera = {
        {271, 2, 9, ascii("Tarnwick")},
        {272, 2, 3, ascii("T1")},
        {274, 3, 1, shorts({orientation})},
        {50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)},
        {50708, 2, 12, ascii("Tarnwick T1")},
        {50721, 10, 9, longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1})},
        {50728, 5, 3, longs({1, 1, 1, 1, 1, 1})},
        {50778, 3, 1, shorts({21})},
    };
    std::vector<E> first;
    if (thumbnail.isEmpty()) {
        first = raw;
    } else {
        first = {
            {254, 4, 1, longs({1})},
            {256, 4, 1, longs({quint32(thumbnailSize.width())})},
            {257, 4, 1, longs({quint32(thumbnailSize.height())})},
            {258, 3, 3, shorts({8, 8, 8})},
            {259, 3, 1, shorts({7})},
            {262, 3, 1, shorts({6})},
            {273, 4, 1, {}, -1, thumbBlob},
            {277, 3, 1, shorts({3})},
            {278, 4, 1, longs({quint32(thumbnailSize.height())})},
            {279, 4, 1, longs({quint32(thumbnail.size())})},
            {284, 3, 1, shorts({1})},
        };
    }
    first.insert(first.end(), camera.begin(), camera.end());
    first.push_back({34665, 4, 1, {}, exifIfd});
    if (rawIfd >= 0)
        first.push_back({330, 4, 1, {}, rawIfd});
    tiff.addIfd(first);
    std::vector<E> exif;
    if (exposure.second != 0)
        exif.push_back({33434, 5, 1, longs({exposure.first, exposure.second})});
    if (fNumber.second != 0)
        exif.push_back({33437, 5, 1, longs({fNumber.first, fNumber.second})});
    if (iso != 0)
        exif.push_back({34855, 3, 1, shorts({iso})});
    if (focal.second != 0)
        exif.push_back({37386, 5, 1, longs({focal.first, focal.second})});
    tiff.addIfd(exif);
    if (rawIfd >= 0)
        tiff.addIfd(raw);
    return tiff.bytes();
}

} // namespace minimaldng
