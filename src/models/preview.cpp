/*
 * Reads local image files and scales them to requested bounds, off the calling thread.
 * canPreview() admits only this machine's own paths whose file name ends with a known suffix.
 * getImageAsync() counts a job, runs getImage() on the global thread pool and uncounts it when
 * done. waitForJobs() polls that count until it is zero.
 */
#include "models/preview.h"

#include "core/uuid.h"
#include "peer/peervelm.h"

#include <QAtomicPointer>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

QAtomicPointer<Preview> s_instance;

const char* const kSuffixes[] = {
    ".jpg", ".jpeg", ".png", ".svg", ".svgz", ".bmp", ".ico", ".gif",
    ".pbm", ".pdf", ".eps", ".ai", ".psd", ".arw", ".cr2", ".nef",
    ".nrw", ".raw", ".rw2", ".dng", ".psb", ".webp", ".cur", ".icns",
    ".tga", ".tif", ".tiff", ".xpm", ".xbm", ".xcf", ".kra", ".ora",
};

} // namespace

Preview::Preview()
{
    // Only the first Preview becomes the instance while it lives; a later one leaves it as it is.
    s_instance.testAndSetOrdered(nullptr, this);
}

Preview::~Preview()
{
    s_instance.testAndSetOrdered(this, nullptr);
}

Preview* Preview::instance()
{
    return s_instance.loadAcquire();
}

bool Preview::canPreview(const QString& peerUuid, const QString& path)
{
    // The whole uuid counts: a peer whose uuid merely starts with zeros is
    // another machine, and its paths mean nothing here.
    if (path.isEmpty() || peerUuid.isEmpty()
        || normalizedUuid(peerUuid) != normalizedUuid(ownPeerUuid()))
        return false;
    // What the file's own name ends with: neither an ending inside the name
    // ("notes.pdf.txt") nor one of a folder on the way ("x.png/readme").
    const QStringRef name = path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A path with no slash gives -1 + 1 = 0, so the whole path is the name; e.g. "/a/B.JPG"
    // matches ".jpg" regardless of case.
    for (const char* suffix : kSuffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QFuture<Preview::GetImageResult> Preview::getImageAsync(Preview* preview,
                                                        const GetImageRequest& request)
{
    // Counted before the task is queued, so waitForJobs() waits for it even before it starts.
    if (preview)
        preview->m_jobs.ref();
    return QtConcurrent::run(QThreadPool::globalInstance(), [preview, request]() {
        GetImageResult result;
        result.path = request.path;
        if (preview) {
            result = preview->getImage(request);
            preview->m_jobs.deref();
        }
        return result;
    });
}

void Preview::waitForJobs() const
{
    while (m_jobs.loadAcquire() > 0)
        QThread::msleep(5);
}

Preview::GetImageResult Preview::getImage(const GetImageRequest& request) const
{
    GetImageResult result;
    result.path = request.path;
    // The size is the union of all bounds, e.g. 100x50 and 80x120 give 100x120, and it is set even
    // when no image is read.
    for (const QSize& bound : request.bounds)
        result.size = result.size.expandedTo(bound);
    if (!canPreview(request.peerUuid, request.path))
        return result;
    QImageReader reader(request.path);
    // Orientation stored in the file is applied before sizes are compared.
    reader.setAutoTransform(true);
    const QImage full = reader.read();
    if (full.isNull())
        return result;
    for (const QSize& bound : request.bounds) {
        // Empty bounds give no image, so there can be fewer images than bounds. An image that fits
        // is never enlarged; a larger one is scaled to fit, e.g. 400x200 into 100x100 gives
        // 100x50.
        if (bound.isEmpty())
            continue;
        if (full.width() <= bound.width() && full.height() <= bound.height())
            result.images.push_back(full);
        else
            result.images.push_back(full.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return result;
}
