#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

class QIODevice;

// Finds the JPEG streams embedded in a file's bytes (the previews of RAW
// photographs and Photoshop documents): a stream runs from FF D8 FF to the
// next FF D9. The last ten bytes of the data start nothing. Any bytes.
//
// A file is read by chunks: no read asks for more than ChunkBytes, no more
// than MaxScanBytes of one file are looked at, and a stream longer than
// MaxStreamBytes is passed over, so what is held at once stays below
// MaxStreamBytes plus two chunks whatever the file's size.
//
// What the streams of one file decode to is bounded as a whole, not only
// each image (a few kilobytes of headers may each declare a picture of
// fifty million pixels): each stream is decoded at no more than the bound
// asked for, all of them together within MaxPixels of the decoder's output,
// no more than MaxStreams streams are tried, and no more than MaxImages
// images are kept (the largest), besides the one being decoded.
class JpegScan
{
public:
    static constexpr int ChunkBytes = 1024 * 1024;
    static constexpr int MaxScanBytes = 256 * 1024 * 1024;
    static constexpr int MaxStreamBytes = 32 * 1024 * 1024;
    static constexpr qint64 MaxPixels = 50000000;
    static constexpr int MaxStreams = 256;
    static constexpr int MaxImages = 4;

    struct Span
    {
        int start = 0;
        int length = 0;
    };

    // What the images are wanted for.
    struct Wanted
    {
        // Each image no larger than this, keeping its aspect ratio; the
        // decoder is asked for that size. Invalid or empty: each at its own
        // size, within ImageCap's limits.
        QSize bound;
        // Stop at the first stream that decodes.
        bool firstOnly = false;
    };

    // What a scan decoded and held, for tests and benchmarks.
    struct Tally
    {
        int streams = 0;         // streams looked at
        int decoded = 0;         // streams decoded
        qint64 decodedPixels = 0; // the decoder's output, all streams together
        int mostHeld = 0;        // decoded images held at once
        qint64 mostHeldPixels = 0;

        // Each figure the larger of the two.
        void takeMost(const Tally& other);
    };

    // Each stream's position, in file order. With firstOnly the scan stops
    // at the first stream that decode() accepts.
    static std::vector<Span> streams(const QByteArray& data, bool firstOnly = false);
    // The streams that decode, in file order, within the limits above.
    static std::vector<QImage> images(const QByteArray& data, bool firstOnly = false);
    // The same, read from the device's current position by chunks.
    static std::vector<QImage> images(QIODevice* device, bool firstOnly = false);
    static std::vector<QImage> images(QIODevice* device, const Wanted& wanted, Tally* tally = nullptr);
    // One stream decoded as JPEG; null when it is not one.
    static QImage decode(const QByteArray& data, const Span& span);
    // One JPEG on its own (a thumbnail another library handed over) decoded
    // as a stream of a scan is: at no more than the bound (invalid or empty:
    // its own size within ImageCap's limits), costing the decoder no more
    // than MaxPixels (a bound without one is lowered until it does); null
    // when it is no JPEG, is longer than MaxStreamBytes or cannot be decoded
    // within the budget. decodedPixels, when given, receives the cost.
    static QImage decodeWithin(const QByteArray& stream, const QSize& bound, qint64* decodedPixels = nullptr);
};
