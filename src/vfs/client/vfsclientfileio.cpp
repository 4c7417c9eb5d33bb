/*
 * Builds the file I/O requests of the Velm client (open, close, read, write, hash and copy
 * blocks), checks each reply against the record it answers, and queues new requests. Each request
 * kind has a buildFrame, logSent and logName overload chosen by the record's type; a buildFrame
 * returns an empty frame for a record it will not build. Replies find their record by transaction
 * id in the kind's table, and are checked so that no reply writes more into a record's buffers
 * than was asked for. The protocol version the peer speaks decides which open flags and fields go
 * out and whether block copies are sent at all.
 */
#include "vfs/client/vfsclientvelm_p.h"

#include "vfs/protocol/vfsmirkcommandwriter.h"

#include <cstring>

namespace {

using C = VfsMirkCommand;

} // namespace

// --- Request frames and log texts ---------------------------------------------

QByteArray buildFrame(VfsOpenFileJob* job, Request& r)
{
    // An open without a path yields no frame.
    if (job->path.isEmpty())
        return QByteArray();
    return VfsMirkCommandWriter::openFileRequest(r.trId, r.version, r.flags, r.fields,
                                                 job->accessTime, job->birthTime,
                                                 job->modificationTime, job->size,
                                                 wirePath(job->path, job->beneath),
                                                 job->copyToken, job->mode, job->finalName);
}

void logSent(const VfsOpenFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send open file req TrId %u %s", unsigned(r.trId),
                job->path.toUtf8().constData());
}

QByteArray logName(const VfsOpenFileJob*, const Request&)
{
    return "open file job";
}

QByteArray buildFrame(VfsCloseFileJob* job, Request& r)
{
    return VfsMirkCommandWriter::closeFileRequest(r.trId, job->flags, job->handle);
}

void logSent(const VfsCloseFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send close file req TrId %u handle: %u", unsigned(r.trId),
                unsigned(job->handle));
}

QByteArray logName(const VfsCloseFileJob* job, const Request&)
{
    return "close file job, handle: " + QByteArray::number(job->handle);
}

QByteArray buildFrame(VfsReadFileJob* job, Request& r)
{
    return VfsMirkCommandWriter::readFileRequest(r.trId, job->flags, job->handle, job->offset,
                                                 job->size);
}

void logSent(const VfsReadFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send READ_FILE req TrId %u, handle: %u, offset: %llu, size: %u",
                unsigned(r.trId), unsigned(job->handle),
                static_cast<unsigned long long>(job->offset), unsigned(job->size));
}

QByteArray logName(const VfsReadFileJob*, const Request& r)
{
    return "read file job TrId " + QByteArray::number(r.trId);
}

QByteArray buildFrame(VfsWriteFileJob* job, Request& r)
{
    // Example: a size of 0, or one above MaxData, yields no frame, so the int cast of the size
    // below never loses bits.
    if (job->size < 1 || job->size > quint32(VfsWriteFileJob::MaxData))
        return QByteArray();
    return VfsMirkCommandWriter::writeFileRequest(r.trId, job->flags, job->handle, job->offset,
                                                  job->data, int(job->size));
}

void logSent(const VfsWriteFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send WRITE_FILE req TrId %u handle: %u, offset: %llu, size: %u",
                unsigned(r.trId), unsigned(job->handle),
                static_cast<unsigned long long>(job->offset), unsigned(job->size));
}

QByteArray logName(const VfsWriteFileJob*, const Request& r)
{
    return "write file job TrId " + QByteArray::number(r.trId);
}

QByteArray buildFrame(VfsHashFileJob* job, Request& r)
{
    return VfsMirkCommandWriter::hashFileRequest(r.trId, job->flags, job->handle, job->count,
                                                 job->blockSize, job->offset);
}

void logSent(const VfsHashFileJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send HASH_FILE req TrId %u, handle: %u, offset: %llu",
                unsigned(r.trId), unsigned(job->handle),
                static_cast<unsigned long long>(job->offset));
}

QByteArray logName(const VfsHashFileJob*, const Request&)
{
    return "hash file job";
}

QByteArray buildFrame(VfsCopyBlocksJob* job, Request& r)
{
    // Only sizes from 1 to MaxSize are built into a frame.
    if (job->size < 1 || job->size > VfsCopyBlocksJob::MaxSize)
        return QByteArray();
    return VfsMirkCommandWriter::copyBlocksRequest(r.trId, job->handle, job->sourceHandle,
                                                   job->offset, job->size);
}

void logSent(const VfsCopyBlocksJob* job, const Request& r)
{
    Logger::log(Logger::VCLI, "send COPY_BLOCKS req TrId %u, handle: %u from %u, offset: %llu, size: %u",
                unsigned(r.trId), unsigned(job->handle), unsigned(job->sourceHandle),
                static_cast<unsigned long long>(job->offset), unsigned(job->size));
}

QByteArray logName(const VfsCopyBlocksJob*, const Request& r)
{
    return "copy blocks job TrId " + QByteArray::number(r.trId);
}

// --- Replies ----------------------------------------------------------------

void VfsClientVelmPrivate::processOpenFileResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsOpenFileJob>* p = awaiting(openFileJobs, cmd.trId);
    if (!p)
        return;
    // The handle is stored after finish and whatever the status the reply carries.
    finish(*p, cmd.status);
    p->job->handle = cmd.handle;
}

void VfsClientVelmPrivate::processCloseFileResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsCloseFileJob>* p = awaiting(closeFileJobs, cmd.trId);
    if (!p)
        return;
    // Status, handle and state are set directly here, rather than through finish and noteAnswered
    // as the other replies do.
    p->job->status = cmd.status;
    p->job->handle = cmd.handle;
    p->request.state = RequestDone;
}

void VfsClientVelmPrivate::processReadFileResponse(const VfsMirkCommand& cmd)
{
    // Looked up with find rather than awaiting, so the state is checked here: a second reply with
    // the same TrId finds the request already RequestDone and is logged and dropped.
    Pending<VfsReadFileJob>* p = find(readFileJobs, cmd.trId);
    if (!p)
        return;
    VfsReadFileJob* job = p->job;
    if (job->jobStatus != VfsClientJob::JobRunning || p->request.state != RequestSent) {
        Logger::log(Logger::VCLI, "read file job TrId %u, rsp while not in state JobRunning",
                    unsigned(cmd.trId));
        return;
    }
    p->request.state = RequestDone;
    noteAnswered(p->request);
    // The data is written at the offset that was asked for: a reply for
    // another offset, or with more bytes than were asked for, must not be
    // taken. A success without data is malformed too (the server answers an
    // empty read with an error).
    const quint32 wanted = std::min<quint32>(job->size, VfsReadFileJob::MaxData);
    const quint32 length = cmd.dataLength;
    const char* fault = nullptr;
    if (cmd.offset != job->offset)
        fault = "reply for another offset";
    else if (length > wanted)
        fault = "more data than asked for";
    else if (cmd.status == FSO_STATUS_OK && length == 0)
        fault = "success without data";
    if (fault) {
        Logger::log(Logger::ERR1,
                    "read file job TrId %u failed: %s (offset %llu/%llu, size %u/%u)",
                    unsigned(cmd.trId), fault, static_cast<unsigned long long>(cmd.offset),
                    static_cast<unsigned long long>(job->offset), unsigned(length),
                    unsigned(wanted));
        fail(*p, FSO_STATUS_IO_ERROR);
        // Zero, so a caller that reads the length after the failure finds no data to use.
        job->length = 0;
        return;
    }
    job->status = cmd.status;
    job->length = length;
    if (length > 0)
        std::memcpy(job->data, cmd.data, length);
}

void VfsClientVelmPrivate::processWriteFileResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsWriteFileJob>* p = awaiting(writeFileJobs, cmd.trId);
    if (!p)
        return;
    VfsWriteFileJob* job = p->job;
    p->request.state = RequestDone;
    noteAnswered(p->request);
    // Example: a request of 4096 bytes answered with 5000 written fails with FSO_STATUS_IO_ERROR
    // and written 0.
    if (cmd.written > job->size) {
        Logger::log(Logger::ERR1, "write file job TrId %u failed: %u bytes written of %u",
                    unsigned(cmd.trId), unsigned(cmd.written), unsigned(job->size));
        fail(*p, FSO_STATUS_IO_ERROR);
        job->written = 0;
        return;
    }
    job->status = cmd.status;
    job->written = cmd.written;
}

void VfsClientVelmPrivate::processHashFileResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsHashFileJob>* p = awaiting(hashFileJobs, cmd.trId);
    if (!p)
        return;
    noteAnswered(p->request);
    finish(*p, cmd.status);
    VfsHashFileJob* job = p->job;
    job->replyFlags = quint8(cmd.flags);
    // Cleared before the checks, so a reply that is refused or carries no digests leaves the
    // record with none.
    job->digestsReceived = 0;
    job->digestBytes = 0;
    const quint32 bytes = cmd.digestLength;
    // A reply without digests, or with more bytes than the record's digest buffer holds, keeps the
    // status finish gave it.
    if (bytes == 0 || bytes > quint32(VfsHashFileJob::MaxDigestBytes))
        return;
    // One digest per block asked for, at most.
    if (cmd.count > job->count || bytes != quint32(cmd.count) * VfsHashFileJob::DigestSize) {
        Logger::log(Logger::ERR1, "hash file job TrId %u failed: %u digests for %u blocks",
                    unsigned(cmd.trId), unsigned(cmd.count), unsigned(job->count));
        fail(*p, FSO_STATUS_IO_ERROR);
        return;
    }
    job->digestsReceived = cmd.count;
    job->digestBytes = bytes;
    std::memcpy(job->digests, cmd.digests, bytes);
}

void VfsClientVelmPrivate::processCopyBlocksResponse(const VfsMirkCommand& cmd)
{
    Pending<VfsCopyBlocksJob>* p = awaiting(copyBlocksJobs, cmd.trId);
    if (!p)
        return;
    VfsCopyBlocksJob* job = p->job;
    // A reply for another range, or one that copied more than was asked
    // for, is not taken.
    if (cmd.offset != job->offset || cmd.written > job->size) {
        Logger::log(Logger::ERR1, "copy blocks job TrId %u failed: %u bytes at %llu for %u at %llu",
                    unsigned(cmd.trId), unsigned(cmd.written),
                    static_cast<unsigned long long>(cmd.offset), unsigned(job->size),
                    static_cast<unsigned long long>(job->offset));
        fail(*p, FSO_STATUS_IO_ERROR);
        job->copied = 0;
        return;
    }
    // finish runs only after the range check, so a refused reply never gets its own status on the
    // record.
    finish(*p, cmd.status);
    job->copied = cmd.written;
}

// --- Requests ---------------------------------------------------------------

void VfsClientVelm::openFile(VfsOpenFileJob* job)
{
    // Fills the request's version, flags and fields from d->protocolVersion, not from a version
    // fixed here.
    const auto fill = [this, job](Request& r) {
        const quint16 version = d->protocolVersion;
        quint32 flags = job->flags;
        quint32 timeFields = 0;
        bool sendTimes = false;
        // Times go out from version 2 on, for opens that write or only set
        // times; the birth time never does.
        if (version >= 2 && (flags & (C::OpenWrite | C::OpenTimes))) {
            if (job->accessTime > 0) {
                flags |= C::OpenTimes;
                sendTimes = true;
                timeFields = C::TimeAccess;
                if (job->modificationTime > 0)
                    timeFields |= C::TimeModification;
            } else if (job->modificationTime > 0) {
                flags |= C::OpenTimes;
                sendTimes = true;
                timeFields = C::TimeModification;
            }
        }
        // Example: version 3 with OpenWrite, OpenTruncate and modification time 7 gives
        // TimeModification and TimeSize; version 2 gives TimeModification alone.
        if (version != 2 && (flags & C::OpenTruncate))
            timeFields |= C::TimeSize;
        // The mode flag goes only to peers from CopyTokenVersion on, and only with opens that
        // write.
        if (version < C::CopyTokenVersion || !(flags & C::OpenWrite))
            flags &= ~quint32(C::OpenMode);
        // The final-name flag goes only from CopyEndVersion on, with OpenHeld and a non-empty
        // finalName.
        if (version < C::CopyEndVersion || !(flags & C::OpenHeld) || job->finalName.isEmpty())
            flags &= ~quint32(C::OpenFinalName);
        r.version = version;
        r.flags = flags;
        r.fields.clear();
        // The size travels only with the times' field mask.
        if (sendTimes)
            r.fields.set(0, timeFields);
    };
    // Opens and closes are started through kickQueued; reads, writes, hashes and copies go through
    // kickNow with their own table.
    if (d->queue(d->openFileJobs, job, VfsClientJob::JobQueued, fill))
        d->kickQueued();
}

void VfsClientVelm::closeFile(VfsCloseFileJob* job)
{
    if (d->queue(d->closeFileJobs, job, VfsClientJob::JobRunning))
        d->kickQueued();
}

void VfsClientVelm::readFile(VfsReadFileJob* job)
{
    if (d->queue(d->readFileJobs, job, VfsClientJob::JobRunning))
        d->kickNow(&VfsClientVelmPrivate::readFileJobs);
}

void VfsClientVelm::writeFile(VfsWriteFileJob* job)
{
    if (d->queue(d->writeFileJobs, job, VfsClientJob::JobRunning))
        d->kickNow(&VfsClientVelmPrivate::writeFileJobs);
}

void VfsClientVelm::hashFile(VfsHashFileJob* job)
{
    if (d->queue(d->hashFileJobs, job, VfsClientJob::JobQueued))
        d->kickNow(&VfsClientVelmPrivate::hashFileJobs);
}

bool VfsClientVelm::copiesBlocks() const
{
    // The protocol version is read under tableLock, since the operations may be called from any
    // thread.
    QMutexLocker lock(&d->tableLock);
    return d->protocolVersion >= C::CopyBlocksVersion;
}

bool VfsClientVelm::knowsCopyTokens() const
{
    QMutexLocker lock(&d->tableLock);
    return d->protocolVersion >= C::CopyTokenVersion;
}

bool VfsClientVelm::knowsCopyEnd() const
{
    QMutexLocker lock(&d->tableLock);
    return d->protocolVersion >= C::CopyEndVersion;
}

void VfsClientVelm::copyBlocks(VfsCopyBlocksJob* job)
{
    // Below CopyBlocksVersion the base class fails the record with FSO_STATUS_NOT_SUPPORTED and
    // hands it back queued, and nothing is sent.
    if (!copiesBlocks()) {
        VfsClient::copyBlocks(job);
        return;
    }
    if (d->queue(d->copyBlocksJobs, job, VfsClientJob::JobRunning))
        d->kickNow(&VfsClientVelmPrivate::copyBlocksJobs);
}
