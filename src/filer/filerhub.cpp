#include "filer/filerhub.h"

#include "core/logger.h"
#include "desktop/applauncher.h"
#include "filer/filer.h"
#include "filer/filer_p.h"
#include "filer/filerpane.h"
#include "jobs/vfsdeletejob.h"
#include "jobs/vfsjobmodel.h"
#include "jobs/vfsmanager.h"
#include "models/vfsmodel.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"

#include <QFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <sys/stat.h>

namespace {

constexpr int kLaunchStatusMs = 8000;
constexpr int kDeleteFailureMs = 10000;

// A regular file, not a link.
bool isRegularFile(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

FilerHub::FilerHub(QObject* parent) : QObject(parent) {}

FilerHub::~FilerHub() = default;

VfsCopyDto* FilerHub::clipboard()
{
    return &m_clipboard;
}

Filer* FilerHub::activeFiler() const
{
    return m_activePane ? m_activePane->currentFiler() : nullptr;
}

void FilerHub::setActiveFiler(FilerPane* filerPane, Filer* activeFiler)
{
    if (!filerPane || filerPane != m_activePane)
        return;
    // A Filer made at the address of a closed one is still news: the
    // remembered pointer went null when the old one was destroyed.
    if (m_announcedFiler.data() == activeFiler)
        return;
    m_announcedFiler = activeFiler;
    emit activeFilerChanged();
}

FilerPane* FilerHub::activeFilerPane() const
{
    return m_activePane;
}

void FilerHub::setActiveFilerPane(FilerPane* activeFilerPane)
{
    if (activeFilerPane == m_activePane)
        return;
    m_activePane = activeFilerPane;
    emit activeFilerPaneChanged();
    // The pane's current Filer is the active one from now on, also when no
    // setActiveFiler follows: the Filers hear of it.
    Filer* filer = activeFiler();
    if (filer && m_announcedFiler.data() != filer) {
        m_announcedFiler = filer;
        emit activeFilerChanged();
    }
}

// ---- files of other machines opened with an application -----------------------

void FilerHub::startDeferredLaunch(const VfsDeferredLaunch& launch)
{
    m_clipboard.pendingLaunches.push_back(launch);
    VfsCopyDto request;
    request.id = launch.id;
    request.srcPeerUuid = launch.srcPeerUuid;
    request.dstPeerUuid = launch.dstPeerUuid;
    request.move = launch.move;
    request.overwrite = launch.overwrite;
    request.overwriteAll = launch.overwriteAll;
    request.entries = launch.entries;
    request.dstPath = launch.dstPath;
    Logger::log(Logger::VFS1, "deferred launch %s: copy %u files to %s", qUtf8Printable(launch.id),
                unsigned(launch.entries.size()), qUtf8Printable(launch.dstPath));
    jobs()->copy(request);
}

VfsManager* FilerHub::jobs()
{
    // The job model is made before the window; the copies live beside it.
    if (!m_jobs) {
        m_jobs = new VfsManager(PeerModel::instance(), VfsJobModel::instance(), this);
        // Only the copies a launch waits for are taken up here.
        connect(m_jobs, &VfsManager::copyFinished, this, &FilerHub::onLaunchCopyFinished);
        connect(m_jobs, &VfsManager::copyFailed, this, &FilerHub::onLaunchCopyFailed);
    }
    return m_jobs;
}

bool FilerHub::takePendingLaunch(const QString& id, VfsDeferredLaunch* taken)
{
    std::vector<VfsDeferredLaunch>& pending = m_clipboard.pendingLaunches;
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const VfsDeferredLaunch& launch) { return launch.id == id; });
    if (it == pending.end())
        return false;
    if (taken)
        *taken = std::move(*it);
    pending.erase(it);
    return true;
}

void FilerHub::tellActiveFiler(const QString& message)
{
    if (Filer* filer = activeFiler())
        filer->showStatusMessage(message, kLaunchStatusMs);
}

void FilerHub::onLaunchCopyFinished(const VfsCopyDto& request)
{
    VfsDeferredLaunch launch;
    if (!takePendingLaunch(request.id, &launch))
        return;
    // Only whole local files are opened: a copy that did not bring one over
    // leaves no file (or an older one that a failure would have reported).
    for (const QString& local : launch.localPaths) {
        if (!isRegularFile(local)) {
            Logger::log(Logger::VFS1, "deferred launch %s: %s missing, nothing opened", qUtf8Printable(launch.id),
                        qUtf8Printable(local));
            //% "The copy did not finish; nothing was opened"
            tellActiveFiler(qtTrId("launch-copy-failed"));
            return;
        }
    }
    Logger::log(Logger::VFS1, "deferred launch %s: launch app %d", qUtf8Printable(launch.id), launch.appId);
    if (AppLauncher* launcher = AppLauncher::current())
        launcher->launch(launch.appId, ownPeerUuid(), launch.localPaths);
    else
        Logger::log(Logger::ERR1, "deferred launch %s: no application launcher", qUtf8Printable(launch.id));
}

void FilerHub::onLaunchCopyFailed(const VfsCopyDto& request)
{
    if (!takePendingLaunch(request.id, nullptr))
        return;
    Logger::log(Logger::VFS1, "deferred launch %s dropped: its copy failed", qUtf8Printable(request.id));
    tellActiveFiler(qtTrId("launch-copy-failed"));
}

// ---- trash and delete ------------------------------------------------------------

void FilerHub::startDelete(VfsDeleteJob* job, Filer* origin)
{
    if (!job)
        return;
    // Started from here, the job no longer goes with the Filer that made it.
    job->setParent(jobs());
    const QPointer<Filer> from(origin);
    connect(job, &VfsDeleteJob::trashFailedAskDelete, this, [this, job, from] { askTrashFailed(job, from); });
    connect(job, &VfsJob::jobFinished, this, [this, job, from] { endDelete(job, from, false); });
    connect(job, &VfsJob::jobAborted, this, [this, job, from] { endDelete(job, from, true); });
    jobs()->addJob(job);
    job->start();
}

QWidget* FilerHub::host(const QPointer<Filer>& origin) const
{
    if (origin)
        return origin;
    if (Filer* active = activeFiler())
        return active;
    return qobject_cast<QWidget*>(parent());
}

void FilerHub::askTrashFailed(VfsDeleteJob* job, const QPointer<Filer>& origin)
{
    if (!job || job->remainingItems().empty())
        return;
    // The job stopped at the item the peer could not trash; what follows it
    // would now be deleted permanently as well.
    const std::vector<VfsDeleteItem>& remaining = job->remainingItems();
    //% "“%1” cannot be moved to the trash. Do you want to delete %n item(s) permanently, beginning with it?"
    const QString text = qtTrId("dlg-trash-failed-q", int(remaining.size())).arg(remaining.back().unused);
    QPointer<VfsDeleteJob> alive(job);
    QPointer<FilerHub> self(this);
    FilerPrivate::askDelete(
        host(origin), job, text,
        [job](bool confirmed) {
            if (confirmed)
                job->setFlags(job->flags() & ~quint32(VfsDeleteJob::FlagTrash));
            else
                job->abort();
            job->process(VfsJob::ActionStep);
        },
        [self, alive] {
            // The box went with its Filer: the job still waits for an answer.
            // Asked again once that Filer is gone, over the active one.
            if (!self)
                return;
            QTimer::singleShot(0, self.data(), [self, alive] {
                if (self && alive)
                    self->askTrashFailed(alive.data(), QPointer<Filer>());
            });
        });
}

void FilerHub::endDelete(VfsDeleteJob* job, const QPointer<Filer>& origin, bool aborted)
{
    if (!job)
        return;
    const std::vector<VfsDeleteItem>& items = job->items();
    // What went, even before a failure, leaves the listing: no change notice
    // may come for it.
    IPeer* peer = job->peer();
    auto* model = peer ? qobject_cast<VfsModel*>(peer->vfsFileSystemModel()) : nullptr;
    if (model && !items.empty()) {
        const QModelIndex index = model->indexForPath(items.back().path);
        if (index.isValid())
            model->fetchMore(index.parent());
    }
    const std::vector<VfsDeleteItem>& remaining = job->remainingItems();
    if (aborted && !remaining.empty()) {
        const QString name = remaining.back().unused;
        QString text;
        if (job->flags() & VfsDeleteJob::FlagTrash) {
            //% "Failed to put %1 in the trash."
            text = qtTrId("msg-trash-failed1").arg(name);
        } else {
            //% "Failed to delete %1."
            text = qtTrId("msg-delete-failed1").arg(name);
        }
        Logger::log(Logger::ERR1, "delete job: %s", qUtf8Printable(text));
        if (Filer* filer = origin ? origin.data() : activeFiler())
            filer->showStatusMessage(text, kDeleteFailureMs);
    }
    job->deleteLater();
}
