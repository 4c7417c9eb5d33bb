#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The text of an SVG or SVGZ file, read within a bound: a plain file of no
// more than MaxBytes, or a gzip-compressed one that inflates to no more than
// MaxBytes, inflated here a piece at a time. The SVG renderer is
// handed these bytes instead of the file, since it would read a file whole
// and inflate a compressed one whole, however large either turns out.
// Reentrant: any thread.
class SvgSource
{
public:
    static constexpr int MaxBytes = 32 * 1024 * 1024;
    // What is read from the device at a time.
    static constexpr int ChunkBytes = 64 * 1024;

    // The SVG text of the file; false (and nothing) when it cannot be read,
    // is larger than MaxBytes as it stands or inflated, is compressed but
    // does not inflate, or inflates to something compressed again. As with
    // the renderer, only a file named ".svgz" or ".svg.gz" is inflated; a
    // compressed file of another name gives nothing.
    static bool read(const QString& path, QByteArray* svg);
    // The same from a device, read from its current position; compressed
    // says whether the name allows compressed content.
    static bool read(QIODevice* device, bool compressed, QByteArray* svg);
};
