// Scans arbitrary bytes, read as a RAW or Photoshop file, for embedded JPEG
// streams. Every stream handed out lies inside the bytes, starts with
// FF D8 FF and ends with FF D9, the streams follow one another without
// overlapping, none starts in the last ten bytes, and whatever decodes stays
// within the loader's size limit, each image and all of them together: the
// decoder's output within the scan's pixel budget, no more than a few images
// held, none larger than the bound asked for. Read from a device that hands
// out a few bytes at a time, the same images are found: where reads end
// changes nothing. The bytes as one lone JPEG decode within the same budget
// and bound.
#include "imaging/imagecap.h"
#include "imaging/jpegscan.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A pipe-like device that gives at most `step` bytes a read.
class Trickle : public QIODevice
{
public:
    Trickle(const QByteArray& bytes, int step) : m_bytes(bytes), m_step(step) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>({maxSize, m_step, m_bytes.size() - m_at});
        std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray& m_bytes;
    const int m_step;
    qint64 m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const std::vector<JpegScan::Span> spans = JpegScan::streams(bytes);
    int end = 0;
    for (const JpegScan::Span& span : spans) {
        check(span.start >= end && span.length >= 5);
        check(span.start + span.length <= bytes.size());
        check(span.start < bytes.size() - 10);
        check(std::uint8_t(bytes[span.start]) == 0xFF && std::uint8_t(bytes[span.start + 1]) == 0xD8
              && std::uint8_t(bytes[span.start + 2]) == 0xFF);
        check(std::uint8_t(bytes[span.start + span.length - 2]) == 0xFF
              && std::uint8_t(bytes[span.start + span.length - 1]) == 0xD9);
        end = span.start + span.length;
    }
    for (bool firstOnly : {false, true}) {
        const std::vector<QImage> images = JpegScan::images(bytes, firstOnly);
        check(images.size() <= spans.size());
        check(images.size() <= size_t(JpegScan::MaxImages));
        check(!firstOnly || images.size() <= 1);
        qint64 pixels = 0;
        for (const QImage& image : images) {
            check(!image.isNull() && ImageCap::fits(image.size()));
            pixels += qint64(image.width()) * image.height();
        }
        check(pixels <= JpegScan::MaxPixels);
        Trickle trickle(bytes, 1 + int(size % 37));
        trickle.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const std::vector<QImage> read = JpegScan::images(&trickle, firstOnly);
        check(read.size() == images.size());
        for (size_t i = 0; i < read.size() && i < images.size(); ++i)
            check(read[i] == images[i]);
    }
    // As a thumbnail: nothing decoded larger than it is shown.
    JpegScan::Wanted thumbnail;
    thumbnail.bound = QSize(1 + int(size % 300), 1 + int(size % 200));
    JpegScan::Tally tally;
    Trickle trickle(bytes, 1 + int(size % 41));
    trickle.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    for (const QImage& image : JpegScan::images(&trickle, thumbnail, &tally))
        check(image.width() <= thumbnail.bound.width() && image.height() <= thumbnail.bound.height());
    check(tally.decoded <= tally.streams && tally.streams <= JpegScan::MaxStreams);
    check(tally.decodedPixels <= JpegScan::MaxPixels);
    check(tally.mostHeld <= JpegScan::MaxImages + 1);
    // The bytes as a thumbnail another library handed over, bounded or not.
    for (const QSize& bound : {thumbnail.bound, QSize()}) {
        qint64 cost = 0;
        const QImage lone = JpegScan::decodeWithin(bytes, bound, &cost);
        check(cost <= JpegScan::MaxPixels);
        check(lone.isNull() || ImageCap::fits(lone.size()));
        check(lone.isNull() || !bound.isValid()
              || (lone.width() <= bound.width() && lone.height() <= bound.height()));
    }
    return 0;
}
