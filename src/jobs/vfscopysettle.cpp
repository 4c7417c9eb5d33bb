#include "jobs/vfscopyjob_p.h"

#include "peer/ipeer.h"
#include "vfs/protocol/fsostatus.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

// A copied file counts only once its source is known not to have changed
// while it was read, it has the source's times, and (when it was new) it has
// taken its final name. Until then it is a hidden temporary file, or an
// existing file whose times say it was changed just now.

namespace {

constexpr int MaxNameBytes = 255; // of one name on the destination's file system

QHash<QString, VfsDirectoryEntry> entriesOf(const std::vector<VfsDirectoryEntry>& entries)
{
    QHash<QString, VfsDirectoryEntry> byName;
    for (const VfsDirectoryEntry& entry : entries)
        byName.insert(entry.name, entry);
    return byName;
}

bool isFileItem(const VfsCopyItem& item)
{
    return item.type != VfsCopyItem::TypeDirectory && item.type != VfsCopyItem::TypeDrive
        && item.type != VfsCopyItem::TypeSymbolicLink;
}

} // namespace

QString VfsCopyJob::partName(const QString& name, bool alternative, int other)
{
    const QString suffix = QStringLiteral(".velm-part");
    const QString part = QLatin1Char('.') + name + suffix;
    if (!alternative && other == 0 && part.toUtf8().size() <= MaxNameBytes)
        return part;
    // A long name: still one name per source name, so a later try finds it.
    // The alternative one digests what no name holds, a '/', as well; the
    // others a '/' and their number.
    QByteArray bytes = name.toUtf8();
    if (alternative || other > 0)
        bytes += '/';
    if (other > 0)
        bytes += QByteArray::number(other);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    return QLatin1Char('.') + QString::fromLatin1(digest.toHex()) + suffix;
}

// --- temporary files ---------------------------------------------------------------

// A job that ends (finished, given up or aborted by the user) leaves no
// temporary file behind: whatever it made and did not rename goes, open or
// closed, verified or not; a file whose open is still out goes when the open
// answers (openAnswered), and one whose open was never answered goes if the
// destination made it for the job. (A failed try keeps them, to be resumed.)
void VfsCopyJobPrivate::removePartFiles()
{
    const bool madeAny = temporaries.openedAny();
    const std::vector<VfsCopyTemporaryFiles::File> files = temporaries.endJob();
    leaveBudgets();
    VfsClient* client = clients[DestinationSide];
    if (madeAny && client && client->knowsCopyEnd()) {
        // The destination removes every file it made for the job's token,
        // wherever it is now (a folder renamed, moved or replaced by a link
        // meanwhile hides none), and makes none for an open of the job's
        // that it takes up later.
        for (const VfsCopyTemporaryFiles::File& file : files)
            temporaries.forget(file.path);
        sendDelete(C::DeleteTemporary | C::DeleteCopyEnded, request.dstPath,
                   "delete the job's temporary files, it ended");
        return;
    }
    for (const VfsCopyTemporaryFiles::File& file : files)
        deleteMadeFile(file.path, file.handle != 0, file.unsure);
}

// A temporary file of the job goes, known to the destination by the job's
// token: it removes the file only while it is the one the job made. A
// destination that knows no token removes one this job still holds open as
// it is, and any other only while no open holds it (another copy may have
// taken it up since this job let go of it); it is never asked to remove a
// name the job is not sure it made.
void VfsCopyJobPrivate::deleteMadeFile(const QString& path, bool held, bool byToken)
{
    temporaries.forget(path);
    VfsClient* client = clients[DestinationSide];
    if (!client || (byToken && !client->knowsCopyTokens()))
        return;
    sendDelete(VfsCopyTemporaryFiles::deleteFlags(held), path, "opened in vain");
}

void VfsCopyJobPrivate::sendDelete(quint32 flags, const QString& path, const char* why)
{
    VfsDeleteFileJob* job = nullptr;
    for (const auto& record : records->deletes) {
        if (!isOut(record.get())) {
            job = record.get();
            break;
        }
    }
    if (!job) {
        records->deletes.emplace_back(new VfsDeleteFileJob());
        job = records->deletes.back().get();
    }
    job->flags = flags;
    job->copyToken = temporaries.token();
    job->path = path;
    job->failedPath.clear();
    Logger::log(Logger::VMG2, "delete %s, %s", qPrintable(path), why);
    send(DestinationSide, job, &VfsClient::deleteFile, __LINE__);
}

void VfsCopyJobPrivate::openAnswered(const VfsOpenFileJob& open, int side)
{
    if (side < 0)
        return;
    if (opened(open))
        sideGranted[side] = true;
    if (side != DestinationSide)
        return;
    const VfsCopyTemporaryFiles::Removal removal =
        temporaries.answered(open.path, opened(open) ? open.handle : 0,
                             open.jobStatus != VfsClientJob::JobFinished);
    // The job ended while this open was out: what it opened goes now. Its
    // handle is closed by whoever took the answer.
    if (removal == VfsCopyTemporaryFiles::RemoveOwn)
        deleteMadeFile(open.path, true);
    else if (removal == VfsCopyTemporaryFiles::RemoveByToken)
        deleteMadeFile(open.path, false, true);
    if (abortEmitted)
        announceAborted();
}

VfsCopyJobPrivate::OpenAnswer VfsCopyJobPrivate::destinationAnswer(const VfsOpenFileJob& open,
                                                                    bool temporary,
                                                                    QString* reason)
{
    if (opened(open))
        return AnswerOpened;
    const bool answered = open.jobStatus == VfsClientJob::JobFinished;
    if (answered && temporary
        && (open.status == FSO_STATUS_EXISTS || open.status == FSO_STATUS_IN_USE)) {
        // Something the job did not make stands at the temporary name, or
        // another copy holds it: the file is written under another name.
        temporaries.avoid(open.path);
        return AnswerOtherName;
    }
    if (answered && open.status == FSO_STATUS_EXISTS)
        return AnswerExists;
    if (answered && open.status == FSO_STATUS_ACCESS_DENIED
        && (temporary || (open.flags & C::OpenExclusive))) {
        // The open was to make the file: its folder refused that, whatever
        // a file of that name there may allow.
        //% "Permission denied on %1: no new file may be made in the folder “%2”."
        *reason = qtTrId("copy-folder-refuses-new-file")
                      .arg(peerName(DestinationSide), parentOf(open.path));
        return AnswerItemRefused;
    }
    if (answered && temporary && open.status == FSO_STATUS_TOO_MANY_UNFINISHED) {
        //% "Too many copies into %1 are unfinished at once; copy it again once others are done."
        *reason = qtTrId("copy-item-too-many-unfinished").arg(peerName(DestinationSide));
        return AnswerHeldBack;
    }
    if (itemRefused(open, DestinationSide, reason))
        return AnswerItemRefused;
    if (answered && open.status == FSO_STATUS_NOT_PERMITTED)
        return sideGranted[DestinationSide] ? AnswerShareGone : AnswerRefused;
    return AnswerFailed;
}

void VfsCopyJobPrivate::destinationOpened(const VfsOpenFileJob& open)
{
    QString reason;
    switch (destinationAnswer(open, open.path != finalPath, &reason)) {
    case AnswerOpened:
        Logger::log(Logger::VMG2, "\topen file SUCCESS");
        replaceCurrent = replaceAllActive;
        current = pending.back();
        pending.pop_back();
        destinationHandle = open.handle;
        // Written by this job from now on: a restart replaces it without asking.
        if (writePath == finalPath)
            ownDestinations.insert(finalPath);
        setJobState(Transfer, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    case AnswerExists:
        Logger::log(Logger::VMG2, "\topen file failed, file EXISTS");
        askReplace(open.path, false, QString());
        return;
    case AnswerOtherName:
        // Not the job's to write: it writes under another temporary name.
        Logger::log(Logger::VMG2, "\t%s is taken, another name", qPrintable(open.path));
        sendDestinationOpen(&records->open, false);
        return;
    case AnswerItemRefused:
        // The source is open: it is closed on the way to the next item.
        failItem(reason, CloseSource, __LINE__);
        return;
    case AnswerHeldBack:
        if (!holdBack(&pending.back())) {
            failItem(reason, CloseSource, __LINE__);
            return;
        }
        // The source is open: it is closed on the way back to the walk.
        setJobState(CloseSource, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    case AnswerShareGone: {
        noteRequest(DestinationSide, open.path, open);
        const PendingItem item = pending.back();
        pending.pop_back();
        shareTakenBack(DestinationSide, item, finalPath, __LINE__);
        return;
    }
    case AnswerRefused:
        // The file as the user asked for it, not the hidden name it is
        // written under until verified.
        failFinally(qtTrId("open-dst-file-access-denied").arg(open.path == writePath ? finalPath : open.path),
                    "destination refused", __LINE__);
        return;
    case AnswerFailed:
        Logger::log(Logger::VMG2, "failed to open write file status: %u", unsigned(open.status));
        failRequest(DestinationSide, open.path, open, "failed to open write file", __LINE__);
        return;
    }
}

// The owner lets go of a job once it says it ended. Opens of temporary files
// still out then would make files nobody removes: the job says so once they
// answered (and their files went), or after a while in any case.
void VfsCopyJobPrivate::announceAborted()
{
    if (abortAnnounced)
        return;
    if (temporaries.awaitingAnswers() && !answersAwaited) {
        if (!answersWaitArmed) {
            answersWaitArmed = true;
            QTimer::singleShot(AnswersWait, q, [this] {
                answersAwaited = true;
                announceAborted();
            });
        }
        return;
    }
    abortAnnounced = true;
    emit q->jobAborted();
}

// --- failure reasons ----------------------------------------------------------------

QString VfsCopyJobPrivate::peerName(int side) const
{
    const IPeer* peer = side == SourceSide ? sourcePeer.data() : destinationPeer.data();
    if (!peer)
        return QString();
    // As the user knows it; a machine that never told its name is no id.
    const QString name = peer->shownName();
    //% "a machine without a name"
    return name.isEmpty() ? qtTrId("peer-unnamed") : name;
}

void VfsCopyJobPrivate::noteFailure(int reason, int side, const QString& named)
{
    const QString peer = side >= 0 ? peerName(side) : QString();
    // The file as the user asked for it, not the hidden name it is written
    // under until it is verified.
    const QString path = side == DestinationSide ? shownPath(named) : named;
    QString text;
    switch (reason) {
    case VfsCopyJob::FailureNoSpace:
        text = qtTrId("copy-failure-no-space").arg(peer, path);
        break;
    case VfsCopyJob::FailureNotPermitted:
        text = qtTrId("copy-failure-not-permitted").arg(peer, path);
        break;
    case VfsCopyJob::FailureNotFound:
        text = qtTrId("copy-failure-not-found").arg(peer, path);
        break;
    case VfsCopyJob::FailurePeerUnreachable:
        text = qtTrId("copy-failure-unreachable").arg(peer);
        break;
    case VfsCopyJob::FailureTimedOut:
        text = qtTrId("copy-failure-timed-out").arg(peer, path);
        break;
    case VfsCopyJob::FailureChangedWhileCopied:
        text = qtTrId("copy-failure-changed").arg(path);
        break;
    case VfsCopyJob::FailureLeadsOut:
        //% "On %1 a link leads “%2” out of what it shares (a folder was replaced by a link)."
        text = qtTrId("copy-failure-leads-out").arg(peer, path);
        break;
    default:
        text = side >= 0 ? qtTrId("copy-failure-other").arg(peer, path)
                         : qtTrId("copy-failure-unknown");
        break;
    }
    Logger::log(Logger::VMG2, "copy failure %d: %s", reason, qPrintable(text));
    {
        QMutexLocker lock(&mutex);
        failureReason = reason;
        failureSide = side;
        failureText = text;
        failurePeer = peer;
        failurePath = path;
    }
    failureNoted = true;
    emit q->lastFailureChanged();
}

void VfsCopyJobPrivate::noteRequest(int side, const QString& path, const VfsClientJob& job)
{
    const IPeer* peer = side == SourceSide ? sourcePeer.data() : destinationPeer.data();
    const bool linkUp = peer && peer->linkState() == IPeer::LinkUp && !linkDroppedSinceStart(side);
    int reason = VfsCopyJob::FailureOther;
    switch (job.status) {
    case FSO_STATUS_NO_SPACE:
        reason = VfsCopyJob::FailureNoSpace;
        break;
    case FSO_STATUS_NOT_PERMITTED:
        reason = VfsCopyJob::FailureNotPermitted;
        break;
    case FSO_STATUS_NOT_FOUND:
        reason = VfsCopyJob::FailureNotFound;
        break;
    case FSO_STATUS_LEADS_OUT:
        reason = VfsCopyJob::FailureLeadsOut;
        break;
    case FSO_STATUS_TIMEOUT:
        reason = linkUp ? VfsCopyJob::FailureTimedOut : VfsCopyJob::FailurePeerUnreachable;
        break;
    default:
        if (job.jobStatus != VfsClientJob::JobFinished && !linkUp)
            reason = VfsCopyJob::FailurePeerUnreachable;
        break;
    }
    noteFailure(reason, side, path);
}

void VfsCopyJobPrivate::failRequest(int side, const QString& path, const VfsClientJob& job,
                                    const char* reason, int line)
{
    noteRequest(side, path, job);
    // What waiting does not change ends the job at once, with its reason;
    // only what concerns the link is tried again.
    if (QString prompt; refusedForGood(side, path, job, &prompt)) {
        failFinally(prompt, reason, line);
        return;
    }
    abortJob(reason, line);
}

bool VfsCopyJobPrivate::refusedForGood(int side, const QString& path, const VfsClientJob& job,
                                       QString* prompt) const
{
    if (job.jobStatus != VfsClientJob::JobFinished && job.jobStatus != VfsClientJob::JobFailed)
        return false;
    switch (job.status) {
    case FSO_STATUS_NOT_PERMITTED:
        *prompt = qtTrId("copy-failure-not-permitted").arg(peerName(side), path);
        return true;
    case FSO_STATUS_LEADS_OUT:
        // The share stands; where the copy was to go is no longer in it.
        *prompt = qtTrId("copy-failure-leads-out")
                      .arg(peerName(side), side == DestinationSide ? shownPath(path) : path);
        return true;
    case FSO_STATUS_INVALID_PARAMETER:
        //% "The name “%2” is not valid on %1."
        *prompt = qtTrId("copy-name-not-valid").arg(peerName(side), path);
        return true;
    default:
        return false;
    }
}

void VfsCopyJobPrivate::clearFailure()
{
    {
        QMutexLocker lock(&mutex);
        if (failureReason == VfsCopyJob::FailureNone && !nextRetryAt.isValid())
            return;
        failureReason = VfsCopyJob::FailureNone;
        failureSide = -1;
        failureText.clear();
        failurePeer.clear();
        failurePath.clear();
        nextRetryAt = QDateTime();
    }
    emit q->lastFailureChanged();
    emit q->nextRetryAtChanged();
}

// --- a peer that comes back -------------------------------------------------------------

void VfsCopyJobPrivate::watchPeers()
{
    if (peersWatched)
        return;
    peersWatched = true;
    for (int side : {SourceSide, DestinationSide}) {
        IPeer* peer = side == SourceSide ? sourcePeer.data() : destinationPeer.data();
        // Direct: a link that drops and comes back at once (the peer
        // restarted) shows as LinkUp by the time a queued call looks.
        const bool both = sourcePeer == destinationPeer;
        QObject::connect(peer, &IPeer::linkStateChanged, q, [this, peer, side, both] {
            if (peer->linkState() != IPeer::LinkUp) {
                ++linkDrops[side];
                if (both)
                    ++linkDrops[1 - side];
            }
        }, Qt::DirectConnection);
        QObject::connect(peer, &IPeer::linkStateChanged, q, [this] { onLinkStateChanged(); },
                         Qt::QueuedConnection);
        if (sourcePeer == destinationPeer)
            break;
    }
}

bool VfsCopyJobPrivate::linkDroppedSinceStart(int side) const
{
    return linkDrops[side].load() != linkDropsAtStart[side];
}

// While the job waits to start over, both links up again start it at once.
void VfsCopyJobPrivate::onLinkStateChanged()
{
    if (abortRequested || jobState != WaitRestart || !sourcePeer || !destinationPeer)
        return;
    if (sourcePeer->linkState() != IPeer::LinkUp || destinationPeer->linkState() != IPeer::LinkUp)
        return;
    Logger::log(Logger::VMG2, "peer links up again: start over now");
    if (q->timer())
        q->timer()->stop();
    schedule(VfsJob::ActionStep, __LINE__);
}

// --- totals -------------------------------------------------------------------------------

void VfsCopyJobPrivate::adjustTotal(quint64 from, quint64 to)
{
    if (from == to)
        return;
    const quint64 total = bytesTotal;
    quint64 next = to > from ? total + (to - from) : total - std::min(total, from - to);
    next = std::max<quint64>(next, bytesCopied);
    bytesTotal = next;
    changes |= ChangedCopied; // the share done changes with the total
    emit q->bytesTotalChanged();
}

namespace {

// The listing's view of a file becomes the item's: what the next copy
// compares with.
void takeEntry(PendingItem* item, const VfsDirectoryEntry& entry)
{
    item->item.size = entry.size;
    item->item.atime = entry.atime;
    item->item.ctime = entry.ctime;
    item->item.mtime = entry.mtime;
    item->item.stamp = entry.stamp();
    item->inode = entry.inode;
    item->mode = listedMode(entry);
    item->fresh = true;
}

} // namespace

// --- before a file is opened ------------------------------------------------------------

// The source listing that came back, by name; false when it has not come
// back or failed (the step then fails).
bool VfsCopyJobPrivate::sourceListing(QString* path, QHash<QString, VfsDirectoryEntry>* entries)
{
    VfsListDirectoryJob& list = records->list;
    if (!take(&list))
        return false;
    QMutexLocker lock(&list.mutex);
    *path = list.path;
    // The folder itself is gone (renamed or deleted): so is every file of
    // it, each told as such.
    if (list.jobStatus == VfsClientJob::JobFailed && list.status == FSO_STATUS_NOT_FOUND) {
        entries->clear();
        return true;
    }
    if (list.jobStatus != VfsClientJob::JobFinished) {
        lock.unlock();
        failRequest(SourceSide, *path, list, "source listing failed", __LINE__);
        return false;
    }
    *entries = entriesOf(list.entries);
    return true;
}

// Items not taken from a listing of this pass (the request's own, and files
// copied again) are looked up in a listing of their directory, one listing
// for every such item waiting there. A file gets its size, times and inode;
// what is gone, a link, or neither file nor folder is left out alone with its
// reason, as inside a folder; an item that turned from file to folder or back
// is copied as what it is now. The counting pass leaves them out untold.
// The first baseline of a folder the job looked at before its first walk
// (see lookUpNames) takes that listing, moments old, instead of listing the
// folder again: the check after the copy compares with it all the same, and
// a change since only makes the file be copied again.
void VfsCopyJobPrivate::baseline(int action)
{
    if (action == VfsJob::ActionUpdate) {
        VfsListDirectoryJob& list = records->list;
        if (!take(&list))
            return;
        QMutexLocker lock(&list.mutex);
        const QString path = list.path;
        // The directory itself is gone: so is everything the request named
        // in it. One the peer may not list (above its share) says nothing:
        // the items go on as they are, and their own requests tell.
        const bool failed = list.jobStatus == VfsClientJob::JobFailed;
        const bool gone = failed && list.status == FSO_STATUS_NOT_FOUND;
        const bool unlisted = failed && list.status == FSO_STATUS_NOT_PERMITTED;
        if (list.jobStatus != VfsClientJob::JobFinished && !gone && !unlisted) {
            lock.unlock();
            failRequest(SourceSide, path, list, "source listing failed", __LINE__);
            return;
        }
        const QHash<QString, VfsDirectoryEntry> entries =
            failed ? QHash<QString, VfsDirectoryEntry>() : entriesOf(list.entries);
        lock.unlock();
        takeBaseline(path, entries, unlisted ? FolderUnlisted : FolderListed);
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    const QString path = parentOf(pending.back().item.path);
    if (!pathFits(SourceSide, path)) {
        // No request can name the folder, nor any item in it.
        takeBaseline(path, QHash<QString, VfsDirectoryEntry>(), FolderTooLong);
        return;
    }
    const auto looked = lookedUp.find(cleaned(path));
    if (looked != lookedUp.end()) {
        const QHash<QString, VfsDirectoryEntry> entries = entriesOf(looked.value());
        lookedUp.erase(looked);
        takeBaseline(path, entries, FolderListed);
        return;
    }
    sendList(SourceSide, path, __LINE__);
}

void VfsCopyJobPrivate::takeBaseline(const QString& path,
                                     const QHash<QString, VfsDirectoryEntry>& entries,
                                     FolderLook look)
{
    struct LeftOut
    {
        PendingItem item;
        QString reason;
        bool failed;
    };
    std::vector<LeftOut> leftOut;
    std::vector<PendingItem> kept;
    kept.reserve(pending.size());
    for (PendingItem& item : pending) {
        if (!needsBaseline(item) || parentOf(item.item.path) != path) {
            kept.push_back(std::move(item));
            continue;
        }
        if (look == FolderUnlisted) {
            item.fresh = true;
            kept.push_back(std::move(item));
            continue;
        }
        if (look == FolderTooLong) {
            leftOut.push_back({item, tooLongFor(SourceSide), true});
            continue;
        }
        bool ok = false;
        const auto it = entries.find(nameOf(item.item.path, &ok));
        if (it == entries.end()) {
            leftOut.push_back({item, goneFrom(SourceSide), true});
            continue;
        }
        if (it->type == VfsDirectoryEntry::TypeSymbolicLink) {
            leftOut.push_back({item, qtTrId("copy-skipped-link"), false});
            continue;
        }
        if (it->special != VfsDirectoryEntry::SpecialNone
            || (it->type != VfsDirectoryEntry::TypeFile
                && it->type != VfsDirectoryEntry::TypeDirectory)) {
            leftOut.push_back({item, specialText(it->special), false});
            continue;
        }
        if (it->type == VfsDirectoryEntry::TypeDirectory) {
            if (isFileItem(item.item) && !countingPass)
                adjustTotal(item.item.size, 0);
            item.item.type = VfsCopyItem::TypeDirectory;
            item.item.size = 0;
            item.mode = listedMode(*it); // what a new copy of it is made with
            item.fresh = true;
        } else {
            if (!countingPass)
                adjustTotal(isFileItem(item.item) ? item.item.size : 0, it->size);
            item.item.type = VfsCopyItem::TypeFile;
            takeEntry(&item, *it);
        }
        kept.push_back(std::move(item));
    }
    pending = std::move(kept);
    if (!countingPass) {
        for (const LeftOut& item : leftOut)
            leaveOutItem(item.item, item.reason, item.failed);
    }
    setJobState(NextItem, __LINE__);
    schedule(VfsJob::ActionStep, __LINE__);
}

// --- after a file is copied ---------------------------------------------------------------

void VfsCopyJobPrivate::giveUp(const PendingItem& item, const QString& reason)
{
    Logger::log(Logger::VMG2, "give up %s", qPrintable(item.item.path));
    leaveOutItem(item, reason, true);
}

void VfsCopyJobPrivate::leaveOutItem(const PendingItem& item, const QString& reason, bool failed)
{
    leaveOut(item.item.path, reason, failed);
    // A file the job leaves out by choice (a skip, a link, a special file)
    // was never to be copied: its size and, when it was counted as a file,
    // its count leave the totals. A failed one was to be copied, and stays
    // in them, so a job that failed never shows all it was asked as done.
    if (isFileItem(item.item) && !failed)
        adjustTotal(item.item.size, 0);
    if (item.item.type == VfsCopyItem::TypeFile && !failed && totalFileCount > 0) {
        --totalFileCount;
        emit q->totalFileCountChanged();
    }
    settle(item.node, false);
}

void VfsCopyJobPrivate::leaveOut(const QString& path, const QString& reason, bool failed)
{
    Logger::log(Logger::VMG2, "%s %s: %s", failed ? "failed" : "skipped", qPrintable(path),
                qPrintable(reason));
    {
        QMutexLocker lock(&mutex);
        (failed ? failedItems : skippedItems).push_back(VfsCopyFailedItem{path, reason});
    }
    if (failed)
        emit q->failedItemsChanged();
    else
        emit q->skippedItemsChanged();
}

void VfsCopyJobPrivate::failItem(const QString& reason, quint32 next, int line)
{
    PendingItem item = pending.back();
    pending.pop_back();
    if (!countingPass) // told once, by the copy pass
        giveUp(item, reason);
    setJobState(next, line);
    schedule(VfsJob::ActionStep, line);
}

void VfsCopyJobPrivate::shareTakenBack(int side, const PendingItem& item, const QString& path,
                                       int line)
{
    Logger::log(Logger::VMG2, "no longer shared on side %d: %s", side, qPrintable(path));
    //% "No longer shared by %1."
    giveUp(item, qtTrId("copy-item-no-longer-shared").arg(peerName(side)));
    removePartFiles();
    //% "%1 no longer shares “%2”: the copy stopped."
    failFinally(qtTrId("copy-no-longer-shared").arg(peerName(side), path), "share taken back",
                line);
}

QString VfsCopyJobPrivate::refusedOn(int side) const
{
    return qtTrId("copy-item-not-permitted").arg(peerName(side));
}

// The reason a special file is skipped: its kind.
QString VfsCopyJobPrivate::specialText(quint8 special)
{
    switch (special) {
    case VfsDirectoryEntry::SpecialFifo:
        return qtTrId("copy-skipped-fifo");
    case VfsDirectoryEntry::SpecialSocket:
        return qtTrId("copy-skipped-socket");
    case VfsDirectoryEntry::SpecialCharacterDevice:
        return qtTrId("copy-skipped-character-device");
    case VfsDirectoryEntry::SpecialBlockDevice:
        return qtTrId("copy-skipped-block-device");
    default:
        return qtTrId("copy-skipped-other");
    }
}

// Something else than a folder has the folder's name on the destination.
bool VfsCopyJobPrivate::clashesWithNonFolder(const VfsMakeDirectoryJob& job, QString* reason)
{
    if (job.jobStatus != VfsClientJob::JobFinished || job.existing != 12)
        return false;
    *reason = qtTrId("copy-dst-not-a-directory").arg(job.path);
    return true;
}

QString VfsCopyJobPrivate::goneFrom(int side) const
{
    //% "No longer there on %1."
    return qtTrId("copy-item-gone").arg(peerName(side));
}

bool VfsCopyJobPrivate::sourceFailsAlone(const VfsOpenFileJob& open, const PendingItem& item,
                                         QString* reason) const
{
    if (sourceRefused(open, item))
        *reason = refusedOn(SourceSide);
    else if (open.jobStatus == VfsClientJob::JobFinished && open.status == FSO_STATUS_NOT_FOUND)
        *reason = goneFrom(SourceSide);
    else
        return false;
    return true;
}

QString VfsCopyJobPrivate::tooLongFor(int side) const
{
    return qtTrId("copy-item-path-too-long").arg(peerName(side));
}

bool VfsCopyJobPrivate::itemRefused(const VfsClientJob& job, int side, QString* reason) const
{
    if (job.jobStatus != VfsClientJob::JobFinished)
        return false;
    if (job.status == FSO_STATUS_ACCESS_DENIED)
        *reason = refusedOn(side);
    else if (job.status == FSO_STATUS_NAME_TOO_LONG)
        *reason = tooLongFor(side);
    else if (job.status == FSO_STATUS_NOT_A_FILE)
        //% "On %1, a link or another item that is no file stands where the file goes; nothing is written through it."
        *reason = qtTrId("copy-item-not-a-file").arg(peerName(side));
    else
        return false;
    return true;
}

void VfsCopyJobPrivate::copyAgain(PendingItem item, quint64 counted, bool changed)
{
    const quint64 copied = bytesCopied;
    bytesCopied.fetch_sub(std::min(counted, copied));
    changes |= ChangedCopied;
    if (changed) {
        const int tries = ++changedTries[item.item.path];
        Logger::log(Logger::VMG2, "source %s changed while copied (%d)",
                    qPrintable(item.item.path), tries);
        if (tries >= VfsCopyJob::MaxChangedTries) {
            giveUp(item, qtTrId("copy-failure-changed").arg(item.item.path));
            return;
        }
    }
    pending.push_back(std::move(item));
}

// The copied files of one directory against a new listing of their source:
// size, modification time and inode as they were before the file was opened.
void VfsCopyJobPrivate::checkSource(int action)
{
    if (action == VfsJob::ActionUpdate) {
        QString path;
        QHash<QString, VfsDirectoryEntry> entries;
        if (!sourceListing(&path, &entries))
            return;
        std::vector<SettlingFile> unchanged;
        for (SettlingFile& file : settling) {
            const PendingItem& was = file.item;
            bool ok = false;
            const auto it = entries.find(nameOf(was.item.path, &ok));
            const bool present = it != entries.end() && it->type == VfsDirectoryEntry::TypeFile;
            if (present && it->size == was.item.size && it->mtime == was.item.mtime
                && (it->inode == 0 || was.inode == 0 || it->inode == was.inode)
                && (!was.item.stamp.isValid() || it->stamp() == was.item.stamp)) {
                unchanged.push_back(std::move(file));
                continue;
            }
            if (!present) {
                // Gone, or no longer a file: nothing to copy again, and
                // nothing of it stays on the destination.
                const quint64 copied = bytesCopied;
                bytesCopied.fetch_sub(std::min(file.counted, copied));
                if (file.writePath != file.finalPath)
                    deleteMadeFile(file.writePath);
                giveUp(was, it == entries.end() ? goneFrom(SourceSide)
                                                : qtTrId("copy-failure-changed").arg(was.item.path));
                continue;
            }
            // What it counted goes first: the total follows its new size
            // and never drops below the bytes counted.
            const quint64 copied = bytesCopied;
            bytesCopied.fetch_sub(std::min(file.counted, copied));
            PendingItem again = was;
            adjustTotal(again.item.size, it->size);
            takeEntry(&again, *it);
            copyAgain(std::move(again), 0, true);
        }
        settling = std::move(unchanged);
        settleIndex = 0;
        settleNext();
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    settleDirectory = parentOf(settling.front().item.item.path);
    if (settleDirectory != groupedDirectory) {
        groupedDirectory = settleDirectory;
        groupedFiles = 0;
    }
    groupedFiles += settling.size();
    if (!sendList(SourceSide, settleDirectory, __LINE__))
        return;
    // The small files after the group are copied while it settles.
    walkAhead();
}

// Each check lists the whole directory: groups of a fixed size would list a
// directory of n files n / size times, and its server would look at every
// entry that often. Growing with what was checked there keeps it near
// log2(n / size).
size_t VfsCopyJobPrivate::settleGroupLimit(const QString& directory) const
{
    const size_t first = size_t(limits.settleGroup);
    const size_t most = size_t(VfsCopyJob::MaxUnfinishedFiles) * 3 / 4;
    return std::min(directory == groupedDirectory ? std::max(first, groupedFiles) : first, most);
}

// What other copies of the peer hold there may be done by the time the job
// has settled its own; the item is tried once more, and no more: the job
// ends all the same.
bool VfsCopyJobPrivate::holdBack(PendingItem* item)
{
    if (item->heldBack)
        return false;
    Logger::log(Logger::VMG2, "%s held back: too many unfinished files on the destination",
                qPrintable(item->item.path));
    item->heldBack = true;
    settleFirst = true;
    return true;
}

// The checked files get their times, then their names, the requests of a
// step side by side; then the walk goes on.
void VfsCopyJobPrivate::settleNext()
{
    settleIndex = 0;
    const bool times = std::any_of(settling.begin(), settling.end(),
                                   [this](const SettlingFile& f) { return settleNeedsTimes(f); });
    const bool names = std::any_of(settling.begin(), settling.end(),
                                   [](const SettlingFile& f) { return f.writePath != f.finalPath; });
    if (jobState != FileTimes && jobState != Rename && times) {
        setJobState(FileTimes, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    if (jobState != Rename && names) {
        setJobState(Rename, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    finishSettling();
}

bool VfsCopyJobPrivate::settleNeedsTimes(const SettlingFile& file) const
{
    return file.item.item.atime > 0 || file.item.item.mtime > 0;
}

void VfsCopyJobPrivate::sendSettleRequests()
{
    const bool times = jobState == FileTimes;
    int inFlight = 0;
    for (size_t i = 0; i < settleIndex; ++i) {
        const VfsClientJob* job = times ? static_cast<const VfsClientJob*>(records->settleTimes[i].get())
                                        : records->settleMoves[i].get();
        if (isOut(job))
            ++inFlight;
    }
    while (settleIndex < settling.size() && inFlight < limits.settleRequests) {
        const size_t i = settleIndex++;
        const SettlingFile& file = settling[i];
        if (times) {
            while (records->settleTimes.size() <= i)
                records->settleTimes.emplace_back(new VfsOpenFileJob());
            VfsOpenFileJob& open = *records->settleTimes[i];
            back.remove(&open);
            if (!settleNeedsTimes(file))
                continue;
            const VfsCopyItem& item = file.item.item;
            open.flags = C::OpenTimes;
            open.path = file.writePath;
            open.accessTime = item.atime;
            open.birthTime = item.ctime;
            open.modificationTime = item.mtime;
            open.size = 0;
            open.handle = 0;
            if (!send(DestinationSide, &open, &VfsClient::openFile, __LINE__))
                return;
        } else {
            while (records->settleMoves.size() <= i)
                records->settleMoves.emplace_back(new VfsMoveJob());
            VfsMoveJob& move = *records->settleMoves[i];
            back.remove(&move);
            if (file.writePath == file.finalPath)
                continue;
            {
                QMutexLocker lock(&move.mutex);
                // Over a link the user chose to replace, the link goes
                // (rename(2) replaces it as itself); any other name found
                // taken is asked about.
                move.flags = file.replacing ? quint32(VfsMoveJob::RefuseCrossDevice)
                                           : VfsMoveJob::RefuseExisting | VfsMoveJob::RefuseCrossDevice;
                move.sourcePath = file.writePath;
                move.destinationPath = file.finalPath;
            }
            Logger::log(Logger::VMG2, "rename %s to %s", qPrintable(file.writePath),
                        qPrintable(file.finalPath));
            if (!send(DestinationSide, &move, &VfsClient::move, __LINE__))
                return;
        }
        ++inFlight;
    }
}

bool VfsCopyJobPrivate::settleRequestsBack()
{
    if (settleIndex < settling.size())
        return false;
    const bool times = jobState == FileTimes;
    for (size_t i = 0; i < settleIndex; ++i) {
        const VfsClientJob* job = times ? static_cast<const VfsClientJob*>(records->settleTimes[i].get())
                                        : records->settleMoves[i].get();
        if (isOut(job))
            return false;
    }
    return true;
}

// Every file of the group is in place under its final name, with its times,
// unless its rename found the name taken.
void VfsCopyJobPrivate::finishSettling()
{
    std::vector<SettlingFile> files = std::move(settling);
    // The files closed meanwhile make the start of the next group.
    settling = std::move(settlingNext);
    settlingNext.clear();
    settleIndex = 0;
    for (const SettlingFile& file : files) {
        const VfsCopyItem& item = file.item.item;
        ownDestinations.insert(file.finalPath);
        bool ok = false;
        if (parentOf(file.finalPath) == namesDirectory) {
            names.insert(nameOf(file.finalPath, &ok));
            links.remove(nameOf(file.finalPath, &ok));
        }
        changedTries.remove(item.path);
        addVerified(item);
        settle(file.item.node, true);
    }
    setJobState(NextItem, __LINE__);
    schedule(VfsJob::ActionStep, __LINE__);
}

void VfsCopyJobPrivate::folderReplaced(const SettlingFile& file)
{
    Logger::log(Logger::VMG2, "the folder of %s was replaced while it was copied",
                qPrintable(file.finalPath));
    const quint64 copied = bytesCopied;
    bytesCopied.fetch_sub(std::min(file.counted, copied));
    changes |= ChangedCopied;
    if (file.writePath != file.finalPath)
        deleteMadeFile(file.writePath);
    //% "On %1 the folder of “%2” was moved or replaced while the file was copied into it; the copy was not put in its place."
    giveUp(file.item, qtTrId("copy-failure-folder-replaced")
                          .arg(peerName(DestinationSide), file.finalPath));
}

void VfsCopyJobPrivate::fileTimes(int action)
{
    if (action != VfsJob::ActionStep && action != VfsJob::ActionUpdate)
        return;
    for (size_t i = 0; i < settleIndex; ++i) {
        VfsOpenFileJob& open = *records->settleTimes[i];
        if (!take(&open))
            continue;
        if (open.jobStatus == VfsClientJob::JobFinished
            && (open.status == FSO_STATUS_COMPLETE || open.status == FSO_STATUS_INVALID_PARAMETER))
            continue;
        if (open.jobStatus == VfsClientJob::JobFinished && open.status == FSO_STATUS_CHANGED) {
            // Not the file the job wrote where the path leads now.
            settling[i].folderReplaced = true;
            continue;
        }
        Logger::log(Logger::VMG2, "failed to set times of %s, status %u",
                    qPrintable(open.path), unsigned(open.status));
        failRequest(DestinationSide, open.path, open, "failed to set file times", __LINE__);
        return;
    }
    sendSettleRequests();
    if (jobState == FileTimes && settleRequestsBack()) {
        // Those whose folder was replaced go no further.
        std::vector<SettlingFile> kept;
        for (SettlingFile& file : settling) {
            if (file.folderReplaced)
                folderReplaced(file);
            else
                kept.push_back(std::move(file));
        }
        settling = std::move(kept);
        settleNext();
    }
}

void VfsCopyJobPrivate::rename(int action)
{
    if (action != VfsJob::ActionStep && action != VfsJob::ActionUpdate)
        return;
    sendSettleRequests();
    if (jobState != Rename || !settleRequestsBack())
        return;
    // All back: each file in order.
    std::vector<SettlingFile> done;
    const VfsMoveJob* failedMove = nullptr;
    size_t failedIndex = 0;
    for (size_t i = 0; i < settling.size(); ++i) {
        SettlingFile& file = settling[i];
        if (file.writePath == file.finalPath) {
            done.push_back(std::move(file));
            continue;
        }
        VfsMoveJob& move = *records->settleMoves[i];
        take(&move);
        QMutexLocker lock(&move.mutex);
        const quint32 jobStatus = move.jobStatus;
        const quint8 status = move.status;
        lock.unlock();
        if (jobStatus == VfsClientJob::JobFinished && status == FSO_STATUS_OK) {
            temporaries.forget(file.writePath);
            done.push_back(std::move(file));
        } else if (jobStatus == VfsClientJob::JobFinished && status == FSO_STATUS_EXISTS) {
            // The name was taken while the file was copied: the file goes
            // the way of one that existed, with the question whether to
            // replace it, and its temporary file goes.
            Logger::log(Logger::VMG2, "%s appeared meanwhile", qPrintable(file.finalPath));
            deleteMadeFile(file.writePath);
            bool ok = false;
            if (parentOf(file.finalPath) == namesDirectory)
                names.insert(nameOf(file.finalPath, &ok));
            copyAgain(file.item, file.counted, false);
        } else if (jobStatus == VfsClientJob::JobFinished && status == FSO_STATUS_CHANGED) {
            // Its folder was replaced since it was written: it is not put
            // under the name, which leads elsewhere now.
            folderReplaced(file);
        } else if (!failedMove) {
            failedMove = &move;
            failedIndex = i;
        } else {
            // Another failure: copied again after the restart.
        }
    }
    if (failedMove) {
        // The files in place count; the restart finds the others where
        // they were written.
        const QString finalPath = settling[failedIndex].finalPath;
        settling = std::move(done);
        for (const SettlingFile& file : settling) {
            ownDestinations.insert(file.finalPath);
            changedTries.remove(file.item.item.path);
            addVerified(file.item.item);
            settle(file.item.node, true);
        }
        settling.clear();
        settleIndex = 0;
        failRequest(DestinationSide, finalPath, *failedMove, "failed to rename the copied file",
                    __LINE__);
        return;
    }
    settling = std::move(done);
    finishSettling();
}
