// Arbitrary bytes as the content of an SVG or SVGZ file. Whatever is handed
// on to the renderer is no larger than the limit and is not compressed
// again; plain text comes back as it was.
#include "imaging/svgsource.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    for (bool compressed : {true, false}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QByteArray svg;
        const bool ok = SvgSource::read(&buffer, compressed, &svg);
        if (!ok) {
            check(svg.isEmpty());
            continue;
        }
        check(compressed || !gzip);
        check(!svg.isEmpty() && svg.size() <= SvgSource::MaxBytes);
        check(!(svg.size() >= 2 && std::uint8_t(svg[0]) == 0x1f && std::uint8_t(svg[1]) == 0x8b));
        if (!gzip)
            check(svg == bytes);
    }
    return 0;
}
