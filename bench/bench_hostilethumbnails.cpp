// Thumbnails of large files with a RAW or Photoshop name and nothing inside
// (sparse: they take no disk), as a peer, an archive or a download may leave
// them: the icon view's requests (five sizes each) for all of them at once
// on the thread pool, as the file model makes them. Prints the peak
// resident memory (VmHWM) of a run with no such file and of a run with
// them, and how long the run took. Figures only. --head puts a format's
// first bytes in front of the nothing ("\n" for a line end), for instance
// an XPM string that never ends: --names a.xpm,b.xpm --head
// '/* XPM */\nstatic char *x[] = {\n"'.
//
// --streams N makes each file instead a few kilobytes of N tiny JPEG
// streams whose headers each declare 7000 x 7000 (LibRaw refuses such a
// file; its streams are all there is): then a preview of one file (no
// bounds, as the preview window asks), its thumbnails and the icon view's
// requests for all files are measured one after the other, and the figures
// of what the embedded-stream scan decoded and held at most.
//
// --dng-thumbnail N makes each file instead a small DNG whose embedded JPEG
// declares N x N, measured the same way (name the files .DNG: LibRaw reads
// them).
//
// Options: --size-mb 1900 --names a.psd,b.psd,c.NEF,d.CR2 --head '' --streams 0 --dng-thumbnail 0
#include "benchutil.h"
#include "imaging/imageloader.h"
#include "support/hostilejpeg.h"
#include "support/minimaldng.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>

namespace {

using bench::resetPeak;
using bench::statusKb;

const std::vector<QSize> kThumbnails = {QSize(20, 20), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(256, 256)};

void run(ImageLoader* loader, const QStringList& paths, const char* label,
         const std::vector<QSize>& bounds = kThumbnails)
{
    // What the last run's tasks held is let go once the pool is idle.
    QThreadPool::globalInstance()->waitForDone();
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    QList<QFuture<Preview::GetImageResult>> futures;
    for (const QString& path : paths) {
        Preview::GetImageRequest request;
        request.path = path;
        request.bounds = bounds;
        futures << Preview::getImageAsync(loader, request);
    }
    int images = 0;
    for (QFuture<Preview::GetImageResult>& future : futures)
        images += int(future.result().images.size());
    std::printf("%-28s files %3d  images %3d  ms %7lld  VmHWM kB %8ld\n", label, int(paths.size()), images,
                qlonglong(clock.elapsed()), statusKb("VmHWM"));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("size-mb"), QStringLiteral("size of each file"), QStringLiteral("mb"),
                      QStringLiteral("1900")});
    parser.addOption({QStringLiteral("names"), QStringLiteral("file names"), QStringLiteral("list"),
                      QStringLiteral("a.psd,b.psd,c.NEF,d.CR2")});
    parser.addOption({QStringLiteral("head"), QStringLiteral("first bytes of each file"), QStringLiteral("text")});
    parser.addOption({QStringLiteral("streams"), QStringLiteral("tiny streams declaring 7000 x 7000 in each file"),
                      QStringLiteral("count"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("dng-thumbnail"), QStringLiteral("side of the JPEG each DNG's thumbnail declares"),
                      QStringLiteral("pixels"), QStringLiteral("0")});
    parser.process(app);
    const int streams = parser.value(QStringLiteral("streams")).toInt();
    const int dngThumbnail = parser.value(QStringLiteral("dng-thumbnail")).toInt();
    const QByteArray head = parser.value(QStringLiteral("head")).toUtf8().replace("\\n", "\n");
    const qint64 size = parser.value(QStringLiteral("size-mb")).toLongLong() * 1000 * 1000;
    QTemporaryDir dir;
    QStringList paths;
    for (const QString& name : parser.value(QStringLiteral("names")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        paths << dir.filePath(name);
        QFile file(paths.last());
        if (streams > 0 || dngThumbnail > 0) {
            const QByteArray bytes
                = streams > 0 ? hostilejpeg::manyLargeStreams(streams)
                              : minimaldng::minimalDng(QSize(32, 24),
                                                       hostilejpeg::declaring(QSize(dngThumbnail, dngThumbnail)),
                                                       QSize(40, 30));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "cannot make %s\n", qPrintable(paths.last()));
                return 1;
            }
            continue;
        }
        if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(size)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(paths.last()));
            return 1;
        }
    }
    ImageLoader loader;
    if (streams > 0 || dngThumbnail > 0) {
        if (streams > 0)
            std::printf("files of %d streams declaring 7000 x 7000 (%lld bytes), LibRaw %s\n", streams,
                        qlonglong(QFileInfo(paths.value(0)).size()), loader.libRawLoaded() ? "loaded" : "absent");
        else
            std::printf("DNGs whose thumbnail declares %d x %d (%lld bytes), LibRaw %s\n", dngThumbnail,
                        dngThumbnail, qlonglong(QFileInfo(paths.value(0)).size()),
                        loader.libRawLoaded() ? "loaded" : "absent");
        run(&loader, {}, "none");
        run(&loader, paths.mid(0, 1), "one preview", {});
        run(&loader, paths.mid(0, 1), "one file's thumbnails");
        run(&loader, paths, "all thumbnails at once");
        const JpegScan::Tally most = loader.mostScanned();
        std::printf("scan, most in one request: streams %d  decoded %d  decoded pixels %lld  held %d  held pixels %lld\n",
                    most.streams, most.decoded, qlonglong(most.decodedPixels), most.mostHeld,
                    qlonglong(most.mostHeldPixels));
        return 0;
    }
    std::printf("sparse files of %lld MB, LibRaw %s\n", size / 1000000, loader.libRawLoaded() ? "loaded" : "absent");
    run(&loader, {}, "none");
    run(&loader, paths, "all at once");
    return 0;
}
