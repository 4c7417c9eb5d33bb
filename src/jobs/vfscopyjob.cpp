/*
 * Runs the copy job's bookkeeping: state changes, aborts, the sending of open and list requests,
 * and the accessors that the pane reads from other threads. Each request record that is sent is
 * kept in out with its side until its answer comes. A client's update signal arrives queued at an
 * onXxxUpdate handler, which goes to replied(). That either wakes the step now current, through
 * process() which dispatches on jobState, or takes the record and lets go of what it holds.
 * recordsSettled() lets an abort, a restart or the end go on only once out is empty.
 */
#include "jobs/vfscopyjob_p.h"

#include "core/appsettings.h"
#include "core/datasize.h"

#include "peer/ipeer.h"
#include "peer/peervelm.h"
#include "vfs/protocol/fsostatus.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>


// --- bookkeeping --------------------------------------------------------------

void VfsCopyJobPrivate::setJobState(quint32 state, int line)
{
    // Setting the state already set does nothing: no log, no leave or enter, no signal.
    if (state == jobState)
        return;
    Logger::log(Logger::VMG2, "copy job state %u -> %u (line %d)", unsigned(jobState.load()),
                unsigned(state), line);
    // A walk that goes elsewhere than to its next item waits for no room.
    if (inLine && state != NextItem)
        leaveLine();
    // process() dispatches on jobState, so ActionLeave reaches the old step's handler and
    // ActionEnter the new one's; this order of the three lines decides that.
    q->process(VfsJob::ActionLeave);
    jobState = state;
    q->process(VfsJob::ActionEnter);
    emit q->stateChanged();
}

void VfsCopyJobPrivate::abortJob(const char* reason, int line)
{
    Logger::log(Logger::VMG2, "abort job %s, line: %d", reason, line);
    // An abort that comes after the job has already failed is only logged.
    if (jobState == Failed)
        return;
    // A failure is noted only once. Nothing is noted when one is already noted, when the user
    // aborted, or when failFinally() already set FinalFailure.
    if (!failureNoted && !abortRequested && retryCount < VfsCopyJob::FinalFailure)
        noteFailure(VfsCopyJob::FailureOther, -1, QString());
    windDown();
    flushProgress();
    setJobState(Failed, line);
    // The step scheduled last runs the Failed handler.
    schedule(VfsJob::ActionStep, line);
}

// A failure no restart can mend: the job ends and says why.
void VfsCopyJobPrivate::failFinally(const QString& prompt, const char* reason, int line)
{
    setPrompt(prompt);
    // FinalFailure makes state() report Aborted instead of Paused, and keeps abortJob() from
    // noting another failure.
    retryCount = VfsCopyJob::FinalFailure;
    abortJob(reason, line);
}

void VfsCopyJobPrivate::setPrompt(const QString& text)
{
    {
        // The pane reads the prompt under the same mutex from its own thread; the signal goes out
        // after the lock is released.
        QMutexLocker lock(&mutex);
        userActionPrompt = text;
    }
    emit q->userActionPromptChanged();
}

void VfsCopyJobPrivate::setCurrentFile(const QString& text)
{
    {
        QMutexLocker lock(&mutex);
        // An unchanged name emits nothing.
        if (currentFile == text)
            return;
        currentFile = text;
    }
    emit q->currentFileChanged();
}

bool VfsCopyJobPrivate::sendOpen(int side, quint32 flags, const QString& path,
                                 const VfsCopyItem& times, quint64 size, int line,
                                 VfsOpenFileJob* record, int mode)
{
    // Without a record of its own, the open uses the shared records->open; the base copy passes
    // its own, so both can be out at once.
    VfsOpenFileJob& open = record ? *record : records->open;
    // Another machine of a version before the mark of withheld write bits
    // lists the files of a share it lets the peer only read without any
    // write bit, unmarked: from such a machine, bits that allow no write at
    // all are taken as withheld, and the copy, the user's own now, is
    // writable by its owner. A machine that marks them said so in the
    // listing (listedMode()): a file without write bits of its own keeps
    // its read-only bits.
    const VfsClient* source = clients[SourceSide].data();
    // Applies only when a mode was given and it has no write bit at all (0222). The source must
    // also be another machine whose client does not mark withheld writes. Example: 0444 becomes
    // 0644.
    if (mode >= 0 && !(mode & 0222) && sourcePeer && sourcePeer->id() != ownPeerUuid()
        && !(source && source->marksWithheldWrites()))
        mode |= 0200;
    // A mode goes only with an open for writing; any other open carries mode 0 and no OpenMode
    // flag.
    const bool withMode = mode >= 0 && (flags & C::OpenWrite);
    open.flags = withMode ? flags | C::OpenMode : flags;
    open.mode = withMode ? quint32(mode) & C::ModeBits : 0;
    open.path = path;
    open.accessTime = times.atime;
    open.birthTime = times.ctime;
    open.modificationTime = times.mtime;
    open.size = size;
    open.handle = 0;
    // A temporary file is known to the destination as this job's, with the
    // name it is to take.
    open.copyToken = (flags & C::OpenHeld) ? temporaries.token() : 0;
    open.finalName.clear();
    if (flags & C::OpenHeld) {
        const QString finalPath = temporaries.shownPath(path);
        const int slash = finalPath.lastIndexOf(QLatin1Char('/'));
        // A final name is sent only when the shown path differs and has a slash. Example: a shown
        // path "dir/a.jpg" sends "a.jpg" as UTF-8.
        if (finalPath != path && slash >= 0) {
            open.finalName = finalPath.mid(slash + 1).toUtf8();
            open.flags |= C::OpenFinalName;
        }
    }
    return send(side, &open, &VfsClient::openFile, line);
}

bool VfsCopyJobPrivate::sendList(int side, const QString& path, int line)
{
    VfsListDirectoryJob& list = records->list;
    {
        // The previous listing's entries and ids are dropped under the record's own mutex before
        // it goes out again.
        QMutexLocker lock(&list.mutex);
        list.path = path;
        list.watch = 0;
        list.fileId = 0;
        list.volume = 0;
        list.entries.clear();
    }
    return send(side, &list, &VfsClient::listDirectory, line);
}

bool VfsCopyJobPrivate::returned(const VfsClientJob* job, int* side)
{
    // A record missing from out was dropped by windDown() or clientGone(), so its late answer
    // changes nothing.
    auto it = out.find(job);
    if (it == out.end())
        return false; // not ours, or given up
    *side = it.value();
    // Restarts that side's silence as waitingFor() measures it; the record moves from out to back.
    quietSince[*side] = now();
    eraseOut(it);
    back.insert(job);
    return true;
}

// Every reply handler comes here with the record it got back.
void VfsCopyJobPrivate::replied(const VfsClientJob* job, bool stepWaits, Delivery delivery,
                                const std::function<void(int side)>& letGo)
{
    int side = 0;
    if (!returned(job, &side))
        return;
    // A waiting step takes the record from back itself. AtOnce runs the step now; Scheduled queues
    // it.
    if (stepWaits && !abortRequested) {
        if (delivery == AtOnce)
            q->process(VfsJob::ActionUpdate);
        else
            schedule(VfsJob::ActionUpdate, __LINE__);
        return;
    }
    // Nobody waits: the record is taken here, letGo releases what it opened, and the job may have
    // been waiting only for this record.
    take(job);
    if (letGo)
        letGo(side);
    recordsSettled();
}

void VfsCopyJobPrivate::recordsSettled()
{
    // While any record is out, the job neither deletes itself nor restarts, since those records
    // point into records.
    if (!out.isEmpty())
        return;
    if (abortRequested) {
        schedule(VfsJob::ActionDelete, __LINE__, DeleteAfterAbort);
    } else if (waitingForRecords && (jobState == WaitRestart || jobState == Finished)) {
        waitingForRecords = false;
        // Stopped so that a pending timeout does not also run the step.
        if (q->timer())
            q->timer()->stop();
        schedule(jobState == Finished ? VfsJob::ActionDelete : VfsJob::ActionStep, __LINE__);
    }
}

void VfsCopyJobPrivate::closeLeftHandle(int side, quint16 handle)
{
    // Handle 0 means nothing is open there; without a client there is nowhere to send the close.
    if (!handle || !clients[side])
        return;
    VfsCloseFileJob* job = nullptr;
    // A cleanup record that is not out is reused; otherwise a new one is added, so several closes
    // can be out at once.
    for (const auto& cleanup : records->cleanups) {
        if (!isOut(cleanup.get())) {
            job = cleanup.get();
            break;
        }
    }
    if (!job) {
        records->cleanups.emplace_back(new VfsCloseFileJob());
        job = records->cleanups.back().get();
    }
    Logger::log(Logger::VMG2, "close left handle %u", unsigned(handle));
    job->flags = 0;
    job->handle = handle;
    job->jobStatus = 0;
    // A stale entry in back must not read as this close's answer.
    back.remove(job);
    // Put in out before the call, so its answer is found by returned() and goes to
    // closeReturned().
    putOut(job, side);
    clients[side]->closeFile(job);
}

// Lets go of what a failed or aborted file still holds: its handles are
// closed and a listing is withdrawn. Other requests come back by themselves,
// answered or timed out.
void VfsCopyJobPrivate::windDown()
{
    closeLeftHandle(SourceSide, sourceHandle);
    // Each handle is zeroed once its close is sent, so a second windDown() sends no second close.
    sourceHandle = 0;
    closeLeftHandle(DestinationSide, destinationHandle);
    destinationHandle = 0;
    closeLeftHandle(DestinationSide, cutHandle);
    cutHandle = 0;
    dropLanes();
    VfsListDirectoryJob* list = &records->list;
    // A listing still out is released and dropped from out, so its late answer is ignored.
    if (isOut(list) && list->release) {
        list->release(list);
        eraseOut(out.find(list));
    }
}

void VfsCopyJobPrivate::clientGone(const QObject* client)
{
    // Requests out on a destroyed client will never be answered: they are dropped, and an abort or
    // restart waiting for them may go on.
    for (auto it = out.begin(); it != out.end();) {
        if (clientKeys[it.value()] == client)
            it = eraseOut(it);
        else
            ++it;
    }
    recordsSettled();
}

void VfsCopyJobPrivate::watchClient(VfsClient* client)
{
    // Queued: the handlers run on the job's thread. Unique: watching the same client again adds no
    // second handler.
    const auto type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    QObject::connect(client, &VfsClient::openFileUpdate, q, &VfsCopyJob::onOpenFileJobUpdate, type);
    QObject::connect(client, &VfsClient::closeFileUpdate, q, &VfsCopyJob::onCloseFileJobUpdate, type);
    QObject::connect(client, &VfsClient::hashFileUpdate, q, &VfsCopyJob::onHashFileJobUpdate, type);
    QObject::connect(client, &VfsClient::readFileUpdate, q, &VfsCopyJob::onReadFileJobUpdate, type);
    QObject::connect(client, &VfsClient::writeFileUpdate, q, &VfsCopyJob::onWriteFileJobUpdate, type);
    QObject::connect(client, &VfsClient::listDirectoryUpdate, q,
                     &VfsCopyJob::onListDirectoryJobUpdate, type);
    QObject::connect(client, &VfsClient::makeDirectoryUpdate, q,
                     &VfsCopyJob::onMakeDirectoryJobUpdate, type);
    QObject::connect(client, &VfsClient::moveUpdate, q, &VfsCopyJob::onMoveJobUpdate, type);
    QObject::connect(client, &VfsClient::deleteFileUpdate, q, &VfsCopyJob::onDeleteFileJobUpdate,
                     type);
    QObject::connect(client, &VfsClient::copyBlocksUpdate, q, &VfsCopyJob::onCopyBlocksJobUpdate,
                     type);
    // Qt's UniqueConnection cannot compare lambdas, so watchedClients keeps the destroyed handler
    // to one per client.
    for (const QPointer<VfsClient>& watched : watchedClients) {
        if (watched == client)
            return;
    }
    watchedClients.append(client);
    QObject::connect(client, &QObject::destroyed, q,
                     [this](QObject* gone) { clientGone(gone); });
}
// --- VfsCopyJob -------------------------------------------------------------------

VfsCopyJob::VfsCopyJob(const VfsCopyDto& request, QObject* parent)
    : VfsJob(parent), d(new VfsCopyJobPrivate(this))
{
    // Makes the records' pointer types known to Qt, so they can travel through the queued
    // connections.
    qRegisterMetaType<VfsCopyDto>("VfsCopyDto");
    qRegisterMetaType<VfsOpenFileJob*>("VfsOpenFileJob*");
    qRegisterMetaType<VfsCloseFileJob*>("VfsCloseFileJob*");
    qRegisterMetaType<VfsHashFileJob*>("VfsHashFileJob*");
    qRegisterMetaType<VfsReadFileJob*>("VfsReadFileJob*");
    qRegisterMetaType<VfsWriteFileJob*>("VfsWriteFileJob*");
    qRegisterMetaType<VfsListDirectoryJob*>("VfsListDirectoryJob*");
    qRegisterMetaType<VfsMakeDirectoryJob*>("VfsMakeDirectoryJob*");
    qRegisterMetaType<VfsMoveJob*>("VfsMoveJob*");
    qRegisterMetaType<VfsDeleteFileJob*>("VfsDeleteFileJob*");
    setType(QStringLiteral("copy"));
    // --copy-pipelining=0 keeps every copy close to one request after
    // another (to compare, and to stand in for a peer that works that way).
    if (appArgumentInt(QStringLiteral("--copy-pipelining"), 1) < 1)
        d->asked = d->limits = oneAtATime();
    d->ownClock.start();
    d->request = requestPart(request);
    // Each change in the temporaries held is reported to the destination's budget; without a
    // budget, nothing is reported.
    d->temporaries.setHeldChanged([this] {
        if (const std::shared_ptr<VfsCopyBudget>& budget = d->budgets[DestinationSide])
            budget->hold(this, d->temporaries.held(), d->temporaries.heldBytes());
    });
}

VfsCopyJob::~VfsCopyJob()
{
    // Leaving first gives back what this job held, so that other jobs' waiters may be woken.
    d->leaveBudgets();
    // Requests still at a client point into the records: they stay with
    // that client until it is gone.
    for (int side = SourceSide; side <= DestinationSide; ++side) {
        VfsClient* client = d->clients[side].data();
        if (!client || std::none_of(d->out.begin(), d->out.end(),
                                    [side](int at) { return at == side; }))
            continue;
        // The lambda's copy of the shared pointer lives as long as the connection, that is until
        // the client is destroyed, so the records outlive this job for as long as requests there
        // may still point into them.
        std::shared_ptr<Records> records = d->records;
        QObject::connect(client, &QObject::destroyed, [records] {});
    }
}

VfsCopyDto VfsCopyJob::request() const
{
    return d->request;
}

void VfsCopyJob::setPeers(IPeer* source, IPeer* destination)
{
    d->sourcePeer = source;
    d->destinationPeer = destination;
}

VfsCopyJob::InFlight VfsCopyJob::oneAtATime()
{
    // One digest batch, one settle request and one file at a time, nothing closed aside, no
    // pieces; settleGroup keeps its default.
    InFlight limits;
    limits.digestBatches = 1;
    limits.transfers = 12;
    limits.settleRequests = 1;
    limits.closeAside = false;
    limits.files = 1;
    limits.pieces = false;
    return limits;
}

void VfsCopyJob::setInFlight(const InFlight& limits)
{
    InFlight& asked = d->asked;
    // Each limit is clamped to 1 through its slot count. The current limits are reset to the asked
    // ones as well.
    asked.digestBatches = std::clamp(limits.digestBatches, 1, int(DigestSlots));
    asked.transfers = std::clamp(limits.transfers, 1, int(TransferSlots));
    asked.settleRequests = std::clamp(limits.settleRequests, 1, int(SettleSlots));
    asked.settleGroup = std::clamp(limits.settleGroup, 1, int(SettleGroup));
    asked.closeAside = limits.closeAside;
    asked.files = std::clamp(limits.files, 1, int(FileSlots));
    asked.pieces = limits.pieces;
    d->limits = asked;
}

VfsCopyJob::InFlight VfsCopyJob::inFlight() const
{
    return d->asked;
}

void VfsCopyJob::setRestartDelay(int milliseconds)
{
    d->restartDelay = std::max(0, milliseconds);
}

int VfsCopyJob::restartDelay() const
{
    return d->restartDelay;
}

void VfsCopyJob::setClock(Clock clock)
{
    d->clock = std::move(clock);
    // Restarted so that the first interval is measured on the new clock.
    d->lastCopiedSignal = d->now();
}

VfsJob::VfsJobState VfsCopyJob::state() const
{
    const int retries = d->retryCount;
    // The counting pass before any retry reads Init, unless the job has failed.
    if (d->countingPass && retries == 0 && d->jobState != Failed)
        return VfsJobStateInit;
    switch (d->jobState.load()) {
    case StartUp:
        // Starting up again after a retry reads Paused.
        return retries == 0 ? VfsJobStateInit : VfsJobStatePaused;
    case NextItem:
    case OpenSource:
    case CloseSource:
    case CloseDestination:
    case Transfer:
    case MakeDirectory:
    case ListDirectory:
    case DirectoryTimes:
    case LookUpNames:
    case Baseline:
    case CheckSource:
    case FileTimes:
    case Rename:
        return VfsJobStateRunning;
    case OpenDestination:
        return d->question ? VfsJobStateQuestion : VfsJobStateRunning;
    case Failed:
        // Aborted when the user aborted or the failure was final; otherwise Paused until the
        // restart.
        if (d->abortRequested || retries >= FinalFailure)
            return VfsJobStateAborted;
        return VfsJobStatePaused;
    case Finished:
        return VfsJobStateFinished;
    case WaitRestart:
        return VfsJobStatePaused;
    default:
        return VfsJobStateUnknown;
    }
}

int VfsCopyJob::retryCount() const
{
    return d->retryCount;
}

quint64 VfsCopyJob::bytesCopiedCount() const
{
    return d->bytesCopied;
}

quint64 VfsCopyJob::bytesTotalCount() const
{
    return d->bytesTotal;
}

QString VfsCopyJob::bytesCopied() const
{
    return dataSizeText(d->bytesCopied, 0);
}

QString VfsCopyJob::bytesTotal() const
{
    return dataSizeText(d->bytesTotal, 0);
}

double VfsCopyJob::percentDone() const
{
    const quint64 copied = d->bytesCopied, total = d->bytesTotal;
    // Nothing to move (empty files only, or every file skipped): done once
    // the job is.
    if (total == 0)
        return d->jobState == Finished ? 100.0 : 0.0;
    // Capped at 100 when copied reaches or passes total.
    if (copied >= total)
        return 100.0;
    return double(copied) / double(total) * 100.0;
}

int VfsCopyJob::totalFileCount() const
{
    return d->totalFileCount;
}

QString VfsCopyJob::writeSpeed() const
{
    return dataSizeText(d->bytesPerSecond, 2) + QStringLiteral("/s");
}

QString VfsCopyJob::remainingTime() const
{
    return remainingTimeText(d->remainingSeconds);
}

QString VfsCopyJob::currentFile() const
{
    QMutexLocker lock(&d->mutex);
    return d->currentFile;
}

QString VfsCopyJob::waitingFor() const
{
    if (d->waitingForRoom) {
        //% "waiting for other copies into %1 to finish some of their files"
        return qtTrId("copy-waiting-for-room").arg(d->peerName(DestinationSide));
    }
    int quietest = -1;
    qint64 longest = 0;
    // Only sides with requests out count. The one silent longest is named once its silence reaches
    // QuietNoticeMs; 12500 ms reads "12 s".
    for (int side : { SourceSide, DestinationSide }) {
        if (d->outCount[side] <= 0)
            continue;
        const qint64 quiet = d->now() - d->quietSince[side];
        if (quietest < 0 || quiet > longest) {
            quietest = side;
            longest = quiet;
        }
    }
    if (quietest < 0 || longest < QuietNoticeMs)
        return QString();
    //% "waiting for %1: no answer for %2 s"
    return qtTrId("copy-waiting-for-peer").arg(d->peerName(quietest)).arg(longest / 1000);
}

QString VfsCopyJob::userActionPrompt() const
{
    QMutexLocker lock(&d->mutex);
    return d->userActionPrompt;
}

std::vector<VfsCopyItem> VfsCopyJob::verifiedItems() const
{
    QMutexLocker lock(&d->mutex);
    return d->verified;
}

int VfsCopyJob::verifiedFileCount() const
{
    QMutexLocker lock(&d->mutex);
    // Only files are counted; directories and links among the verified items are not.
    return int(std::count_if(d->verified.begin(), d->verified.end(), [](const VfsCopyItem& item) {
        return item.type == VfsCopyItem::TypeFile;
    }));
}

std::vector<VfsCopyFailedItem> VfsCopyJob::failedItems() const
{
    QMutexLocker lock(&d->mutex);
    return d->failedItems;
}

std::vector<VfsCopyFailedItem> VfsCopyJob::skippedItems() const
{
    QMutexLocker lock(&d->mutex);
    return d->skippedItems;
}

QString VfsCopyJob::lastFailure() const
{
    QMutexLocker lock(&d->mutex);
    return d->failureText;
}

int VfsCopyJob::lastFailureReason() const
{
    QMutexLocker lock(&d->mutex);
    return d->failureReason;
}

QString VfsCopyJob::lastFailurePeer() const
{
    QMutexLocker lock(&d->mutex);
    return d->failurePeer;
}

QString VfsCopyJob::lastFailurePath() const
{
    QMutexLocker lock(&d->mutex);
    return d->failurePath;
}

QDateTime VfsCopyJob::nextRetryAt() const
{
    QMutexLocker lock(&d->mutex);
    return d->nextRetryAt;
}

QString VfsCopyJob::remainingTimeText(qint64 seconds)
{
    // Example: 5 s, 45 s and 150 s read as seconds, less than a minute and 2 minutes; 7300 s reads
    // as 2 hours.
    if (seconds <= 0)
        return QString(); // no estimate
    if (seconds <= 9)
        return qtTrId("copy-eta-seconds");
    if (seconds <= 60)
        return qtTrId("copy-eta-less1minute");
    if (seconds < 3600)
        return qtTrId("copy-eta-minutes").arg(seconds / 60);
    return qtTrId("copy-eta-hours").arg(seconds / 3600);
}

QString VfsCopyJob::duplicateName(const QString& name, bool directory,
                                  const std::function<bool(const QString&)>& taken)
{
    QString base = name;
    QString extension;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension is split only for files whose last dot is not the first character or the last
    // one. "a.tar.gz" gives base "a.tar" and ".gz"; ".bashrc" stays whole.
    if (!directory && dot >= 1 && !name.endsWith(QLatin1Char('.'))) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    // A copy of a copy counts on from the original's name.
    for (int n = 1; n <= 127; ++n) {
        const QString mark = qtTrId("file-copy-count", n);
        // The first count mark found at the end of the base is cut off and trimmed. A base that
        // would then be empty keeps its mark.
        if (base.endsWith(mark)) {
            const QString rest = base.left(base.size() - mark.size()).trimmed();
            if (!rest.isEmpty())
                base = rest;
            break;
        }
    }
    // The first free number from 1 wins; when all 127 names are taken, the result is empty.
    for (int n = 1; n <= 127; ++n) {
        const QString candidate =
            QStringLiteral("%1 %2%3").arg(base, qtTrId("file-copy-count", n), extension);
        if (!taken(candidate))
            return candidate;
    }
    return QString();
}

void VfsCopyJob::abort()
{
    // Called off the job's thread, the abort is posted again to run on it.
    if (!d->onJobThread(&VfsCopyJob::abort))
        return;
    d->abortRequested = true;
    // Also while the job waits to restart: the abort does not wait for that.
    if (timer())
        timer()->stop();
    // process() sees abortRequested on the next step and goes to aborting(), except during
    // StartUp.
    startTimer(0, ActionStep, __LINE__);
}

// --- the user's answers -------------------------------------------------------------

// The answers come from the pane's thread: they are taken on the job's own.
bool VfsCopyJobPrivate::onJobThread(void (VfsCopyJob::*answer)())
{
    // False means the answer was posted as a queued call and the caller must return now.
    if (QThread::currentThread() == q->thread())
        return true;
    QMetaObject::invokeMethod(q, answer, Qt::QueuedConnection);
    return false;
}

void VfsCopyJobPrivate::askReplace(const QString& destination, bool link,
                                   const QString& linkTarget)
{
    // Kept for the skip or replace answer that follows.
    questionPath = destination;
    {
        QMutexLocker lock(&mutex);
        if (!link) {
            userActionPrompt = qtTrId("file-copy-q-overwrite").arg(destination);
        } else if (linkTarget.isEmpty()) {
            // A peer does not tell where a link out of its shares leads.
            //% "“%1” already exists as a link out of the shared folders. Replace the link? What it leads to stays as it is."
            userActionPrompt = qtTrId("file-copy-q-overwrite-link-out").arg(destination);
        } else {
            //% "“%1” already exists as a link to “%2”. Replace the link? What it leads to stays as it is."
            userActionPrompt = qtTrId("file-copy-q-overwrite-link").arg(destination, linkTarget);
        }
    }
    emit q->totalFileCountChanged();
    emit q->userActionPromptChanged();
    // No step runs while the question is open; question makes state() report Question.
    if (q->timer())
        q->timer()->stop();
    question = true;
    flushProgress();
    emit q->stateChanged();
    emit q->jobUpdated();
}

bool VfsCopyJobPrivate::questionOpen() const
{
    // An answer that comes after the job has left the question is ignored by every answer method.
    return jobState == OpenDestination && q->state() == VfsJob::VfsJobStateQuestion;
}

void VfsCopyJobPrivate::closeQuestion()
{
    setPrompt(QString());
    question = false;
}

// The destination may be replaced: the open goes out again.
void VfsCopyJobPrivate::replaceAnswered()
{
    replaceCurrent = true;
    closeQuestion();
    emit q->stateChanged();
    schedule(VfsJob::ActionStep, __LINE__);
}

bool VfsCopyJob::userActionEnabled(VfsJob::UserAction action) const
{
    switch (state()) {
    case VfsJobStateRunning:
        return action == UserActionAbort;
    case VfsJobStateQuestion:
        return action == UserActionAbort || action == UserActionSkip
            || action == UserActionOverwrite;
    default:
        return false;
    }
}

void VfsCopyJob::skipCurrentItem()
{
    if (!d->onJobThread(&VfsCopyJob::skipCurrentItem) || !d->questionOpen())
        return;
    const QString destination = d->questionPath;
    // The same destination is skipped without asking again.
    d->skipList.insert(destination);
    d->skipCurrent(destination);
    d->closeQuestion();
    // The source is open: close it, then go on.
    d->setJobState(CloseSource, __LINE__);
    startTimer(0, ActionStep, __LINE__);
}

void VfsCopyJobPrivate::skipCurrent(const QString& destination)
{
    Logger::log(Logger::VMG2, "skip file %s", qPrintable(destination));
    // The item being asked about is the last pending one; pending must not be empty here.
    const PendingItem item = pending.back();
    pending.pop_back();
    forgetListed(item.item.path);
    //% "Exists at the destination, skipped."
    leaveOutItem(item, qtTrId("copy-skipped-existing"), false);
}

void VfsCopyJob::replaceCurrentItem()
{
    if (!d->onJobThread(&VfsCopyJob::replaceCurrentItem) || !d->questionOpen())
        return;
    const QString destination = d->questionPath;
    Logger::log(Logger::VMG2, "overwrite file %s", qPrintable(destination));
    // Under replace-all, no single path needs to be kept.
    if (!d->replaceAllActive)
        d->replaceList.insert(destination);
    d->replaceAnswered();
}

void VfsCopyJob::replaceAllItems()
{
    if (!d->onJobThread(&VfsCopyJob::replaceAllItems) || !d->questionOpen())
        return;
    d->replaceList.clear();
    d->replaceAllActive = true;
    d->replaceAnswered();
}

void VfsCopyJob::process(int action)
{
    Logger::log(Logger::VMG2, "copy job: process jobState %u action %d thread: %p",
                unsigned(d->jobState.load()), action, static_cast<void*>(QThread::currentThread()));
    // StartUp is handled even after an abort request; every later state goes to aborting() once
    // one is made.
    if (d->jobState == StartUp) {
        d->startUp(action);
        return;
    }
    if (d->abortRequested) {
        d->aborting(action);
        return;
    }
    switch (d->jobState.load()) {
    case NextItem:
        d->nextItem(action);
        break;
    case OpenSource:
        d->openSource(action);
        break;
    case OpenDestination:
        d->openDestination(action);
        break;
    case CloseSource:
        d->closeFile(action, SourceSide);
        break;
    case CloseDestination:
        d->closeFile(action, DestinationSide);
        break;
    case Transfer:
        d->transfer(action);
        break;
    case MakeDirectory:
        d->makeDirectory(action);
        break;
    case ListDirectory:
        d->listDirectory(action);
        break;
    case DirectoryTimes:
        d->directoryTimes(action);
        break;
    case Failed:
        d->failed(action);
        break;
    case Finished:
        d->finished(action);
        break;
    case WaitRestart:
        d->waitRestart(action);
        break;
    case LookUpNames:
        d->lookUpNames(action);
        break;
    case Baseline:
        d->baseline(action);
        break;
    case CheckSource:
        d->checkSource(action);
        break;
    case FileTimes:
        d->fileTimes(action);
        break;
    case Rename:
        d->rename(action);
        break;
    default:
        break;
    }
}

// --- client updates -------------------------------------------------------------------

void VfsCopyJob::onOpenFileJobUpdate(VfsOpenFileJob* job)
{
    // Every open answer is seen here, with its side, or -1 when it is no longer out; lane opens
    // are then handled apart.
    d->openAnswered(*job, d->out.value(job, -1));
    if (d->laneReplied(job))
        return;
    // A destination opened beside a source that failed to open is let go,
    // whatever the job waits for by now.
    const bool dropped = job == &d->records->openAhead && d->aheadDropped;
    const bool base = job == &d->records->baseOpen;
    // The base open waits only while Transfer has it opening. Any other open waits in the open and
    // times steps, or when the final step waits for its cut open.
    const bool waits = !dropped
        && (base ? d->inState({Transfer}) && d->baseStep == VfsCopyJobPrivate::BaseOpening
                 : d->inState({OpenSource, OpenDestination, DirectoryTimes, FileTimes})
                     || d->finalStepWaits(FinalCutOpen));
    d->replied(job, waits, VfsCopyJobPrivate::Scheduled, [this, job](int side) {
        // Nobody waits for this open any more: let go of what it opened.
        if (opened(*job) && (job->flags & (C::OpenRead | C::OpenWrite)))
            d->closeLeftHandle(side, job->handle);
        d->aheadReturned(job);
    });
}

void VfsCopyJob::onCloseFileJobUpdate(VfsCloseFileJob* job)
{
    // The handles left behind are closed with records of their own, which
    // no step waits for.
    const bool ours = job == &d->records->close;
    // A successful close on the destination ends that temporary's handle, whichever record closed
    // it.
    if (d->out.value(job, -1) == DestinationSide && succeeded(*job))
        d->temporaries.closed(job->handle);
    const bool waits = ours
        && (d->inState({CloseSource, CloseDestination}) || d->finalStepWaits(FinalCutClose));
    // The step's own close that nobody waits for is only logged; a cleanup close is handed back to
    // closeReturned().
    d->replied(job, waits, VfsCopyJobPrivate::Scheduled, [this, job, ours](int) {
        if (ours)
            Logger::log(Logger::VMG2, "onCloseFileJobUpdate() not handled job %p, jobState %u",
                        static_cast<void*>(job), unsigned(d->jobState.load()));
        else
            d->closeReturned(job);
    });
}

void VfsCopyJob::onHashFileJobUpdate(VfsHashFileJob* job)
{
    if (d->laneReplied(job))
        return;
    d->replied(job, d->inState({Transfer}), VfsCopyJobPrivate::Scheduled);
}

void VfsCopyJob::onReadFileJobUpdate(VfsReadFileJob* job)
{
    if (d->laneReplied(job))
        return;
    // Reads and writes run the step at once, so the transfer refills its requests without a trip
    // through the event queue.
    d->replied(job, d->inState({Transfer}), VfsCopyJobPrivate::AtOnce);
}

void VfsCopyJob::onWriteFileJobUpdate(VfsWriteFileJob* job)
{
    if (d->laneReplied(job))
        return;
    d->replied(job, d->inState({Transfer}), VfsCopyJobPrivate::AtOnce);
}

void VfsCopyJob::onListDirectoryJobUpdate(VfsListDirectoryJob* job)
{
    // Listings wait in the listing steps, and in OpenDestination only while the destination is
    // being listed.
    const bool waits = d->inState({ListDirectory, LookUpNames, Baseline, CheckSource})
        || (d->inState({OpenDestination}) && d->listingDestination);
    d->replied(job, waits, VfsCopyJobPrivate::Scheduled);
}

void VfsCopyJob::onMakeDirectoryJobUpdate(VfsMakeDirectoryJob* job)
{
    d->replied(job, d->inState({MakeDirectory}), VfsCopyJobPrivate::Scheduled);
}

void VfsCopyJob::onMoveJobUpdate(VfsMoveJob* job)
{
    d->replied(job, d->inState({Rename}), VfsCopyJobPrivate::Scheduled);
}

void VfsCopyJob::onCopyBlocksJobUpdate(VfsCopyBlocksJob* job)
{
    // Block copies that come back after the base copy has ended are taken and let go.
    d->replied(job, d->inState({Transfer}) && d->baseStep == VfsCopyJobPrivate::BaseCopying,
               VfsCopyJobPrivate::Scheduled);
}

// Only empty files this job made are deleted, and nothing waits for that.
void VfsCopyJob::onDeleteFileJobUpdate(VfsDeleteFileJob* job)
{
    // Nothing ever waits for a delete, so its record is only taken back.
    d->replied(job, false, VfsCopyJobPrivate::Scheduled);
}
