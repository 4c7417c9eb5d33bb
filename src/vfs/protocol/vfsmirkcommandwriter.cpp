/*
 * Builds every request, reply and change-notice frame of the file-system protocol as a byte array.
 * Each builder first checks the arguments that the reading side would refuse and returns a null
 * QByteArray for them. It then opens a VfsMirkFrameWriter with the request or reply magic, the
 * command code and trId, writes the command's fields, and returns what finish() gives. The order
 * of the writes is the wire layout, so moving one changes the format. The capacity handed to the
 * frame writer is kFixedRoom plus room for each string or blob, except in listDrivesReply, which
 * takes it from the caller.
 */
#include "vfs/protocol/vfsmirkcommandwriter.h"

#include "vfs/protocol/vfsentryname.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirkframewriter.h"

namespace {

using C = VfsMirkCommand;

// Header, a handful of fixed fields and room for a field mask.
constexpr int kFixedRoom = 128;
// Tag and longest length prefix of a string.
constexpr int kStringRoom = 5;

// Room one string needs in a frame: the tag and length prefix plus its bytes, so a 20-byte path
// needs 25.
int roomFor(const QByteArray& text)
{
    return kStringRoom + text.size();
}

// Reply code: the request's code with ReplyBit set, so a reply names the command it answers.
quint8 reply(quint8 code)
{
    return quint8(code | C::ReplyBit);
}

} // namespace

QByteArray VfsMirkCommandWriter::listDirectoryRequest(quint16 trId, quint32 flags,
                                                      const VfsMirkFieldMask& fieldSet,
                                                      const QByteArray& path)
{
    // Only the path varies in size; the flags and the field mask fit in the fixed room.
    VfsMirkFrameWriter frame(C::MagicRequest, C::ListDirectory, trId, kFixedRoom + roomFor(path));
    frame.stream().writeU32(flags);
    // The field mask goes before the path; the reader expects them in this order.
    frame.writeFieldMask(fieldSet);
    frame.writePath(path);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::queryListDirectoryRequest(quint16 trId, quint32 index)
{
    VfsMirkFrameWriter frame(C::MagicRequest, C::QueryListDirectory, trId, kFixedRoom);
    frame.stream().writeU32(index);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::listDrivesRequest(quint16 trId, quint32 flags, quint16 start)
{
    VfsMirkFrameWriter frame(C::MagicRequest, C::ListDrives, trId, kFixedRoom);
    frame.stream().writeU32(flags);
    frame.stream().writeU16(start);
    // A zero u16 always follows start.
    frame.stream().writeU16(0);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::moveRequest(quint16 trId, quint32 flags, const QByteArray& source,
                                             const QByteArray& destination)
{
    // Both paths are counted in the capacity, since each one can be up to the path limit.
    VfsMirkFrameWriter frame(C::MagicRequest, C::Move, trId,
                             kFixedRoom + roomFor(source) + roomFor(destination));
    frame.stream().writeU32(flags);
    frame.writePath(source);
    frame.writePath(destination);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::openFileRequest(quint16 trId, quint16 version, quint32 flags,
                                                 const VfsMirkFieldMask& timeFields,
                                                 qint64 accessTime, qint64 birthTime,
                                                 qint64 modificationTime, quint64 size,
                                                 const QByteArray& path, quint64 copyToken,
                                                 quint32 mode, const QByteArray& finalName)
{
    // The reader refuses other bits, and a final name that is none; do not
    // build what it refuses, nor a final name that the server refuses.
    if (version >= C::CopyTokenVersion && (flags & C::OpenMode)
        && (mode & ~quint32(C::ModeBits)) != 0)
        return QByteArray();
    // A final name only exists from CopyEndVersion and with OpenFinalName set; otherwise finalName
    // is ignored and takes no room.
    const bool named = version >= C::CopyEndVersion && (flags & C::OpenFinalName);
    // An unsafe or over-long final name is refused here, before any frame is built.
    if (named && (!isSafeEntryName(finalName) || finalName.size() > MaxEntryNameBytes))
        return QByteArray();
    VfsMirkFrameWriter frame(C::MagicRequest, C::OpenFile, trId,
                             kFixedRoom + roomFor(path) + (named ? roomFor(finalName) : 0));
    frame.stream().writeU32(flags);
    // Version 1 always writes the mask, even without OpenTimes. From version 2 the mask appears
    // only with OpenTimes, so a version 2 open without it goes from flags straight to the path.
    if (version == 1 || (flags & C::OpenTimes))
        frame.writeFieldMask(timeFields);
    if (version >= 2 && (flags & C::OpenTimes)) {
        // Word 0 of the mask selects which times follow.
        const quint32 t = timeFields.value(0);
        // The reader refuses any other mask; do not build what it refuses.
        if ((timeFields.mask & ~1u) != 0 || (t & ~quint32(C::TimeFieldsAllowed)) != 0)
            return QByteArray();
        // Each selected time is written in a fixed order: access, birth, modification, then size.
        // A mask that does not report word 0 writes no times.
        if (timeFields.has(0)) {
            if (t & C::TimeAccess)
                frame.stream().writeI64(accessTime);
            if (t & C::TimeBirth)
                frame.stream().writeI64(birthTime);
            if (t & C::TimeModification)
                frame.stream().writeI64(modificationTime);
            // The size is part of the layout only from version 3, even when TimeSize is set.
            if (version >= 3 && (t & C::TimeSize))
                frame.stream().writeU64(size);
        }
    }
    // The path comes after the times. Then, in order, come the token, the mode and the final name.
    // For example, a version 5 open with OpenHeld and OpenMode writes flags, the path, a u64 token
    // and a u32 mode.
    frame.writePath(path);
    if (version >= C::CopyTokenVersion && (flags & C::OpenHeld))
        frame.stream().writeU64(copyToken);
    if (version >= C::CopyTokenVersion && (flags & C::OpenMode))
        frame.stream().writeU32(mode);
    // The final name uses the same string encoding as a path.
    if (named)
        frame.writePath(finalName);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::readFileRequest(quint16 trId, quint8 flags, quint16 handle,
                                                 quint64 offset, quint32 size)
{
    // Fixed-size request: flags, handle, offset and the byte count asked for.
    VfsMirkFrameWriter frame(C::MagicRequest, C::ReadFile, trId, kFixedRoom);
    frame.stream().writeU8(flags);
    frame.stream().writeU16(handle);
    frame.stream().writeU64(offset);
    frame.stream().writeU32(size);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::writeFileRequest(quint16 trId, quint8 flags, quint16 handle,
                                                  quint64 offset, const void* data, int length)
{
    // Unlike readFileReply, a write needs at least one byte, so an empty or null buffer returns
    // null.
    if (!data || length < 1 || length > C::DataSize)
        return QByteArray();
    // The capacity grows with the data, which is copied as one blob after the offset.
    VfsMirkFrameWriter frame(C::MagicRequest, C::WriteFile, trId, kFixedRoom + length);
    frame.stream().writeU8(flags);
    frame.stream().writeU16(handle);
    frame.stream().writeU64(offset);
    frame.stream().writeBlob(data, std::size_t(length));
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::deleteFileRequest(quint16 trId, quint32 flags,
                                                   const QByteArray& path,
                                                   const VfsFileStamp& stamp,
                                                   quint64 copyToken)
{
    VfsMirkFrameWriter frame(C::MagicRequest, C::DeleteFile, trId, kFixedRoom + roomFor(path));
    frame.stream().writeU32(flags);
    frame.writePath(path);
    // The stamp is four 8-byte fields (size, inode, modification and change times in ns), present
    // only with DeleteIfUnchanged.
    if (flags & C::DeleteIfUnchanged) {
        frame.stream().writeU64(stamp.size);
        frame.stream().writeU64(stamp.inode);
        frame.stream().writeI64(stamp.modificationNs);
        frame.stream().writeI64(stamp.changeNs);
    }
    // The token follows the stamp when both flags are set.
    if (flags & C::DeleteTemporary)
        frame.stream().writeU64(copyToken);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::makeDirectoryRequest(quint16 trId, quint32 flags,
                                                      const VfsMirkFieldMask& fields,
                                                      const QByteArray& path, quint32 mode)
{
    // The reader refuses other bits; do not build what it refuses.
    if ((flags & C::MakeMode) && (mode & ~quint32(C::ModeBits)) != 0)
        return QByteArray();
    VfsMirkFrameWriter frame(C::MagicRequest, C::MakeDirectory, trId, kFixedRoom + roomFor(path));
    frame.stream().writeU32(flags);
    // The field mask is always written, whatever the flags.
    frame.writeFieldMask(fields);
    frame.writePath(path);
    if (flags & C::MakeMode)
        frame.stream().writeU32(mode);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::closeFileRequest(quint16 trId, quint32 flags, quint16 handle)
{
    VfsMirkFrameWriter frame(C::MagicRequest, C::CloseFile, trId, kFixedRoom);
    frame.stream().writeU32(flags);
    frame.stream().writeU16(handle);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::hashFileRequest(quint16 trId, quint8 flags, quint16 handle,
                                                 quint16 count, quint32 blockSize, quint64 offset)
{
    // Fixed-size request: flags, handle, count, blockSize and offset, in that order.
    VfsMirkFrameWriter frame(C::MagicRequest, C::HashFile, trId, kFixedRoom);
    frame.stream().writeU8(flags);
    frame.stream().writeU16(handle);
    frame.stream().writeU16(count);
    frame.stream().writeU32(blockSize);
    frame.stream().writeU64(offset);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::copyBlocksRequest(quint16 trId, quint16 handle,
                                                   quint16 sourceHandle, quint64 offset,
                                                   quint32 size)
{
    VfsMirkFrameWriter frame(C::MagicRequest, C::CopyBlocks, trId, kFixedRoom);
    // A zero byte fills the slot where other file requests carry flags.
    frame.stream().writeU8(0);
    frame.stream().writeU16(handle);
    frame.stream().writeU16(sourceHandle);
    frame.stream().writeU64(offset);
    frame.stream().writeU32(size);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::listDirectoryReply(quint16 trId, quint8 status, quint32 flags,
                                                    const VfsMirkFieldMask& fieldSet,
                                                    quint64 fileId, quint64 volume)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::ListDirectory), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU32(flags);
    frame.writeFieldMask(fieldSet);
    // The file id comes before the volume, and each one is present only when its flag is set. For
    // example, flags with only ListWantVolume writes the status, flags, mask and the volume alone.
    if (flags & C::ListWantFileId)
        frame.stream().writeU64(fileId);
    if (flags & C::ListWantVolume)
        frame.stream().writeU64(volume);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::listDrivesReply(quint16 trId, quint16 start,
                                                 const std::vector<DriveCache>& drives,
                                                 int capacity)
{
    // The drive count goes out as a u16, so more than 65535 drives cannot be listed and the call
    // returns null.
    if (drives.size() > 0xFFFF)
        return QByteArray();
    // The capacity comes from the caller (ListDrivesReplyCapacity by default) rather than from the
    // drive strings.
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::ListDrives), trId, capacity);
    frame.stream().writeU8(0);
    frame.stream().writeU16(start);
    // A zero u16 sits between start and the drive count.
    frame.stream().writeU16(0);
    frame.stream().writeU16(quint16(drives.size()));
    // Each drive is four single bytes, then the total and available byte counts, then its root
    // path and name as strings.
    for (const DriveCache& drive : drives) {
        frame.stream().writeU8(drive.readOnly);
        frame.stream().writeU8(drive.type);
        frame.stream().writeU8(drive.plugType);
        frame.stream().writeU8(drive.state);
        frame.stream().writeU64(drive.bytesTotal);
        frame.stream().writeU64(drive.bytesAvailable);
        frame.writeString(drive.rootPath);
        frame.writeString(drive.name);
    }
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::moveReply(quint16 trId, quint8 status)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::Move), trId, kFixedRoom);
    frame.stream().writeU8(status);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::openFileReply(quint16 trId, quint8 status, quint16 handle)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::OpenFile), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU16(handle);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::readFileReply(quint16 trId, quint8 status, quint8 flags,
                                               quint64 offset, const void* data, int length)
{
    // A zero-length reply may pass null data; any data at all needs a buffer.
    if (length < 0 || length > C::DataSize || (length > 0 && !data))
        return QByteArray();
    // The capacity grows with the data, which is copied as one blob after the offset.
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::ReadFile), trId, kFixedRoom + length);
    frame.stream().writeU8(status);
    frame.stream().writeU8(flags);
    frame.stream().writeU64(offset);
    frame.stream().writeBlob(data, std::size_t(length));
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::writeFileReply(quint16 trId, quint8 status, quint8 flags,
                                                quint64 offset, quint32 written)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::WriteFile), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU8(flags);
    frame.stream().writeU64(offset);
    frame.stream().writeU32(written);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::deleteFileReply(quint16 trId, quint8 status,
                                                 const QByteArray& path)
{
    // Only the path varies in size in this reply.
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::DeleteFile), trId,
                             kFixedRoom + roomFor(path));
    frame.stream().writeU8(status);
    frame.writePath(path);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::makeDirectoryReply(quint16 trId, quint8 status,
                                                    quint32 existing)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::MakeDirectory), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU32(existing);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::closeFileReply(quint16 trId, quint8 status, quint16 handle)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::CloseFile), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU16(handle);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::hashFileReply(quint16 trId, quint8 status, quint8 flags,
                                               quint16 count, const void* digests, int length)
{
    // The digest bytes must match count exactly. For example, with count 3 the length must be
    // three times DigestBytes, and never above DigestSize.
    if (length < 0 || length > C::DigestSize || length != int(count) * C::DigestBytes
        || (length > 0 && !digests)) {
        return QByteArray();
    }
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::HashFile), trId, kFixedRoom + length);
    frame.stream().writeU8(status);
    frame.stream().writeU8(flags);
    frame.stream().writeU16(count);
    frame.stream().writeBlob(digests, std::size_t(length));
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::copyBlocksReply(quint16 trId, quint8 status, quint64 offset,
                                                 quint32 copied)
{
    VfsMirkFrameWriter frame(C::MagicReply, reply(C::CopyBlocks), trId, kFixedRoom);
    frame.stream().writeU8(status);
    frame.stream().writeU64(offset);
    frame.stream().writeU32(copied);
    return frame.finish();
}

QByteArray VfsMirkCommandWriter::directoryChangedNotice(quint16 trId, const QByteArray& path)
{
    // The notice uses the reply magic but the plain DirectoryChanged code, without ReplyBit.
    VfsMirkFrameWriter frame(C::MagicReply, C::DirectoryChanged, trId,
                             kFixedRoom + roomFor(path));
    // A zero u32 comes before the path.
    frame.stream().writeU32(0);
    frame.writePath(path);
    return frame.finish();
}
