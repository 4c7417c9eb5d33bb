/*
 * Encodes and decodes one directory-listing entry. write and read walk the same fields in the same
 * order, each one gated by its bit in fieldSet, so both sides must use the same set. The name
 * always travels. The reference and target type travel only for links and shares when both
 * reference bits are set.
 */
#include "vfs/protocol/vfsmirklistentry.h"

#include "com/wire/termstreamreader.h"
#include "com/wire/termstreamwriter.h"

bool VfsMirkListEntry::carriesReference(quint32 fieldSet) const
{
    // The hidden bit (0x80) is masked off, so hidden links and shares still carry their reference.
    const quint8 kind = type & 0x7F;
    // Both reference bits are required: a set holding 0x40 alone gives false.
    return (fieldSet & FieldReference) == FieldReference
        && (kind == TypeSymbolicLink || kind == TypeShare);
}

bool VfsMirkListEntry::write(com::TermStreamWriter& writer, quint32 fieldSet) const
{
    // Never send what the other side has to refuse.
    if (name.size() > MaxNameBytes
        || (carriesReference(fieldSet) && reference.size() > MaxReferenceBytes)) {
        writer.setError(com::TermStreamWriter::ErrorNoRoom);
        return false;
    }
    writer.writeString(name.constData(), std::size_t(name.size()));
    if (fieldSet & FieldType)
        writer.writeU8(type);
    if (fieldSet & FieldSize)
        writer.writeU64(size);
    if (fieldSet & FieldAccessTime)
        writer.writeI64(accessTime);
    if (fieldSet & FieldBirthTime)
        writer.writeI64(birthTime);
    if (fieldSet & FieldModificationTime)
        writer.writeI64(modificationTime);
    if (carriesReference(fieldSet)) {
        writer.writeString(reference.constData(), std::size_t(reference.size()));
        writer.writeU8(targetType);
    }
    if (fieldSet & FieldAccess)
        writer.writeU16(access);
    if (fieldSet & FieldInode)
        writer.writeU64(inode);
    if (fieldSet & FieldLinkCount)
        writer.writeU32(linkCount);
    if (fieldSet & FieldStamp) {
        writer.writeI64(modificationTimeNs);
        writer.writeI64(changeTimeNs);
    }
    if (fieldSet & FieldNature)
        writer.writeU8(nature);
    return !writer.hasError();
}

bool VfsMirkListEntry::read(com::TermStreamReader& reader, quint32 fieldSet)
{
    // The buffer is sized for the longer reference string; the name read is capped at MaxNameBytes
    // + 1.
    char text[MaxReferenceBytes + 1];
    std::size_t count = 0;
    if (reader.readString(text, MaxNameBytes + 1, count) != 0)
        return false;
    // count includes a terminator, so one byte is dropped.
    name = QByteArray(text, int(count) - 1);
    // Type, reference, target type, the ns stamps and nature are reset when absent. Size, the
    // times, access, inode and linkCount keep earlier values when their bits are clear.
    type = 0;
    if (fieldSet & FieldType)
        reader.readU8(type);
    if (fieldSet & FieldSize)
        reader.readU64(size);
    if (fieldSet & FieldAccessTime)
        reader.readI64(accessTime);
    if (fieldSet & FieldBirthTime)
        reader.readI64(birthTime);
    if (fieldSet & FieldModificationTime)
        reader.readI64(modificationTime);
    reference.clear();
    targetType = 0;
    // The reference is not read once an earlier field has failed.
    if (!reader.hasError() && carriesReference(fieldSet)) {
        if (reader.readString(text, sizeof text, count) == 0)
            reference = QByteArray(text, int(count) - 1);
        reader.readU8(targetType);
    }
    if (fieldSet & FieldAccess)
        reader.readU16(access);
    if (fieldSet & FieldInode)
        reader.readU64(inode);
    if (fieldSet & FieldLinkCount)
        reader.readU32(linkCount);
    modificationTimeNs = 0;
    changeTimeNs = 0;
    if (fieldSet & FieldStamp) {
        reader.readI64(modificationTimeNs);
        reader.readI64(changeTimeNs);
    }
    // Entries from servers without FieldNature read as ordinary.
    nature = NatureOrdinary;
    if (fieldSet & FieldNature)
        reader.readU8(nature);
    return !reader.hasError();
}
