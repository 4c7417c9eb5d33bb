#pragma once

#include "vfs/protocol/vfsfilestamp.h"
#include "vfs/protocol/vfsmirkfieldmask.h"

#include <QByteArray>
#include <QMetaType>

// One file-system protocol message, request or reply, as decoded by
// VfsMirkCommandParser. The record is large (fixed areas for paths, file data,
// digests, drive entries and listing pages) and is reused for every message
// of a peer; a message fills only the fields it carries. Make it on the heap
// and value-initialised (new VfsMirkCommand()), which zeroes every field.
struct VfsMirkCommand
{
    enum Magic : quint8 {
        MagicRequest = 0x42, // client to server
        MagicReply = 0x43,   // server to client: replies and notifications
    };

    // Request codes; a reply carries its request's code with ReplyBit set.
    enum Code : quint8 {
        ListDirectory = 0x0A,
        QueryListDirectory = 0x0B,
        ListDrives = 0x0C,
        Move = 0x0F,
        OpenFile = 0x10,
        ReadFile = 0x11,
        WriteFile = 0x12,
        DeleteFile = 0x13,
        MakeDirectory = 0x14,
        CloseFile = 0x15,
        HashFile = 0x16,
        // Our own, from protocol version 4: the serving side copies a range
        // of one file it has open for reading into one it has open for
        // writing, at the same offset (the unchanged blocks of a file that
        // is replaced go into its new version without crossing the link).
        CopyBlocks = 0x19,
        DirectoryChanged = 0x18, // notification from the server, not a reply
        ReplyBit = 0x80,
    };

    static constexpr int HeaderSize = 12;
    static constexpr int PathSize = 1024;       // 1023 bytes and a terminator
    static constexpr int DataSize = 64400;      // file data of one read or write
    static constexpr int DigestSize = 64400;    // digests of one HASH_FILE reply
    static constexpr int DigestBytes = 20;      // SHA-1
    static constexpr int MaxDrives = 32;
    static constexpr int DriveStringSize = 64400;
    static constexpr int EntryAreaSize = 65534; // entries of one listing page
    static constexpr quint16 DefaultProtocolVersion = 3;
    // The highest version this program speaks. A peer that speaks less
    // never gets what a later version brought: COPY_BLOCKS came with 4, the
    // copy token of OPEN_FILE and DELETE_FILE (OpenHeld, DeleteTemporary)
    // and the permission bits of OPEN_FILE (OpenMode) with 5; the end of a
    // copy (DeleteCopyEnded), the name a copy's temporary file is to take
    // (OpenFinalName), FSO_STATUS_LEADS_OUT, the permission bits of
    // MAKE_DIRECTORY (MakeMode) and the listing's mark of write bits a
    // read-only share withheld (AccessWriteWithheld) with 6.
    static constexpr quint16 CurrentProtocolVersion = 6;
    static constexpr quint16 CopyBlocksVersion = 4;
    static constexpr quint16 CopyTokenVersion = 5;
    static constexpr quint16 CopyEndVersion = 6;
    static constexpr quint16 FolderModeVersion = 6;
    static constexpr quint16 WriteWithheldVersion = 6;
    // The most bytes one COPY_BLOCKS request copies: the serving side's file
    // runner is busy with it meanwhile.
    static constexpr quint32 MaxCopyBlocksSize = 32u * 1024 * 1024;
    // The permission bits OPEN_FILE and MAKE_DIRECTORY may carry (OpenMode,
    // MakeMode): read, write and execute of owner, group and others, nothing
    // else.
    static constexpr quint32 ModeBits = 0777;

    // LIST_DIRECTORY flags.
    enum ListFlag : quint32 {
        ListHidden = 0x01,
        ListSystem = 0x02,
        ListWatch = 0x04,
        ListClientBit = 0x08,   // request: set by the client; reply: '\' separators
        ListWantFileId = 0x10,
        // Our own: the reply carries, after the file id, a key of the listed
        // directory's file system on the running system (see volume). A
        // server that does not know it does not echo it.
        ListWantVolume = 0x20,
        ListReplyFlags = 0x37,  // request flags the reply echoes
    };
    // OPEN_FILE flags and time-field set.
    enum OpenFlag : quint32 {
        OpenRead = 0x01,
        OpenWrite = 0x02,
        OpenTruncate = 0x04,
        OpenTimes = 0x10,
        OpenExclusive = 0x20,
        // Our own: with OpenWrite, a copy's temporary file. The serving side
        // notes the file as that copy's from the open that makes it (with
        // OpenExclusive) until the copy renames or removes it, or the peer's
        // session ends; while it is noted so, and while another open holds
        // it (an advisory lock), no other copy's open takes it, and such an
        // open fails with FSO_STATUS_IN_USE before anything of it changes.
        // An open with OpenExclusive makes the file new, or takes over one
        // a stopped copy left; without it, it opens the copy's own file
        // again (or takes over a left one). A file no copy made is never
        // opened so: FSO_STATUS_EXISTS. From version 5 a token of the copy
        // (u64, never 0) follows the path; before, every open of one peer
        // session counts as one copy's. A server that does not know the
        // flag opens the file as ever.
        OpenHeld = 0x40,
        // Our own, from version 5, with OpenWrite: the permission bits
        // (u32, within 0777) of the file copied, after the path and the
        // copy's token. A file the open makes under its own name is made
        // with them, masked by the serving process's umask; a copy's
        // temporary file (OpenHeld) is made 0600 whatever they are, and
        // gets them (masked alike) only right before its rename onto a
        // name where no file stands. One renamed over a regular file takes
        // that file's permission bits, owner, group and user extended
        // attributes instead, so a file replaced keeps them. Without the
        // flag a file is made 0666 masked by the umask, as ever (a copy's
        // temporary file only right before its rename). A frame with other
        // bits is refused.
        OpenMode = 0x80,
        // Our own, from version 6, with OpenHeld: the name the copy's
        // temporary file is to take in its folder (one component, sent as
        // a path), after the permission bits. The serving side notes it with
        // the file: files other copies left over for that name, under other
        // temporary names, go once the copy has its own, for no later copy
        // would take them over. A frame whose name is not one is refused.
        OpenFinalName = 0x100,
    };
    enum OpenTimeField : quint32 {
        TimeSize = 0x02,
        TimeAccess = 0x08,
        TimeBirth = 0x10,
        TimeModification = 0x20,
        TimeFieldsAllowed = 0x3A,
    };
    // DELETE_FILE flags. A server that does not know DeleteOnlyEmpty removes
    // a directory with everything in it, so a client that must not lose
    // anything lists the directory first as well.
    enum DeleteFlag : quint32 {
        DeleteTrash = 0x01,     // move to the desktop trash instead
        DeleteOnlyEmpty = 0x04, // a directory only when it is empty (our own)
        // Our own: a file only while it is still the version of the stamp
        // that follows the path (size u64, inode u64, modification and
        // change time i64 in nanoseconds), a directory only while it is the
        // one of the stamp's inode and empty; nothing else. Sent only to a
        // server that shows it knows stamps (it lists them); one that does
        // not would ignore the flag and delete whatever the name holds now.
        DeleteIfUnchanged = 0x08,
        // Our own: a file only while no open holds it (see OpenHeld);
        // FSO_STATUS_IN_USE, and nothing deleted, while one does. A server
        // that does not know the flag deletes the file all the same.
        DeleteIfUnheld = 0x10,
        // Our own, from version 5: a copy's temporary file, removed only
        // while the serving side notes it as made (or taken over) by the
        // copy whose token (u64) follows the path, and it is still that
        // same file; FSO_STATUS_IN_USE while another copy holds it,
        // FSO_STATUS_CHANGED for anything else, and nothing removed. The
        // file is looked for where the copy made it, in the folder it was
        // made in, however that folder was renamed, moved or swapped for a
        // link since (the path as the copy named it finds it).
        DeleteTemporary = 0x20,
        // Our own, from version 6, with DeleteTemporary: the copy ended
        // (finished, failed or cancelled). Every temporary file it made and
        // did not rename goes, each where it is now, and an open of it that
        // the serving side takes up only afterwards makes nothing. The path
        // names the folder the copy was sent to.
        DeleteCopyEnded = 0x40,
    };

    // MAKE_DIRECTORY flags.
    enum MakeFlag : quint32 {
        MakeExclusive = 0x01, // fails when anything stands at the name already
        // Our own, from version 6: the permission bits (u32, within 0777) of
        // the folder copied, after the path. The folder the request names,
        // when the request makes it, is made with them, masked by the
        // serving process's umask (as mkdir(2) does); folders made on the
        // way to it, and one that stands there already, are as without the
        // flag. Without it a folder is made 0777 masked by the umask, as
        // ever. A frame with other bits is refused.
        MakeMode = 0x80,
    };

    struct Drive
    {
        quint8 readOnly;
        quint8 type;
        quint8 plugType;
        quint8 state;
        quint64 bytesTotal;
        quint64 bytesAvailable;
        quint32 rootPathOffset; // into driveStrings, terminated
        quint32 rootPathLength;
        quint32 nameOffset;
        quint32 nameLength;
    };

    // Header.
    quint32 length;
    quint8 magic;
    quint8 command;
    quint16 trId;

    // Common fields.
    quint8 status;
    quint32 flags;           // u32 or u8 on the wire, by command
    VfsMirkFieldMask fields; // LIST_DIRECTORY entry field set; OPEN_FILE time-field set
    quint64 fileId;          // LIST_DIRECTORY reply; 0 when absent
    // LIST_DIRECTORY reply with ListWantVolume: the same key for two
    // directories of one file system on one running system, never the same
    // for two file systems or two systems; 0 when absent. With fileId it
    // names the directory itself, however it was reached.
    quint64 volume;
    char path[PathSize];     // terminated; MOVE: the source
    quint32 pathLength;
    char destinationPath[PathSize]; // MOVE
    quint32 destinationPathLength;

    // Listing pages and drive lists.
    quint32 index;           // QUERY_LIST_DIRECTORY
    quint16 count;           // entries, drives, blocks wanted or digests
    quint32 entryAreaLength;
    quint8 entryArea[EntryAreaSize];
    quint16 driveStart;
    quint16 driveReserved;
    Drive drives[MaxDrives];
    quint32 driveStringsUsed;
    char driveStrings[DriveStringSize];

    // Files.
    quint16 handle;          // COPY_BLOCKS: the file written
    quint16 sourceHandle;    // COPY_BLOCKS: the file read
    quint64 offset;
    quint32 size;            // READ_FILE and COPY_BLOCKS bytes wanted
    quint32 written;         // WRITE_FILE and COPY_BLOCKS replies
    quint32 existing;        // MAKE_DIRECTORY reply
    quint32 reserved;        // DIRECTORY_CHANGED
    quint32 blockSize;       // HASH_FILE
    qint64 accessTime;       // OPEN_FILE, milliseconds since 1970-01-01 UTC
    qint64 birthTime;
    qint64 modificationTime;
    quint64 fileSize;        // OPEN_FILE cut size
    VfsFileStamp stamp;      // DELETE_FILE with DeleteIfUnchanged
    quint64 copyToken;       // OPEN_FILE with OpenHeld, DELETE_FILE with DeleteTemporary
    quint32 fileMode;        // OPEN_FILE with OpenMode, MAKE_DIRECTORY with MakeMode: within 0777
    quint32 dataLength;      // never more than was copied into data
    quint8 data[DataSize];
    quint32 digestLength;    // never more than was copied into digests
    quint8 digests[DigestSize];

    QByteArray pathBytes() const { return QByteArray(path, int(pathLength)); }
    QByteArray destinationPathBytes() const
    {
        return QByteArray(destinationPath, int(destinationPathLength));
    }
    QByteArray driveRootPath(int i) const;
    QByteArray driveName(int i) const;
};

Q_DECLARE_METATYPE(VfsMirkCommand*)
