/*
 * Starts copy and move jobs between peers found by uuid, registers each with the shared job model,
 * and turns a finished move-by-copy into a delete job on the source. A copy job is moved to the
 * thread of ioParent and started there by a queued call. Its finish and abort are read on that
 * thread by direct connections and handed to the manager's thread by value through queued calls. A
 * finished copy refreshes the destination folder in the model and, for a move, starts a cut delete
 * job on the source peer with only what the copy verified. A move job lives on the manager's
 * thread, and a non-empty fallback it leaves is run through copy().
 */
#include "jobs/vfsmanager.h"

#include "core/logger.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"
#include "jobs/vfscopyjob.h"
#include "jobs/vfsdeletejob.h"
#include "jobs/vfsjobmodel.h"
#include "jobs/vfsmoveexjob.h"
#include "models/vfsmodel.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

// Both pointers are QPointers, so a deleted peer model or I/O parent reads as null instead of
// dangling.
class VfsManagerPrivate
{
public:
    QPointer<PeerModel> peers;
    QPointer<QObject> ioParent;
    QMutex mutex; // orders concurrent addJob() calls

    IPeer* peer(const QString& uuid) const
    {
        // Null when the model is gone or the uuid is unknown; copy() and move() then reject the
        // request.
        return peers ? peers->getPeerForUuid(uuid) : nullptr;
    }
};

VfsManager::VfsManager(PeerModel* peers, QObject* ioParent, QObject* parent)
    : QObject(parent), d(new VfsManagerPrivate)
{
    // Queued signals and slots need the type registered with Qt's meta-type system before they can
    // carry it.
    qRegisterMetaType<VfsCopyDto>();
    d->peers = peers;
    d->ioParent = ioParent;
}

VfsManager::~VfsManager() = default;

void VfsManager::addJob(VfsJob* job)
{
    QMutexLocker lock(&d->mutex);
    // With no model instance the job is not registered, but the caller still starts it.
    if (VfsJobModel* model = VfsJobModel::instance())
        model->addJob(job);
}

void VfsManager::copy(const VfsCopyDto& request)
{
    IPeer* destination = d->peer(request.dstPeerUuid);
    IPeer* source = d->peer(request.srcPeerUuid);
    if (!destination || !source || !d->ioParent) {
        Logger::log(Logger::VMG1, "copy rejected due unknown src or dst peer");
        return;
    }
    auto* job = new VfsCopyJob(requestPart(request));
    job->setPeers(source, destination);
    // The move must come before setParent: Qt refuses a parent that lives on another thread.
    job->moveToThread(d->ioParent->thread());
    job->setParent(d->ioParent);

    // The job deletes itself soon after it finishes: what it verified is
    // read on its own thread as it finishes, and handed over by value.
    QPointer<VfsManager> self(this);
    connect(
        job, &VfsJob::jobFinished, job,
        [self, job] {
            // This runs on the job's thread, before the job deletes itself, so everything is
            // copied out here. self is checked again inside the queued call, because the manager
            // can be destroyed in between.
            const VfsCopyDto done = job->request();
            const std::vector<VfsCopyItem> verified = job->verifiedItems();
            // If 1 of 10 files failed, whole is false: copyFailed goes out, and onCopyJobFinished
            // still runs with the 9 verified files, so a move still cuts those 9.
            const bool whole = job->failedItems().empty();
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(), [self, done, verified, whole] {
                    if (!self)
                        return;
                    if (!whole)
                        emit self->copyFailed(requestPart(done));
                    self->onCopyJobFinished(done, verified);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // An aborted copy leaves everything in place; only its end is told.
    connect(
        job, &VfsJob::jobAborted, job,
        [self, job] {
            const VfsCopyDto done = job->request();
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(), [self, done] {
                    if (self)
                        emit self->copyFailed(requestPart(done));
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    addJob(job);
    // Queued, so start runs on the I/O thread after the move.
    QMetaObject::invokeMethod(job, "start", Qt::QueuedConnection);
}

void VfsManager::move(const VfsCopyDto& request)
{
    IPeer* destination = d->peer(request.dstPeerUuid);
    IPeer* source = d->peer(request.srcPeerUuid);
    if (!destination || !source) {
        Logger::log(Logger::VMG1, "move rejected due unknown src or dst peer");
        return;
    }
    // Parented to the manager and kept on its thread, so it is started directly and its signals
    // reach the slots below on this thread.
    auto* job = new VfsMoveExJob(request, this);
    job->setPeers(source, destination);
    connect(job, &VfsJob::jobFinished, this, &VfsManager::onMoveJobFinished);
    connect(job, &VfsJob::jobAborted, this, &VfsManager::onMoveJobAborted);
    addJob(job);
    job->start();
}

void VfsManager::onCopyJobFinished(const VfsCopyDto& request,
                                   const std::vector<VfsCopyItem>& verified)
{
    // The new files show without waiting for a change notice.
    if (!request.dstPath.isEmpty()) {
        IPeer* destination = d->peer(request.dstPeerUuid);
        auto* model = destination ? qobject_cast<VfsModel*>(destination->vfsFileSystemModel())
                                  : nullptr;
        // fetchMore only runs when the destination path is already in the model.
        const QModelIndex index = model ? model->indexForPath(request.dstPath) : QModelIndex();
        if (index.isValid())
            model->fetchMore(index);
    }
    // A move with nothing verified deletes nothing on the source.
    if (request.move && !verified.empty()) {
        IPeer* source = d->peer(request.srcPeerUuid);
        if (!source) {
            Logger::log(Logger::VMG1, "cut: source peer %s is gone, nothing deleted",
                        qUtf8Printable(request.srcPeerUuid));
        } else {
            // Only what the copy verified, and a directory only when nothing
            // else arrived in it meanwhile: the delete job's cut.
            auto* job = new VfsDeleteJob(this);
            job->setFlags(2);
            job->setCut(true);
            job->setRequestId(request.id);
            // The job deletes itself on either end; the manager, as its parent, also owns it until
            // then.
            connect(job, &VfsJob::jobFinished, job, &QObject::deleteLater);
            connect(job, &VfsJob::jobAborted, job, &QObject::deleteLater);
            job->setPeer(source);
            Logger::log(Logger::VMG1, "delete from peer %s", qUtf8Printable(request.srcPeerUuid));
            for (const VfsCopyItem& item : verified)
                Logger::log(Logger::VMG1, "\t%s %llu %d", qUtf8Printable(item.path),
                            static_cast<unsigned long long>(item.size), int(item.type));
            const std::vector<VfsDeleteItem> items = VfsDeleteJob::cutItems(verified);
            job->setItems(items);
            addJob(job);
            job->start();
        }
    }
    // Sent after any cut has started. A copy with failures sends copyFailed before this.
    emit copyFinished(requestPart(request));
}

void VfsManager::onMoveJobFinished()
{
    auto* job = qobject_cast<VfsMoveExJob*>(sender());
    if (!job)
        return;
    const VfsCopyDto fallback = job->fallback();
    // An empty fallback means nothing is left to copy.
    if (!fallback.entries.empty())
        copy(fallback);
    job->deleteLater();
}

void VfsManager::onMoveJobAborted()
{
    // sender() is null when the slot is called directly, and then nothing is deleted.
    if (QObject* job = sender())
        job->deleteLater();
}
