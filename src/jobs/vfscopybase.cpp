// A file that replaces another one in the destination starts as a copy of
// the one it replaces, made by the destination machine itself: the old file
// is opened there for reading and its blocks are copied into the new
// temporary file a range at a time. The digests compared afterwards then
// find every block the two versions share in place, and only the blocks that
// differ cross the link. The old file itself is only read; it stays whole
// until the verified new version is renamed over its name. Whatever goes
// wrong here only costs speed: the transfer moves what is missing.
//
// The copy runs beside the transfer, not before it: the source's digests
// are asked for at once, and the destination's digests of a batch as soon
// as the copy has covered it (the destination machine copies and takes
// digests side by side), so that the copy adds little of its time to the
// file's. The ranges begin small, so that the first digests come early, and
// grow; two are out at a time, so that the destination never waits for the
// next.

#include "jobs/vfscopyjob_p.h"

#include "vfs/protocol/fsostatus.h"

#include <algorithm>

namespace {

// The first range asked for; each next one twice as long, up to the most
// one request copies.
constexpr quint64 kFirstRange = 4u * 1024 * 1024;
constexpr int kRangesOut = 2;

} // namespace

void VfsCopyJobPrivate::startBase()
{
    baseStep = BaseNone;
    baseOffset = 0;
    baseCopied = 0;
    baseEnd = fileSize;
    baseAsked = 0;
    baseOut.clear();
    if (!baseWanted)
        return;
    baseWanted = false;
    Logger::log(Logger::VMG2, "copy the blocks of %s on its machine", qPrintable(finalPath));
    baseStep = BaseOpening;
    VfsCopyItem none;
    if (!sendOpen(DestinationSide, C::OpenRead, finalPath, none, 0, __LINE__, &records->baseOpen))
        baseStep = BaseNone;
}

bool VfsCopyJobPrivate::pumpBase()
{
    if (baseStep == BaseOpening) {
        const VfsOpenFileJob& open = records->baseOpen;
        if (!take(&open))
            return true;
        if (!opened(open)) {
            // Gone or unreadable meanwhile: every block comes over the link.
            Logger::log(Logger::VMG2, "\t%s not opened for its blocks, status %u",
                        qPrintable(finalPath), unsigned(open.status));
            baseStep = BaseNone;
            return true;
        }
        baseHandle = open.handle;
        baseStep = BaseCopying;
    }
    if (baseStep != BaseCopying)
        return true;
    // The answers, in the order the ranges were asked for.
    while (!baseOut.empty()) {
        const VfsCopyBlocksJob& copy = records->baseCopies[baseOut.front()];
        if (!take(&copy))
            break;
        baseOut.pop_front();
        const bool done = succeeded(copy);
        if (done && copy.copied == copy.size && copy.offset == baseCopied) {
            baseCopied += copy.copied;
            continue;
        }
        // Asked no further: what was copied stays, the rest crosses the link
        // once the ranges still out are back.
        baseEnd = std::min(baseEnd, baseOffset);
        if (!done && copy.jobStatus == VfsClientJob::JobFinished
            && copy.status == FSO_STATUS_NO_SPACE) {
            // Nothing more fits: the transfer would only fill the disk further.
            endBase();
            failRequest(DestinationSide, finalPath, copy, "no space for the blocks", __LINE__);
            return false;
        }
        Logger::log(Logger::VMG2, "\tblocks of %s copied up to %llu, status %u",
                    qPrintable(finalPath),
                    static_cast<unsigned long long>(copy.offset + copy.copied),
                    unsigned(copy.status));
    }
    while (int(baseOut.size()) < kRangesOut && baseOffset < baseEnd) {
        int slot = 0;
        while (slot < kRangesOut
               && (isOut(&records->baseCopies[slot])
                   || std::find(baseOut.begin(), baseOut.end(), slot) != baseOut.end()))
            ++slot;
        if (slot == kRangesOut)
            break;
        VfsCopyBlocksJob& copy = records->baseCopies[slot];
        const quint64 range = std::min<quint64>(VfsCopyBlocksJob::MaxSize,
                                                kFirstRange << std::min(baseAsked, 8));
        copy.handle = destinationHandle;
        copy.sourceHandle = baseHandle;
        copy.offset = baseOffset;
        copy.size = quint32(std::min<quint64>(range, baseEnd - baseOffset));
        copy.copied = 0;
        if (!send(DestinationSide, &copy, &VfsClient::copyBlocks, __LINE__)) {
            baseEnd = baseOffset;
            break;
        }
        baseOut.push_back(slot);
        baseOffset += copy.size;
        ++baseAsked;
    }
    if (baseOut.empty() && baseOffset >= baseEnd)
        endBase();
    return true;
}

bool VfsCopyJobPrivate::baseCovers(quint64 offset) const
{
    if (baseStep == BaseNone)
        return true;
    const quint64 batch = quint64(VfsCopyJob::BlockSize) * VfsCopyJob::DigestBatch;
    return baseStep == BaseCopying && baseCopied >= std::min(fileSize, offset + batch);
}

// The old file's handle is let go; its close needs no answer. Ranges still
// out come back to nobody.
void VfsCopyJobPrivate::endBase()
{
    baseStep = BaseNone;
    baseOut.clear();
    closeLeftHandle(DestinationSide, baseHandle);
    baseHandle = 0;
}
