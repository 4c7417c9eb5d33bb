#include "imaging/jpegscan.h"

#include "core/logger.h"
#include "imaging/imagecap.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kTail = 10; // bytes at the end that start nothing

// The bytes of a device from some position on, read by chunks: bytes before
// the position the walk still needs are dropped before each read.
class Window
{
public:
    Window(QIODevice* device, qint64 maxBytes) : m_device(device), m_max(maxBytes) {}

    qint64 end() const { return m_start + m_bytes.size(); }
    const unsigned char* at(qint64 pos) const
    {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData()) + (pos - m_start);
    }
    // The bytes of a span, valid until the next fill().
    QByteArray slice(qint64 pos, int length) const
    {
        return QByteArray::fromRawData(m_bytes.constData() + (pos - m_start), length);
    }

    // Drops what lies before keepFrom and reads one more chunk; false at the
    // end of the device or of the bytes allowed.
    bool fill(qint64 keepFrom)
    {
        if (m_atEnd || m_read >= m_max)
            return false;
        if (keepFrom > m_start) {
            const int drop = int(std::min<qint64>(keepFrom - m_start, m_bytes.size()));
            m_bytes.remove(0, drop);
            m_start += drop;
        }
        qint64 want = std::min<qint64>(JpegScan::ChunkBytes, m_max - m_read);
        if (!m_device->isSequential()) // no room made for bytes that are not there
            want = std::min(want, std::max<qint64>(m_device->bytesAvailable(), 1));
        const int old = m_bytes.size();
        m_bytes.resize(old + int(want));
        const qint64 got = m_device->read(m_bytes.data() + old, want);
        m_bytes.resize(old + int(std::max<qint64>(got, 0)));
        if (got <= 0) {
            m_atEnd = true;
            return false;
        }
        m_read += got;
        return true;
    }

private:
    QIODevice* m_device;
    qint64 m_max;
    qint64 m_read = 0;
    qint64 m_start = 0;
    bool m_atEnd = false;
    QByteArray m_bytes;
};

// Walks the streams; onStream(span, bytes of the span) answers whether to
// stop. Position i is looked at only when the ten bytes after it exist.
template<typename OnStream>
void walk(QIODevice* device, OnStream onStream)
{
    Window window(device, JpegScan::MaxScanBytes);
    bool inStream = false;
    qint64 start = 0;
    qint64 i = 0;
    for (;;) {
        if (inStream && i - start > JpegScan::MaxStreamBytes)
            inStream = false; // too long to be a preview: passed over
        const qint64 limit = window.end() - kTail; // positions that may be looked at
        if (i >= limit) {
            if (!window.fill(inStream ? start : i))
                return;
            continue;
        }
        const auto* from = window.at(i);
        const auto* ff = static_cast<const unsigned char*>(std::memchr(from, 0xFF, size_t(limit - i)));
        if (!ff) {
            i = limit;
            continue;
        }
        i += ff - from;
        const unsigned char* b = window.at(i);
        if (!inStream) {
            if (b[1] == 0xD8 && b[2] == 0xFF) {
                inStream = true;
                start = i;
                i += 4;
            } else {
                ++i;
            }
            continue;
        }
        if (b[1] == 0xD9) {
            inStream = false;
            i += 2;
            if (i - start > JpegScan::MaxStreamBytes)
                continue;
            const JpegScan::Span span{int(start), int(i - start)};
            if (onStream(span, window.slice(start, span.length)))
                return;
            continue;
        }
        ++i;
    }
}

QImage decodeBytes(const QByteArray& stream)
{
    QByteArray bytes = stream;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return ImageCap::read(reader);
}

qint64 pixelsOf(const QSize& size)
{
    return qint64(size.width()) * qint64(size.height());
}

// The size a stream is decoded at: its own, fitted into the bound when it
// is larger, within ImageCap's limits.
QSize decodeSize(const QSize& declared, const QSize& bound)
{
    QSize size = declared;
    if (bound.isValid() && !bound.isEmpty() && (size.width() > bound.width() || size.height() > bound.height())) {
        size = size.scaled(bound, Qt::KeepAspectRatio);
        size = QSize(std::max(1, size.width()), std::max(1, size.height()));
    }
    return ImageCap::capped(size);
}

// The pixels the decoder makes to give `size` of an image declared
// `declared`: it scales by eighths while it decodes, to no less than an
// eighth of each side, and the rest afterwards.
qint64 decoderPixels(const QSize& declared, const QSize& size)
{
    const double factor = std::min(double(declared.width()) / size.width(), double(declared.height()) / size.height());
    const int eighths = qBound(1, int(std::ceil(8 / factor)), 8);
    const qint64 width = (qint64(declared.width()) * eighths + 7) / 8;
    const qint64 height = (qint64(declared.height()) * eighths + 7) / 8;
    return std::max(width * height, pixelsOf(size));
}

// A JPEG stream's reader and the size its frame header declares (all that
// is read until read()).
class StreamReader
{
public:
    explicit StreamReader(const QByteArray& stream) : m_bytes(stream), m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setFormat("jpeg");
        declared = m_reader.size();
    }

    // Whether it may decode at all.
    bool valid() const { return declared.isValid() && !declared.isEmpty(); }
    // Decodes it at `size`, within ImageCap's limits.
    QImage read(const QSize& size)
    {
        if (size != declared)
            m_reader.setScaledSize(size);
        return ImageCap::read(m_reader);
    }

    QSize declared;

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
};

// Decodes the streams in file order while the budget lasts and keeps the
// largest few.
class Decoder
{
public:
    explicit Decoder(const JpegScan::Wanted& wanted) : m_wanted(wanted) {}

    // Whether the scan should stop.
    bool onStream(const QByteArray& stream)
    {
        ++m_tally.streams;
        return take(stream) || m_tally.streams >= JpegScan::MaxStreams;
    }

    std::vector<QImage> images() { return std::move(m_kept); }
    const JpegScan::Tally& tally() const { return m_tally; }

private:
    bool take(const QByteArray& stream)
    {
        StreamReader reader(stream);
        const QSize declared = reader.declared;
        if (!reader.valid())
            return false; // it would not decode
        const QSize size = decodeSize(declared, m_wanted.bound);
        const qint64 cost = decoderPixels(declared, size);
        if (cost > JpegScan::MaxPixels - m_tally.decodedPixels) {
            Logger::log(Logger::NFO2, "JPG %dx%d passed over: the file's streams are too large together",
                        declared.width(), declared.height());
            return false;
        }
        if (int(m_kept.size()) >= JpegScan::MaxImages && pixelsOf(size) <= pixelsOf(smallest()->size()))
            return false; // it would be the one let go
        QImage image = reader.read(size);
        ++m_tally.decoded;
        m_tally.decodedPixels += cost;
        if (image.isNull())
            return false;
        Logger::log(Logger::NFO2, "JPG %dx%d", image.width(), image.height());
        m_keptPixels += pixelsOf(image.size());
        m_kept.push_back(std::move(image));
        m_tally.mostHeld = std::max(m_tally.mostHeld, int(m_kept.size()));
        m_tally.mostHeldPixels = std::max(m_tally.mostHeldPixels, m_keptPixels);
        if (int(m_kept.size()) > JpegScan::MaxImages) {
            const auto drop = smallest();
            m_keptPixels -= pixelsOf(drop->size());
            m_kept.erase(drop);
        }
        return m_wanted.firstOnly;
    }

    std::vector<QImage>::iterator smallest()
    {
        return std::min_element(m_kept.begin(), m_kept.end(), [](const QImage& a, const QImage& b) {
            return pixelsOf(a.size()) < pixelsOf(b.size());
        });
    }

    const JpegScan::Wanted m_wanted;
    JpegScan::Tally m_tally;
    std::vector<QImage> m_kept;
    qint64 m_keptPixels = 0;
};

} // namespace

std::vector<JpegScan::Span> JpegScan::streams(const QByteArray& data, bool firstOnly)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    std::vector<Span> spans;
    walk(&buffer, [&](const Span& span, const QByteArray& stream) {
        spans.push_back(span);
        return firstOnly && !decodeBytes(stream).isNull();
    });
    return spans;
}

std::vector<QImage> JpegScan::images(const QByteArray& data, bool firstOnly)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return images(&buffer, firstOnly);
}

std::vector<QImage> JpegScan::images(QIODevice* device, bool firstOnly)
{
    Wanted wanted;
    wanted.firstOnly = firstOnly;
    return images(device, wanted);
}

std::vector<QImage> JpegScan::images(QIODevice* device, const Wanted& wanted, Tally* tally)
{
    Decoder decoder(wanted);
    walk(device, [&](const Span&, const QByteArray& stream) { return decoder.onStream(stream); });
    if (tally)
        *tally = decoder.tally();
    return decoder.images();
}

void JpegScan::Tally::takeMost(const Tally& other)
{
    streams = std::max(streams, other.streams);
    decoded = std::max(decoded, other.decoded);
    decodedPixels = std::max(decodedPixels, other.decodedPixels);
    mostHeld = std::max(mostHeld, other.mostHeld);
    mostHeldPixels = std::max(mostHeldPixels, other.mostHeldPixels);
}

QImage JpegScan::decodeWithin(const QByteArray& stream, const QSize& bound, qint64* decodedPixels)
{
    if (decodedPixels)
        *decodedPixels = 0;
    if (stream.size() > MaxStreamBytes)
        return QImage();
    StreamReader reader(stream);
    const QSize declared = reader.declared;
    if (!reader.valid())
        return QImage();
    QSize size = decodeSize(declared, bound);
    // Each halving lets the decoder scale by one more step, down to an eighth.
    while (decoderPixels(declared, size) > MaxPixels && size.width() > 1 && size.height() > 1
           && size.width() * 8 >= declared.width())
        size = QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2));
    const qint64 cost = decoderPixels(declared, size);
    if (cost > MaxPixels) {
        Logger::log(Logger::NFO2, "JPG %dx%d passed over: too large to decode", declared.width(), declared.height());
        return QImage();
    }
    if (decodedPixels)
        *decodedPixels = cost;
    return reader.read(size);
}

QImage JpegScan::decode(const QByteArray& data, const Span& span)
{
    if (span.start < 0 || span.length <= 0 || span.start > data.size() - span.length)
        return QImage();
    return decodeBytes(QByteArray::fromRawData(data.constData() + span.start, span.length));
}
