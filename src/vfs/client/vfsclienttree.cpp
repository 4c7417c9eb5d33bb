/*
 * Builds the request frames and log texts for moving paths, deleting files and making folders, and
 * records their replies in the jobs. Every path goes on the wire through wirePath, relative to the
 * job's beneath folder. The request functions set protocol-dependent flags when a job is queued;
 * they clear flags the peer's protocol version is too old to take. Each reply finishes its record,
 * and the caller then runs the table so the record goes back on that same pass.
 */
#include "vfs/client/vfsclientvelm_p.h"

#include "vfs/protocol/vfsmirkcommandwriter.h"

// --- Request frames and log texts ---------------------------------------------

QByteArray buildFrame(VfsMoveJob* job, Request& r)
{
    // With either path empty no move frame is built, and an empty array is returned.
    if (job->sourcePath.isEmpty() || job->destinationPath.isEmpty())
        return QByteArray();
    return VfsMirkCommandWriter::moveRequest(r.trId, job->flags,
                                             wirePath(job->sourcePath, job->beneath),
                                             wirePath(job->destinationPath, job->beneath));
}

void logSent(const VfsMoveJob* job, const Request& r)
{
    const QByteArray source = job->sourcePath.toUtf8();
    const QByteArray destination = job->destinationPath.toUtf8();
    Logger::log(Logger::VCLI, "send MOVE request TrId %u, src: %s, dst: %s", unsigned(r.trId),
                source.constData(), destination.constData());
    Logger::log(Logger::VCLI, "send move req TrId %u %s --> %s", unsigned(r.trId),
                source.constData(), destination.constData());
}

QByteArray logName(const VfsMoveJob*, const Request&)
{
    return "move job";
}

QByteArray buildFrame(VfsDeleteFileJob* job, Request& r)
{
    return VfsMirkCommandWriter::deleteFileRequest(r.trId, r.flags,
                                                   wirePath(job->path, job->beneath), job->stamp,
                                                   job->copyToken);
}

void logSent(const VfsDeleteFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send delete file req TrId %u %s", unsigned(r.trId),
                job->path.toUtf8().constData());
}

QByteArray logName(const VfsDeleteFileJob*, const Request&)
{
    return "delete file job";
}

QByteArray buildFrame(VfsMakeDirectoryJob* job, Request& r)
{
    return VfsMirkCommandWriter::makeDirectoryRequest(r.trId, r.flags, VfsMirkFieldMask(),
                                                      wirePath(job->path, job->beneath),
                                                      job->mode);
}

void logSent(const VfsMakeDirectoryJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send make directory req TrId %u %s", unsigned(r.trId),
                job->path.toUtf8().constData());
}

QByteArray logName(const VfsMakeDirectoryJob*, const Request&)
{
    return "make directory job";
}

// --- Replies ----------------------------------------------------------------

void VfsClientVelmPrivate::processMoveResponse(const VfsMirkCommand& cmd)
{
    // Only the job mutex is taken here. tableLock is already held by processIncomingCommand.
    Pending<VfsMoveJob>* p = awaiting(moveJobs, cmd.trId);
    if (!p)
        return;
    QMutexLocker jobLock(&p->job->mutex);
    finish(*p, cmd.status);
}

void VfsClientVelmPrivate::processDeleteFileResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsDeleteFileJob>* p = awaiting(deleteFileJobs, cmd.trId);
    if (!p)
        return;
    finish(*p, cmd.status);
    // The server's path naming what failed is kept only on a failed reply that carries one. On
    // success or without a path, a reused record's old path is cleared.
    if (cmd.pathLength > 0 && cmd.status != FSO_STATUS_OK)
        p->job->failedPath = QString::fromUtf8(cmd.pathBytes());
    else
        p->job->failedPath.clear();
}

void VfsClientVelmPrivate::processMakeDirectoryResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsMakeDirectoryJob>* p = awaiting(makeDirectoryJobs, cmd.trId);
    if (!p)
        return;
    finish(*p, cmd.status);
    // The server's existing flag is copied as given, whatever the status.
    p->job->existing = cmd.existing;
}

// --- Requests ---------------------------------------------------------------

void VfsClientVelm::move(VfsMoveJob* job)
{
    if (d->queue(d->moveJobs, job, VfsClientJob::JobQueued))
        d->kickQueued();
}

void VfsClientVelm::deleteFile(VfsDeleteFileJob* job)
{
    const auto fill = [this, job](Request& r) {
        // The flags are worked out from protocolVersion as it stands when the fill runs.
        r.version = d->protocolVersion;
        r.flags = job->flags;
        // A copy's own temporary file: known to the peer by the copy's
        // token; a peer before it gets what else the flags ask.
        if (r.flags & VfsMirkCommand::DeleteTemporary) {
            // Example: DeleteTemporary|DeleteIfUnheld sent to a peer at CopyTokenVersion or later
            // keeps only DeleteTemporary. A peer below that version loses DeleteTemporary and
            // keeps DeleteIfUnheld.
            r.flags &= r.version >= VfsMirkCommand::CopyTokenVersion
                ? ~quint32(VfsMirkCommand::DeleteIfUnheld)
                : ~quint32(VfsMirkCommand::DeleteTemporary);
        }
        // DeleteCopyEnded is sent only together with DeleteTemporary, and only to a peer at
        // CopyEndVersion or later. An older peer with Temporary|CopyEnded ends up with neither
        // flag.
        if (r.version < VfsMirkCommand::CopyEndVersion
            || !(r.flags & VfsMirkCommand::DeleteTemporary))
            r.flags &= ~quint32(VfsMirkCommand::DeleteCopyEnded);
    };
    if (d->queue(d->deleteFileJobs, job, VfsClientJob::JobQueued, fill))
        d->kickQueued();
}

void VfsClientVelm::makeDirectory(VfsMakeDirectoryJob* job)
{
    const auto fill = [this, job](Request& r) {
        r.version = d->protocolVersion;
        r.flags = job->flags;
        // A peer before it makes the folder as ever.
        if (r.version < VfsMirkCommand::FolderModeVersion)
            r.flags &= ~quint32(VfsMirkCommand::MakeMode);
    };
    if (d->queue(d->makeDirectoryJobs, job, VfsClientJob::JobQueued, fill))
        d->kickQueued();
}
