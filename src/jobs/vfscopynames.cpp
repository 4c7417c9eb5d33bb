#include "jobs/vfscopyjob_p.h"

#include "vfs/protocol/fsostatus.h"

#include <QDir>
#include <QMutexLocker>

// Before the first walk of a job: the names of shares given by uuid, the
// destination folder itself, and the names of copies that land in the folder
// they come from.

// A listing of a destination folder failed: a folder that is gone (or no
// folder) ends the job, for no try later brings it back; a refusal for good
// ends it too, anything else is tried again.
void VfsCopyJobPrivate::destinationListingFailed(const VfsListDirectoryJob& list, const QString& path,
                                                 int line)
{
    if (list.jobStatus == VfsClientJob::JobFailed
        && (list.status == FSO_STATUS_NOT_FOUND || list.status == FSO_STATUS_NOT_A_DIRECTORY)) {
        //% "The folder “%1” is not there on %2."
        failFinally(qtTrId("copy-dst-folder-gone").arg(path, peerName(DestinationSide)),
                    "destination folder gone", line);
        return;
    }
    failRequest(DestinationSide, path, list, "destination listing failed", line);
}

// Once per job: the names of shares given by uuid, the destination folder
// itself (it must be there, and no source folder that is the same folder is
// entered), and free names for copies that land in the folder they come from,
// by its path or by another one that leads there. All stay for every
// restart, so a copy keeps the name it got first.
void VfsCopyJobPrivate::lookUpNames(int action)
{
    VfsListDirectoryJob& list = records->list;
    if (action == VfsJob::ActionUpdate) {
        if (!take(&list))
            return;
        QMutexLocker lock(&list.mutex);
        const QString path = list.path;
        const bool finished = list.jobStatus == VfsClientJob::JobFinished;
        if (lookUpStep == LookUpSharesSent) {
            if (!finished) {
                lock.unlock();
                failRequest(SourceSide, path, list, "listing of the shares failed", __LINE__);
                return;
            }
            for (const VfsDirectoryEntry& entry : list.entries) {
                if (entry.type != VfsDirectoryEntry::TypeShare || entry.ref.isEmpty())
                    continue;
                QString uuid = entry.ref;
                if (!isBraced(uuid))
                    uuid = QLatin1Char('{') + uuid + QLatin1Char('}');
                shareNames.insert(uuid, entry.name);
            }
            lookUpStep = LookUpDestination;
        } else if (lookUpStep == LookUpDestinationSent) {
            if (!finished) {
                lock.unlock();
                destinationListingFailed(list, path, __LINE__);
                return;
            }
            destinationVolume = list.volume;
            destinationInode = list.fileId;
            destinationNames.clear();
            for (const VfsDirectoryEntry& entry : list.entries)
                destinationNames.insert(entry.name);
            lock.unlock();
            // Which folders of the request's items are the destination:
            // by their path on the same machine, or (where the destination
            // tells what folder it is) by what the source says they are.
            const QString destination = cleaned(request.dstPath);
            sameFolders.clear();
            foldersToCompare.clear();
            for (const VfsCopyItem& item : request.entries) {
                if (item.type == VfsCopyItem::TypeDrive || item.type == VfsCopyItem::TypeSymbolicLink
                    || isShareRoot(item.path))
                    continue;
                const QString parent = cleaned(parentOf(item.path));
                if (samePeer && parent == destination)
                    sameFolders.insert(parent);
                else if (destinationVolume && !foldersToCompare.contains(parent))
                    foldersToCompare.append(parent);
            }
            lookUpStep = LookUpSources;
        } else if (lookUpStep == LookUpSourceSent) {
            const QString folder = foldersToCompare.takeFirst();
            if (finished) {
                if (list.volume && list.volume == destinationVolume && list.fileId == destinationInode)
                    sameFolders.insert(folder);
                lookedUp.insert(folder, list.entries);
            } else if (list.status != FSO_STATUS_NOT_PERMITTED && list.status != FSO_STATUS_NOT_FOUND) {
                // One the peer may not list, or that is gone, says nothing:
                // its items tell for themselves.
                lock.unlock();
                failRequest(SourceSide, path, list, "source folder listing failed", __LINE__);
                return;
            }
            lookUpStep = LookUpSources;
        }
        schedule(VfsJob::ActionStep, __LINE__);
        return;
    }
    if (action != VfsJob::ActionStep)
        return;
    if (lookUpStep == LookUpShares) {
        lookUpStep = LookUpDestination;
        for (const VfsCopyItem& item : request.entries) {
            if (isShareRoot(item.path)) {
                lookUpStep = LookUpSharesSent;
                sendList(SourceSide, sharesRoot(), __LINE__);
                return;
            }
        }
    }
    if (lookUpStep == LookUpDestination) {
        if (!pathFits(DestinationSide, request.dstPath)) {
            // No request can name the folder: each item fails alone on its
            // way there, with that reason.
            sameFolders.clear();
            foldersToCompare.clear();
            lookUpStep = LookUpSources;
        } else {
            lookUpStep = LookUpDestinationSent;
            sendList(DestinationSide, request.dstPath, __LINE__);
            return;
        }
    }
    if (lookUpStep == LookUpSources) {
        // A folder no request can name says nothing: its items fail alone.
        while (!foldersToCompare.isEmpty() && !pathFits(SourceSide, foldersToCompare.front()))
            foldersToCompare.removeFirst();
        if (!foldersToCompare.isEmpty()) {
            lookUpStep = LookUpSourceSent;
            sendList(SourceSide, foldersToCompare.front(), __LINE__);
            return;
        }
        if (!nameCopies())
            return;
        namesResolved = true;
        pending = requestItems();
        setJobState(NextItem, __LINE__);
        schedule(VfsJob::ActionStep, __LINE__);
    }
}

// Items copied into the folder they lie in get free names; items moved
// there are there already.
bool VfsCopyJobPrivate::nameCopies()
{
    QSet<QString> taken = destinationNames;
    for (const VfsCopyItem& item : request.entries) {
        bool ok = false;
        const QString name = nameOf(item.path, &ok);
        if (item.type == VfsCopyItem::TypeDrive || item.type == VfsCopyItem::TypeSymbolicLink
            || isShareRoot(item.path) || !sameFolders.contains(cleaned(parentOf(item.path))))
            continue;
        if (request.move) {
            alreadyThere.insert(item.path);
            continue;
        }
        if (!taken.contains(name))
            continue;
        const QString copy = VfsCopyJob::duplicateName(
            name, item.type == VfsCopyItem::TypeDirectory,
            [&taken](const QString& candidate) { return taken.contains(candidate); });
        if (copy.isEmpty()) {
            Logger::log(Logger::VMG2, "failed to figure out a duplicate name for %s",
                        qPrintable(item.path));
            failFinally(qtTrId("copy-no-duplicate-name").arg(item.path), "no free name for a copy",
                        __LINE__);
            return false;
        }
        Logger::log(Logger::VMG2, "> %s --> %s", qPrintable(name), qPrintable(copy));
        taken.insert(copy);
        renames.insert(item.path, joinPath(request.dstPath, copy));
    }
    destinationNames.clear();
    return true;
}

