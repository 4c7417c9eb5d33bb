/*
 * Runs the file-system client's job tables and hands back finished records. Records are added by
 * the request functions and then driven by a single-shot job timer: each tick runs every table
 * under tableLock, which collects frames to send and at most one finished record per kind into an
 * Outbox. The Outbox is delivered as signals after the lock is released. Incoming replies are
 * processed under the same lock; file, move, delete, hash, folder and copy replies run their own
 * table at once. Settings and counters are read and written under tableLock.
 */
#include "vfs/client/vfsclientvelm_p.h"

#include <QRandomGenerator>

namespace {

using C = VfsMirkCommand;

} // namespace

VfsClientVelmPrivate::VfsClientVelmPrivate(VfsClientVelm* client) : q(client)
{
    // A random start in 0 to 65534.
    trIdCounter = quint16((quint64(QRandomGenerator::global()->generate()) * 65535) >> 32);
}

quint16 VfsClientVelmPrivate::takeTrId()
{
    // Wraps from 65535 to 0.
    return trIdCounter++;
}

bool VfsClientVelmPrivate::allEmpty() const
{
    // Must be called with tableLock held, like pendingCount, which reads the tables unguarded.
    return pendingCount() == 0;
}

int VfsClientVelmPrivate::pendingCount() const
{
    return int(listDirectoryJobs.size() + listDrivesJobs.size() + moveJobs.size()
               + openFileJobs.size() + closeFileJobs.size() + readFileJobs.size()
               + writeFileJobs.size() + deleteFileJobs.size() + hashFileJobs.size()
               + makeDirectoryJobs.size() + copyBlocksJobs.size());
}

// Tables are run in a fixed order, so on one tick frames of earlier kinds are queued before later
// ones.
void VfsClientVelmPrivate::runAllTables(Outbox& out)
{
    runTable(listDirectoryJobs, out);
    runTable(listDrivesJobs, out);
    runTable(moveJobs, out);
    runTable(openFileJobs, out);
    runTable(closeFileJobs, out);
    runTable(readFileJobs, out);
    runTable(writeFileJobs, out);
    runTable(deleteFileJobs, out);
    runTable(hashFileJobs, out);
    runTable(makeDirectoryJobs, out);
    runTable(copyBlocksJobs, out);
}

void VfsClientVelmPrivate::deliver(Outbox& out)
{
    // All frames go out first and then one transmit signal, so a burst of frames is flushed once.
    // Callers invoke this with no lock held, so slots may queue new jobs.
    for (const QByteArray& frame : out.frames)
        emit q->fsoTransmit(frame);
    if (!out.frames.empty())
        emit q->transmit();
    if (out.listDirectory)
        emit q->listDirectoryUpdate(out.listDirectory);
    if (out.listDrives)
        emit q->listDrivesUpdate(out.listDrives);
    if (out.move)
        emit q->moveUpdate(out.move);
    if (out.openFile)
        emit q->openFileUpdate(out.openFile);
    if (out.closeFile)
        emit q->closeFileUpdate(out.closeFile);
    if (out.readFile) {
        Logger::log(Logger::VCLI, "emit readFileUpdate(job), job %p",
                    static_cast<void*>(out.readFile));
        emit q->readFileUpdate(out.readFile);
    }
    if (out.writeFile)
        emit q->writeFileUpdate(out.writeFile);
    if (out.deleteFile)
        emit q->deleteFileUpdate(out.deleteFile);
    if (out.hashFile)
        emit q->hashFileUpdate(out.hashFile);
    if (out.makeDirectory)
        emit q->makeDirectoryUpdate(out.makeDirectory);
    if (out.copyBlocks)
        emit q->copyBlocksUpdate(out.copyBlocks);
}

void VfsClientVelmPrivate::startJobTimer(int interval)
{
    // The timer belongs to the client's thread. A call from any other thread re-posts itself
    // there.
    if (!onClientThread()) {
        QMetaObject::invokeMethod(
            q, [this, interval] { startJobTimer(interval); }, Qt::QueuedConnection);
        return;
    }
    // A zero interval replaces a running timer with a longer interval, so the next tick comes
    // sooner. A non-zero interval never cuts short a timer already running.
    if (interval == 0) {
        if (!jobTimer->isActive() || jobTimer->interval() != 0)
            jobTimer->start(0);
    } else if (!jobTimer->isActive()) {
        jobTimer->start(interval);
    }
}

void VfsClientVelmPrivate::kickQueued()
{
    // The slot is looked up by name, so jobTimerFired has to stay invocable under that name.
    QMetaObject::invokeMethod(q, "jobTimerFired", Qt::QueuedConnection);
}

void VfsClientVelmPrivate::processDirectoryChangedNotification(const VfsMirkCommand& cmd)
{
    emit q->directoryChanged(QString::fromUtf8(cmd.pathBytes()));
}

// --- VfsClientVelm ----------------------------------------------------------

VfsClientVelm::VfsClientVelm(QObject* parent)
    : VfsClient(parent), d(new VfsClientVelmPrivate(this))
{
    // Registering the pointer type lets commands travel through queued connections between
    // threads.
    qRegisterMetaType<VfsMirkCommand*>("VfsMirkCommand*");
    d->jobTimer = new QTimer(this);
    d->jobTimer->setSingleShot(true);
    connect(d->jobTimer, &QTimer::timeout, this, &VfsClientVelm::jobTimerFired);
}

VfsClientVelm::~VfsClientVelm() = default;

void VfsClientVelm::setProtocolVersion(quint16 version)
{
    QMutexLocker lock(&d->tableLock);
    d->protocolVersion = version;
}

quint16 VfsClientVelm::protocolVersion() const
{
    QMutexLocker lock(&d->tableLock);
    return d->protocolVersion;
}

void VfsClientVelm::setTimeouts(int requestTimeout, int transferTimeout)
{
    QMutexLocker lock(&d->tableLock);
    d->requestTimeout = requestTimeout;
    d->transferTimeout = transferTimeout;
}

void VfsClientVelm::setOverdueLimits(int laterMs, int settleMs)
{
    QMutexLocker lock(&d->tableLock);
    d->overdueLaterMs = laterMs;
    d->overdueSettleMs = settleMs;
}

void VfsClientVelmPrivate::noteAnswered(const Request& r)
{
    if (!r.sendTimer.isValid())
        return;
    if (!answerClock.isValid())
        answerClock.start();
    // Each answered request is kept with the time it was answered and the time it was sent.
    unsettledAnswers.push_back({answerClock.elapsed(), r.sendTimer.msecsSinceReference()});
}

bool VfsClientVelmPrivate::transferOverdue(const Request& r)
{
    if (!r.sendTimer.isValid())
        return false;
    if (!unsettledAnswers.empty()) {
        const qint64 now = answerClock.elapsed();
        // An answer older than overdueSettleMs is settled, and settledSentMs moves up to the
        // latest send time among settled answers. The check settledSentMs >= 0 keeps a negative
        // value from making any request overdue.
        while (!unsettledAnswers.empty() && now - unsettledAnswers.front().answeredMs >= overdueSettleMs) {
            settledSentMs = std::max(settledSentMs, unsettledAnswers.front().sentMs);
            unsettledAnswers.pop_front();
        }
    }
    // Example: with overdueLaterMs at 500, this request sent at 1000 and a settled answer to a
    // request sent at 1700, 700 > 500, so this request is overdue.
    return settledSentMs >= 0 && settledSentMs - r.sendTimer.msecsSinceReference() > overdueLaterMs;
}

void VfsClientVelm::setListingLimit(qint64 bytes)
{
    QMutexLocker lock(&d->tableLock);
    d->listingLimit = bytes;
}

quint16 VfsClientVelm::nextTrId() const
{
    QMutexLocker lock(&d->tableLock);
    return d->trIdCounter;
}

void VfsClientVelm::setNextTrId(quint16 trId)
{
    QMutexLocker lock(&d->tableLock);
    // The next takeTrId returns this value, and later ones count up from it and wrap.
    d->trIdCounter = trId;
}

int VfsClientVelm::pendingJobs() const
{
    QMutexLocker lock(&d->tableLock);
    return d->pendingCount();
}

void VfsClientVelm::processIncomingCommand(VfsMirkCommand* cmd)
{
    if (!cmd)
        return;
    Logger::log(Logger::VCLI, "processIncomingCommand() thread: %p",
                static_cast<void*>(QThread::currentThread()));
    VfsClientVelmPrivate::Outbox out;
    // A value of -1 leaves the timer alone, 0 asks for an immediate tick, and 1 asks for a tick
    // after one millisecond.
    int timerInterval = -1;
    {
        QMutexLocker lock(&d->tableLock);
        // A reply to a request on an open file (and to a move, a delete or a
        // new folder) runs its table at once: the record goes back on this
        // pass, not on the next tick of the job timer, which hands back one
        // record per table and tick (a burst of replies would otherwise
        // come back one per millisecond).
        switch (cmd->command) {
        case C::ListDrives | C::ReplyBit:
            Logger::log(Logger::VCLI, "process LIST_DRIVES response TrId %u drives.size %u",
                        unsigned(cmd->trId), unsigned(cmd->count));
            d->processListDrivesResponse(*cmd);
            break;
        case C::ListDirectory | C::ReplyBit:
            Logger::log(Logger::VCLI, "process LIST_DIRECTORY response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processListDirectoryResponse(*cmd);
            break;
        case C::QueryListDirectory | C::ReplyBit:
            Logger::log(Logger::VCLI,
                        "process QUERY_LIST_DIRECTORY response TrId %u status %u index %u size %u",
                        unsigned(cmd->trId), unsigned(cmd->status), unsigned(cmd->index),
                        unsigned(cmd->count));
            d->processQueryListDirectoryResponse(*cmd);
            break;
        case C::DirectoryChanged:
            Logger::log(Logger::VCLI, "process DIRECTORY_CHANGED notification, path %s",
                        cmd->pathBytes().constData());
            // The signal is emitted after the lock is released, so its slots can call back into
            // the client.
            break; // emitted below, outside the lock
        case C::Move | C::ReplyBit:
            Logger::log(Logger::VCLI, "process MOVE response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processMoveResponse(*cmd);
            d->runTable(d->moveJobs, out);
            timerInterval = 0;
            break;
        case C::OpenFile | C::ReplyBit:
            Logger::log(Logger::VCLI, "process OPEN_FILE response TrId %u status %u handle %u",
                        unsigned(cmd->trId), unsigned(cmd->status), unsigned(cmd->handle));
            d->processOpenFileResponse(*cmd);
            d->runTable(d->openFileJobs, out);
            timerInterval = 1;
            break;
        case C::CloseFile | C::ReplyBit:
            Logger::log(Logger::VCLI, "process CLOSE_FILE response TrId %u status %u handle %u",
                        unsigned(cmd->trId), unsigned(cmd->status), unsigned(cmd->handle));
            d->processCloseFileResponse(*cmd);
            d->runTable(d->closeFileJobs, out);
            timerInterval = 1;
            break;
        case C::ReadFile | C::ReplyBit:
            Logger::log(Logger::VCLI,
                        "process READ_FILE response TrId %u status %u, offset: %llu, size: %u",
                        unsigned(cmd->trId), unsigned(cmd->status),
                        static_cast<unsigned long long>(cmd->offset), unsigned(cmd->dataLength));
            d->processReadFileResponse(*cmd);
            d->runTable(d->readFileJobs, out);
            timerInterval = 1;
            break;
        case C::WriteFile | C::ReplyBit:
            Logger::log(Logger::VCLI,
                        "process WRITE_FILE response TrId %u status %u, offset: %llu, size: %u",
                        unsigned(cmd->trId), unsigned(cmd->status),
                        static_cast<unsigned long long>(cmd->offset), unsigned(cmd->written));
            d->processWriteFileResponse(*cmd);
            d->runTable(d->writeFileJobs, out);
            timerInterval = 1;
            break;
        case C::DeleteFile | C::ReplyBit:
            Logger::log(Logger::VCLI, "process DELETE_FILE response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processDeleteFileResponse(*cmd);
            d->runTable(d->deleteFileJobs, out);
            timerInterval = 0;
            break;
        case C::HashFile | C::ReplyBit:
            Logger::log(Logger::VCLI, "process HASH_FILE response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processHashFileResponse(*cmd);
            d->runTable(d->hashFileJobs, out);
            timerInterval = 0;
            break;
        case C::MakeDirectory | C::ReplyBit:
            Logger::log(Logger::VCLI, "process MAKE_DIRECTORY response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processMakeDirectoryResponse(*cmd);
            d->runTable(d->makeDirectoryJobs, out);
            timerInterval = 0;
            break;
        case C::CopyBlocks | C::ReplyBit:
            Logger::log(Logger::VCLI, "process COPY_BLOCKS response TrId %u status %u",
                        unsigned(cmd->trId), unsigned(cmd->status));
            d->processCopyBlocksResponse(*cmd);
            d->runTable(d->copyBlocksJobs, out);
            timerInterval = 0;
            break;
        default:
            Logger::log(Logger::VCLI, "drop unknown command 0x%02X", unsigned(cmd->command));
            break;
        }
    }
    // Delivery, the timer start and notifications all happen outside tableLock. processedCommand
    // is emitted for every non-null command, unknown ones included.
    d->deliver(out);
    if (timerInterval >= 0)
        d->startJobTimer(timerInterval);
    if (cmd->command == C::DirectoryChanged)
        d->processDirectoryChangedNotification(*cmd);
    emit processedCommand(cmd);
}

void VfsClientVelm::jobTimerFired()
{
    VfsClientVelmPrivate::Outbox out;
    {
        QMutexLocker lock(&d->tableLock);
        // When all tables are empty the timer stops, and it is restarted only by a kick, a reply,
        // or failPending.
        if (d->allEmpty()) {
            Logger::log(Logger::VCLI, "all jobs done");
            d->jobTimer->stop();
            return;
        }
        d->runAllTables(out);
    }
    d->deliver(out);
    // Each tick hands back at most one record per table, so ticks repeat every millisecond while
    // any record is pending.
    d->startJobTimer(1);
}

void VfsClientVelm::onRxOngoing()
{
    d->rxActivity.restart();
}

void VfsClientVelm::failPending()
{
    int failed = 0;
    {
        QMutexLocker lock(&d->tableLock);
        // failed counts the records marked failed in all tables. When the count is zero, nothing
        // is logged and the timer is left alone.
        d->failAll(d->listDirectoryJobs, &failed);
        d->failAll(d->listDrivesJobs, &failed);
        d->failAll(d->moveJobs, &failed);
        d->failAll(d->openFileJobs, &failed);
        d->failAll(d->closeFileJobs, &failed);
        d->failAll(d->readFileJobs, &failed);
        d->failAll(d->writeFileJobs, &failed);
        d->failAll(d->deleteFileJobs, &failed);
        d->failAll(d->hashFileJobs, &failed);
        d->failAll(d->makeDirectoryJobs, &failed);
        d->failAll(d->copyBlocksJobs, &failed);
    }
    if (failed == 0)
        return;
    Logger::log(Logger::VCLI, "link down: %d requests failed", failed);
    // The table runs hand them back, one per table and run.
    d->startJobTimer(0);
}

void VfsClientVelm::onThreadFinished()
{
    // Records are dropped here without any update signal, and the timer is stopped so no further
    // tick runs the tables.
    d->jobTimer->stop();
    QMutexLocker lock(&d->tableLock);
    d->listDirectoryJobs.clear();
    d->openFileJobs.clear();
    d->readFileJobs.clear();
    d->writeFileJobs.clear();
    d->makeDirectoryJobs.clear();
}
