/*
 * A Quick view that shows one file's preview from the QML page Preview.qml, fed by a "preview"
 * image provider that shares the window's ImageLoader. loadFile() checks the file and points the
 * page's img property at a preview URL. The provider's imageResult signal then arrives in
 * onImageResult(), which drops results for any path but m_path, shows the window and fills the
 * EXIF and page properties, while imageSize drives adjustWindowSize(). Hiding the window clears
 * m_path, so results still in flight are ignored.
 */
#include "preview/previewwindow.h"

#include "core/appsettings.h"
#include "core/logger.h"
#include "imaging/imageloader.h"
#include "preview/previewimageprovider.h"
#include "preview/previewurl.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

static void initPreviewResources()
{
    Q_INIT_RESOURCE(preview);
}

namespace {

constexpr int kHiddenWidth = 600;
constexpr int kHiddenHeight = 500;

} // namespace

PreviewWindow::PreviewWindow(QQmlEngine* engine, IDatabase* database, QWindow* parent)
    : QQuickView(engine, parent),
      m_loader(std::make_shared<ImageLoader>(database, appArgumentInt(QStringLiteral("--imgcache"), 1) > 0))
{
    initPreviewResources();
    setObjectName(QStringLiteral("previewWindow"));
    // Registered so the result can travel as a signal argument over queued connections.
    qRegisterMetaType<Preview::GetImageResult>("Preview::GetImageResult");

    // The engine owns the provider; it keeps the loader for jobs still running.
    auto* provider = new PreviewImageProvider(m_loader);
    connect(provider, &PreviewImageProvider::imageSize, this, &PreviewWindow::adjustWindowSize);
    connect(provider, &PreviewImageProvider::imageResult, this, &PreviewWindow::onImageResult);
    engine->addImageProvider(QStringLiteral("preview"), provider);

    resize(kHiddenWidth, kHiddenHeight);
    setIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    setFlags((Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
              | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
             & ~Qt::WindowStaysOnTopHint);
    setModality(Qt::NonModal);
    setResizeMode(QQuickView::SizeRootObjectToView);
}

QQuickItem* PreviewWindow::page()
{
    // The page loads once: after a failed load, the Error status makes later calls return null
    // without trying the source again.
    if (rootObject() || status() == QQuickView::Error)
        return rootObject();
    setSource(QUrl(QStringLiteral("qrc:/qml/Preview.qml")));
    QQuickItem* root = rootObject();
    if (!root) {
        Logger::log(Logger::ERR1, "preview page failed to load");
        return nullptr;
    }
    // The QML root's copy, previous and next signals are forwarded: copy goes to the clipboard
    // slot, and the other two become this window's own signals.
    connect(root, SIGNAL(copy()), this, SLOT(copyImageToClipboard()));
    connect(root, SIGNAL(previous()), this, SIGNAL(showPrevious()));
    connect(root, SIGNAL(next()), this, SIGNAL(showNext()));
    return root;
}

PreviewWindow::~PreviewWindow() = default;

bool PreviewWindow::canPreview(const QString& peerUuid, const QString& path)
{
    return Preview::canPreview(peerUuid, path);
}

QQuickItem* PreviewWindow::exifItem() const
{
    QQuickItem* root = rootObject();
    if (!root)
        return nullptr;
    // Direct children are searched first; only then does findChild search the whole tree.
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("previewExif"))
            return child;
    }
    return root->findChild<QQuickItem*>(QStringLiteral("previewExif"));
}

bool PreviewWindow::loadFile(const QString& peerUuid, const QString& path)
{
    // page() is called first so that a page and its EXIF item exist before any check below can
    // hide them.
    page();
    QQuickItem* exif = exifItem();
    auto refuse = [exif] {
        if (exif)
            exif->setVisible(false);
        return false;
    };
    // Another machine's path means nothing here.
    if (!canPreview(peerUuid, path))
        return refuse();
    if (!QFileInfo::exists(path)) {
        Logger::log(Logger::NFO2, "abort peview file: %s, doesn't exist", qUtf8Printable(path));
        return refuse();
    }
    // Pipes and devices are never opened (a pipe's read waits for a writer).
    if (!QFileInfo(path).isFile())
        return refuse();
    if (!path.contains(QLatin1Char('.')))
        return refuse();
    const bool pdf = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    // A PDF URL carries page=0, so its first page is rendered; other files get no query.
    const QString url = PreviewUrl::make(peerUuid, path, pdf ? QStringLiteral("page=0") : QString());
    m_peerUuid = peerUuid;
    m_path = path;
    // The previous image is dropped at once, so a copy made before the new result arrives copies
    // nothing.
    m_image = QImage();
    if (QQuickItem* root = rootObject()) {
        root->setProperty("fileName", QFileInfo(path).fileName());
        root->setProperty("path", url);
        root->setProperty("img", url);
    }
    return true;
}

QString PreviewWindow::path() const
{
    return m_path;
}

QImage PreviewWindow::image() const
{
    return m_image;
}

std::shared_ptr<ImageLoader> PreviewWindow::loader() const
{
    return m_loader;
}

void PreviewWindow::copyImageToClipboard()
{
    if (m_image.isNull())
        return;
    Logger::log(Logger::NFO1, "copy image to clipboard");
    QGuiApplication::clipboard()->setImage(m_image, QClipboard::Clipboard);
}

void PreviewWindow::onImageResult(const Preview::GetImageResult& result)
{
    Logger::log(Logger::NFO1, "get image result: %u", unsigned(result.images.size()));
    // A result of a file shown before: the user has moved on.
    if (m_path.isEmpty() || result.path != m_path)
        return;
    if (!isVisible()) {
        show();
        raise();
        requestActivate();
    }
    Logger::log(Logger::NFO2, "preview widget: %dx%d", width(), height());
    // An empty result leaves a null image, which copyImageToClipboard then ignores.
    m_image = result.images.empty() ? QImage() : result.images.front();
    for (auto it = result.exif.cbegin(); it != result.exif.cend(); ++it)
        Logger::log(Logger::NFO2, "\t%s: %s", qUtf8Printable(it.key()), qUtf8Printable(it.value().toString()));
    // Missing keys give empty text, so ISO, Page and PageCount read as 0 after toInt(); a non-PDF
    // result sets page and pageCount to 0.
    auto text = [&result](const char* key) { return result.exif.value(QLatin1String(key)).toString(); };
    if (QQuickItem* exif = exifItem()) {
        exif->setProperty("iso", text("ISO").toInt());
        exif->setProperty("fNumber", text("FNumber"));
        exif->setProperty("focalLength", text("FocalLength"));
        exif->setProperty("exposureTime", text("ExposureTime"));
        exif->setProperty("make", text("Make"));
        exif->setProperty("model", text("Model"));
        exif->setProperty("date", text("Date"));
        exif->setProperty("time", text("Time"));
        exif->setVisible(true);
    }
    if (QQuickItem* root = rootObject()) {
        root->setProperty("page", text("Page").toInt());
        root->setProperty("pageCount", text("PageCount").toInt());
    }
}

QRect PreviewWindow::adjustedGeometry(const QSize& imageSize, const QRect& current, const QSize& available)
{
    // The image size is raised to at least 500x400, and the window only grows, since each side is
    // set only when the current one is no larger. For an 800x600 image, a 600x500 window at
    // (100,100) and 1920x1040 available, f stays 1 and the result is 848x744 at (100,100). A
    // 2000x1500 image takes both available sides, f becomes 0.75 and the window becomes 1488x924.
    int w = std::max(500, imageSize.width());
    int h = std::max(400, imageSize.height());
    const int aw = available.width();
    const int ah = available.height();
    double f = 1.0;
    if (aw <= w + 47) {
        f = 0.75;
        w = aw;
    }
    if (ah <= h + 95) {
        f = 0.75;
        h = ah;
    }
    QRect g = current;
    if (g.width() <= w)
        g.setWidth(int(w * f + 48));
    if (g.height() <= h)
        g.setHeight(int(h * f + 96 + 48));
    // Only an axis that runs past the available area is recentred; the other axis keeps its
    // position.
    if (g.x() + g.width() > aw)
        g.moveLeft((aw - g.width()) / 2);
    if (g.y() + g.height() > ah)
        g.moveTop((ah - g.height()) / 2);
    return g;
}

void PreviewWindow::adjustWindowSize(const QSize& size)
{
    QQuickItem* root = rootObject();
    // Nothing changes unless the QML page's adjustWindowSize property is true.
    if (!root || !root->property("adjustWindowSize").toBool())
        return;
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect g = adjustedGeometry(size, geometry(), s->availableSize());
    setGeometry(g);
    root->setWidth(g.width());
    root->setHeight(g.height());
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    // The base handler runs first, so the QML page also sees every key, Space and Escape included.
    QQuickView::keyPressEvent(event);
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
        m_image = QImage();
        hide();
        emit requestClose();
        event->accept();
    }
}

void PreviewWindow::hideEvent(QHideEvent* event)
{
    QQuickView::hideEvent(event);
    // The window goes back to the hidden size, so the next preview starts from 600x500 and
    // adjustedGeometry grows it again.
    resize(kHiddenWidth, kHiddenHeight);
    m_path.clear();
    m_peerUuid.clear();
    m_image = QImage();
    if (QQuickItem* root = rootObject())
        root->setProperty("img", QString());
}
