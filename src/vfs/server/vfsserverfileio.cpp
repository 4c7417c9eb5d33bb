#include "vfs/server/vfsservervelm_p.h"

#include "core/logger.h"
#include "crypto/sha1.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfsfiletimes.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using C = VfsMirkCommand;

constexpr int kMaxDigestsPerReply = C::DigestSize / C::DigestBytes; // 3220
// Work a peer may have queued at once. Each file job holds up to 64400
// bytes; beyond this a request is refused instead of growing memory without
// bound.
constexpr int kMaxFileJobs = 256;

// pread until length bytes or the end of the file; -1 on error.
qint64 readAt(int fd, char* data, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

qint64 writeAt(int fd, const char* data, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += n;
    }
    return done;
}

// Does one job: with its file's lock held when it has a file. Nothing is
// done with a file the shares no longer grant. A block copy takes the locks
// itself, only while it looks at the files, so that the digests of what it
// copied already are taken while it copies on.
void runJob(FileJob* job)
{
    if (job->kind == FileJob::CopyBlocks) {
        job->worker(job);
    } else if (job->file) {
        // The file read by a block copy is held as well; never the same
        // record twice (the request refuses one handle on both sides). The
        // two are taken in one order, by address, so that block copies
        // between the same two files, either way round, never wait on each
        // other, whichever threads they run on.
        QMutex* first = &job->file->mutex();
        QMutex* second = job->source ? &job->source->mutex() : nullptr;
        if (second && std::less<QMutex*>()(second, first))
            std::swap(first, second);
        QMutexLocker lock(first);
        std::unique_ptr<QMutexLocker> secondLock;
        if (second)
            secondLock.reset(new QMutexLocker(second));
        if (job->kind != FileJob::Close
            && (!job->file->isGranted() || (job->source && !job->source->isGranted())))
            job->status = FSO_STATUS_NOT_PERMITTED;
        else
            job->worker(job);
    } else {
        job->worker(job);
    }
    job->state = JobBuilt;
}


bool allZero(const char* data, quint64 length)
{
    return data[0] == 0 && std::memcmp(data, data + 1, size_t(length - 1)) == 0;
}

// Where the file's next data at or after offset begins, end when there is
// none before end. A file system that tells no holes from data holds data
// throughout.
quint64 nextData(int fd, quint64 offset, quint64 end)
{
    const off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? end : offset; // ENXIO: no data after offset
    return std::min(quint64(data), end);
}

// Where the data at offset ends (the next hole, or the file's end), end at most.
quint64 dataEnd(int fd, quint64 offset, quint64 end)
{
    const off_t hole = ::lseek(fd, off_t(offset), SEEK_HOLE);
    if (hole < 0)
        return end;
    return std::min(std::max(quint64(hole), offset), end);
}

// True when the file holds no data from begin to end: past its size (of
// size bytes), or in a hole (where the file system tells holes apart).
bool holeAt(int fd, quint64 begin, quint64 end, quint64 size)
{
    if (begin >= size)
        return true;
    const quint64 inside = std::min(end, size);
    return nextData(fd, begin, inside) >= inside;
}

bool writeZeros(int fd, quint64 begin, quint64 end)
{
    static const char zeros[64 * 1024] = {};
    for (quint64 at = begin; at < end;) {
        const qint64 length = qint64(std::min<quint64>(end - at, sizeof zeros));
        if (writeAt(fd, zeros, length, qint64(at)) != length)
            return false;
        at += quint64(length);
    }
    return true;
}

// Makes begin..end of the file (of size bytes now) read as zeros while
// writing no data where the file system keeps holes: what holds nothing
// there stays so, data there is punched out, and zeros are written over the
// data only where no hole can be made. A shorter file grows to end (holding
// nothing there). 0, or the errno of the failure.
int zeroRange(int fd, quint64 begin, quint64 end, quint64 size)
{
    const quint64 inside = std::min(end, size);
    if (!holeAt(fd, begin, inside, size)) {
        int rc;
        do
            rc = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(begin),
                             off_t(inside - begin));
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
                return errno;
            for (quint64 at = nextData(fd, begin, inside); at < inside;
                 at = nextData(fd, at, inside)) {
                quint64 stop = dataEnd(fd, at, inside);
                if (stop <= at)
                    stop = inside;
                if (!writeZeros(fd, at, stop))
                    return errno;
                at = stop;
            }
        }
    }
    if (end > size && ::ftruncate(fd, off_t(end)) != 0)
        return errno;
    return 0;
}
} // namespace

// A job for a request on the open file its handle names, from the pool of its
// kind. Null, with the status that refuses the request in *refusal, when the
// handle names no open file, when check() (if given) finds fault with the
// request, or when the peer has too many jobs queued already.
FileJob* VfsServerVelmPrivate::takeFileJob(FileJob::Kind kind, const VfsMirkCommand* cmd,
                                           quint8* refusal, quint8 (*check)(const VfsMirkCommand*))
{
    std::shared_ptr<VfsOpenFile> file = files.find(cmd->handle);
    *refusal = FSO_STATUS_OK;
    if (!file)
        *refusal = files.isRevoked(cmd->handle) ? FSO_STATUS_NOT_PERMITTED
                                                : FSO_STATUS_INVALID_HANDLE;
    else if (check)
        *refusal = check(cmd);
    if (*refusal == FSO_STATUS_OK && int(fileJobs.size()) >= kMaxFileJobs)
        *refusal = FSO_STATUS_IO_ERROR;
    if (*refusal != FSO_STATUS_OK)
        return nullptr;
    FileJob* job = newFileJob(kind, cmd);
    job->file = std::move(file);
    return job;
}

FileJob* VfsServerVelmPrivate::newFileJob(FileJob::Kind kind, const VfsMirkCommand* cmd)
{
    if (kind != FileJob::Close && int(fileJobs.size()) >= kMaxFileJobs)
        return nullptr;
    std::unique_ptr<FileJob> job;
    auto& pool = filePool[kind];
    if (!pool.empty()) {
        job = std::move(pool.back());
        pool.pop_back();
    } else {
        job.reset(new FileJob);
        job->kind = kind;
        if (kind == FileJob::Read || kind == FileJob::Write || kind == FileJob::Hash)
            job->buffer.resize(kind == FileJob::Hash ? C::DigestSize : C::DataSize);
    }
    job->state = JobRunning;
    job->status = FSO_STATUS_IO_ERROR;
    job->written = 0;
    job->length = 0;
    job->trId = cmd->trId;
    job->flags = quint8(cmd->flags);
    job->offset = cmd->offset;
    job->writeFault = kind == FileJob::Write || kind == FileJob::Open || kind == FileJob::CopyBlocks
            || kind == FileJob::Move
        ? writeFault
        : nullptr;
    FileJob* raw = job.get();
    fileJobs.push_back(std::move(job));
    return raw;
}

// Runs the worker in turn, with the file's lock held; the reply is built when
// it returns, in a later pass of the event loop.
void VfsServerVelmPrivate::start(FileJob* job, void (*worker)(FileJob*))
{
    job->worker = worker;
    const std::shared_ptr<FileWorkQueue>& queue = job->kind == FileJob::Open ? openWork
        : job->kind == FileJob::CopyBlocks                                   ? copyWork
        : job->kind == FileJob::Move                                         ? moveWork
                                                                             : fileWork;
    FileWorkQueue* work = queue.get();
    if (timings.workInline) {
        runJob(job);
        QMutexLocker lock(&work->mutex);
        work->finished.push_back(job);
        postHandBack(work, q);
        return;
    }
    QMutexLocker lock(&work->mutex);
    work->waiting.push_back(job);
    if (work->running)
        return;
    work->running = true;
    std::shared_ptr<FileWorkQueue> shared = queue;
    VfsServerVelm* server = q;
    QThreadPool::globalInstance()->start([shared, server] { runFileWork(shared, server); });
}

void VfsServerVelmPrivate::runFileWork(const std::shared_ptr<FileWorkQueue>& work,
                                       VfsServerVelm* server)
{
    QMutexLocker lock(&work->mutex);
    while (!work->waiting.empty()) {
        FileJob* job = work->waiting.front();
        work->waiting.pop_front();
        lock.unlock();
        runJob(job);
        lock.relock();
        work->finished.push_back(job);
        postHandBack(work.get(), server);
    }
    // The server waits for this before it goes: it is not used after here.
    work->running = false;
    work->idle.wakeAll();
}

void VfsServerVelmPrivate::postHandBack(FileWorkQueue* work, VfsServerVelm* server)
{
    if (work->handBackPosted)
        return;
    work->handBackPosted = true;
    QMetaObject::invokeMethod(server, "fileWorkFinished", Qt::QueuedConnection);
}

bool VfsServerVelmPrivate::copyingWith(const std::shared_ptr<VfsOpenFile>& file) const
{
    return std::any_of(fileJobs.begin(), fileJobs.end(), [&file](const std::unique_ptr<FileJob>& job) {
        return job->kind == FileJob::CopyBlocks && job->state != JobDone
            && (job->file == file || job->source == file);
    });
}

void VfsServerVelmPrivate::stopFileWork()
{
    for (FileWorkQueue* work : {fileWork.get(), openWork.get(), copyWork.get(), moveWork.get()}) {
        QMutexLocker lock(&work->mutex);
        work->waiting.clear();
        while (work->running)
            work->idle.wait(&work->mutex);
    }
}

void VfsServerVelm::fileWorkFinished()
{
    for (FileWorkQueue* work :
         {d->fileWork.get(), d->openWork.get(), d->copyWork.get(), d->moveWork.get()}) {
        std::vector<FileJob*> jobs;
        {
            QMutexLocker lock(&work->mutex);
            jobs.swap(work->finished);
            work->handBackPosted = false;
        }
        for (FileJob* job : jobs)
            answer(job);
    }
    runHeldRequests();
}

void VfsServerVelmPrivate::recycle(FileJob* job)
{
    job->state = JobDone;
    job->file.reset(); // let a closed file go now, not when the job is reused
    job->source.reset();
    job->root = VfsWalkRoot(); // and the folder it was walked from
    job->replaced.reset();
    if (!workOut.empty())
        workAnswered(job); // a rename or an open for writing: answered
    for (auto it = fileJobs.begin(); it != fileJobs.end(); ++it) {
        if (it->get() == job) {
            filePool[job->kind].push_back(std::move(*it));
            fileJobs.erase(it);
            return;
        }
    }
}

// A read or write that asked to close its handle. The handle may have been
// closed meanwhile and its number given to another file: that one stays open.
void VfsServerVelmPrivate::closeAfterUse(FileJob* job)
{
    const quint16 handle = job->file->handle();
    if (files.find(handle) == job->file)
        files.close(handle, true);
}

bool VfsServerVelmPrivate::stillGranted(const std::shared_ptr<VfsOpenFile>& file)
{
    if (!file || file->isGranted())
        return true;
    // A file the shares changed under that was no longer in the table (its
    // close was on the way) is revoked here.
    if (file->revoke())
        discardUnfinished({file});
    return false;
}

void VfsServerVelmPrivate::discardUnfinished(const std::vector<std::shared_ptr<VfsOpenFile>>& files)
{
    for (const std::shared_ptr<VfsOpenFile>& file : files) {
        if (!file->wasCreated() || !file->isWritable())
            continue;
        if (VfsFileOperations::removeIfSameFile(file->nativePath(), file->fd(), file->root()))
            Logger::log(Logger::VSRV, "removed the unfinished %s: no longer shared",
                        file->nativePath().constData());
        else
            Logger::log(Logger::VSRV, "unfinished %s no longer shared, not removed: %s",
                        file->nativePath().constData(), std::strerror(errno));
    }
}

// --- file workers (thread pool) ---------------------------------------------

void VfsServerVelmPrivate::readWorker(FileJob* job)
{
    quint64 size = 0;
    if (!job->fileSize(&size)) {
        job->status = FSO_STATUS_IO_ERROR;
        return;
    }
    if (job->offset >= size) {
        Logger::log(Logger::VSRV,
                    "failed to process READ_FILE request TrId %u, INVALID_OFFSET file.size = "
                    "%llu, offset = %llu",
                    unsigned(job->trId), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(job->offset));
        job->status = FSO_STATUS_INVALID_OFFSET;
        return;
    }
    job->file->touch();
    const qint64 wanted = qMin<qint64>(job->size, C::DataSize);
    const qint64 got = readAt(job->file->fd(), job->buffer.data(), wanted, qint64(job->offset));
    if (got < 0) {
        job->status = FSO_STATUS_IO_ERROR;
    } else {
        job->length = int(got);
        if (size - job->offset > quint64(got))
            job->status = got > 0 ? FSO_STATUS_OK : FSO_STATUS_IO_ERROR;
        else
            job->status = FSO_STATUS_END_OF_FILE;
    }
    Logger::log(Logger::VSRV, "finished READ_FILE request TrId %u, size = %llu, offset = %llu",
                unsigned(job->trId), static_cast<unsigned long long>(job->length),
                static_cast<unsigned long long>(job->offset));
}

void VfsServerVelmPrivate::writeWorker(FileJob* job)
{
    VfsOpenFile* file = job->file.get();
    quint64 size = 0;
    if (!job->fileSize(&size)) {
        job->status = FSO_STATUS_IO_ERROR;
        return;
    }
    const quint64 length = quint64(job->length);
    if (job->offset > quint64(std::numeric_limits<qint64>::max()) - length) {
        job->status = FSO_STATUS_INVALID_OFFSET;
        return;
    }
    if (job->offset > size && !(job->flags & 0x04)) {
        job->status = FSO_STATUS_INVALID_OFFSET;
        return;
    }
    if (const int fault = faultOf(job->writeFault, VfsServerVelm::WriteBlock, file->nativePath())) {
        job->status = writeFailure(fault);
        return;
    }
    file->touch();
    const quint64 end = job->offset + length;
    if (length > 0 && allZero(job->buffer.constData(), length)) {
        // Zeros are kept as a hole, as the block copy keeps the holes of its
        // source: a sparse source stays sparse, also over a file that held
        // data there.
        if (const int error = zeroRange(file->fd(), job->offset, end, size)) {
            job->status = writeFailure(error);
            return;
        }
        job->written = quint32(length);
        job->status = FSO_STATUS_OK;
        return;
    }
    if (job->offset > size && ::ftruncate(file->fd(), off_t(end)) != 0) {
        job->status = writeFailure(errno);
        return;
    }
    const qint64 done = writeAt(file->fd(), job->buffer.constData(), qint64(length),
                                qint64(job->offset));
    if (done < 0) {
        job->status = writeFailure(errno);
        return;
    }
    job->written = quint32(done);
    job->status = FSO_STATUS_OK;
}

void VfsServerVelmPrivate::hashWorker(FileJob* job)
{
    VfsOpenFile* file = job->file.get();
    quint64 size = 0;
    if (!job->fileSize(&size)) {
        job->status = FSO_STATUS_IO_ERROR;
        return;
    }
    if (job->offset > size) {
        job->status = FSO_STATUS_INVALID_OFFSET;
        return;
    }
    file->touch();
    const int blocks = qMin<int>(job->count, kMaxDigestsPerReply);
    QByteArray block(int(job->blockSize), Qt::Uninitialized);
    qint64 offset = qint64(job->offset);
    job->status = FSO_STATUS_OK;
    for (int i = 0; i < blocks; ++i) {
        const qint64 got = readAt(file->fd(), block.data(), job->blockSize, offset);
        if (got < 0) {
            job->status = FSO_STATUS_IO_ERROR;
            break;
        }
        if (got == 0) {
            job->status = FSO_STATUS_END_OF_FILE;
            break;
        }
        if (!crypto::sha1(block.constData(), std::size_t(got),
                          reinterpret_cast<unsigned char*>(job->buffer.data() + job->length))) {
            job->status = FSO_STATUS_IO_ERROR;
            break;
        }
        job->length += C::DigestBytes;
        offset += got;
        if (got < qint64(job->blockSize)) {
            job->status = FSO_STATUS_END_OF_FILE;
            break;
        }
    }
}

// Copies the range from the source's file into the job's file at the same
// offset. Only the source's data is copied: by the kernel where it can (no
// data through this process, and a shared extent where the file system has
// them), else read and written. The source's holes stay holes in the job's
// file, as zeros written by the peer do (zeroRange): copied or not, what one
// request writes is bounded by the data the source holds in the range, never
// by the range's length. Stops early at the source's end; what was copied,
// holes included, is in written. Goes in steps, each after a look whether
// the shares took either file back. Runs on a runner of its own, beside the
// reads, writes and digests of the same files (the peer asks for the
// digests of a range once its copy is answered, and writes only such
// ranges), and holds the files' locks only while it looks at them.
void VfsServerVelmPrivate::copyBlocksWorker(FileJob* job)
{
    VfsOpenFile* file = job->file.get();
    VfsOpenFile* source = job->source.get();
    quint64 size = 0;
    struct stat from;
    if (const int fault = faultOf(job->writeFault, VfsServerVelm::WriteBlock, file->nativePath())) {
        job->status = writeFailure(fault);
        return;
    }
    {
        // The two locks in one order, by address, so that block copies
        // between the same two files, either way round, never wait on each
        // other; held while the files are looked at, not while they copy.
        QMutex* first = &file->mutex();
        QMutex* second = &source->mutex();
        if (std::less<QMutex*>()(second, first))
            std::swap(first, second);
        QMutexLocker firstLock(first);
        QMutexLocker secondLock(second);
        if (!file->isGranted() || !source->isGranted()) {
            job->status = FSO_STATUS_NOT_PERMITTED;
            return;
        }
        if (!job->fileSize(&size) || !source->isOpen() || !source->isReadable()
            || ::fstat(source->fd(), &from) != 0) {
            job->status = FSO_STATUS_IO_ERROR;
            return;
        }
        file->touch();
        source->touch();
    }
    // The request keeps offset + size within the largest offset.
    const quint64 begin = job->offset;
    quint64 end = std::max(begin, std::min(begin + job->size, quint64(from.st_size)));
    quint64 at = begin;
    auto fail = [job, begin, &at](quint8 status) {
        job->status = status;
        job->written = quint32(at - begin);
    };
    bool kernel = true;
    QByteArray buffer;
    constexpr quint64 step = 1024 * 1024;
    while (at < end) {
        if (!file->isGranted() || !source->isGranted()) {
            fail(FSO_STATUS_NOT_PERMITTED);
            return;
        }
        const quint64 data = nextData(source->fd(), at, end);
        if (data > at) {
            if (data >= end) {
                // Nothing more: the source may have been cut meanwhile, and
                // the copy ends at its end.
                struct stat now;
                if (::fstat(source->fd(), &now) == 0)
                    end = std::min(end, std::max(at, quint64(now.st_size)));
            }
            const quint64 holeEnd = std::min(data, end);
            if (holeEnd <= at)
                break;
            if (const int error = zeroRange(file->fd(), at, holeEnd, size)) {
                fail(writeFailure(error));
                return;
            }
            size = std::max(size, holeEnd);
            at = holeEnd;
            continue;
        }
        quint64 stop = std::min(dataEnd(source->fd(), at, end), at + step);
        if (stop <= at) // a hole came meanwhile
            stop = std::min(end, at + step);
        if (kernel) {
            loff_t in = loff_t(at);
            loff_t out = loff_t(at);
            const ssize_t n =
                ::copy_file_range(source->fd(), &in, file->fd(), &out, size_t(stop - at), 0);
            if (n > 0) {
                at += quint64(n);
                size = std::max(size, at);
                continue;
            }
            if (n == 0)
                break; // the source's end
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                fail(writeFailure(errno));
                return;
            }
            kernel = false; // by hand from here on
            buffer.resize(C::DataSize);
        }
        const qint64 want = qint64(std::min<quint64>(stop - at, quint64(C::DataSize)));
        const qint64 got = readAt(source->fd(), buffer.data(), want, qint64(at));
        if (got < 0) {
            fail(FSO_STATUS_IO_ERROR);
            return;
        }
        if (got == 0)
            break;
        const quint64 next = at + quint64(got);
        if (allZero(buffer.constData(), quint64(got))) {
            if (const int error = zeroRange(file->fd(), at, next, size)) {
                fail(writeFailure(error));
                return;
            }
        } else if (writeAt(file->fd(), buffer.constData(), got, qint64(at)) != got) {
            fail(writeFailure(errno));
            return;
        }
        at = next;
        size = std::max(size, at);
    }
    job->written = quint32(at - begin);
    job->status = FSO_STATUS_OK;
}

// --- READ_FILE, WRITE_FILE, HASH_FILE --------------------------------------------------

void VfsServerVelm::processReadFileCommand(VfsMirkCommand* cmd)
{
    quint8 refusal = FSO_STATUS_OK;
    FileJob* job = d->takeFileJob(FileJob::Read, cmd, &refusal);
    if (!job) {
        send(VfsMirkCommandWriter::readFileReply(cmd->trId, refusal, quint8(cmd->flags),
                                                 cmd->offset, nullptr, 0),
             "failed to send READ_FILE response TrId %u", cmd->trId);
        return;
    }
    job->size = cmd->size;
    d->start(job, &VfsServerVelmPrivate::readWorker);
}

void VfsServerVelm::processWriteFileCommand(VfsMirkCommand* cmd)
{
    const quint8 replyFlags = quint8(cmd->flags & 0x02);
    auto refuse = [this, cmd, replyFlags](quint8 status) {
        send(VfsMirkCommandWriter::writeFileReply(cmd->trId, status, replyFlags, cmd->offset, 0),
             "failed to send WRITE_FILE response TrId %u", cmd->trId);
    };
    // The reader keeps the data only when it holds 1 to 64400 bytes.
    if (cmd->dataLength == 0 || cmd->dataLength > quint32(C::DataSize)) {
        refuse(FSO_STATUS_INVALID_PARAMETER);
        return;
    }
    quint8 refusal = FSO_STATUS_OK;
    FileJob* job = d->takeFileJob(FileJob::Write, cmd, &refusal);
    if (!job) {
        refuse(refusal);
        return;
    }
    job->length = int(cmd->dataLength);
    std::memcpy(job->buffer.data(), cmd->data, cmd->dataLength);
    d->start(job, &VfsServerVelmPrivate::writeWorker);
}

void VfsServerVelm::processHashFileCommand(VfsMirkCommand* cmd)
{
    // Only SHA-1 digests of blocks that fit a data buffer.
    auto check = [](const VfsMirkCommand* request) -> quint8 {
        if (!(request->flags & 0x01))
            return FSO_STATUS_NOT_SUPPORTED;
        if (request->blockSize == 0 || request->blockSize > quint32(C::DataSize))
            return FSO_STATUS_INVALID_PARAMETER;
        return FSO_STATUS_OK;
    };
    quint8 refusal = FSO_STATUS_OK;
    FileJob* job = d->takeFileJob(FileJob::Hash, cmd, &refusal, check);
    if (!job) {
        send(VfsMirkCommandWriter::hashFileReply(cmd->trId, refusal, 0, 0, nullptr, 0),
             "failed to send HASH_FILE response TrId %u", cmd->trId);
        return;
    }
    job->count = cmd->count;
    job->blockSize = cmd->blockSize;
    d->start(job, &VfsServerVelmPrivate::hashWorker);
}

void VfsServerVelm::processCopyBlocksCommand(VfsMirkCommand* cmd)
{
    auto refuse = [this, cmd](quint8 status) {
        send(VfsMirkCommandWriter::copyBlocksReply(cmd->trId, status, cmd->offset, 0),
             "failed to send COPY_BLOCKS response TrId %u", cmd->trId);
    };
    // Bounded, within the files' possible sizes, between two files.
    if (cmd->flags != 0 || cmd->size == 0 || cmd->size > C::MaxCopyBlocksSize
        || cmd->offset > quint64(std::numeric_limits<qint64>::max()) - cmd->size
        || cmd->handle == cmd->sourceHandle) {
        refuse(FSO_STATUS_INVALID_PARAMETER);
        return;
    }
    std::shared_ptr<VfsOpenFile> source = d->files.find(cmd->sourceHandle);
    if (!source) {
        refuse(d->files.isRevoked(cmd->sourceHandle) ? FSO_STATUS_NOT_PERMITTED
                                                    : FSO_STATUS_INVALID_HANDLE);
        return;
    }
    if (!source->isReadable() || !d->stillGranted(source)) {
        refuse(source->isReadable() ? FSO_STATUS_NOT_PERMITTED : FSO_STATUS_INVALID_HANDLE);
        return;
    }
    quint8 refusal = FSO_STATUS_OK;
    FileJob* job = d->takeFileJob(FileJob::CopyBlocks, cmd, &refusal);
    if (job && !job->file->isWritable()) {
        d->recycle(job);
        job = nullptr;
        refusal = FSO_STATUS_INVALID_HANDLE;
    }
    if (!job) {
        refuse(refusal);
        return;
    }
    job->size = cmd->size;
    job->source = std::move(source);
    d->start(job, &VfsServerVelmPrivate::copyBlocksWorker);
}

// The reply of a finished job, which then goes back to its pool.
void VfsServerVelm::answer(FileJob* job)
{
    if (job->state != JobBuilt) {
        Logger::log(Logger::VSRV, "unexpected file job state %d", job->state);
        d->recycle(job);
        return;
    }
    // Nothing of a file the shares took back goes out, even what was done
    // before they did.
    const bool work = job->kind == FileJob::Read || job->kind == FileJob::Write
        || job->kind == FileJob::Hash || job->kind == FileJob::CopyBlocks;
    if (work && (!d->stillGranted(job->file) || (job->source && !d->stillGranted(job->source)))) {
        job->status = FSO_STATUS_NOT_PERMITTED;
        job->length = 0;
        job->written = 0;
    }
    switch (job->kind) {
    case FileJob::Open:
        openAnswered(job);
        break;
    case FileJob::Close: {
        // The descriptor is closed, and the kept times set, before the
        // peer hears that the file is closed.
        const quint16 handle = job->file->handle();
        job->file.reset();
        sendCloseReply(job->trId, job->status, handle);
        break;
    }
    case FileJob::Read:
        if ((job->flags & 0x01)
            || ((job->flags & 0x04) && job->status == FSO_STATUS_END_OF_FILE))
            d->closeAfterUse(job);
        Logger::log(Logger::VSRV, "send READ_FILE response TrId %u", unsigned(job->trId));
        send(VfsMirkCommandWriter::readFileReply(job->trId, job->status, job->flags,
                                                    job->offset, job->buffer.constData(),
                                                    job->length),
                "failed to send READ_FILE response TrId %u", job->trId);
        break;
    case FileJob::Write:
        if (job->flags & 0x01)
            d->closeAfterUse(job);
        send(VfsMirkCommandWriter::writeFileReply(job->trId, job->status,
                                                     quint8(job->flags & 0x02), job->offset,
                                                     job->written),
                "failed to send WRITE_FILE response TrId %u", job->trId);
        break;
    case FileJob::CopyBlocks:
        send(VfsMirkCommandWriter::copyBlocksReply(job->trId, job->status, job->offset,
                                                   job->written),
             "failed to send COPY_BLOCKS response TrId %u", job->trId);
        // What was copied is sent on its way to the disk now, on the pool
        // and after the answer, not all at once when the new version is
        // renamed over the file it replaces (which the file system may make
        // wait for it). The file is opened anew for that, not shared: a
        // shared open would keep the lock an open holds its file with
        // beyond the file's close.
        if (job->status == FSO_STATUS_OK && job->written > 0) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(job->file->fd());
            const int fd = ::open(self.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            const off_t offset = off_t(job->offset);
            const off_t length = off_t(job->written);
            if (fd >= 0) {
                runWork(d->timings.workInline, [fd, offset, length] {
                    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
                    ::close(fd);
                });
            }
        }
        break;
    case FileJob::Move:
        send(VfsMirkCommandWriter::moveReply(job->trId, job->status),
             "failed to send MOVE response %u", job->trId);
        // The file it replaced (an older version, often large) is let go of
        // on the pool, after the answer: freeing its blocks takes a while.
        if (job->replaced.valid()) {
            const int replaced = job->replaced.release();
            runWork(d->timings.workInline, [replaced] { ::close(replaced); });
        }
        break;
    case FileJob::Hash:
    default: {
        const quint16 count = quint16(job->length / C::DigestBytes);
        send(VfsMirkCommandWriter::hashFileReply(job->trId, job->status, 0x01, count,
                                                    job->buffer.constData(), job->length),
                "failed to send HASH_FILE response TrId %u", job->trId);
        break;
    }
    }
    const bool copied = job->kind == FileJob::CopyBlocks;
    d->recycle(job);
    if (copied && !d->closesAfterCopies.empty()) {
        std::vector<FileJob*> waiting;
        waiting.swap(d->closesAfterCopies);
        for (FileJob* close : waiting) {
            if (d->copyingWith(close->file))
                d->closesAfterCopies.push_back(close);
            else
                d->start(close, &VfsServerVelmPrivate::closeWorker);
        }
    }
}
