#pragma once

#include <QByteArray>
#include <QImage>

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
class JpegScan
{
public:
    static constexpr int ChunkBytes = 1024 * 1024;
    static constexpr int MaxScanBytes = 256 * 1024 * 1024;
    static constexpr int MaxStreamBytes = 32 * 1024 * 1024;

    struct Span
    {
        int start = 0;
        int length = 0;
    };

    // Each stream's position, in file order. With firstOnly the scan stops
    // at the first stream that decode() accepts.
    static std::vector<Span> streams(const QByteArray& data, bool firstOnly = false);
    // The streams that decode, in file order, each within ImageCap's limits.
    static std::vector<QImage> images(const QByteArray& data, bool firstOnly = false);
    // The same, read from the device's current position by chunks.
    static std::vector<QImage> images(QIODevice* device, bool firstOnly = false);
    // One stream decoded as JPEG; null when it is not one.
    static QImage decode(const QByteArray& data, const Span& span);
};
