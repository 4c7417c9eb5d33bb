#include "jobs/vfscopyjob_p.h"

#include "peer/ipeer.h"
#include "peer/peermodel.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsentryname.h"
#include "vfs/protocol/vfsmirklistentry.h"

#include <QDir>
#include <QMutexLocker>
#include <QTimer>

namespace {

bool usableName(const QString& name)
{
    return isSafeEntryName(name.toUtf8());
}

// The destination path of an item: the renaming it carries applied.
QString renamed(const QString& path, const VfsCopyItem& item)
{
    if (item.renameFrom.isEmpty() || !path.startsWith(item.renameFrom))
        return path;
    return item.renameTo + path.mid(item.renameFrom.size());
}

// The folder that holds every entry, by whole components; empty when none
// does (a path that is not absolute).
QString commonFolder(const std::vector<VfsCopyEntry>& entries)
{
    QStringList common;
    bool first = true;
    for (const VfsCopyEntry& entry : entries) {
        if (!entry.path.startsWith(QLatin1Char('/')))
            return QString();
        QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            parts.removeLast();
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        int same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        common = common.mid(0, same);
    }
    return first ? QString() : QLatin1Char('/') + common.join(QLatin1Char('/'));
}

} // namespace

void VfsCopyJobPrivate::forgetListed(const QString& path)
{
    const auto folder = listed.find(parentOf(path));
    if (folder != listed.end()) {
        bool ok = false;
        folder->remove(nameOf(path, &ok));
    }
}

void VfsCopyJobPrivate::addVerified(const VfsCopyItem& item)
{
    forgetListed(item.path);
    QMutexLocker lock(&mutex);
    verified.push_back(item);
}

// One child of node is done (complete: copied and verified, or otherwise
// left out); a directory whose last child is done is done itself.
void VfsCopyJobPrivate::settle(int node, bool complete)
{
    while (node >= 0 && node < int(nodes.size())) {
        DirectoryNode& directory = nodes[size_t(node)];
        if (!complete)
            directory.incomplete = true;
        if (--directory.open > 0)
            return;
        complete = !directory.incomplete;
        if (complete)
            addVerified(directory.item);
        node = directory.parent;
    }
}

std::vector<PendingItem> VfsCopyJobPrivate::requestItems() const
{
    std::vector<PendingItem> items;
    items.reserve(request.entries.size());
    QSet<QString> paths;
    for (const VfsCopyItem& entry : request.entries) {
        PendingItem item{entry, -1};
        const auto it = renames.find(entry.path);
        if (it != renames.end()) {
            // The prefix of the destination path it would have: the
            // destination folder may be named by another path than its own.
            bool ok = false;
            item.item.renameFrom = joinPath(request.dstPath, nameOf(entry.path, &ok));
            item.item.renameTo = it.value();
        }
        paths.insert(entry.path);
        items.push_back(std::move(item));
    }
    for (PendingItem& item : items) {
        bool ok = false;
        const QString part = VfsCopyJob::partName(nameOf(item.item.path, &ok));
        item.partNameTaken = paths.contains(joinPath(parentOf(item.item.path), part));
    }
    return items;
}

bool VfsCopyJobPrivate::lookUpPeers()
{
    PeerModel* model = PeerModel::instance();
    if (!sourcePeer && model)
        sourcePeer = model->getPeerForUuid(request.srcPeerUuid);
    if (!destinationPeer && model)
        destinationPeer = model->getPeerForUuid(request.dstPeerUuid);
    return sourcePeer && destinationPeer;
}

// What no restart can mend: names that cannot become paths, and a folder
// copied into itself, which would copy what it has just made without end.
bool VfsCopyJobPrivate::checkRequest(QString* prompt, const char** reason) const
{
    if (request.dstPath.isEmpty()) {
        *prompt = qtTrId("copy-no-destination");
        *reason = "no destination directory";
        return false;
    }
    const QString destination = cleaned(request.dstPath);
    for (const VfsCopyItem& item : request.entries) {
        if (item.type == VfsCopyItem::TypeDrive || item.type == VfsCopyItem::TypeSymbolicLink)
            continue; // left out by the walk
        bool ok = false;
        const QString name = nameOf(item.path, &ok);
        if (!ok || !usableName(name)) {
            *prompt = qtTrId("copy-unsafe-name").arg(item.path);
            *reason = "unusable name in the request";
            return false;
        }
        if (!samePeer || (item.type != VfsCopyItem::TypeDirectory && item.type != VfsCopyItem::TypeShare))
            continue;
        const QString source = cleaned(item.path);
        const QString inside = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
        if (destination == source || destination.startsWith(inside)) {
            *prompt = qtTrId("copy-into-itself").arg(item.path);
            *reason = "destination inside the source";
            return false;
        }
    }
    return true;
}

QString VfsCopyJobPrivate::loopText(const QString& path) const
{
    //% "“%1” is the destination folder “%2” itself: a folder is not copied into itself."
    return qtTrId("copy-loop").arg(path, request.dstPath);
}

QString VfsCopyJobPrivate::shareName(const QString& name) const
{
    const QString found = shareNames.value(name);
    return !found.isEmpty() && usableName(found) ? found : name;
}

// --- states -------------------------------------------------------------------

void VfsCopyJobPrivate::startUp(int action)
{
    if (action != VfsJob::ActionStep)
        return;
    lookUpPeers();
    if (!sourcePeer || !destinationPeer) {
        abortJob("src or dst peer unknown", __LINE__);
        return;
    }
    watchPeers();
    for (int side : {SourceSide, DestinationSide})
        linkDropsAtStart[side] = linkDrops[side].load();
    failureNoted = false;
    {
        QMutexLocker lock(&mutex);
        nextRetryAt = QDateTime();
    }
    emit q->nextRetryAtChanged();
    if (sourcePeer->linkState() != IPeer::LinkUp || destinationPeer->linkState() != IPeer::LinkUp) {
        noteFailure(VfsCopyJob::FailurePeerUnreachable,
                    sourcePeer->linkState() != IPeer::LinkUp ? SourceSide : DestinationSide,
                    QString());
        abortJob("src or dst peer link not up", __LINE__);
        return;
    }
    VfsClient* sourceClient = sourcePeer->vfsClient();
    VfsClient* destinationClient = destinationPeer->vfsClient();
    if (!sourceClient || !destinationClient) {
        abortJob("src or dst peer has no file-system client", __LINE__);
        return;
    }
    clients[SourceSide] = sourceClient;
    clients[DestinationSide] = destinationClient;
    clientKeys[SourceSide] = sourceClient;
    clientKeys[DestinationSide] = destinationClient;
    watchClient(sourceClient);
    watchClient(destinationClient);
    samePeer = sourcePeer == destinationPeer;
    joinBudgets();
    shareLimits();

    replaceAllActive |= request.overwriteAll != 0;
    replaceCurrent |= request.overwrite != 0;
    back.clear();
    waitingForRecords = false;
    windowStart = -1;
    windowBytes = 0;
    bytesPerSecond = 0;
    lastCopiedSignal = now();

    pending = requestItems();
    targetDirectory = request.dstPath;
    beneath[DestinationSide] = request.dstPath;
    beneath[SourceSide] = commonFolder(request.entries);
    pendingDirectory = VfsCopyItem();
    pendingDirectoryNode = -1;
    batches.clear();
    nodes.clear();
    settling.clear();
    settlingNext.clear();
    settleIndex = 0;
    groupedDirectory.clear();
    groupedFiles = 0;
    closing.clear();
    waitingForCloses = false;
    settleFirst = false;
    lanes.clear();
    waitingForLanes = false;
    aheadSent = false;
    aheadDropped = false;
    namesDirectory.clear();
    names.clear();
    notFiles.clear();
    links.clear();
    freshDirectories.clear();
    listingDestination = false;
    sourceMoved = false;
    if (countingPass) {
        quint64 total = 0;
        int files = 0;
        for (const VfsCopyItem& item : request.entries) {
            if (item.type == VfsCopyItem::TypeFile) {
                total += item.size;
                ++files;
            }
        }
        totalFileCount = files;
        bytesCopied = 0;
        bytesTotal = total;
        emit q->bytesTotalChanged();
        emit q->totalFileCountChanged();
        emit q->stateChanged();
    } else {
        // What the pass before left out is told again by this one.
        bool hadFailed = false;
        bool hadSkipped = false;
        {
            QMutexLocker lock(&mutex);
            verified.clear();
            hadFailed = !failedItems.empty();
            hadSkipped = !skippedItems.empty();
            failedItems.clear();
            skippedItems.clear();
        }
        if (hadFailed)
            emit q->failedItemsChanged();
        if (hadSkipped)
            emit q->skippedItemsChanged();
    }

    QString prompt;
    const char* reason = nullptr;
    if (!checkRequest(&prompt, &reason)) {
        failFinally(prompt, reason, __LINE__);
        return;
    }
    lookUpStep = LookUpShares;
    setJobState(namesResolved ? NextItem : LookUpNames, __LINE__);
    {
        QMutexLocker lock(&mutex);
        currentFile.clear();
        userActionPrompt.clear();
    }
    schedule(VfsJob::ActionStep, __LINE__);
    if (abortRequested)
        abortJob("aborted by user", __LINE__);
}

void VfsCopyJobPrivate::nextItem(int action)
{
    if (action != VfsJob::ActionStep)
        return;
    shareLimits();
    // Copied files are checked against their source a directory at a time,
    // before that directory's times are set; files still being closed
    // belong to the group, and so do the small files still in flight.
    // A group also ends where the destination refused a file for what the
    // peer's copies hold unfinished there, and where one more file would
    // hold more unfinished there than the job's bound lets it (a group of
    // a few lanes' files at least: the files an earlier try left, which
    // the job takes up again one by one, do not make it settle file by
    // file).
    const PendingItem* first = !closing.empty() ? &closing.front().file.item
        : !settling.empty()                      ? &settling.front().item
        : !lanes.empty()                         ? &lanes.front().item
                                                 : nullptr;
    if (!first)
        settleFirst = false; // all settled
    const size_t group = settling.size() + closing.size() + lanes.size();
    // No room for the next file beside the other jobs' ends the group too.
    const bool full = !pending.empty() && takesTemporary(pending.back()) && !roomForUnfinished(4);
    if (first && (pending.empty() || settleFirst || (full && !countingPass)
            || group >= settleGroupLimit(parentOf(first->item.path))
            || parentOf(pending.back().item.path) != parentOf(first->item.path)
            || (group >= size_t(limits.files) && !roomForUnfinished(3)))) {
        if (!closing.empty() || !lanes.empty()) {
            waitingForCloses = true;
            return;
        }
        setJobState(CheckSource, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    if (pending.empty()) {
        if (!pendingDirectory.path.isEmpty()) {
            Logger::log(Logger::VMG2, "process timestamp %s", qPrintable(pendingDirectory.path));
            setJobState(DirectoryTimes, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        if (batches.empty()) {
            if (countingPass) {
                countingPass = false;
                setJobState(StartUp, __LINE__);
            } else {
                flushProgress();
                setJobState(Finished, __LINE__);
            }
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        Batch batch = std::move(batches.back());
        batches.pop_back();
        pending = std::move(batch.items);
        targetDirectory = batch.destinationPath;
        if (!countingPass) {
            pendingDirectory = batch.directory;
            pendingDirectoryNode = batch.node;
        }
        Logger::log(Logger::VMG2, "process batch %s", qPrintable(batch.sourcePath));
        if (pending.empty()) {
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
    }
    const PendingItem& item = pending.back();
    if (item.node < 0 && alreadyThere.contains(item.item.path)) {
        // Moved into the folder it lies in: it stays where it is.
        if (!countingPass) {
            //% "Already in “%1”: nothing to move."
            leaveOutItem(item, qtTrId("copy-already-there").arg(request.dstPath), false);
        }
        pending.pop_back();
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    switch (item.item.type) {
    case VfsCopyItem::TypeDirectory:
        setJobState(needsBaseline(item) ? Baseline : MakeDirectory, __LINE__);
        break;
    case VfsCopyItem::TypeDrive:
    case VfsCopyItem::TypeSymbolicLink:
        Logger::log(Logger::VMG2, "ignore copy drive or link entry %s", qPrintable(item.item.path));
        if (!countingPass) {
            // A link is not followed: where it leads may lie outside what
            // was chosen (or shared).
            if (item.item.type == VfsCopyItem::TypeSymbolicLink)
                leaveOut(item.item.path, qtTrId("copy-skipped-link"), false);
            settle(item.node, false);
        }
        pending.pop_back();
        break;
    default:
        if (countingPass) {
            pending.pop_back();
            break;
        }
        // Nothing of the job's is left to settle for room.
        if (waitForRoom())
            return;
        if (walkLanes())
            return;
        fileSize = item.item.size;
        setJobState(needsBaseline(item) ? Baseline : OpenSource, __LINE__);
        break;
    }
    schedule(VfsJob::ActionStep, __LINE__);
}

bool VfsCopyJobPrivate::needsBaseline(const PendingItem& item) const
{
    // A share is no entry of a directory.
    if (isShareRoot(item.item.path))
        return false;
    switch (item.item.type) {
    case VfsCopyItem::TypeDrive:
    case VfsCopyItem::TypeSymbolicLink:
        return false;
    case VfsCopyItem::TypeDirectory:
        // Folders below others were listed.
        return !item.fresh && item.node < 0;
    default:
        return !item.fresh;
    }
}

void VfsCopyJobPrivate::makeDirectory(int action)
{
    VfsMakeDirectoryJob& job = records->makeDirectory;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&job))
            return;
        if (succeeded(job)) {
            if (job.existing == 0)
                freshDirectories.insert(job.path); // made just now: empty
            setJobState(ListDirectory, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
        } else if (job.status == FSO_STATUS_NOT_PERMITTED) {
            failFinally(qtTrId("copy-dst-dir-access-denied").arg(job.path), "mkdir refused",
                        __LINE__);
        } else if (QString reason; itemRefused(job, DestinationSide, &reason)
                   || clashesWithNonFolder(job, &reason)) {
            // The folder fails alone, with all it holds.
            Batch batch = std::move(batches.back());
            batches.pop_back();
            leaveOut(batch.sourcePath, reason, true);
            settle(batch.node, false);
            setJobState(NextItem, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
        } else {
            Logger::log(Logger::VMG2, "mkdir %s failed, status: %u", qPrintable(job.path),
                        unsigned(job.status));
            failRequest(DestinationSide, job.path, job, "mkdir failed", __LINE__);
        }
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    const PendingItem item = pending.back();
    if (loops.contains(item.item.path)) {
        // The counting walk found it is the folder the copy writes into:
        // copying it would copy what is being made, without end.
        failItem(loopText(item.item.path), NextItem, __LINE__);
        return;
    }
    bool ok = false;
    QString name = nameOf(item.item.path, &ok);
    if (isShareRoot(item.item.path))
        name = shareName(name);
    if (!ok || !usableName(name)) {
        failFinally(qtTrId("copy-unsafe-name").arg(item.item.path), "mkdir malformed path",
                    __LINE__);
        return;
    }
    Batch batch;
    batch.sourcePath = item.item.path;
    batch.destinationPath = joinPath(targetDirectory, name);
    batch.renameFrom = item.item.renameFrom;
    batch.renameTo = item.item.renameTo;
    const QString destination = renamed(batch.destinationPath, item.item);
    // A folder the protocol cannot carry fails alone, with all it holds.
    if (!pathFits(SourceSide, item.item.path)) {
        failItem(tooLongFor(SourceSide), NextItem, __LINE__);
        return;
    }
    if (!pathFits(DestinationSide, destination)) {
        failItem(tooLongFor(DestinationSide), NextItem, __LINE__);
        return;
    }
    pending.pop_back();
    if (countingPass) {
        Logger::log(Logger::VMG2, "crawl dir %s", qPrintable(batch.sourcePath));
        batches.push_back(std::move(batch));
        setJobState(ListDirectory, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    batch.node = int(nodes.size());
    nodes.push_back(DirectoryNode{item.item, item.node, 1, false});
    batch.directory = item.item;
    batch.directory.path = destination;
    batches.push_back(std::move(batch));
    // A new folder asks for its source's bits (the destination masks them
    // with its umask), always with its owner's read, write and search: the
    // copy puts the folder's files in, and the user may do as they like
    // with what is theirs now. A folder that stands there keeps its own.
    job.flags = item.mode >= 0 ? quint32(C::MakeMode) : 0u;
    job.mode = item.mode >= 0 ? (quint32(item.mode) | 0700) & C::ModeBits : 0;
    job.path = destination;
    job.existing = 0;
    Logger::log(Logger::VMG2, "mkdir %s", qPrintable(destination));
    if (send(DestinationSide, &job, &VfsClient::makeDirectory, __LINE__))
        setCurrentFile(destination);
}

void VfsCopyJobPrivate::listDirectory(int action)
{
    VfsListDirectoryJob& list = records->list;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&list))
            return;
        QMutexLocker lock(&list.mutex);
        if (list.jobStatus != VfsClientJob::JobFinished) {
            const quint8 status = list.status;
            const QString path = list.path;
            lock.unlock();
            // The directory's contents would be missing: never a quiet success.
            const bool gone = list.jobStatus == VfsClientJob::JobFailed && status == FSO_STATUS_NOT_FOUND;
            if (status != FSO_STATUS_NOT_PERMITTED && !gone) {
                failRequest(SourceSide, path, list, "listing failed", __LINE__);
                return;
            }
            // A folder that may not be read, or is gone, fails alone; it is
            // made on the destination and stays incomplete.
            if (!countingPass) {
                const int node = batches.back().node;
                if (node >= 0)
                    nodes[size_t(node)].incomplete = true;
                leaveOut(path, gone ? goneFrom(SourceSide) : refusedOn(SourceSide), true);
            }
            setJobState(NextItem, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        if (isDestinationFolder(list)) {
            // The folder being copied into, met under another path: not
            // entered. The counting walk notes it, and the copy leaves it
            // out before making anything of it; met only by the copy, it
            // fails here, its own folder made but left empty.
            const QString path = list.path;
            lock.unlock();
            Logger::log(Logger::VMG2, "%s is the destination folder", qPrintable(path));
            if (countingPass) {
                loops.insert(batches.back().sourcePath);
            } else {
                const int node = batches.back().node;
                if (node >= 0)
                    nodes[size_t(node)].incomplete = true;
                leaveOut(batches.back().sourcePath, loopText(batches.back().sourcePath), true);
            }
            setJobState(NextItem, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        Batch& batch = batches.back();
        quint64 bytes = 0;
        int files = 0;
        bool leftOut = false;
        struct LeftOut
        {
            QString path;
            QString reason;
            bool failed;
        };
        std::vector<LeftOut> told; // once the listing's lock is let go
        QSet<QString> names;
        for (const VfsDirectoryEntry& entry : list.entries) {
            names.insert(entry.name);
            if (!entry.nameIsText) {
                // Its name shows only what could be read of it: no request
                // can reach it, and it is never taken for another file.
                told.push_back({joinPath(list.path, entry.name),
                                qtTrId("copy-item-name-not-text"), true});
                leftOut = true;
                continue;
            }
            // Names become destination paths: a source must not lead the
            // copy out of the destination directory.
            if (!usableName(entry.name)) {
                const QString name = entry.name;
                lock.unlock();
                Logger::log(Logger::ERR1, "unusable name in listing of %s",
                            qPrintable(batch.sourcePath));
                failFinally(qtTrId("copy-unsafe-name").arg(joinPath(batch.sourcePath, name)),
                            "unusable name in a listing", __LINE__);
                return;
            }
            PendingItem item;
            item.node = batch.node;
            item.inode = entry.inode;
            item.fresh = true;
            item.item.path = joinPath(list.path, entry.name);
            item.item.renameFrom = batch.renameFrom;
            item.item.renameTo = batch.renameTo;
            item.item.atime = entry.atime;
            item.item.ctime = entry.ctime;
            item.item.mtime = entry.mtime;
            item.item.stamp = entry.stamp();
            item.mode = listedMode(entry);
            item.unreadable = entry.mode != 0 && !(entry.mode & VfsMirkListEntry::AccessReadable);
            if (entry.special != VfsDirectoryEntry::SpecialNone) {
                told.push_back({item.item.path, specialText(entry.special), false});
                leftOut = true;
                continue;
            }
            switch (entry.type) {
            case VfsDirectoryEntry::TypeFile:
                item.item.type = VfsCopyItem::TypeFile;
                item.item.size = entry.size;
                if (countingPass) {
                    bytes += entry.size;
                    ++files;
                }
                break;
            case VfsDirectoryEntry::TypeDirectory:
                item.item.type = VfsCopyItem::TypeDirectory;
                break;
            case VfsDirectoryEntry::TypeSymbolicLink:
                item.item.type = VfsCopyItem::TypeSymbolicLink;
                break;
            default:
                Logger::log(Logger::VMG2, "ignore special file %s", qPrintable(item.item.path));
                told.push_back({item.item.path, specialText(entry.special), false});
                leftOut = true;
                continue;
            }
            batch.items.push_back(std::move(item));
        }
        const QString folder = list.path;
        lock.unlock();
        QSet<QString> taken;
        for (const PendingItem& item : batch.items)
            taken.insert(item.item.path);
        for (PendingItem& item : batch.items) {
            bool ok = false;
            const QString part = VfsCopyJob::partName(nameOf(item.item.path, &ok));
            item.partNameTaken = taken.contains(joinPath(parentOf(item.item.path), part));
        }
        // Gone since an earlier walk listed it: asked for all the same, so
        // counted, and told as gone by the copy.
        for (const auto& [path, item] : missedBy(folder, names, batch.items)) {
            if (!countingPass) {
                told.push_back({path, goneFrom(SourceSide), true});
                leftOut = true;
            } else if (item.file) {
                bytes += item.size;
                ++files;
            }
        }
        if (!countingPass) {
            for (const LeftOut& item : told)
                leaveOut(item.path, item.reason, item.failed);
        }
        if (!countingPass && batch.node >= 0) {
            DirectoryNode& node = nodes[size_t(batch.node)];
            node.open += int(batch.items.size());
            node.incomplete |= leftOut;
        }
        if (files) {
            bytesTotal.fetch_add(bytes);
            totalFileCount.fetch_add(files);
            emit q->bytesTotalChanged();
            emit q->totalFileCountChanged();
        }
        setJobState(NextItem, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    sendList(SourceSide, batches.back().sourcePath, __LINE__);
}

std::vector<std::pair<QString, VfsCopyJobPrivate::Listed>>
VfsCopyJobPrivate::missedBy(const QString& folder, const QSet<QString>& names,
                            const std::vector<PendingItem>& items)
{
    QHash<QString, Listed>& known = listed[folder];
    std::vector<std::pair<QString, Listed>> missed;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!names.contains(it.key()))
            missed.emplace_back(joinPath(folder, it.key()), it.value());
    }
    for (const PendingItem& item : items) {
        bool ok = false;
        const QString name = nameOf(item.item.path, &ok);
        if (item.item.type == VfsCopyItem::TypeFile || item.item.type == VfsCopyItem::TypeDirectory)
            known.insert(name, Listed{item.item.type == VfsCopyItem::TypeFile, item.item.size});
        else
            known.remove(name);
    }
    return missed;
}

void VfsCopyJobPrivate::openSource(int action)
{
    VfsOpenFileJob& open = records->open;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&open))
            return;
        if (opened(open)) {
            Logger::log(Logger::VMG2, "\topen file SUCCESS");
            sourceHandle = open.handle;
            setJobState(OpenDestination, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        dropAhead();
        if (QString reason; sourceFailsAlone(open, pending.back(), &reason)) {
            failItem(reason, NextItem, __LINE__);
        } else if (open.status == FSO_STATUS_NOT_PERMITTED && sideGranted[SourceSide]
                   && open.jobStatus == VfsClientJob::JobFinished) {
            noteRequest(SourceSide, open.path, open);
            const PendingItem item = pending.back();
            pending.pop_back();
            shareTakenBack(SourceSide, item, open.path, __LINE__);
        } else if (open.status == FSO_STATUS_NOT_PERMITTED) {
            failFinally(qtTrId("open-src-file-access-denied").arg(open.path), "source refused",
                        __LINE__);
        } else {
            Logger::log(Logger::VMG2, "failed to open read file %s", qPrintable(open.path));
            failRequest(SourceSide, open.path, open, "failed to open read file", __LINE__);
        }
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    const VfsCopyItem& item = pending.back().item;
    if (!pathFits(SourceSide, item.path)) {
        failItem(tooLongFor(SourceSide), NextItem, __LINE__);
        return;
    }
    Logger::log(Logger::VMG2, "open file %s", qPrintable(item.path));
    if (!sendOpen(SourceSide, C::OpenRead, item.path, VfsCopyItem(), 0, __LINE__))
        return;
    // The destination is opened beside it when nothing has to be asked
    // first; its answer waits for the source's. Not while the record is
    // still out for a file before (whose source failed to open): its answer
    // would be taken for this one's.
    aheadSent = limits.closeAside && !question && !isOut(&records->openAhead)
        && sendDestinationOpen(&records->openAhead, true);
}

void VfsCopyJobPrivate::dropAhead()
{
    VfsOpenFileJob& ahead = records->openAhead;
    if (!aheadSent)
        return;
    aheadSent = false;
    if (isOut(&ahead)) {
        // Let go when it comes back.
        aheadDropped = true;
        return;
    }
    if (take(&ahead) && opened(ahead))
        closeLeftHandle(DestinationSide, ahead.handle);
    if (ahead.path != finalPath && temporaries.isOurs(ahead.path))
        deleteMadeFile(ahead.path, true);
}

void VfsCopyJobPrivate::aheadReturned(const VfsOpenFileJob* job)
{
    if (job != &records->openAhead || !aheadDropped)
        return;
    aheadDropped = false;
    if (job->path != finalPath && temporaries.isOurs(job->path))
        deleteMadeFile(job->path, true);
}

void VfsCopyJobPrivate::openDestination(int action)
{
    VfsOpenFileJob& open = records->open;
    if (action == VfsJob::ActionUpdate) {
        if (listingDestination) {
            VfsListDirectoryJob& list = records->list;
            if (!take(&list))
                return;
            listingDestination = false;
            QMutexLocker lock(&list.mutex);
            const QString path = list.path;
            if (list.jobStatus != VfsClientJob::JobFinished) {
                lock.unlock();
                destinationListingFailed(list, path, __LINE__);
                return;
            }
            names.clear();
            notFiles.clear();
            links.clear();
            for (const VfsDirectoryEntry& entry : list.entries) {
                names.insert(entry.name);
                if (entry.type == VfsDirectoryEntry::TypeDirectory
                    || (entry.type != VfsDirectoryEntry::TypeSymbolicLink
                        && entry.special != VfsDirectoryEntry::SpecialNone))
                    notFiles.insert(entry.name);
                if (entry.type == VfsDirectoryEntry::TypeSymbolicLink)
                    links.insert(entry.name, entry.ref);
            }
            lock.unlock();
            namesDirectory = path;
            schedule(VfsJob::ActionStep, __LINE__);
            return;
        }
        VfsOpenFileJob* reply = nullptr;
        if (take(&open))
            reply = &open;
        else if (aheadSent && take(&records->openAhead))
            reply = &records->openAhead;
        if (!reply)
            return;
        aheadSent = false;
        return destinationOpened(*reply);
    }
    if (action != VfsJob::ActionStep || question)
        return;
    if (aheadSent) {
        // Sent with the source's open: its answer may be here already.
        if (back.contains(&records->openAhead))
            openDestination(VfsJob::ActionUpdate);
        return;
    }
    sendDestinationOpen(&open, false);
}

// Opens the current item's destination with record. Ahead (beside the
// source's open) only when nothing is to be listed, skipped or refused
// first: false then, and nothing was done.
bool VfsCopyJobPrivate::sendDestinationOpen(VfsOpenFileJob* record, bool ahead)
{
    const VfsCopyItem& item = pending.back().item;
    bool ok = false;
    QString name = nameOf(item.path, &ok);
    if (isShareRoot(item.path))
        name = shareName(name);
    if (!ok || !usableName(name)) {
        if (ahead)
            return false;
        failFinally(qtTrId("copy-unsafe-name").arg(item.path),
                    "failed to open write file, malformed path", __LINE__);
        return false;
    }
    const QString destination = renamed(joinPath(targetDirectory, name), item);
    const QString directory = parentOf(destination);
    if (ahead
        && (skipList.contains(destination)
            || (namesDirectory != directory && !freshDirectories.contains(directory))
            || !pathFits(DestinationSide, destination)
            || !pathFits(DestinationSide,
                         temporaries.openFor(directory, nameOf(destination, &ok),
                                             pending.back().partNameTaken, folderOf(directory))
                             .path)))
        return false;
    if (!pathFits(DestinationSide, destination)) {
        // The source is open: it is closed on the way to the next item.
        failItem(tooLongFor(DestinationSide), CloseSource, __LINE__);
        return false;
    }
    setCurrentFile(name);
    if (skipList.contains(destination)) {
        // Answered before a restart.
        skipCurrent(destination);
        setJobState(CloseSource, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return false;
    }
    // Whether the file is there decides where it is written: the names of
    // its directory are listed once (a directory this pass made is empty).
    if (namesDirectory != directory) {
        if (freshDirectories.contains(directory)) {
            namesDirectory = directory;
            names.clear();
            notFiles.clear();
            links.clear();
        } else {
            listingDestination = true;
            sendList(DestinationSide, directory, __LINE__);
            return false;
        }
    }
    const QString destinationName = nameOf(destination, &ok);
    if (notFiles.contains(destinationName)) {
        if (ahead)
            return false;
        // A folder (or a pipe, a device) where the file goes: no copy of the
        // file can take its place. The source is open: it is closed on the
        // way to the next item.
        failItem(qtTrId("copy-dst-not-a-file").arg(destination), CloseSource, __LINE__);
        return false;
    }
    const VfsCopyTemporaryFiles::OpenPlan plan =
        temporaries.openFor(directory, destinationName, pending.back().partNameTaken,
                            folderOf(directory));
    finalPath = destination;
    // The open cuts a longer file to the source's size. The size travels
    // with times only: the file gets the present time, and the source's
    // times only once it is verified.
    quint32 flags = C::OpenRead | C::OpenWrite | C::OpenTruncate;
    const auto link = links.constFind(destinationName);
    const bool overLink = link != links.constEnd();
    const bool own = ownDestinations.contains(destination);
    const bool mayReplace = replaceCurrent || replaceAllActive || replaceList.contains(destination);
    const bool exists = overLink || names.contains(destinationName) || own;
    if (exists && !mayReplace && !own) {
        if (!ahead)
            askReplace(destination, overLink, overLink ? link.value() : QString());
        return false;
    }
    replacing = exists;
    baseWanted = false;
    if (!exists && isPartName(destinationName)) {
        // A new file named as a temporary file is written under its name.
        writePath = destination;
        if (!mayReplace)
            flags |= C::OpenExclusive;
        // A temporary file an earlier try of this job left for it goes.
        if (plan.resumes)
            deleteMadeFile(plan.path, temporaries.heldByJob(plan.path));
    } else {
        // Every file is written under a temporary name (one left by an
        // earlier try is resumed) and renamed into place once verified. What
        // stands at the name stays whole until then and is replaced as a
        // name, as mv does: other names of a file (hard links) keep its
        // bytes, what a link leads to is never opened. Held by this open
        // alone: another copy of the same file into the same folder at once
        // writes under another temporary name.
        if (plan.path.isEmpty()) {
            if (ahead)
                return false;
            //% "Every hidden name for copying “%1” is taken in its folder."
            failItem(qtTrId("copy-part-names-taken").arg(destination), CloseSource, __LINE__);
            return false;
        }
        writePath = plan.path;
        if (!pathFits(DestinationSide, writePath)) {
            failItem(tooLongFor(DestinationSide), CloseSource, __LINE__);
            return false;
        }
        // A file replaced lends its blocks to a new temporary file (one
        // resumed holds its own): the destination copies them itself.
        baseWanted = exists && !overLink && !plan.resumes && clients[DestinationSide]
            && clients[DestinationSide]->copiesBlocks();
        flags = plan.flags;
        temporaries.opening(writePath, destination);
    }
    Logger::log(Logger::VMG2, "open write file %s", qPrintable(writePath));
    VfsCopyItem stamp;
    stamp.atime = stamp.mtime = QDateTime::currentMSecsSinceEpoch();
    return sendOpen(DestinationSide, flags, writePath, stamp, item.size, __LINE__, record,
                    pending.back().mode);
}

bool VfsCopyJobPrivate::laneFits(const PendingItem& pendingItem,
                                 VfsCopyTemporaryFiles::OpenPlan* plan, QString* finalTo)
{
    const VfsCopyItem& item = pendingItem.item;
    if (limits.files < 2 || !limits.closeAside || question || !pendingItem.fresh
        || item.size > VfsCopyJob::BlockSize)
        return false;
    bool ok = false;
    QString name = nameOf(item.path, &ok);
    if (isShareRoot(item.path))
        name = shareName(name);
    if (!ok || !usableName(name))
        return false;
    const QString destination = renamed(joinPath(targetDirectory, name), item);
    const QString directory = parentOf(destination);
    if (skipList.contains(destination) || ownDestinations.contains(destination)
        || !pathFits(DestinationSide, destination))
        return false;
    if (namesDirectory != directory) {
        if (!freshDirectories.contains(directory))
            return false;
        namesDirectory = directory;
        names.clear();
        notFiles.clear();
        links.clear();
    }
    // Only a new file: one that is there, or a temporary one left by an
    // earlier try, goes the usual way.
    const QString destinationName = nameOf(destination, &ok);
    if (names.contains(destinationName) || isPartName(destinationName))
        return false;
    *plan = temporaries.openFor(directory, destinationName, pendingItem.partNameTaken,
                                folderOf(directory));
    bool partOk = false;
    if (plan->path.isEmpty() || plan->resumes || names.contains(nameOf(plan->path, &partOk))
        || !pathFits(DestinationSide, plan->path))
        return false;
    for (const Lane& lane : lanes) {
        if (lane.finalPath == destination)
            return false;
    }
    *finalTo = destination;
    return true;
}

// Closes the file on one side: the source first, then the destination,
// whose close sets the file's times.
void VfsCopyJobPrivate::closeFile(int action, int side)
{
    VfsCloseFileJob& close = records->close;
    const bool source = side == SourceSide;
    quint16& handle = source ? sourceHandle : destinationHandle;
    const char* const which = source ? "read" : "write";
    const quint32 next = source ? CloseDestination : NextItem;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&close))
            return;
        if (succeeded(close)) {
            Logger::log(Logger::VMG2, "\tclose %s file handle %u SUCCESS", which, unsigned(handle));
            handle = 0;
            close.jobStatus = 0;
            if (!source) {
                // The blocks were confirmed in place before the close; the
                // file is checked against its source before it counts.
                if (fileVerified)
                    settling.push_back(
                        SettlingFile{current, writePath, finalPath, fileCounted, replacing});
                else if (sourceMoved)
                    copyAgain(PendingItem{current.item, current.node, 0, false}, fileCounted,
                              true);
                else
                    settle(current.node, false);
                sourceMoved = false;
                fileVerified = false;
            }
            setJobState(next, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
        } else {
            Logger::log(Logger::VMG2, "failed to close %s file handle %u", which, unsigned(handle));
            if (close.status == FSO_STATUS_NOT_FOUND)
                handle = 0;
            failRequest(side, source ? current.item.path : writePath, close,
                        source ? "failed to close read file" : "failed to close write file",
                        __LINE__);
        }
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    if (!handle) { // not opened, or the file was skipped
        setJobState(next, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    close.flags = 0;
    close.handle = handle;
    Logger::log(Logger::VMG2, "close %s file handle %u", which, unsigned(handle));
    send(side, &close, &VfsClient::closeFile, __LINE__);
}

void VfsCopyJobPrivate::directoryTimes(int action)
{
    VfsOpenFileJob& open = records->open;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&open))
            return;
        const int node = pendingDirectoryNode;
        pendingDirectory = VfsCopyItem();
        pendingDirectoryNode = -1;
        if (open.jobStatus == VfsClientJob::JobFinished
            && (open.status == FSO_STATUS_COMPLETE || open.status == FSO_STATUS_INVALID_PARAMETER)) {
            Logger::log(Logger::VMG2, "\tupdate attributes %s",
                        open.status == FSO_STATUS_COMPLETE ? "SUCCESS" : "INVALID_PARAMETER");
            settle(node, true);
            setJobState(NextItem, __LINE__);
            schedule(VfsJob::ActionStep, __LINE__);
        } else {
            Logger::log(Logger::VMG2, "failed to update attributes status: %u",
                        unsigned(open.status));
            failRequest(DestinationSide, open.path, open, "failed to update attributes", __LINE__);
        }
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    Logger::log(Logger::VMG2, "open update attributes %s", qPrintable(pendingDirectory.path));
    sendOpen(DestinationSide, C::OpenTimes, pendingDirectory.path, pendingDirectory, 0, __LINE__);
}

void VfsCopyJobPrivate::failed(int action)
{
    if (action != VfsJob::ActionStep)
        return;
    // A full destination stays full: the job ends with why, no restart.
    const bool full = failureReason == VfsCopyJob::FailureNoSpace && failureSide == DestinationSide;
    if (full)
        setPrompt(failureText);
    retryCount = full ? int(VfsCopyJob::FinalFailure) : retryCount + 1;
    if (retryCount > VfsCopyJob::FinalFailure - 1) {
        if (!abortEmitted) {
            abortEmitted = true;
            removePartFiles();
            emit q->stateChanged();
            announceAborted();
        }
        return; // the owner deletes the job
    }
    {
        QMutexLocker lock(&mutex);
        nextRetryAt = QDateTime::currentDateTimeUtc().addMSecs(restartDelay);
    }
    emit q->retryCountChanged();
    emit q->nextRetryAtChanged();
    setJobState(WaitRestart, __LINE__);
    schedule(VfsJob::ActionStep, __LINE__, restartDelay);
    // A link that dropped during this try may be up again already (its
    // change was seen before the job got here): the job need not wait.
    if (linkDroppedSinceStart(SourceSide) || linkDroppedSinceStart(DestinationSide))
        QMetaObject::invokeMethod(q, [this] { onLinkStateChanged(); }, Qt::QueuedConnection);
}

void VfsCopyJobPrivate::waitRestart(int action)
{
    if (action != VfsJob::ActionStep)
        return;
    if (!out.isEmpty()) {
        // The records of the last attempt are still at a client; they come
        // back answered or timed out.
        Logger::log(Logger::VMG1, "io jobs busy, wait finished");
        waitingForRecords = true;
        schedule(VfsJob::ActionStep, __LINE__, restartDelay);
        return;
    }
    countingPass = true;
    lookedUp.clear(); // what was looked at before is listed again
    remainingSeconds = 0;
    bytesPerSecond = 0;
    windowBytes = 0;
    windowStart = -1;
    bytesCopied = 0;
    bytesTotal = 0;
    changes |= ChangedCopied;
    flushProgress();
    setJobState(StartUp, __LINE__);
    schedule(VfsJob::ActionStep, __LINE__);
}

void VfsCopyJobPrivate::finished(int action)
{
    if (action == VfsJob::ActionDelete) {
        if (out.isEmpty())
            q->deleteLater();
        else
            waitingForRecords = true;
        return;
    }
    if (action != VfsJob::ActionStep || finishEmitted)
        return;
    finishEmitted = true;
    clearFailure();
    removePartFiles();
    Logger::log(Logger::VMG1, "copy job finished");
    if (bytesTotal == 0)
        emit q->percentDoneChanged(); // done, with nothing to move
    emit q->jobFinished();
    schedule(VfsJob::ActionDelete, __LINE__, DeleteAfterFinish);
}

void VfsCopyJobPrivate::aborting(int action)
{
    if (action == VfsJob::ActionEnter || action == VfsJob::ActionLeave)
        return;
    if (q->timer())
        q->timer()->stop();
    if (!abortEmitted) {
        abortEmitted = true;
        Logger::log(Logger::VMG1, "copy job aborted by user");
        removePartFiles();
        windDown();
        flushProgress();
        question = false;
        if (jobState != Failed)
            setJobState(Failed, __LINE__);
        else
            emit q->stateChanged();
        announceAborted();
    }
    if (action == VfsJob::ActionDelete) {
        // Requests still out write into the records: wait for them.
        if (out.isEmpty()) {
            answersAwaited = true;
            announceAborted();
            q->deleteLater();
        }
        return;
    }
    schedule(VfsJob::ActionDelete, __LINE__, DeleteAfterAbort);
}

