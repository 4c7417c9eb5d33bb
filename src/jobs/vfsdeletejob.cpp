/*
 * Deletes a list of items on a peer through its VFS client, one request at a time, with process()
 * as the only driver: zero-delay timers re-enter it with ActionStep to advance, and with
 * ActionUpdate when a reply arrives. The work list is consumed from its back. A plain delete stops
 * at the first failure. A cut reorders the items with cutOrder and records each item it will not
 * remove in a mutex-guarded kept list instead of failing. In a cut, directories and stampless
 * files are checked against a directory listing before the delete request goes out. The peer,
 * items and cut setting must be set before the first process() call, which copies the items into
 * the work list.
 */
#include "jobs/vfsdeletejob.h"

#include "core/logger.h"
#include "jobs/vfsrequestrecord.h"
#include "peer/ipeer.h"
#include "vfs/client/vfsclient.h"
#include "jobs/vfscopyentry.h"
#include "vfs/client/vfsdeletefilejob.h"
#include "vfs/client/vfsdirectoryentry.h"
#include "vfs/client/vfslistdirectoryjob.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/fsostatustext.h"
#include "vfs/protocol/vfsmirkcommand.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Progress of process(); only StateDone and StateFailed end the job, and StateNotStarted is
// handled before the switch.
enum State : quint32 {
    StateNotStarted = 0,
    StateNext = 1,
    StateWaiting = 2,
    StateFailed = 3,
    StateDone = 4,
    StateListing = 5, // cut: waiting for the listing of a directory
};

bool isDirectory(const VfsDeleteItem& item)
{
    return item.type == quint64(VfsCopyEntry::TypeDirectory);
}

bool isFile(const VfsDeleteItem& item)
{
    return item.type == quint64(VfsCopyEntry::TypeFile);
}

// Paths of a peer use '/'.
QString parentOf(const QString& path)
{
    // Examples: "/a/b" gives "/a", "/a" gives "/", and "a", which has no separator, gives an empty
    // string.
    const int separator = path.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        return QString();
    return separator == 0 ? QStringLiteral("/") : path.left(separator);
}

QString nameOf(const QString& path)
{
    // lastIndexOf returns -1 when there is no '/', so "a" gives "a" and "/a/b" gives "b".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A listing entry against the copied version, for a peer that sends no
// stamps: size, modification time (ms) and inode.
bool sameVersion(const VfsDirectoryEntry& entry, const VfsDeleteItem& item)
{
    // Compares the listed size with the stamp's size, not with item.size; an inode of 0 on either
    // side counts as unknown and is not compared.
    return entry.type == VfsDirectoryEntry::TypeFile && entry.size == item.stamp.size
        && entry.mtime == item.mtime
        && (entry.inode == 0 || item.stamp.inode == 0 || entry.inode == item.stamp.inode);
}

int depthOf(const QString& path)
{
    // Counts both separator kinds, so "/a/b" and "\\a\\b" both give 2; only the relative depth
    // matters for sorting.
    return path.count(QLatin1Char('/')) + path.count(QLatin1Char('\\'));
}

// The order a cut works in, last item first: every file and link, then the
// directories, deepest first.
std::vector<VfsDeleteItem> cutOrder(const std::vector<VfsDeleteItem>& items)
{
    // Directories go in first so that they sit at the front and are processed after every file and
    // link.
    std::vector<VfsDeleteItem> order;
    for (const VfsDeleteItem& item : items) {
        if (isDirectory(item))
            order.push_back(item);
    }
    // Ascending depth puts the deepest directories at the end, where they are popped first. For
    // example, "/a" (1) and "/a/b" (2) are ordered as [/a, /a/b], so "/a/b" is removed before its
    // parent. stable_sort keeps the input order among directories of equal depth.
    std::stable_sort(order.begin(), order.end(),
                     [](const VfsDeleteItem& a, const VfsDeleteItem& b) {
                         return depthOf(a.path) < depthOf(b.path);
                     });
    // Non-directories keep their input order, so popping from the back handles them in reverse
    // input order.
    for (const VfsDeleteItem& item : items) {
        if (!isDirectory(item))
            order.push_back(item);
    }
    return order;
}

QString failureReason(quint8 status)
{
    //% "Kept: it could not be deleted (%1)"
    return qtTrId("job-cut-kept-failed").arg(fsoStatusText(status));
}

} // namespace

// State shared by process() and the reply callbacks; the kept list is guarded by keptMutex so that
// keptItems() can read it while the job runs.
class VfsDeleteJobPrivate
{
public:
    QPointer<IPeer> peer;
    quint32 flags = 0;
    std::vector<VfsDeleteItem> items;
    quint32 state = StateNotStarted;
    // Set by abort() and acted on only at the next ActionStep.
    bool abortRequested = false;
    bool ended = false;
    // Items still to handle; the current one is always work.back(), and remainingItems() exposes
    // it directly.
    std::vector<VfsDeleteItem> work;
    // Holds the single delete request in flight, and later the single listing request, each reused
    // for every item.
    VfsRequestRecord<VfsDeleteFileJob> request{&VfsClient::deleteFileUpdate};

    bool cut = false;
    QString requestId;
    bool listedEmpty = false; // cut: the current directory was listed and held nothing
    bool checked = false;     // cut: the current file was found unchanged in a listing
    VfsRequestRecord<VfsListDirectoryJob> listing{&VfsClient::listDirectoryUpdate};
    mutable QMutex keptMutex;
    std::vector<VfsKeptItem> kept;

    // The current item is done with: deleted, gone already, or kept.
    void next()
    {
        // Resets the per-item listing results so that the next item is looked at afresh.
        work.pop_back();
        listedEmpty = false;
        checked = false;
        state = StateNext;
    }
    void keep(VfsDeleteJob* q, const QString& reason)
    {
        // Requires a non-empty work list; the path is copied before next() pops the item.
        const QString path = work.back().path;
        Logger::log(Logger::VMG1, "cut keeps %s: %s", qUtf8Printable(path),
                    qUtf8Printable(reason));
        {
            // The lock covers only the push, so keptItemsChanged is emitted without holding it.
            QMutexLocker lock(&keptMutex);
            kept.push_back(VfsKeptItem{path, reason});
        }
        next();
        emit q->keptItemsChanged();
    }
};

VfsDeleteJob::VfsDeleteJob(QObject* parent)
    : VfsJob(parent), d(new VfsDeleteJobPrivate)
{
    setType(QStringLiteral("delete"));
}

VfsDeleteJob::~VfsDeleteJob()
{
    // QPointer becomes null if the peer was destroyed, so release then receives nullptr instead of
    // a dangling client.
    d->request.release(d->peer ? d->peer->vfsClient() : nullptr);
    d->listing.release(d->peer ? d->peer->vfsClient() : nullptr);
}

void VfsDeleteJob::setPeer(IPeer* peer) { d->peer = peer; }
IPeer* VfsDeleteJob::peer() const { return d->peer; }
void VfsDeleteJob::setFlags(quint32 flags) { d->flags = flags; }
quint32 VfsDeleteJob::flags() const { return d->flags; }
void VfsDeleteJob::setItems(const std::vector<VfsDeleteItem>& items) { d->items = items; }
const std::vector<VfsDeleteItem>& VfsDeleteJob::items() const { return d->items; }
const std::vector<VfsDeleteItem>& VfsDeleteJob::remainingItems() const { return d->work; }
void VfsDeleteJob::setCut(bool cut) { d->cut = cut; }
bool VfsDeleteJob::isCut() const { return d->cut; }
void VfsDeleteJob::setRequestId(const QString& id) { d->requestId = id; }
QString VfsDeleteJob::requestId() const { return d->requestId; }

std::vector<VfsKeptItem> VfsDeleteJob::keptItems() const
{
    // Returns a copy taken under the lock, so callers get a consistent snapshot even while keep()
    // runs.
    QMutexLocker lock(&d->keptMutex);
    return d->kept;
}

std::vector<VfsDeleteItem> VfsDeleteJob::cutItems(const std::vector<VfsCopyItem>& verified)
{
    // Verified items come children first; handed over in reverse, as a
    // plain delete job would want them (the cut orders them itself).
    std::vector<VfsDeleteItem> items;
    items.reserve(verified.size());
    // Reverse iteration turns the verified children-first order into one that, popped from the
    // back, removes children before their parents.
    for (auto it = verified.rbegin(); it != verified.rend(); ++it) {
        VfsDeleteItem item;
        item.path = it->path;
        item.size = it->size;
        item.type = quint64(it->type);
        item.mtime = it->mtime;
        item.stamp = it->stamp;
        items.push_back(item);
    }
    return items;
}

QString VfsDeleteJob::changedReason()
{
    //% "Kept: it changed after it was copied"
    return qtTrId("job-cut-kept-changed");
}

QString VfsDeleteJob::notEmptyReason()
{
    //% "Kept: it holds items that were not copied"
    return qtTrId("job-cut-kept-not-empty");
}

void VfsDeleteJob::onListDirectoryUpdate(VfsListDirectoryJob* job)
{
    // takeBack rejects a job that is not this record's request, so updates meant for other jobs
    // are ignored.
    if (!d->listing.takeBack(job))
        return;
    // The reply is handled later in process() with ActionUpdate, never inside this callback.
    startTimer(0, ActionUpdate, __LINE__);
}

void VfsDeleteJob::abort()
{
    // Only a flag: a request already out still completes, and process() stops at the next
    // ActionStep unless the job is done.
    d->abortRequested = true;
}

void VfsDeleteJob::onDeleteFileJobUpdate(VfsDeleteFileJob* job)
{
    if (!d->request.takeBack(job))
        return;
    startTimer(0, ActionUpdate, __LINE__);
}

void VfsDeleteJob::process(int action)
{
    // After jobFinished or jobAborted, every further timer or update is ignored.
    if (d->ended)
        return;
    if (d->state == StateNotStarted) {
        // Without a peer, a client or any items, the job ends at once as aborted; nothing is sent.
        if (d->peer && d->peer->vfsClient() && !d->items.empty()) {
            d->request.watch(d->peer->vfsClient(), this, &VfsDeleteJob::onDeleteFileJobUpdate);
            if (d->cut)
                d->listing.watch(d->peer->vfsClient(), this, &VfsDeleteJob::onListDirectoryUpdate);
            // A plain delete keeps the caller's order and pops from the end; a cut builds its own
            // order.
            d->work = d->cut ? cutOrder(d->items) : d->items;
            d->state = StateNext;
            startTimer(0, ActionStep, __LINE__);
        } else {
            d->ended = true;
            emit jobAborted();
        }
        return;
    }
    // Checked only for ActionStep, so a pending reply is still handled by an ActionUpdate first;
    // the following step then aborts.
    if (d->abortRequested && action == ActionStep && d->state != StateDone) {
        if (timer())
            timer()->stop();
        d->state = StateFailed;
        d->ended = true;
        Logger::log(Logger::VMG1, "delete job aborted by user");
        emit jobAborted();
        return;
    }
    switch (d->state) {
    case StateNext: {
        if (d->work.empty()) {
            d->state = StateDone;
            startTimer(0, ActionStep, __LINE__);
            break;
        }
        // The peer may disappear between items; this ends the job as failed, not as kept.
        if (!d->peer || !d->peer->vfsClient()) {
            d->state = StateFailed;
            startTimer(0, ActionStep, __LINE__);
            break;
        }
        // Stops any queued step, since the next step comes from the reply update.
        if (timer())
            timer()->stop();
        // Look first: whatever is in a directory now was not copied, and a
        // file is checked by the server itself when it knows stamps, else
        // against its directory's listing right before it goes.
        const bool look = d->cut
            && ((isDirectory(d->work.back()) && !d->listedEmpty)
                || (isFile(d->work.back()) && !d->work.back().stamp.isValid() && !d->checked));
        // Links are never listed. A directory is listed until it is found empty, and a stampless
        // file until a listing shows it unchanged. On a server that sends stamps the file goes
        // straight to the delete request.
        if (look) {
            const VfsDeleteItem& item = d->work.back();
            d->state = StateListing;
            {
                // The listing record is shared with the client's thread, so its fields are reset
                // under its mutex before it is resent.
                QMutexLocker lock(&d->listing->mutex);
                d->listing->jobStatus = VfsClientJob::JobQueued;
                d->listing->status = 0;
                // A file is looked up by name in its parent's listing, for example "/a/b.txt" in
                // "/a".
                d->listing->path = isDirectory(item) ? item.path : parentOf(item.path);
                d->listing->watch = 0;
                d->listing->entries.clear();
            }
            d->listing.send(d->peer->vfsClient(), &VfsClient::listDirectory);
            break;
        }
        d->state = StateWaiting;
        // Resets the reused request so that a stale status from the previous item cannot be read
        // back.
        d->request->jobStatus = VfsClientJob::JobQueued;
        d->request->status = 0;
        // A cut never trashes, and never removes a directory that is not
        // empty (on a server that knows the flag).
        d->request->flags = d->cut
            ? (d->flags & ~quint32(FlagTrash)) | VfsMirkCommand::DeleteOnlyEmpty
            : d->flags;
        // Cleared for every item; only a cut item with a valid stamp gets one, together with
        // DeleteIfUnchanged.
        d->request->stamp = VfsFileStamp();
        // A server that sends stamps removes a file only while it is that
        // version, a directory only while it is that one: never what took
        // the name's place since it was listed.
        if (d->cut && (isFile(d->work.back()) || isDirectory(d->work.back()))
            && d->work.back().stamp.isValid()) {
            d->request->flags |= VfsMirkCommand::DeleteIfUnchanged;
            d->request->stamp = d->work.back().stamp;
        }
        d->request->path = d->work.back().path;
        d->request->failedPath.clear();
        d->request.send(d->peer->vfsClient(), &VfsClient::deleteFile);
        break;
    }
    case StateWaiting: {
        if (action != ActionUpdate) {
            // A non-update action while the request is out is a duplicate step; with nothing out
            // it is an unexpected state and ends the job.
            if (d->request.isOut())
                break; // a stray step while the reply is still out
            Logger::log(Logger::VMG1, "delete job state %d unhandled action %d", int(d->state),
                        action);
            d->state = StateFailed;
            startTimer(0, ActionStep, __LINE__);
            break;
        }
        // The reply is read through the record; path is kept as UTF-8 only for logging.
        const VfsDeleteFileJob& r = *d->request.get();
        const QByteArray path = d->work.back().path.toUtf8();
        // A failed transport ends even a cut, because the peer cannot be reached for the remaining
        // items.
        if (r.jobStatus == VfsClientJob::JobFailed) {
            d->state = StateFailed;
        } else if (d->cut && r.jobStatus == VfsClientJob::JobFinished) {
            // NOT_FOUND counts as success in a cut: the item is already gone, which is the goal.
            if (r.status == FSO_STATUS_OK || r.status == FSO_STATUS_NOT_FOUND) {
                Logger::log(Logger::VMG1, "cut: deleted %s (status %u)", path.constData(),
                            unsigned(r.status));
                d->next();
            } else if (r.status == FSO_STATUS_NOT_EMPTY) {
                d->keep(this, notEmptyReason());
            } else if (r.status == FSO_STATUS_CHANGED) {
                d->keep(this, changedReason());
            } else {
                d->keep(this, failureReason(r.status));
            }
        } else if (r.jobStatus != VfsClientJob::JobFinished) {
            Logger::log(Logger::VMG1, "delete job unhandled jobStatus %d", int(r.jobStatus));
            d->state = StateFailed;
        } else if (r.status == FSO_STATUS_OK) {
            Logger::log(Logger::VMG1, "deleted file %s", path.constData());
            // Only the plain path emits jobUpdated per item; a cut's next() and keep() do not.
            d->work.pop_back();
            d->state = StateNext;
            emit jobUpdated(); // one more item done: remainingItems() is shorter
        } else if (r.status == FSO_STATUS_NOT_SUPPORTED && (d->flags & FlagTrash)) {
            Logger::log(Logger::VMG1, "failed to trash file %s, error 0x%02X", path.constData(),
                        unsigned(r.status));
            // The item is not popped and no step is scheduled, so the job idles until a step is
            // started from outside. That step resends the same item with whatever flags are set by
            // then.
            d->state = StateNext;
            emit trashFailedAskDelete();
            return; // the owner answers
        } else {
            Logger::log(Logger::VMG1, "failed to delete item %s, error 0x%02X", path.constData(),
                        unsigned(r.status));
            d->state = StateFailed;
        }
        // Every branch that did not return gets a step: to the next item, to StateFailed or to
        // StateDone.
        startTimer(0, ActionStep, __LINE__);
        break;
    }
    case StateListing: {
        // As in StateWaiting, a step during an outstanding listing is ignored, and one with
        // nothing out fails the job.
        if (action != ActionUpdate) {
            if (d->listing.isOut())
                break;
            d->state = StateFailed;
            startTimer(0, ActionStep, __LINE__);
            break;
        }
        const VfsDeleteItem& item = d->work.back();
        const bool directory = isDirectory(item);
        quint32 jobStatus;
        quint8 status;
        size_t entries;
        bool found = false;
        bool same = false;
        {
            // Results are copied out and the entries cleared under the lock, so the rest of the
            // decision runs without holding it.
            QMutexLocker lock(&d->listing->mutex);
            jobStatus = d->listing->jobStatus;
            status = d->listing->status;
            entries = d->listing->entries.size();
            if (!directory) {
                const QString name = nameOf(item.path);
                for (const VfsDirectoryEntry& entry : d->listing->entries) {
                    if (entry.name == name) {
                        found = true;
                        same = sameVersion(entry, item);
                        break;
                    }
                }
            }
            d->listing->entries.clear();
        }
        // A timeout means the peer is unreachable, so the whole cut stops instead of keeping item
        // after item.
        if (status == FSO_STATUS_TIMEOUT) {
            d->state = StateFailed; // the peer is gone: stop, as a plain delete does
        } else if (status == FSO_STATUS_NOT_FOUND) {
            d->next(); // gone already
        } else if (jobStatus != VfsClientJob::JobFinished || status != FSO_STATUS_COMPLETE) {
            // Any other unfinished or non-COMPLETE listing keeps the item, with the status text as
            // its reason.
            d->keep(this, failureReason(status));
        } else if (!directory) {
            // The parent was listed but has no entry of this name, so the file is already gone.
            if (!found) {
                d->next(); // gone already
            } else if (!same) {
                d->keep(this, changedReason());
            } else {
                // checked stops StateNext from listing again, so the next step sends the delete.
                d->checked = true;
                d->state = StateNext;
            }
        } else if (entries > 0) {
            d->keep(this, notEmptyReason());
        } else {
            // The delete still carries DeleteOnlyEmpty, so a file added after this listing makes
            // the server refuse the removal.
            d->listedEmpty = true;
            d->state = StateNext;
        }
        // Every outcome, including a kept item, continues with a step.
        startTimer(0, ActionStep, __LINE__);
        break;
    }
    // Reached only through StateNext once the work list is empty.
    case StateDone:
        d->ended = true;
        emit jobFinished();
        break;
    // Reached from any failure branch, as well as directly from an abort.
    case StateFailed:
        d->ended = true;
        emit jobAborted();
        break;
    default:
        break;
    }
}
