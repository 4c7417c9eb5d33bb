#include "imaging/svgsource.h"

#include "core/logger.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>

namespace {

bool gzipped(const QByteArray& bytes)
{
    return bytes.size() >= 2 && quint8(bytes[0]) == 0x1f && quint8(bytes[1]) == 0x8b;
}

// Inflates the gzip stream that begins with `input` and goes on in the
// device; false as soon as the output passes MaxBytes, and for a stream
// that is damaged or ends early.
bool inflateBounded(QIODevice* device, QByteArray input, QByteArray* svg)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    QByteArray out;
    bool ok = false;
    for (;;) {
        if (z.avail_in == 0) {
            input = device->read(SvgSource::ChunkBytes);
            if (input.isEmpty())
                break;
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = uInt(input.size());
        }
        const int old = out.size();
        out.resize(old + SvgSource::ChunkBytes);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
        z.avail_out = uInt(SvgSource::ChunkBytes);
        const uInt inBefore = z.avail_in;
        const int status = inflate(&z, Z_NO_FLUSH);
        out.resize(old + SvgSource::ChunkBytes - int(z.avail_out));
        if (out.size() > SvgSource::MaxBytes)
            break;
        if (status == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            break;
        if (status == Z_BUF_ERROR && z.avail_in > 0 && z.avail_in == inBefore && out.size() == old)
            break; // no progress with input and room at hand
    }
    inflateEnd(&z);
    if (ok)
        *svg = out;
    return ok;
}

} // namespace

bool SvgSource::read(const QString& path, QByteArray* svg)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const bool compressed = path.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive)
                            || path.endsWith(QLatin1String(".svg.gz"), Qt::CaseInsensitive);
    return read(&file, compressed, svg);
}

bool SvgSource::read(QIODevice* device, bool compressed, QByteArray* svg)
{
    svg->clear();
    QByteArray head = device->read(ChunkBytes);
    QByteArray text;
    if (gzipped(head)) {
        if (!compressed)
            return false; // handed on, the renderer would inflate it whole
        if (!inflateBounded(device, head, &text))
            return false;
        if (gzipped(text))
            return false; // compressed twice: the renderer would inflate it whole
    } else {
        text = head;
        while (text.size() <= MaxBytes) {
            const QByteArray more = device->read(std::min<qint64>(ChunkBytes, qint64(MaxBytes) + 1 - text.size()));
            if (more.isEmpty())
                break;
            text += more;
        }
        if (text.size() > MaxBytes)
            return false;
    }
    if (text.isEmpty())
        return false;
    *svg = text;
    return true;
}
