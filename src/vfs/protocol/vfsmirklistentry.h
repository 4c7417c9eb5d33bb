#pragma once

#include <QByteArray>

namespace com {
class TermStreamReader;
class TermStreamWriter;
}

// One entry of a directory listing page, as it travels. Which fields are on
// the wire is decided by the listing's entry field set.
struct VfsMirkListEntry
{
    // Entry field set bits.
    enum Field : quint32 {
        FieldType = 0x001,
        FieldSize = 0x002,
        FieldAccessTime = 0x008,
        FieldBirthTime = 0x010,
        FieldModificationTime = 0x020,
        FieldReference = 0x0C0, // both bits needed
        FieldAccess = 0x100,
        FieldInode = 0x200,
        FieldLinkCount = 0x400,
        // Our own: modification and change time in nanoseconds. A server
        // that does not know it leaves it out of the echoed field set.
        FieldStamp = 0x800,
        // What the entry is beyond its type, u8 (Nature). Asked for by this
        // program's clients only; a server that does not know it leaves it
        // out of the listing's field set, and then lists no special files.
        FieldNature = 0x1000,
        // Every field other peers know.
        FieldsAll = 0x7FB,
        // Everything the file-system client asks for.
        FieldsWanted = FieldsAll | FieldStamp | FieldNature,
    };
    // The nature byte: the kind of a special file in the low four bits (the
    // type then says file), and a flag for a name that is not valid UTF-8.
    enum Nature : quint8 {
        NatureOrdinary = 0,
        NatureFifo = 1,
        NatureSocket = 2,
        NatureCharacterDevice = 3,
        NatureBlockDevice = 4,
        NatureKindMask = 0x0F,
        // The name on the file system is not valid UTF-8: the name field
        // carries it with each undecodable byte replaced by U+FFFD, for the
        // eye only; no request can name the entry.
        NatureNameNotText = 0x10,
    };
    // Low 7 bits of the type byte; bit 7 marks a hidden entry.
    enum Type : quint8 {
        TypeDirectory = 1,
        TypeFile = 2,
        TypeSymbolicLink = 3,
        TypeShare = 8,
        TypeHidden = 0x80,
    };
    // Access bits: the permission bits, one hexadecimal digit each for
    // owner, group and others (0x0421 for r--, -w-, --x), and what the peer
    // may do with the entry.
    enum Access : quint16 {
        AccessReadable = 0x4000,
        AccessWritable = 0x2000,
        AccessExecutable = 0x1000,
        AccessWriteBits = 0x2222,
        // Our own, from version 6: the entry lies in a share that lets the
        // peer only read, and its write bits (AccessWriteBits) were taken
        // out for that, whatever its own. Without it, an entry without write
        // bits has none of its own. A server before version 6 takes them out
        // all the same, unmarked.
        AccessWriteWithheld = 0x8000,
    };

    static constexpr int MaxNameBytes = 1022;
    static constexpr int MaxReferenceBytes = 1023;

    QByteArray name;        // UTF-8
    quint8 type = 0;        // type and hidden bit
    quint64 size = 0;
    qint64 accessTime = 0;  // milliseconds since 1970-01-01 UTC
    qint64 birthTime = 0;
    qint64 modificationTime = 0;
    QByteArray reference;   // link target or share uuid, UTF-8
    quint8 targetType = 0;
    quint16 access = 0;
    quint64 inode = 0;
    quint32 linkCount = 0;
    qint64 modificationTimeNs = 0; // nanoseconds since 1970-01-01 UTC
    qint64 changeTimeNs = 0;
    quint8 nature = NatureOrdinary;

    bool carriesReference(quint32 fieldSet) const;

    // Writes the fields of fieldSet; false when the writer has an error. A name
    // or reference longer than the reader takes is refused the same way.
    bool write(com::TermStreamWriter& writer, quint32 fieldSet) const;
    // Reads one entry; false (with the reader's error set) on a malformed or
    // short entry, or a name or reference longer than allowed.
    bool read(com::TermStreamReader& reader, quint32 fieldSet);
};
