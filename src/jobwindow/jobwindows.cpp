/*
 * Turns each copy job into a JobWindow on the main thread, and passes the items a cut left at its
 * source to the matching window. Work starts on the thread that announces a job. It moves to the
 * job's own thread, where a CopyJobFeed is wired to a fresh window, and ends on the main thread,
 * where adopt() parents and opens that window. The QPointer m_self travels with every hop, so a
 * hop that arrives after JobWindows is gone drops its work. m_windows lists adopted windows oldest
 * first; closed ones turn null and are pruned on the next adopt().
 */
#include "jobwindow/jobwindows.h"

#include "jobs/vfscopyjob.h"
#include "jobs/vfsdeletejob.h"
#include "jobs/vfsjobmodel.h"
#include "jobwindow/copyjobfeed.h"
#include "jobwindow/jobwindow.h"

#include <QCoreApplication>
#include <QThread>

static void initJobWindowResources()
{
    Q_INIT_RESOURCE(jobwindow);
}

// The resources are registered before any window loads its QML, and JobWindow* is registered so it
// can travel through queued signal arguments such as windowOpened.
JobWindows::JobWindows(QQmlEngine* engine, QObject* parent) : QObject(parent), m_engine(engine), m_self(this)
{
    initJobWindowResources();
    qRegisterMetaType<JobWindow*>("JobWindow*");
}

JobWindows::~JobWindows()
{
    // Windows already deleted leave null pointers here, and deleting a null pointer does nothing.
    for (const QPointer<JobWindow>& window : m_windows)
        delete window.data();
}

void JobWindows::watch(VfsJobModel* model)
{
    if (!model)
        return;
    const QPointer<JobWindows> self = m_self;
    // Direct, so the lambda runs on the thread that emits jobAdded, while the job is alive. It
    // captures the pointer copy rather than this, and the connection ends when this object is
    // destroyed.
    connect(
        model, &VfsJobModel::jobAdded, this,
        [self](VfsJob* job) {
            if (job)
                setUp(self, job);
        },
        Qt::DirectConnection);
}

void JobWindows::addJob(VfsJob* job)
{
    if (job)
        setUp(m_self, job);
}

QList<JobWindow*> JobWindows::windows() const
{
    QList<JobWindow*> open;
    for (const QPointer<JobWindow>& window : m_windows) {
        if (window)
            open << window.data();
    }
    return open;
}

int JobWindows::unfinishedJobs() const
{
    int count = 0;
    for (const QPointer<JobWindow>& window : m_windows) {
        if (window && window->jobGoesOn())
            ++count;
    }
    return count;
}

void JobWindows::cancelAll()
{
    for (const QPointer<JobWindow>& window : m_windows) {
        if (window)
            window->cancelJob();
    }
}

int JobWindows::liveJobs() const
{
    int count = 0;
    for (const QPointer<JobWindow>& window : m_windows) {
        if (window && window->jobAlive())
            ++count;
    }
    return count;
}

// Runs on the job's thread; self is only copied here, never read.
void JobWindows::setUp(const QPointer<JobWindows>& self, VfsJob* job)
{
    // Off the job's thread, the call is reposted to the job and setUp runs again there; the early
    // return keeps this thread from touching the job further.
    if (job->thread() != QThread::currentThread()) {
        // Posted to the job itself: a job that goes first takes it along.
        QMetaObject::invokeMethod(
            job, [self, job] { setUp(self, job); }, Qt::QueuedConnection);
        return;
    }
    QThread* mainThread = QCoreApplication::instance()->thread();
    if (auto* copy = qobject_cast<VfsCopyJob*>(job)) {
        const VfsCopyDto request = copy->request();
        // The window is built here and moved to the main thread before the feed sends anything, so
        // every value reaches its slots queued, on the main thread.
        auto* window = new JobWindow;
        window->setRequest(request.id, request.move != 0);
        window->setPeers({ request.srcPeerUuid, request.dstPeerUuid });
        window->moveToThread(mainThread);
        auto* feed = new CopyJobFeed(copy);
        connect(feed, &CopyJobFeed::bytesTotalChanged, window, &JobWindow::setBytesTotal);
        connect(feed, &CopyJobFeed::bytesCopiedChanged, window, &JobWindow::setBytesCopied);
        connect(feed, &CopyJobFeed::currentFileChanged, window, &JobWindow::setCurrentFile);
        connect(feed, &CopyJobFeed::writeSpeedChanged, window, &JobWindow::setWriteSpeed);
        connect(feed, &CopyJobFeed::totalFileCountChanged, window, &JobWindow::setTotalFileCount);
        connect(feed, &CopyJobFeed::stateChanged, window, &JobWindow::setJobState);
        connect(feed, &CopyJobFeed::userPromptChanged, window, &JobWindow::setUserPrompt);
        connect(feed, &CopyJobFeed::failureChanged, window, &JobWindow::setFailure);
        connect(feed, &CopyJobFeed::retryChanged, window, &JobWindow::setRetry);
        connect(feed, &CopyJobFeed::failedItemsChanged, window, &JobWindow::setFailedItems);
        connect(feed, &CopyJobFeed::skippedItemsChanged, window, &JobWindow::setSkippedItems);
        connect(feed, &CopyJobFeed::waitingChanged, window, &JobWindow::setWaiting);
        // After every value the feed sent before it went.
        connect(feed, &QObject::destroyed, window, &JobWindow::onJobGone);
        // The answers reach the job on its thread, and none after it went.
        connect(window, &JobWindow::abortRequested, copy, &VfsCopyJob::abort);
        connect(window, &JobWindow::skipRequested, copy, &VfsCopyJob::skipCurrentItem);
        connect(window, &JobWindow::replaceRequested, copy, &VfsCopyJob::replaceCurrentItem);
        connect(window, &JobWindow::replaceAllRequested, copy, &VfsCopyJob::replaceAllItems);
        // The job's present values are sent now, so a window made for a job already under way does
        // not start blank; they wait in the window until it opens.
        feed->sendAll();
        // Runs on the main thread, where the window now lives. If JobWindows was destroyed
        // meanwhile, no one would own the window, so it is deleted.
        QMetaObject::invokeMethod(
            window,
            [self, window] {
                if (self)
                    self->adopt(window);
                else
                    delete window;
            },
            Qt::QueuedConnection);
        return;
    }
    auto* cut = qobject_cast<VfsDeleteJob*>(job);
    // Only a delete job that finishes a cut and names its request goes on; every other job ends
    // here with no window.
    if (!cut || !cut->isCut() || cut->requestId().isEmpty())
        return;
    const QString id = cut->requestId();
    // Collects the kept items on the cut's thread and posts them only when there are some. Self is
    // read only inside the posted call, on the main thread.
    auto send = [self, id, cut] {
        QStringList paths, reasons;
        for (const VfsKeptItem& item : cut->keptItems()) {
            paths << item.path;
            reasons << item.reason;
        }
        if (paths.isEmpty())
            return;
        // qApp lives on the main thread for as long as anything runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, paths, reasons] {
                if (self)
                    self->takeKeptItems(id, paths, reasons);
            },
            Qt::QueuedConnection);
    };
    // With cut as context, send runs on the cut's thread and the connection ends with the cut. The
    // immediate call covers items kept before the connection existed.
    connect(cut, &VfsDeleteJob::keptItemsChanged, cut, send);
    send();
}

void JobWindows::adopt(JobWindow* window)
{
    window->setParent(this);
    // Null pointers of closed windows compare equal to an empty QPointer and are dropped here, so
    // closed windows do not pile up.
    m_windows.removeAll(QPointer<JobWindow>());
    m_windows << window;
    // A closed window deletes itself later, and its pointer here then turns null.
    connect(window, &JobWindow::closed, window, &QObject::deleteLater);
    connect(window, &JobWindow::jobGone, this, &JobWindows::jobGone);
    // When the QML does not load, the window is deleted later and no windowOpened is sent; it
    // stays listed only until its pointer turns null.
    if (!window->open(m_engine)) {
        window->deleteLater();
        return;
    }
    emit windowOpened(window);
}

// The newest window of that cut takes them: a cut's record is pasted once.
void JobWindows::takeKeptItems(const QString& requestId, const QStringList& paths, const QStringList& reasons)
{
    // Walks from the newest: with two windows of request r, the later one gets the items and the
    // older one gets none.
    for (int i = m_windows.size() - 1; i >= 0; --i) {
        JobWindow* window = m_windows[i];
        if (window && window->isCut() && window->requestId() == requestId) {
            window->setKeptItems(paths, reasons);
            return;
        }
    }
}
