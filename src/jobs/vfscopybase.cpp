// A file that replaces another one in the destination starts as a copy of
// the one it replaces, made by the destination machine itself: the old file
// is opened there for reading and its blocks are copied into the new
// temporary file a range at a time. The digests compared afterwards then
// find every block the two versions share in place, and only the blocks that
// differ cross the link. The old file itself is only read; it stays whole
// until the verified new version is renamed over its name. Whatever goes
// wrong here only costs speed: the transfer moves what is missing.

#include "jobs/vfscopyjob_p.h"

#include "vfs/protocol/fsostatus.h"

#include <algorithm>

bool VfsCopyJobPrivate::fillFromBase(int action)
{
    if (action == VfsJob::ActionEnter) {
        baseStep = BaseNone;
        baseOffset = 0;
        if (!baseWanted)
            return false;
        baseWanted = false;
        Logger::log(Logger::VMG2, "copy the blocks of %s on its machine", qPrintable(finalPath));
        baseStep = BaseOpening;
        VfsCopyItem none;
        if (!sendOpen(DestinationSide, C::OpenRead, finalPath, none, 0, __LINE__,
                      &records->baseOpen))
            baseStep = BaseNone;
        return baseStep != BaseNone;
    }
    if (baseStep == BaseNone)
        return false;
    if (action != VfsJob::ActionUpdate)
        return true; // waits for its answer
    if (baseStep == BaseOpening) {
        const VfsOpenFileJob& open = records->baseOpen;
        if (!take(&open))
            return true;
        if (!opened(open)) {
            // Gone or unreadable meanwhile: every block comes over the link.
            Logger::log(Logger::VMG2, "\t%s not opened for its blocks, status %u",
                        qPrintable(finalPath), unsigned(open.status));
            baseStep = BaseNone;
            return false;
        }
        baseHandle = open.handle;
        baseStep = BaseCopying;
        sendBaseCopy();
        return baseStep != BaseNone;
    }
    const VfsCopyBlocksJob& copy = records->baseCopy;
    if (!take(&copy))
        return true;
    const bool done = succeeded(copy);
    if (done && copy.copied == copy.size && baseOffset + copy.copied < fileSize) {
        baseOffset += copy.copied;
        sendBaseCopy();
        return baseStep != BaseNone;
    }
    if (!done && copy.jobStatus == VfsClientJob::JobFinished && copy.status == FSO_STATUS_NO_SPACE) {
        // Nothing more fits: the transfer would only fill the disk further.
        endBase();
        failRequest(DestinationSide, finalPath, copy, "no space for the blocks", __LINE__);
        return true;
    }
    Logger::log(Logger::VMG2, "\tblocks of %s copied up to %llu, status %u", qPrintable(finalPath),
                static_cast<unsigned long long>(baseOffset + copy.copied), unsigned(copy.status));
    endBase();
    return false;
}

void VfsCopyJobPrivate::sendBaseCopy()
{
    VfsCopyBlocksJob& copy = records->baseCopy;
    copy.handle = destinationHandle;
    copy.sourceHandle = baseHandle;
    copy.offset = baseOffset;
    copy.size = quint32(std::min<quint64>(VfsCopyBlocksJob::MaxSize, fileSize - baseOffset));
    copy.copied = 0;
    if (copy.size == 0 || !send(DestinationSide, &copy, &VfsClient::copyBlocks, __LINE__))
        endBase();
}

// The old file's handle is let go; its close needs no answer.
void VfsCopyJobPrivate::endBase()
{
    baseStep = BaseNone;
    closeLeftHandle(DestinationSide, baseHandle);
    baseHandle = 0;
}
