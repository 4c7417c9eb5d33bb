/*
 * Decodes one whole frame of the file-system protocol into a VfsMirkCommand that is reused for
 * every message. processCommand first checks the header and that its length field equals the frame
 * size. It then reads the body by command code, choosing optional fields from the flags and the
 * peer's protocol version. Paths, file data, digests, listing pages and drive strings are copied
 * into the record's fixed areas. Fields a message may omit are reset first, so an earlier
 * message's values never show through. A frame is accepted, and commandReceived emitted, only when
 * every read and check passed; otherwise processCommand logs why and returns false.
 */
#include "vfs/protocol/vfsmirkcommandparser.h"

#include "com/wire/termstreamreader.h"
#include "core/logger.h"
#include "vfs/protocol/vfsentryname.h"
#include "vfs/protocol/vfsmirkcommand.h"

#include <QThread>

#include <atomic>
#include <cstring>

namespace {

// Counts the parsers made in this process. fetch_add hands each constructor the previous count, so
// the first parser logs as 0, the next as 1, and so on.
std::atomic<int> s_parserCount{ 0 };

using C = VfsMirkCommand;
using com::TermStreamReader;

// Reads a u16 bit mask, then one u32 value for each set bit, lowest bit first: mask 0x0005 fills
// values[0] and values[2]. Clearing first means a failed mask read leaves an empty set rather than
// the previous message's.
void readFieldMask(TermStreamReader& reader, VfsMirkFieldMask& fields)
{
    fields.clear();
    quint16 mask = 0;
    if (reader.readU16(mask) != 0)
        return;
    fields.mask = mask;
    for (int bit = 0; bit < 16; ++bit) {
        if (mask & (1u << bit))
            reader.readU32(fields.values[bit]);
    }
}

// readString's count includes the terminator, so "ab" gives 3 and a length of 2. On a failed read
// or a zero count the length stays 0.
void readPath(TermStreamReader& reader, char* path, quint32& length)
{
    std::size_t count = 0;
    length = 0;
    if (reader.readString(path, C::PathSize, count) == 0 && count > 0)
        length = quint32(count - 1);
}

// Reads a blob field without allocating. Its bytes are copied only when they
// hold 1 to capacity bytes; otherwise they are skipped and the recorded length
// is 0. Returns the blob's length on the wire.
quint32 readBlobInto(TermStreamReader& reader, const quint8* frame, quint8* area,
                     quint32 capacity, quint32& recorded)
{
    recorded = 0;
    if (reader.hasError())
        return 0;
    // A blob needs at least its one-byte tag and four-byte length before any content.
    if (reader.remaining() < 5) {
        reader.setError(TermStreamReader::ErrorShort);
        return 0;
    }
    quint8 tag = 0;
    quint32 length = 0;
    reader.readRawU8(tag);
    if (tag != com::TagBlob) {
        reader.setError(TermStreamReader::ErrorWrongTag);
        return 0;
    }
    reader.readRawU32(length);
    // The length comes from the peer, so it is checked against what the frame still holds before
    // anything is copied or skipped.
    if (length > reader.remaining()) {
        reader.setError(TermStreamReader::ErrorShort);
        return 0;
    }
    const std::size_t at = reader.consumed();
    // A length of 0, or one above capacity (70000 against DataSize 64400), is skipped, but the
    // caller still gets the wire length; the HASH_FILE reply uses it to refuse the frame.
    if (length >= 1 && length <= capacity) {
        std::memcpy(area, frame + at, length);
        recorded = length;
    }
    // Seeking past the content keeps the reader in step whether or not the bytes were copied.
    reader.seek(at + length);
    return length;
}

} // namespace

VfsMirkCommandParser::VfsMirkCommandParser(QObject* parent)
    : QObject(parent), m_id(s_parserCount.fetch_add(1))
{
    Logger::log(Logger::VCPA, "New VFS parser %d", m_id);
}

VfsMirkCommandParser::~VfsMirkCommandParser() = default;

bool VfsMirkCommandParser::processCommand(const QByteArray& data, VfsMirkCommand* cmd,
                                          quint16 version)
{
    // Views the array's bytes without copying the frame; the record receives copies of whatever it
    // keeps.
    return processCommand(reinterpret_cast<const quint8*>(data.constData()),
                          std::size_t(data.size()), cmd, version);
}

bool VfsMirkCommandParser::processCommand(const quint8* data, std::size_t size,
                                          VfsMirkCommand* cmd, quint16 version)
{
    // A null pointer in either argument refuses the frame before anything is read or written.
    if (!cmd || !data) {
        Logger::log(Logger::VCPA, "failed to allocate command buffer");
        return false;
    }
    // Anything shorter than HeaderSize cannot hold a header and is dropped without reading.
    if (size < std::size_t(C::HeaderSize)) {
        Logger::log(Logger::VCPA, "[%d] drop short frame, %zu bytes", m_id, size);
        return false;
    }

    TermStreamReader reader(data, size);
    quint32 length = 0;
    quint8 magic = 0;
    quint8 command = 0;
    quint16 trId = 0;
    // The header goes into locals and reaches cmd only after both checks, so a malformed frame
    // leaves the record as it was.
    reader.readU32(length);
    reader.readU8(magic);
    reader.readU8(command);
    reader.readU16(trId);
    if (reader.hasError()) {
        Logger::log(Logger::VCPA, "[%d] drop frame with a malformed header, error %d", m_id,
                    reader.error());
        return false;
    }
    // The frame buffer cuts frames by this length; anything else is not one frame.
    if (length != size) {
        Logger::log(Logger::VCPA, "[%d] drop frame of %zu bytes whose length field says %u",
                    m_id, size, length);
        return false;
    }
    cmd->length = length;
    cmd->magic = magic;
    cmd->command = command;
    cmd->trId = trId;
    Logger::log(Logger::VCPA, "[%d] process command 0x%02X thread %p", m_id, command,
                static_cast<void*>(QThread::currentThread()));

    switch (command) {
    case C::ListDirectory: {
        reader.readU32(cmd->flags);
        readFieldMask(reader, cmd->fields);
        // This early return skips the path once the flags or the field set failed, and logs
        // nothing here.
        if (reader.hasError())
            return false;
        readPath(reader, cmd->path, cmd->pathLength);
        break;
    }
    case C::ListDirectory | C::ReplyBit:
        reader.readU8(cmd->status);
        reader.readU32(cmd->flags);
        readFieldMask(reader, cmd->fields);
        // Both are zeroed because the reply carries them only when its echoed flags ask. When both
        // ListWantFileId and ListWantVolume are set, fileId comes first, then volume.
        cmd->fileId = 0;
        cmd->volume = 0;
        if (cmd->flags & C::ListWantFileId)
            reader.readU64(cmd->fileId);
        if (cmd->flags & C::ListWantVolume)
            reader.readU64(cmd->volume);
        break;

    case C::QueryListDirectory:
        reader.readU32(cmd->index);
        break;
    case C::QueryListDirectory | C::ReplyBit: {
        reader.readU8(cmd->status);
        reader.readU32(cmd->index);
        reader.readU16(cmd->count);
        if (reader.hasError())
            break;
        // The rest of the frame is the page's entries, copied raw for a later reader. An empty
        // rest, or one above EntryAreaSize (65534 bytes), leaves an empty page with count 0, and
        // the frame is still accepted.
        const std::size_t left = reader.remaining();
        if (left == 0 || left > std::size_t(C::EntryAreaSize)) {
            cmd->entryAreaLength = 0;
            cmd->count = 0;
        } else {
            std::memcpy(cmd->entryArea, data + reader.consumed(), left);
            cmd->entryAreaLength = quint32(left);
        }
        // Seeking to the end marks the entries consumed, whether they were copied or not.
        reader.seek(size);
        break;
    }

    case C::ListDrives:
        reader.readU32(cmd->flags);
        reader.readU16(cmd->driveStart);
        reader.readU16(cmd->driveReserved);
        break;
    case C::ListDrives | C::ReplyBit: {
        reader.readU8(cmd->status);
        reader.readU16(cmd->driveStart);
        reader.readU16(cmd->driveReserved);
        quint16 announced = 0;
        reader.readU16(announced);
        cmd->driveStringsUsed = 0;
        int kept = 0;
        // At most MaxDrives are kept: for a reply announcing 40 drives, the first 32 are read and
        // the rest are left unread.
        const int wanted = qMin<int>(announced, C::MaxDrives);
        while (kept < wanted && !reader.hasError()) {
            C::Drive& drive = cmd->drives[kept];
            reader.readU8(drive.readOnly);
            reader.readU8(drive.type);
            reader.readU8(drive.plugType);
            reader.readU8(drive.state);
            reader.readU64(drive.bytesTotal);
            reader.readU64(drive.bytesAvailable);
            std::size_t count = 0;
            // Each drive's root path and name go one after the other into driveStrings, each with
            // its terminator, and the space offered shrinks by what earlier drives used. Root "/"
            // and name "Home" take 2 and 5 bytes, leaving driveStringsUsed at 7.
            drive.rootPathOffset = cmd->driveStringsUsed;
            reader.readString(cmd->driveStrings + cmd->driveStringsUsed,
                              std::size_t(C::DriveStringSize) - cmd->driveStringsUsed, count);
            if (reader.hasError())
                break;
            drive.rootPathLength = quint32(count - 1);
            cmd->driveStringsUsed += quint32(count);
            drive.nameOffset = cmd->driveStringsUsed;
            reader.readString(cmd->driveStrings + cmd->driveStringsUsed,
                              std::size_t(C::DriveStringSize) - cmd->driveStringsUsed, count);
            if (reader.hasError())
                break;
            drive.nameLength = quint32(count - 1);
            cmd->driveStringsUsed += quint32(count);
            ++kept;
        }
        // count includes only drives read in full. A drive whose string failed is left out, and
        // the final check then refuses the frame.
        cmd->count = quint16(kept);
        break;
    }

    case C::Move:
        reader.readU32(cmd->flags);
        readPath(reader, cmd->path, cmd->pathLength);
        readPath(reader, cmd->destinationPath, cmd->destinationPathLength);
        break;
    case C::Move | C::ReplyBit:
        reader.readU8(cmd->status);
        break;

    case C::OpenFile: {
        reader.readU32(cmd->flags);
        // Every optional OPEN_FILE field is reset, because a message fills only what its flags ask
        // for.
        cmd->fields.clear();
        cmd->accessTime = 0;
        cmd->birthTime = 0;
        cmd->modificationTime = 0;
        cmd->fileSize = 0;
        // A version-1 peer always sends a field set; later versions send one only with OpenTimes.
        if (version == 1 || (cmd->flags & C::OpenTimes))
            readFieldMask(reader, cmd->fields);
        if (version >= 2 && (cmd->flags & C::OpenTimes) && !reader.hasError()) {
            const quint32 t = cmd->fields.value(0);
            // Only field bit 0 may be present, and its value may name only the time fields in
            // TimeFieldsAllowed. A value of 0x28 reads the access and modification times, while
            // 0x01, or a second field, refuses the frame.
            if ((cmd->fields.mask & ~1u) != 0 || (t & ~quint32(C::TimeFieldsAllowed)) != 0) {
                Logger::log(Logger::VCPA, "[%d] drop OPEN_FILE with mask 0x%04X, times 0x%X",
                            m_id, cmd->fields.mask, t);
                return false;
            }
            if (cmd->fields.has(0)) {
                if (t & C::TimeAccess)
                    reader.readI64(cmd->accessTime);
                if (t & C::TimeBirth)
                    reader.readI64(cmd->birthTime);
                if (t & C::TimeModification)
                    reader.readI64(cmd->modificationTime);
                // The cut size follows the times and is read only from version 3.
                if (version >= 3 && (t & C::TimeSize))
                    reader.readU64(cmd->fileSize);
            }
        }
        readPath(reader, cmd->path, cmd->pathLength);
        // After the path come the copy token, the permission bits and the final name, in this
        // order, each read only when its version is reached and its flag is set.
        cmd->copyToken = 0;
        if (version >= C::CopyTokenVersion && (cmd->flags & C::OpenHeld))
            reader.readU64(cmd->copyToken);
        cmd->fileMode = 0;
        if (version >= C::CopyTokenVersion && (cmd->flags & C::OpenMode)) {
            reader.readU32(cmd->fileMode);
            // 0644 passes; any bit outside 0777, such as 01777, refuses the frame.
            if (!reader.hasError() && (cmd->fileMode & ~quint32(C::ModeBits)) != 0) {
                Logger::log(Logger::VCPA, "[%d] drop OPEN_FILE with mode 0%o", m_id,
                            unsigned(cmd->fileMode));
                return false;
            }
        }
        // The final name is kept in destinationPath, which is cleared first so an open without it
        // never shows an earlier message's destination.
        cmd->destinationPathLength = 0;
        cmd->destinationPath[0] = 0;
        if (version >= C::CopyEndVersion && (cmd->flags & C::OpenFinalName)) {
            readPath(reader, cmd->destinationPath, cmd->destinationPathLength);
            // The final name must be a single safe entry name (no '/', not "." or ".."), or the
            // frame is refused.
            if (!reader.hasError() && !isSafeEntryName(cmd->destinationPathBytes())) {
                Logger::log(Logger::VCPA, "[%d] drop OPEN_FILE whose final name is none", m_id);
                return false;
            }
        }
        break;
    }
    case C::OpenFile | C::ReplyBit:
        reader.readU8(cmd->status);
        reader.readU16(cmd->handle);
        break;

    case C::ReadFile: {
        // Here the flags are a single byte on the wire, widened into the u32 field.
        quint8 flags = 0;
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU16(cmd->handle);
        reader.readU64(cmd->offset);
        reader.readU32(cmd->size);
        break;
    }
    case C::ReadFile | C::ReplyBit: {
        quint8 flags = 0;
        reader.readU8(cmd->status);
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU64(cmd->offset);
        // Data that is empty or longer than DataSize is skipped with dataLength 0, and the frame
        // is still accepted.
        readBlobInto(reader, data, cmd->data, C::DataSize, cmd->dataLength);
        break;
    }

    case C::WriteFile: {
        quint8 flags = 0;
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU16(cmd->handle);
        reader.readU64(cmd->offset);
        readBlobInto(reader, data, cmd->data, C::DataSize, cmd->dataLength);
        break;
    }
    case C::WriteFile | C::ReplyBit: {
        quint8 flags = 0;
        reader.readU8(cmd->status);
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU64(cmd->offset);
        reader.readU32(cmd->written);
        break;
    }

    case C::DeleteFile:
        reader.readU32(cmd->flags);
        readPath(reader, cmd->path, cmd->pathLength);
        // The stamp is emptied first (changeNs 0 makes it invalid) and filled only with
        // DeleteIfUnchanged, at any version. The copy token follows it, from version 5.
        cmd->stamp = VfsFileStamp();
        if (cmd->flags & C::DeleteIfUnchanged) {
            reader.readU64(cmd->stamp.size);
            reader.readU64(cmd->stamp.inode);
            reader.readI64(cmd->stamp.modificationNs);
            reader.readI64(cmd->stamp.changeNs);
        }
        cmd->copyToken = 0;
        if (version >= C::CopyTokenVersion && (cmd->flags & C::DeleteTemporary))
            reader.readU64(cmd->copyToken);
        break;
    case C::DeleteFile | C::ReplyBit:
        reader.readU8(cmd->status);
        readPath(reader, cmd->path, cmd->pathLength);
        break;

    case C::MakeDirectory:
        reader.readU32(cmd->flags);
        // The field set comes before the path; the mode comes after it, only from version 6 with
        // MakeMode.
        readFieldMask(reader, cmd->fields);
        readPath(reader, cmd->path, cmd->pathLength);
        cmd->fileMode = 0;
        if (version >= C::FolderModeVersion && (cmd->flags & C::MakeMode)) {
            reader.readU32(cmd->fileMode);
            if (!reader.hasError() && (cmd->fileMode & ~quint32(C::ModeBits)) != 0) {
                Logger::log(Logger::VCPA, "[%d] drop MAKE_DIRECTORY with mode 0%o", m_id,
                            unsigned(cmd->fileMode));
                return false;
            }
        }
        break;
    case C::MakeDirectory | C::ReplyBit:
        reader.readU8(cmd->status);
        reader.readU32(cmd->existing);
        break;

    case C::CloseFile:
        reader.readU32(cmd->flags);
        reader.readU16(cmd->handle);
        break;
    case C::CloseFile | C::ReplyBit:
        reader.readU8(cmd->status);
        reader.readU16(cmd->handle);
        break;

    case C::HashFile: {
        quint8 flags = 0;
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU16(cmd->handle);
        reader.readU16(cmd->count);
        reader.readU32(cmd->blockSize);
        reader.readU64(cmd->offset);
        break;
    }
    case C::HashFile | C::ReplyBit: {
        quint8 flags = 0;
        reader.readU8(cmd->status);
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU16(cmd->count);
        // Example: a count of 3 needs a blob of exactly 60 bytes, and DigestSize holds at most
        // 3220 digests.
        const quint32 wire =
            readBlobInto(reader, data, cmd->digests, C::DigestSize, cmd->digestLength);
        if (reader.hasError())
            break;
        // Exactly count digests, all of which fit the digest area.
        if (wire != quint32(cmd->count) * C::DigestBytes || wire > quint32(C::DigestSize)) {
            Logger::log(Logger::VCPA, "[%d] drop HASH_FILE reply, %u digests in %u bytes", m_id,
                        unsigned(cmd->count), wire);
            // Count and length are cleared so that no reader takes digests from a refused reply.
            cmd->count = 0;
            cmd->digestLength = 0;
            return false;
        }
        break;
    }

    case C::CopyBlocks: {
        quint8 flags = 0;
        reader.readU8(flags);
        cmd->flags = flags;
        reader.readU16(cmd->handle);
        // One offset serves both files: handle is the file written, sourceHandle the file read.
        reader.readU16(cmd->sourceHandle);
        reader.readU64(cmd->offset);
        reader.readU32(cmd->size);
        break;
    }
    case C::CopyBlocks | C::ReplyBit:
        reader.readU8(cmd->status);
        reader.readU64(cmd->offset);
        reader.readU32(cmd->written);
        break;

    case C::DirectoryChanged:
        reader.readU32(cmd->reserved);
        readPath(reader, cmd->path, cmd->pathLength);
        break;

    default:
        // Unknown codes, including replies to them, are refused rather than skipped.
        Logger::log(Logger::VCPA, "drop unknown command 0x%02X, length %d", command, int(size));
        return false;
    }

    // The reads above are not checked one by one. Any failed read shows up here and refuses the
    // frame, so commandReceived never fires for a partly read message.
    if (reader.hasError()) {
        Logger::log(Logger::VCPA, "[%d] drop command 0x%02X, read error %d", m_id, command,
                    reader.error());
        return false;
    }
    emit commandReceived();
    return true;
}
