/*
 * Holds everything one job's QML pane shows, whether the window is open or not. set() stores each
 * value after passing its text through ShownPlace::text with the request's peers, and pushes it to
 * the window if one exists. open() builds the window from JobPane.qml and replays every stored
 * value, so a window opened late, or opened again after closing, starts up to date. Closing is
 * allowed only once the job is gone, finished or aborted. Before that, a close request raises
 * askingCancel, and a yes answer emits abortRequested and then closes. Hiding the window deletes
 * it and emits closed, while the stored values remain.
 */
#include "jobwindow/jobwindow.h"

#include "core/logger.h"
#include "jobs/shownplace.h"
#include "jobs/vfsjob.h"

#include <QIcon>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

class JobWindowPrivate
{
public:
    QPointer<QQuickWindow> window;
    // Keys are property names of the QML pane, replayed on each open().
    QVariantMap values; // every value the window has been given, by property name
    QString requestId;
    QStringList peers;
    bool cut = false;
    bool jobAlive = true;
    // Last state from setJobState; together with jobAlive it decides whether closing needs a
    // question.
    int state = VfsJob::VfsJobStateUnknown;
    bool waiting = false;
};

namespace {
QVariantList itemList(const QStringList& paths, const QStringList& reasons)
{
    QVariantList list;
    for (int i = 0; i < paths.size(); ++i)
        list << QVariantMap{ { QStringLiteral("path"), paths[i] }, { QStringLiteral("reason"), reasons.value(i) } };
    return list;
}
} // namespace

JobWindow::JobWindow(QObject* parent) : QObject(parent), d(new JobWindowPrivate) {}

JobWindow::~JobWindow()
{
    if (QQuickWindow* window = d->window) {
        // The pointer is cleared and the window's connections are cut before the delete, so
        // nothing it emits while dying reaches onVisibleChanged.
        d->window = nullptr;
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

void JobWindow::setRequest(const QString& id, bool cut)
{
    d->requestId = id;
    d->cut = cut;
}

void JobWindow::setPeers(const QStringList& peerUuids)
{
    d->peers = peerUuids;
}

QString JobWindow::requestId() const { return d->requestId; }
bool JobWindow::isCut() const { return d->cut; }
QQuickWindow* JobWindow::window() const { return d->window; }
bool JobWindow::jobAlive() const { return d->jobAlive; }

bool JobWindow::jobGoesOn() const
{
    return d->jobAlive && d->state != VfsJob::VfsJobStateFinished
        && d->state != VfsJob::VfsJobStateAborted;
}

QVariant JobWindow::value(const char* name) const
{
    // An open window is asked directly, since QML may have changed the property since it was set.
    if (d->window)
        return d->window->property(name);
    return d->values.value(QLatin1String(name));
}

bool JobWindow::open(QQmlEngine* engine)
{
    // True when a window already exists, false when there is no engine.
    if (d->window || !engine)
        return bool(d->window);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/JobPane.qml")));
    QObject* object = component.create();
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        Logger::log(Logger::ERR1, "job window: %s", qUtf8Printable(component.errorString()));
        delete object;
        return false;
    }
    d->window = window;
    window->setFlags(Qt::Window);
    window->setIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    // These are QML-declared signals, so they are connected by name rather than by member pointer.
    connect(window, SIGNAL(abort()), this, SIGNAL(abortRequested()));
    connect(window, SIGNAL(skipItem()), this, SIGNAL(skipRequested()));
    connect(window, SIGNAL(replaceItem()), this, SIGNAL(replaceRequested()));
    connect(window, SIGNAL(replaceAllItems()), this, SIGNAL(replaceAllRequested()));
    connect(window, SIGNAL(closeRequested()), this, SLOT(onCloseRequested()));
    connect(window, SIGNAL(cancelAnswered(bool)), this, SLOT(onCancelAnswered(bool)));
    connect(window, &QWindow::visibleChanged, this, &JobWindow::onVisibleChanged);
    // Stored values are replayed before show, so the pane never appears empty.
    for (auto it = d->values.cbegin(); it != d->values.cend(); ++it)
        window->setProperty(qPrintable(it.key()), it.value());
    updateClosable();
    window->show();
    window->raise();
    window->requestActivate();
    return true;
}

// Paths and texts from the job name shares by their references: the
// window gets them as the user reads them.
static QVariant shown(const QVariant& value, const QStringList& peers)
{
    // Recurses into lists and maps, so each path and reason inside an item list is converted too;
    // numbers and other types pass through unchanged.
    if (value.type() == QVariant::String)
        return ShownPlace::text(value.toString(), peers);
    if (value.type() == QVariant::List) {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = shown(item, peers);
        return list;
    }
    if (value.type() == QVariant::Map) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = shown(it.value(), peers);
        return map;
    }
    return value;
}

void JobWindow::set(const char* name, const QVariant& given)
{
    const QVariant value = shown(given, d->peers);
    // The converted value is what gets stored, so a replay in open() does not convert it again.
    d->values.insert(QLatin1String(name), value);
    if (d->window)
        d->window->setProperty(name, value);
}

void JobWindow::setBytesTotal(const QString& bytesTotal)
{
    set("bytesTotal", bytesTotal);
}

void JobWindow::setBytesCopied(const QString& bytesCopied, double percentDone, int filesDone)
{
    set("bytesCopied", bytesCopied);
    set("percentDone", percentDone);
    set("filesDone", filesDone);
}

void JobWindow::setCurrentFile(const QString& currentFile)
{
    set("currentItem", currentFile);
}

// The job measures its speed only while bytes move: the figures it had
// before it began to wait (for a peer, for its next try, for an answer) say
// nothing about now. They are hidden from then on, until the job measures
// again.
void JobWindow::setWriteSpeed(const QString& writeSpeed, const QString& remainingTime)
{
    set("writeSpeed", writeSpeed);
    set("remainingTime", remainingTime);
    // A figure that arrives while the job waits or is not running is stored but stays marked
    // stale.
    if (d->state == VfsJob::VfsJobStateRunning && !d->waiting)
        setSpeedCurrent(true);
}

void JobWindow::setSpeedCurrent(bool current)
{
    // The speed and the time left were measured since the job last waited
    // or stopped: only such figures are shown.
    set("speedCurrent", current);
}

void JobWindow::setTotalFileCount(int totalFileCount)
{
    set("totalFilesCount", totalFileCount);
}

void JobWindow::setJobState(int state)
{
    d->state = state;
    // Any state other than running marks the speed as stale.
    if (state != VfsJob::VfsJobStateRunning)
        setSpeedCurrent(false);
    set("jobState", state);
    updateClosable();
}

void JobWindow::setUserPrompt(const QString& prompt)
{
    set("userPrompt", prompt);
}

void JobWindow::setFailure(const QString& text, const QString& peer, const QString& path)
{
    set("failureText", text);
    set("failurePeer", peer);
    set("failurePath", path);
}

void JobWindow::setRetry(int retryCount, const QDateTime& nextRetryAt)
{
    set("retryCount", retryCount);
    set("nextRetryAt", nextRetryAt.isValid() ? nextRetryAt.toLocalTime() : QDateTime());
}

void JobWindow::setWaiting(const QString& text)
{
    // An empty text ends the wait but does not mark the speed current; only the next setWriteSpeed
    // does.
    d->waiting = !text.isEmpty();
    if (d->waiting)
        setSpeedCurrent(false);
    set("waitingText", text);
}

void JobWindow::setFailedItems(const QStringList& paths, const QStringList& reasons)
{
    set("failedItems", itemList(paths, reasons));
}

void JobWindow::setSkippedItems(const QStringList& paths, const QStringList& reasons)
{
    set("skippedItems", itemList(paths, reasons));
}

void JobWindow::setKeptItems(const QStringList& paths, const QStringList& reasons)
{
    set("keptItems", itemList(paths, reasons));
}

void JobWindow::onJobGone()
{
    d->jobAlive = false;
    set("jobGone", true);
    updateClosable();
    emit jobGone();
}

void JobWindow::cancelJob()
{
    // Does nothing once the job is gone, finished or aborted.
    if (jobGoesOn())
        emit abortRequested();
}

void JobWindow::updateClosable()
{
    // A job that is gone counts as ended whatever its last state was.
    const bool ended = !d->jobAlive || d->state == VfsJob::VfsJobStateFinished
        || d->state == VfsJob::VfsJobStateAborted;
    set("canClose", ended);
    // Once closing is allowed, any pending cancel question is dismissed.
    if (ended)
        set("askingCancel", false);
}

// The window would close while the job goes on: it asks first.
void JobWindow::onCloseRequested()
{
    set("askingCancel", true);
}

void JobWindow::onCancelAnswered(bool cancel)
{
    set("askingCancel", false);
    // A no answer only dismisses the question.
    if (!cancel)
        return;
    emit abortRequested();
    set("canClose", true);
    if (d->window)
        d->window->close();
}

void JobWindow::onVisibleChanged(bool visible)
{
    if (visible || !d->window)
        return;
    // Only the window goes; the stored values stay for the next open().
    d->window->deleteLater();
    d->window = nullptr;
    emit closed();
}
