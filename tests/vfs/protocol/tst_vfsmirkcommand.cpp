/*
 * Checks the wire format of every request, reply and notice frame, and how the parser handles
 * malformed input. Each golden row builds a frame with the command writer, compares it byte for
 * byte to a stored hex string, then parses that string at a given protocol version and prints the
 * result with describe(). describe() writes out every field the command type carries. The small
 * encoders (frame, u8 to u64, str, blob) assemble frames by hand, most of them cut short or
 * malformed, and rejectedFrames expects the parser to refuse these without running past its fixed
 * buffers. Further tests pin frame sizes, writer refusals, and the buffer limits for paths,
 * drives, listing pages, data and digests.
 */
#include "com/wire/termstreamreader.h"
#include "com/wire/termstreamwriter.h"
#include "vfs/protocol/drivecache.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirkcommandparser.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirkframewriter.h"
#include "vfs/protocol/vfsmirklistentry.h"
#include "vfs/protocol/vfsmirklistpagewriter.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using C = VfsMirkCommand;
using W = VfsMirkCommandWriter;

// Turns hex text into raw bytes. The golden frames are stored this way.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// A mask with only bit 0 set, carrying the given value.
VfsMirkFieldMask fieldSet(quint32 value)
{
    VfsMirkFieldMask fields;
    fields.set(0, value);
    return fields;
}

// A frame around the given field bytes, with a correct length field.
QByteArray frame(quint8 magic, quint8 command, quint16 trId, const QByteArray& body)
{
    // Five bytes: tag 7 for a four-byte number, then room for the frame length.
    QByteArray out(5, '\0');
    // The length counts the whole frame. That is 5 bytes of length field, 2 each for magic and
    // command and 3 for the transaction id, so 12 plus the body.
    const quint32 length = quint32(12 + body.size());
    out[0] = 7;
    // Little-endian, low byte first. A length of 300 becomes 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[1 + i] = char(length >> (8 * i));
    // Magic and command are each a one-byte number: tag 5 and then the byte.
    out += QByteArray("\x05", 1) + char(magic) + QByteArray("\x05", 1) + char(command);
    // The transaction id is a two-byte number: tag 6, then the low and high byte.
    out += QByteArray("\x06", 1) + char(trId & 0xFF) + char(trId >> 8);
    return out + body;
}

// Tags 5, 6, 7 and 8 mark numbers of 1, 2, 4 and 8 bytes, each written low byte first.
QByteArray u8(quint8 v)
{
    return QByteArray("\x05", 1) + char(v);
}

QByteArray u16(quint16 v)
{
    return QByteArray("\x06", 1) + char(v & 0xFF) + char(v >> 8);
}

QByteArray u32(quint32 v)
{
    QByteArray out("\x07", 1);
    for (int i = 0; i < 4; ++i)
        out += char(v >> (8 * i));
    return out;
}

QByteArray u64(quint64 v)
{
    QByteArray out("\x08", 1);
    for (int i = 0; i < 8; ++i)
        out += char(v >> (8 * i));
    return out;
}

// Tag 0x0D and then the length: one byte below 0x80, or else two bytes, high byte first, with the
// top bit set. A length of 1024 becomes 84 00 and 200 becomes 80 c8.
QByteArray str(const QByteArray& text)
{
    QByteArray out("\x0D", 1);
    if (text.size() < 0x80) {
        out += char(text.size());
    } else {
        out += char(0x80 | (text.size() >> 8));
        out += char(text.size() & 0xFF);
    }
    return out + text;
}

// Tag 0x0F and a four-byte length, low byte first. Nothing limits the size, so tests can build
// blobs longer than the parser's buffers.
QByteArray blob(const QByteArray& bytes)
{
    QByteArray out("\x0F", 1);
    for (int i = 0; i < 4; ++i)
        out += char(quint32(bytes.size()) >> (8 * i));
    return out + bytes;
}

// The mask in hex, then "bit:value" for each of the 16 bits that is set. fieldSet(0x7FB) prints as
// 0x1{0:7fb}.
QString fieldsText(const VfsMirkFieldMask& fields)
{
    QStringList values;
    for (int bit = 0; bit < 16; ++bit) {
        if (fields.has(bit))
            values << QStringLiteral("%1:%2").arg(bit).arg(fields.values[bit], 0, 16);
    }
    return QStringLiteral("0x%1{%2}").arg(fields.mask, 0, 16).arg(values.join(','));
}

// Reads cmd.count entries from the entry area with the given field set. It stops with "error" at
// the first entry that fails to read, and reports any bytes left over, so a count lower than the
// area's content shows.
QString entriesText(const C& cmd, quint32 fieldSet)
{
    QStringList out;
    com::TermStreamReader reader(cmd.entryArea, cmd.entryAreaLength);
    for (int i = 0; i < cmd.count; ++i) {
        VfsMirkListEntry e;
        if (!e.read(reader, fieldSet))
            return out.join(QStringLiteral(" | ")) + QStringLiteral(" | error");
        QString text = QStringLiteral("%1 type=0x%2 size=%3 a=%4 b=%5 m=%6")
                           .arg(QString::fromUtf8(e.name))
                           .arg(e.type, 0, 16)
                           .arg(e.size)
                           .arg(e.accessTime)
                           .arg(e.birthTime)
                           .arg(e.modificationTime);
        // Reference and target type appear only for entries that carry them under this field set,
        // such as symbolic links.
        if (e.carriesReference(fieldSet))
            text += QStringLiteral(" ref=%1 target=%2").arg(QString::fromUtf8(e.reference)).arg(e.targetType);
        text += QStringLiteral(" access=0x%1 inode=%2 links=%3").arg(e.access, 0, 16).arg(e.inode).arg(e.linkCount);
        out << text;
    }
    if (reader.remaining() != 0)
        out << QStringLiteral("%1 bytes left").arg(reader.remaining());
    return out.join(QStringLiteral(" | "));
}

// Every field the command carries, as text.
QString describe(const C& cmd)
{
    QString head = QStringLiteral("magic=%1 cmd=%2 tr=%3 ")
                       .arg(cmd.magic, 0, 16)
                       .arg(cmd.command, 0, 16)
                       .arg(cmd.trId, 0, 16);
    // Decoded once here, though only the commands that carry a path print it.
    const QString path = QString::fromUtf8(cmd.pathBytes());
    // A reply's command is its request's command with ReplyBit set, so each pair has two cases.
    switch (cmd.command) {
    case C::ListDirectory:
        return head + QStringLiteral("flags=%1 fields=%2 path=%3").arg(cmd.flags, 0, 16).arg(fieldsText(cmd.fields), path);
    case C::ListDirectory | C::ReplyBit:
        return head + QStringLiteral("status=%1 flags=%2 fields=%3 fileId=%4").arg(cmd.status).arg(cmd.flags, 0, 16).arg(fieldsText(cmd.fields)).arg(cmd.fileId, 0, 16);
    case C::QueryListDirectory:
        return head + QStringLiteral("index=%1").arg(cmd.index);
    case C::QueryListDirectory | C::ReplyBit:
        return head + QStringLiteral("status=%1 index=%2 count=%3 area=%4 [%5]").arg(cmd.status).arg(cmd.index).arg(cmd.count).arg(cmd.entryAreaLength).arg(entriesText(cmd, VfsMirkListEntry::FieldsAll));
    case C::ListDrives:
        return head + QStringLiteral("flags=%1 start=%2 reserved=%3").arg(cmd.flags).arg(cmd.driveStart).arg(cmd.driveReserved);
    case C::ListDrives | C::ReplyBit: {
        QString text = QStringLiteral("status=%1 start=%2 reserved=%3 count=%4").arg(cmd.status).arg(cmd.driveStart).arg(cmd.driveReserved).arg(cmd.count);
        for (int i = 0; i < cmd.count; ++i) {
            const C::Drive& d = cmd.drives[i];
            text += QStringLiteral(" [ro=%1 type=%2 plug=%3 state=%4 total=%5 avail=%6 root=%7 name=%8]")
                        .arg(d.readOnly).arg(d.type).arg(d.plugType).arg(d.state).arg(d.bytesTotal).arg(d.bytesAvailable)
                        .arg(QString::fromUtf8(cmd.driveRootPath(i)), QString::fromUtf8(cmd.driveName(i)));
        }
        return head + text;
    }
    case C::Move:
        return head + QStringLiteral("flags=%1 src=%2 dst=%3").arg(cmd.flags, 0, 16).arg(path, QString::fromUtf8(cmd.destinationPathBytes()));
    case C::Move | C::ReplyBit:
        return head + QStringLiteral("status=%1").arg(cmd.status);
    case C::OpenFile:
        // The extras appear only when the flags name them: the token with OpenHeld, the mode in
        // octal with OpenMode, the final name with OpenFinalName. A row read at an older version
        // therefore shows mode=0 or an empty final name when the flag is set.
        return head + QStringLiteral("flags=%1 fields=%2 atime=%3 btime=%4 mtime=%5 size=%6 path=%7").arg(cmd.flags, 0, 16).arg(fieldsText(cmd.fields)).arg(cmd.accessTime).arg(cmd.birthTime).arg(cmd.modificationTime).arg(cmd.fileSize).arg(path)
            + (cmd.flags & C::OpenHeld ? QStringLiteral(" token=%1").arg(cmd.copyToken, 0, 16) : QString())
            + (cmd.flags & C::OpenMode ? QStringLiteral(" mode=%1").arg(cmd.fileMode, 0, 8) : QString())
            + (cmd.flags & C::OpenFinalName ? QStringLiteral(" final=%1").arg(QString::fromUtf8(cmd.destinationPathBytes())) : QString());
    case C::OpenFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 handle=%2").arg(cmd.status).arg(cmd.handle);
    case C::ReadFile:
        return head + QStringLiteral("flags=%1 handle=%2 offset=%3 size=%4").arg(cmd.flags, 0, 16).arg(cmd.handle).arg(cmd.offset).arg(cmd.size);
    case C::ReadFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 flags=%2 offset=%3 data=%4").arg(cmd.status).arg(cmd.flags, 0, 16).arg(cmd.offset).arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(cmd.data), int(cmd.dataLength)).toHex()));
    case C::WriteFile:
        return head + QStringLiteral("flags=%1 handle=%2 offset=%3 data=%4").arg(cmd.flags, 0, 16).arg(cmd.handle).arg(cmd.offset).arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(cmd.data), int(cmd.dataLength)).toHex()));
    case C::WriteFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 flags=%2 offset=%3 written=%4").arg(cmd.status).arg(cmd.flags, 0, 16).arg(cmd.offset).arg(cmd.written);
    case C::DeleteFile:
        // The stamp is tested before the temporary flag, so a frame with both prints only the
        // stamp.
        if (cmd.flags & C::DeleteIfUnchanged)
            return head + QStringLiteral("flags=%1 path=%2 stamp=%3/%4/%5/%6").arg(cmd.flags, 0, 16).arg(path)
                .arg(cmd.stamp.size).arg(cmd.stamp.inode).arg(cmd.stamp.modificationNs).arg(cmd.stamp.changeNs);
        if (cmd.flags & C::DeleteTemporary)
            return head + QStringLiteral("flags=%1 path=%2 token=%3").arg(cmd.flags, 0, 16).arg(path).arg(cmd.copyToken, 0, 16);
        return head + QStringLiteral("flags=%1 path=%2").arg(cmd.flags, 0, 16).arg(path);
    case C::DeleteFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 path=%2").arg(cmd.status).arg(path);
    case C::MakeDirectory:
        return head + QStringLiteral("flags=%1 fields=%2 path=%3").arg(cmd.flags, 0, 16).arg(fieldsText(cmd.fields), path)
            + (cmd.flags & C::MakeMode ? QStringLiteral(" mode=%1").arg(cmd.fileMode, 0, 8) : QString());
    case C::MakeDirectory | C::ReplyBit:
        return head + QStringLiteral("status=%1 existing=%2").arg(cmd.status).arg(cmd.existing);
    case C::CloseFile:
        return head + QStringLiteral("flags=%1 handle=%2").arg(cmd.flags, 0, 16).arg(cmd.handle, 0, 16);
    case C::CloseFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 handle=%2").arg(cmd.status).arg(cmd.handle, 0, 16);
    case C::HashFile:
        return head + QStringLiteral("flags=%1 handle=%2 count=%3 blockSize=%4 offset=%5").arg(cmd.flags, 0, 16).arg(cmd.handle).arg(cmd.count).arg(cmd.blockSize).arg(cmd.offset);
    case C::HashFile | C::ReplyBit:
        return head + QStringLiteral("status=%1 flags=%2 count=%3 digests=%4").arg(cmd.status).arg(cmd.flags, 0, 16).arg(cmd.count).arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(cmd.digests), int(cmd.digestLength)).toHex()));
    case C::CopyBlocks:
        return head + QStringLiteral("flags=%1 handle=%2 from=%3 offset=%4 size=%5").arg(cmd.flags, 0, 16).arg(cmd.handle).arg(cmd.sourceHandle).arg(cmd.offset).arg(cmd.size);
    case C::CopyBlocks | C::ReplyBit:
        return head + QStringLiteral("status=%1 offset=%2 copied=%3").arg(cmd.status).arg(cmd.offset).arg(cmd.written);
    case C::DirectoryChanged:
        return head + QStringLiteral("reserved=%1 path=%2").arg(cmd.reserved).arg(path);
    }
    // An unknown command prints "?", so the comparison with the expected text fails visibly.
    return head + QStringLiteral("?");
}

// A file stamp from its four parts, for DELETE_FILE rows that delete only while the file is
// unchanged.
VfsFileStamp stamp(quint64 size, quint64 inode, qint64 modificationNs, qint64 changeNs)
{
    VfsFileStamp s;
    s.size = size;
    s.inode = inode;
    s.modificationNs = modificationNs;
    s.changeNs = changeNs;
    return s;
}

// An entry with only a name and a type. The tests fill in the other fields where they need them.
VfsMirkListEntry entry(const QByteArray& name, quint8 type)
{
    VfsMirkListEntry e;
    e.name = name;
    e.type = type;
    return e;
}

// One drive for LIST_DRIVES replies. The drive's state is not set here, and the golden row expects
// state=0.
DriveCache drive(quint8 readOnly, quint8 type, quint8 plugType, quint64 total, quint64 available,
                 const QByteArray& root, const QByteArray& name)
{
    DriveCache d;
    d.readOnly = readOnly;
    d.type = type;
    d.plugType = plugType;
    d.bytesTotal = total;
    d.bytesAvailable = available;
    d.rootPath = root;
    d.name = name;
    return d;
}

// A directory and a hidden symbolic link with every field filled. The status is changed to
// COMPLETE after the entries are added, which the writer allows until finish().
QByteArray listingPage()
{
    VfsMirkListEntry docs = entry("docs", VfsMirkListEntry::TypeDirectory);
    docs.size = 4096;
    docs.accessTime = 1600000000000;
    docs.birthTime = 1500000000000;
    docs.modificationTime = 1600000001000;
    docs.access = 0x7755;
    docs.inode = 131073;
    docs.linkCount = 3;
    VfsMirkListEntry link = entry(".link", VfsMirkListEntry::TypeSymbolicLink | VfsMirkListEntry::TypeHidden);
    link.size = 7;
    link.accessTime = 1;
    link.birthTime = 2;
    link.modificationTime = 3;
    link.reference = "/target";
    link.targetType = VfsMirkListEntry::TypeFile;
    link.access = 0x6777;
    link.inode = 42;
    link.linkCount = 1;
    VfsMirkListPageWriter page(0x1234, FSO_STATUS_OK, 0, VfsMirkListEntry::FieldsAll);
    page.addEntry(docs);
    page.addEntry(link);
    page.setStatus(FSO_STATUS_COMPLETE);
    return page.finish();
}

// count SHA-1 digests of 20 bytes each, of single letters cycling a to z. 3220 digests make 64400
// bytes.
QByteArray digests(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QCryptographicHash::hash(QByteArray(1, char('a' + i % 26)), QCryptographicHash::Sha1);
    return out;
}

} // namespace

class TestVfsMirkCommand : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void goldenFrames_data();
    void goldenFrames();
    void rejectedFrames_data();
    void rejectedFrames();
    void frameSizes_data();
    void frameSizes();
    void writerRefuses_data();
    void writerRefuses();

    void pathLimit();
    void listDrivesKeepsAtMost32();
    void listDrivesReadErrorKeepsEarlierEntries();
    void listingPageAreaLimits();
    void blobLengthsNeverExceedCopiedBytes();
    void hashDigestLimits();
    void fullListingPage();
    void pageWriterRefusesOverlongEntries();
    void untouchedFields();
    void parserNumbers();

private:
    // The command holds fixed-size buffers such as the data and entry areas, so it lives on the
    // heap. init() replaces it before every test function.
    std::unique_ptr<C> m_cmd;
};

// A fresh command for each test function, so fields left by one test function never reach the
// next.
void TestVfsMirkCommand::init()
{
    m_cmd.reset(new C());
}

void TestVfsMirkCommand::goldenFrames_data()
{
    // Columns: the frame the writer built, the fixed bytes it must equal, the version the parser
    // reads at, and the text describe() must give.
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("golden");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("decoded");

    const QByteArray dg = digests(2);
    // A mask with no bits set and no values.
    VfsMirkFieldMask none;

    // Requests.
    QTest::newRow("LIST_DIRECTORY, worked example")
        << W::listDirectoryRequest(0x1234, 0x19, fieldSet(0x7FB), "/") << hex("071c0000000542050a063412071900000006010007fb0700000d012f") << 3
        << "magic=42 cmd=a tr=1234 flags=19 fields=0x1{0:7fb} path=/";
    QTest::newRow("LIST_DIRECTORY, watched")
        << W::listDirectoryRequest(0xFFFF, 0x1D, fieldSet(0x7FB), "/home/anna/Fotos") << hex("072b0000000542050a06ffff071d00000006010007fb0700000d102f686f6d652f616e6e612f466f746f73") << 3
        << "magic=42 cmd=a tr=ffff flags=1d fields=0x1{0:7fb} path=/home/anna/Fotos";
    QTest::newRow("QUERY_LIST_DIRECTORY")
        << W::queryListDirectoryRequest(0x1234, 300) << hex("07110000000542050b063412072c010000") << 3
        << "magic=42 cmd=b tr=1234 index=300";
    QTest::newRow("LIST_DRIVES")
        << W::listDrivesRequest(7, 16, 0) << hex("07170000000542050c0607000710000000060000060000") << 3
        << "magic=42 cmd=c tr=7 flags=16 start=0 reserved=0";
    QTest::newRow("MOVE")
        << W::moveRequest(0x0102, 3, "/a/x.txt", "/b/x.txt") << hex("07250000000542050f06020107030000000d082f612f782e7478740d082f622f782e747874") << 3
        << "magic=42 cmd=f tr=102 flags=3 src=/a/x.txt dst=/b/x.txt";
    // Version 1 with flags 1 and an empty mask. All times and the size decode as 0.
    QTest::newRow("OPEN_FILE v1")
        << W::openFileRequest(1, 1, 0x01, none, 0, 0, 0, 0, "/etc/hosts") << hex("07200000000542051006010007010000000600000d0a2f6574632f686f737473") << 1
        << "magic=42 cmd=10 tr=1 flags=1 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/etc/hosts";
    // The call passes a mask and times, but at version 1 the decoded command keeps the mask with
    // its value and carries no times at all.
    QTest::newRow("OPEN_FILE v1, mask but never times")
        << W::openFileRequest(2, 1, 0x12, fieldSet(0x28), 5, 0, 6, 0, "/d/f") << hex("071f00000005420510060200071200000006010007280000000d042f642f66") << 1
        << "magic=42 cmd=10 tr=2 flags=12 fields=0x1{0:28} atime=0 btime=0 mtime=0 size=0 path=/d/f";
    // Version 2 sends the access and modification times under mask value 0x28, but not the
    // 4096-byte size.
    QTest::newRow("OPEN_FILE v2, two times, no size")
        << W::openFileRequest(3, 2, 0x17, fieldSet(0x28), 1700000000000, 0, 1700000001000, 4096, "/d/f") << hex("073100000005420510060300071700000006010007280000000c0068e5cf8b0100000ce86be5cf8b0100000d042f642f"
            "66") << 2
        << "magic=42 cmd=10 tr=3 flags=17 fields=0x1{0:28} atime=1700000000000 btime=0 mtime=1700000001000 size=0 path=/d/f";
    // At version 3, mask value 0x2A adds the size bit, so 4096 is sent too.
    QTest::newRow("OPEN_FILE v3, two times and size")
        << W::openFileRequest(4, 3, 0x17, fieldSet(0x2A), 1700000000000, 0, 1700000001000, 4096, "/d/f") << hex("073a000000054205100604000717000000060100072a0000000c0068e5cf8b0100000ce86be5cf8b0100000800100000"
            "000000000d042f642f66") << 3
        << "magic=42 cmd=10 tr=4 flags=17 fields=0x1{0:2a} atime=1700000000000 btime=0 mtime=1700000001000 size=4096 path=/d/f";
    // Only the modification time, and a negative one: times are signed, so -1000 must decode as
    // -1000.
    QTest::newRow("OPEN_FILE v3, only file times")
        << W::openFileRequest(5, 3, 0x10, fieldSet(0x20), 0, 0, -1000, 0, "/d/f") << hex("072800000005420510060500071000000006010007200000000c18fcffffffffffff0d042f642f66") << 3
        << "magic=42 cmd=10 tr=5 flags=10 fields=0x1{0:20} atime=0 btime=0 mtime=-1000 size=0 path=/d/f";
    // These flags lack 0x10, and the decoded command has no mask and no times, though the call
    // passes a mask and all four values.
    QTest::newRow("OPEN_FILE v3, no times")
        << W::openFileRequest(6, 3, 0x02, fieldSet(0x28), 1, 2, 3, 4, "/d/f") << hex("07170000000542051006060007020000000d042f642f66") << 3
        << "magic=42 cmd=10 tr=6 flags=2 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/f";
    // Flags with 0x10 and an empty mask: the decoded command has an empty mask and no time values.
    QTest::newRow("OPEN_FILE v3, empty time mask")
        << W::openFileRequest(7, 3, 0x12, none, 1, 2, 3, 4, "/d/f") << hex("071a0000000542051006070007120000000600000d042f642f66") << 3
        << "magic=42 cmd=10 tr=7 flags=12 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/f";
    // Version 5 with a token and a mode of 0755.
    QTest::newRow("OPEN_FILE v5, a copy's file with its mode")
        << W::openFileRequest(8, 5, 0xE3, none, 0, 0, 0, 0, "/d/.f.velm-part", Q_UINT64_C(0x1122334455667788), 0755)
        << hex("07300000000542051006080007e30000000d0f2f642f2e662e76656c6d2d7061727408887766554433221107ed010000") << 5
        << "magic=42 cmd=10 tr=8 flags=e3 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/.f.velm-part token=1122334455667788 mode=755";
    QTest::newRow("OPEN_FILE v5, a mode alone")
        << W::openFileRequest(10, 5, 0x83, none, 0, 0, 0, 0, "/d/f", 0, 0600)
        << hex("071c00000005420510060a0007830000000d042f642f660780010000") << 5
        << "magic=42 cmd=10 tr=a flags=83 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/f mode=600";
    // The writer leaves the mode out at version 4, so it decodes as 0 though the call gave 0755.
    QTest::newRow("OPEN_FILE v4: no mode on the wire")
        << W::openFileRequest(9, 4, 0x82, none, 0, 0, 0, 0, "/d/f", 0, 0755)
        << hex("07170000000542051006090007820000000d042f642f66") << 4
        << "magic=42 cmd=10 tr=9 flags=82 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/f mode=0";
    // Version 6 adds the final name "f" after the token and the mode.
    QTest::newRow("OPEN_FILE v6, a copy's file with the name it is to take")
        << W::openFileRequest(8, 6, 0x1E3, none, 0, 0, 0, 0, "/d/.f.velm-part", Q_UINT64_C(0x1122334455667788), 0755, "f")
        << hex("07330000000542051006080007e30100000d0f2f642f2e662e76656c6d2d7061727408887766554433221107ed0100000d0166") << 6
        << "magic=42 cmd=10 tr=8 flags=1e3 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/.f.velm-part token=1122334455667788 mode=755 final=f";
    // The same call at version 5 leaves the final name out. The flag stays set, so describe prints
    // an empty final name.
    QTest::newRow("OPEN_FILE v5: no final name on the wire")
        << W::openFileRequest(8, 5, 0x1E3, none, 0, 0, 0, 0, "/d/.f.velm-part", Q_UINT64_C(0x1122334455667788), 0755, "f")
        << hex("07300000000542051006080007e30100000d0f2f642f2e662e76656c6d2d7061727408887766554433221107ed010000") << 5
        << "magic=42 cmd=10 tr=8 flags=1e3 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/.f.velm-part token=1122334455667788 mode=755 final=";
    // The same layout as the two rejected rows with '..' and 'a/b', but with a name that is
    // allowed.
    QTest::newRow("OPEN_FILE v6, the twin of refused final names")
        << W::openFileRequest(8, 6, 0x143, none, 0, 0, 0, 0, "/d/f", 1, 0, "ab")
        << hex("07240000000542051006080007430100000d042f642f660801000000000000000d026162") << 6
        << "magic=42 cmd=10 tr=8 flags=143 fields=0x0{} atime=0 btime=0 mtime=0 size=0 path=/d/f token=1 final=ab";
    // The temporary and copy-ended flags carry a token, and no stamp.
    QTest::newRow("DELETE_FILE v6, a copy's end")
        << W::deleteFileRequest(9, C::DeleteTemporary | C::DeleteCopyEnded, "/d", VfsFileStamp(), Q_UINT64_C(0x1122334455667788))
        << hex("071e0000000542051306090007600000000d022f64088877665544332211") << 6
        << "magic=42 cmd=13 tr=9 flags=60 path=/d token=1122334455667788";
    // An offset past 32 bits must survive as a full 64-bit number. 64400 is the data area's size.
    QTest::newRow("READ_FILE")
        << W::readFileRequest(0x2222, 5, 3, Q_UINT64_C(0x100000000), 64400) << hex("071f0000000542051106222205050603000800000000010000000790fb0000") << 3
        << "magic=42 cmd=11 tr=2222 flags=5 handle=3 offset=4294967296 size=64400";
    QTest::newRow("WRITE_FILE")
        << W::writeFileRequest(0x2223, 1, 3, 65536, "hello", 5) << hex("07240000000542051206232205010603000800000100000000000f0500000068656c6c6f") << 3
        << "magic=42 cmd=12 tr=2223 flags=1 handle=3 offset=65536 data=68656c6c6f";
    QTest::newRow("DELETE_FILE")
        << W::deleteFileRequest(9, 1, "/tmp/x y") << hex("071b0000000542051306090007010000000d082f746d702f782079") << 3
        << "magic=42 cmd=13 tr=9 flags=1 path=/tmp/x y";
    // The stamp carries size, inode and two nanosecond times, and all four are checked.
    QTest::newRow("DELETE_FILE of a file only while unchanged")
        << W::deleteFileRequest(9, C::DeleteOnlyEmpty | C::DeleteIfUnchanged, "/tmp/x y",
                                stamp(4000, 131073, Q_INT64_C(1600000000123456789),
                                      Q_INT64_C(1600000001987654321)))
        << hex("073f00000005420513060900070c0000000d082f746d702f78207908a00f0000000000000801000200000000"
               "000c15cdfbdf855734160cb132194f86573416") << 3
        << "magic=42 cmd=13 tr=9 flags=c path=/tmp/x y stamp=4000/131073/1600000000123456789/1600000001987654321";
    // These bytes equal the plain DELETE_FILE row above: without DeleteIfUnchanged the stamp is
    // not written.
    QTest::newRow("DELETE_FILE: a stamp without the flag stays home")
        << W::deleteFileRequest(9, 1, "/tmp/x y", stamp(1, 2, 3, 4))
        << hex("071b0000000542051306090007010000000d082f746d702f782079") << 3
        << "magic=42 cmd=13 tr=9 flags=1 path=/tmp/x y";
    QTest::newRow("MAKE_DIRECTORY")
        << W::makeDirectoryRequest(10, 1, none, "/new") << hex("071a00000005420514060a0007010000000600000d042f6e6577") << 3
        << "magic=42 cmd=14 tr=a flags=1 fields=0x0{} path=/new";
    // Version 6 writes the mode 0700 after the path.
    QTest::newRow("MAKE_DIRECTORY v6, a folder's mode")
        << W::makeDirectoryRequest(11, 0x81, none, "/new", 0700)
        << hex("071f00000005420514060b0007810000000600000d042f6e657707c0010000") << 6
        << "magic=42 cmd=14 tr=b flags=81 fields=0x0{} path=/new mode=700";
    // The same bytes as the row above are accepted at version 5, but the mode is left unread and
    // decodes as 0.
    QTest::newRow("MAKE_DIRECTORY v5 reads no mode")
        << W::makeDirectoryRequest(11, 0x81, none, "/new", 0700)
        << hex("071f00000005420514060b0007810000000600000d042f6e657707c0010000") << 5
        << "magic=42 cmd=14 tr=b flags=81 fields=0x0{} path=/new mode=0";
    QTest::newRow("CLOSE_FILE")
        << W::closeFileRequest(0x0A0B, 0, 0x0102) << hex("071400000005420515060b0a0700000000060201") << 3
        << "magic=42 cmd=15 tr=a0b flags=0 handle=102";
    // 64 blocks of 1048576 bytes each, starting at offset 0.
    QTest::newRow("HASH_FILE")
        << W::hashFileRequest(11, 1, 9, 64, 1048576, 0) << hex("072200000005420516060b0005010609000640000700001000080000000000000000") << 3
        << "magic=42 cmd=16 tr=b flags=1 handle=9 count=64 blockSize=1048576 offset=0";
    // Read at version 4, the first version that knows COPY_BLOCKS.
    QTest::newRow("COPY_BLOCKS")
        << W::copyBlocksRequest(13, 9, 8, 128800, 33554432) << hex("072200000005420519060d0005000609000608000820f70100000000000700000002") << 4
        << "magic=42 cmd=19 tr=d flags=0 handle=9 from=8 offset=128800 size=33554432";

    // Replies and the change notice.
    QTest::newRow("LIST_DIRECTORY reply with file id")
        << W::listDirectoryReply(0x1234, FSO_STATUS_OK, 0x11, fieldSet(0x7FB), Q_UINT64_C(0x0102030405060708))
        << hex("07240000000543058a0634120500071100000006010007fb070000080807060504030201") << 3
        << "magic=43 cmd=8a tr=1234 status=0 flags=11 fields=0x1{0:7fb} fileId=102030405060708";
    // With flags 0x01 the id 99 given to the writer is not sent and decodes as 0.
    QTest::newRow("LIST_DIRECTORY reply without file id")
        << W::listDirectoryReply(0x1235, FSO_STATUS_NOT_FOUND, 0x01, fieldSet(0x7FB), 99)
        << hex("071b0000000543058a0635120503070100000006010007fb070000") << 3
        << "magic=43 cmd=8a tr=1235 status=3 flags=1 fields=0x1{0:7fb} fileId=0";
    // Two entries in an area of 134 bytes, and the status set after the entries were added.
    QTest::newRow("QUERY_LIST_DIRECTORY reply")
        << listingPage() << hex("079c0000000543058b063412050807000000000602000d04646f637305010800100000000000000c00806e8774010000"
            "0c0098f73e5d0100000ce8836e877401000006557708010002000000000007030000000d052e6c696e6b058308070000"
            "00000000000c01000000000000000c02000000000000000c03000000000000000d072f7461726765740502067767082a"
            "000000000000000701000000") << 3
        << "magic=43 cmd=8b tr=1234 status=8 index=0 count=2 area=134 ["
           "docs type=0x1 size=4096 a=1600000000000 b=1500000000000 m=1600000001000 access=0x7755 inode=131073 links=3 | "
           ".link type=0x83 size=7 a=1 b=2 m=3 ref=/target target=2 access=0x6777 inode=42 links=1]";
    // A refused page still has an index and a count of 0, with an empty area.
    QTest::newRow("QUERY_LIST_DIRECTORY reply, outside the shares")
        << VfsMirkListPageWriter(0x1236, FSO_STATUS_NOT_PERMITTED, 0, 0x7FB).finish()
        << hex("07160000000543058b06361205040700000000060000") << 3
        << "magic=43 cmd=8b tr=1236 status=4 index=0 count=0 area=0 []";
    // Two drives, the second with a non-ASCII UTF-8 name, which must decode unchanged.
    QTest::newRow("LIST_DRIVES reply")
        << W::listDrivesReply(7, 0, { drive(0, 0, 0, Q_UINT64_C(500107862016), 123456789, "/", "System"),
                                      drive(1, 1, 3, Q_UINT64_C(31914983424), Q_UINT64_C(31914000000), "/media/anna/STICK", "STICK \xc3\xa4") })
        << hex("07730000000543058c06070005000600000600000602000500050005000500080060c070740000000815cd5b07000000"
            "000d012f0d0653797374656d0501050105030500080000486e070000000880fe386e070000000d112f6d656469612f61"
            "6e6e612f535449434b0d08535449434b20c3a4") << 3
        << QString::fromUtf8("magic=43 cmd=8c tr=7 status=0 start=0 reserved=0 count=2"
                             " [ro=0 type=0 plug=0 state=0 total=500107862016 avail=123456789 root=/ name=System]"
                             " [ro=1 type=1 plug=3 state=0 total=31914983424 avail=31914000000 root=/media/anna/STICK name=STICK \xc3\xa4]");
    QTest::newRow("MOVE reply")
        << W::moveReply(0x0102, FSO_STATUS_SAME_PATH) << hex("070e0000000543058f0602010509") << 3
        << "magic=43 cmd=8f tr=102 status=9";
    QTest::newRow("OPEN_FILE reply")
        << W::openFileReply(1, FSO_STATUS_OK, 1) << hex("0711000000054305900601000500060100") << 3
        << "magic=43 cmd=90 tr=1 status=0 handle=1";
    // An END_OF_FILE reply carrying three bytes.
    QTest::newRow("READ_FILE reply")
        << W::readFileReply(0x2222, FSO_STATUS_END_OF_FILE, 4, 100, "abc", 3) << hex("072100000005430591062222050705040864000000000000000f03000000616263") << 3
        << "magic=43 cmd=91 tr=2222 status=7 flags=4 offset=100 data=616263";
    // No data: the blob is still written, with length 0.
    QTest::newRow("READ_FILE reply without data")
        << W::readFileReply(0x2224, FSO_STATUS_INVALID_OFFSET, 0, 0, nullptr, 0) << hex("071e00000005430591062422050b05000800000000000000000f00000000") << 3
        << "magic=43 cmd=91 tr=2224 status=11 flags=0 offset=0 data=";
    QTest::newRow("WRITE_FILE reply")
        << W::writeFileReply(0x2223, FSO_STATUS_OK, 2, 65536, 5) << hex("071e00000005430592062322050005020800000100000000000705000000") << 3
        << "magic=43 cmd=92 tr=2223 status=0 flags=2 offset=65536 written=5";
    QTest::newRow("DELETE_FILE reply")
        << W::deleteFileReply(9, FSO_STATUS_NOT_PERMITTED, "/tmp/x y") << hex("07180000000543059306090005040d082f746d702f782079") << 3
        << "magic=43 cmd=93 tr=9 status=4 path=/tmp/x y";
    QTest::newRow("MAKE_DIRECTORY reply")
        << W::makeDirectoryReply(10, FSO_STATUS_OK, 4) << hex("071300000005430594060a0005000704000000") << 3
        << "magic=43 cmd=94 tr=a status=0 existing=4";
    QTest::newRow("CLOSE_FILE reply")
        << W::closeFileReply(0x0A0B, FSO_STATUS_OK, 0x0102) << hex("071100000005430595060b0a0500060201") << 3
        << "magic=43 cmd=95 tr=a0b status=0 handle=102";
    // Two 20-byte digests, 40 bytes of blob.
    QTest::newRow("HASH_FILE reply")
        << W::hashFileReply(11, FSO_STATUS_OK, 1, 2, dg.constData(), dg.size()) << hex("074000000005430596060b00050005010602000f2800000086f7e437faa5a7fce15d1ddcb9eaeaea377667b8e9d71f5e"
            "e7c92d6dc9e92ffdad17b8bd49418f98") << 3
        << "magic=43 cmd=96 tr=b status=0 flags=1 count=2 digests=" + QString::fromLatin1(dg.toHex());
    QTest::newRow("HASH_FILE reply, not supported")
        << W::hashFileReply(12, FSO_STATUS_NOT_SUPPORTED, 0, 0, nullptr, 0) << hex("071800000005430596060c00050e05000600000f00000000") << 3
        << "magic=43 cmd=96 tr=c status=14 flags=0 count=0 digests=";
    // The reply reports 4096 bytes copied, which is fewer than the request asked for.
    QTest::newRow("COPY_BLOCKS reply, the source ended early")
        << W::copyBlocksReply(13, FSO_STATUS_OK, 128800, 4096) << hex("071c00000005430599060d0005000820f70100000000000700100000") << 4
        << "magic=43 cmd=99 tr=d status=0 offset=128800 copied=4096";
    // Sent with the reply magic, but its command has no ReplyBit.
    QTest::newRow("DIRECTORY_CHANGED")
        << W::directoryChangedNotice(5, "/home/anna") << hex("071d0000000543051806050007000000000d0a2f686f6d652f616e6e61") << 3
        << "magic=43 cmd=18 tr=5 reserved=0 path=/home/anna";
}

void TestVfsMirkCommand::goldenFrames()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, golden);
    QFETCH(int, version);
    QFETCH(QString, decoded);

    // Hex with spaces, so a failure shows at which byte the frames part.
    QCOMPARE(built.toHex(' '), golden.toHex(' '));

    VfsMirkCommandParser parser;
    QSignalSpy received(&parser, &VfsMirkCommandParser::commandReceived);
    // The golden bytes are parsed, not the built ones, so the parser is checked against fixed
    // input.
    QVERIFY(parser.processCommand(golden, m_cmd.get(), quint16(version)));
    QCOMPARE(received.size(), 1);
    // The parsed length must match the frame size.
    QCOMPARE(m_cmd->length, quint32(golden.size()));
    QCOMPARE(describe(*m_cmd), decoded);
}

void TestVfsMirkCommand::rejectedFrames_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("version");

    // The frame of the first golden row. Several rows below cut or alter it.
    const QByteArray example = hex("071c0000000542050a063412071900000006010007fb0700000d012f");
    const QByteArray path1024(1024, 'p');

    // Shorter than the length the example declares. Even the 12-byte header alone lacks the fields
    // LIST_DIRECTORY needs.
    QTest::newRow("3 bytes") << example.left(3) << 3;
    QTest::newRow("11 bytes") << example.left(11) << 3;
    QTest::newRow("header only") << example.left(12) << 3;
    // Byte 1 is the length's low byte, so these two rows declare one byte more or one byte less
    // than the frame holds.
    QTest::newRow("length says one more") << QByteArray(example).replace(1, 1, "\x1D") << 3;
    QTest::newRow("length says one less") << QByteArray(example).replace(1, 1, "\x1B") << 3;
    // One byte past the declared length is refused, not ignored.
    QTest::newRow("trailing byte") << QByteArray(example + '\0') << 3;
    // The length carries a two-byte tag where a four-byte one is required.
    QTest::newRow("u16 length field") << hex("060c0005420515063412000000") << 3;
    // The magic byte follows the length with no tag before it.
    QTest::newRow("magic without tag") << hex("070c0000004205150634120000") << 3;
    // Command codes that are not known in either direction.
    QTest::newRow("unknown command 0x17") << frame(0x42, 0x17, 1, QByteArray()) << 3;
    QTest::newRow("unknown command 0x0D") << frame(0x42, 0x0D, 1, u32(0)) << 3;
    QTest::newRow("unknown command 0x98") << frame(0x43, 0x98, 1, u32(0) + str("/")) << 3;
    QTest::newRow("unknown command 0x97") << frame(0x43, 0x97, 1, u8(0)) << 3;
    // Modes are limited to the permission bits up to 0777.
    QTest::newRow("OPEN_FILE v5, mode beyond 0777")
        << hex("071c00000005420510060b0007830000000d042f642f6607ed090000") << 5;
    QTest::newRow("OPEN_FILE v5, mode cut short")
        << hex("071700000005420510060b0007830000000d042f642f66") << 5;
    // A final name may not be '..' or contain a slash, and it may not be missing once its flag is
    // set.
    QTest::newRow("OPEN_FILE v6, a final name '..'")
        << hex("07240000000542051006080007430100000d042f642f660801000000000000000d022e2e") << 6;
    QTest::newRow("OPEN_FILE v6, a final name with a slash")
        << hex("07250000000542051006080007430100000d042f642f660801000000000000000d03612f62") << 6;
    QTest::newRow("OPEN_FILE v6, the final name missing")
        << hex("07200000000542051006080007430100000d042f642f66080100000000000000") << 6;
    QTest::newRow("MAKE_DIRECTORY v6, mode beyond 0777")
        << hex("071f00000005420514060b0007800000000600000d042f6e65770700020000") << 6;
    QTest::newRow("MAKE_DIRECTORY v6, mode cut short")
        << hex("071a00000005420514060b0007800000000600000d042f6e6577") << 6;
    // COPY_BLOCKS and its reply must carry their last number.
    QTest::newRow("COPY_BLOCKS without its size")
        << frame(0x42, 0x19, 1, u8(0) + u16(1) + u16(2) + u64(0)) << 4;
    QTest::newRow("COPY_BLOCKS reply without the bytes copied")
        << frame(0x43, 0x99, 1, u8(0) + u64(0)) << 4;
    // The stamp stops after its size, so the inode and both times are missing.
    QTest::newRow("DELETE_FILE only while unchanged, stamp cut short")
        << hex("07240000000542051306090007080000000d082f746d702f78207908a00f000000000000") << 3;
    QTest::newRow("LIST_DIRECTORY without path")
        << frame(0x42, 0x0A, 1, u32(0x19) + u16(1) + u32(0x7FB)) << 3;
    // Mask 3 has two bits set, so two values must follow; one is given.
    QTest::newRow("LIST_DIRECTORY mask value missing")
        << frame(0x42, 0x0A, 1, u32(0x19) + u16(3) + u32(0x7FB) + str("/")) << 3;
    // The two-byte mask tag is followed by one byte only.
    QTest::newRow("LIST_DIRECTORY mask cut short") << frame(0x42, 0x0A, 1, u32(0x19) + hex("0601")) << 3;
    // 1024 bytes is one past the 1023 a path may hold.
    QTest::newRow("LIST_DIRECTORY path of 1024 bytes")
        << frame(0x42, 0x0A, 1, u32(0x19) + u16(1) + u32(0x7FB) + str(path1024)) << 3;
    // 0xF0 has its top bit set, so it opens the two-byte length form, and this row expects the
    // parser to refuse it.
    QTest::newRow("string prefix 0xF0")
        << frame(0x42, 0x0A, 1, u32(0x19) + u16(0) + hex("0df0000000002f")) << 3;
    // The string claims 5 bytes, but only one follows.
    QTest::newRow("string longer than the frame")
        << frame(0x42, 0x0A, 1, u32(0x19) + u16(0) + hex("0d052f")) << 3;
    // DELETE_FILE flags need a four-byte number, and a one-byte tag is refused.
    QTest::newRow("flags with a u8 tag") << frame(0x42, 0x13, 1, u8(1) + str("/x")) << 3;
    QTest::newRow("QUERY_LIST_DIRECTORY without index") << frame(0x42, 0x0B, 1, QByteArray()) << 3;
    // The count has a two-byte tag but only one byte follows it.
    QTest::newRow("QUERY_LIST_DIRECTORY reply cut in the count")
        << frame(0x43, 0x8B, 1, u8(0) + u32(0) + hex("0602")) << 3;
    QTest::newRow("LIST_DRIVES request without start") << frame(0x42, 0x0C, 1, u32(16)) << 3;
    QTest::newRow("MOVE without destination") << frame(0x42, 0x0F, 1, u32(0) + str("/a")) << 3;
    QTest::newRow("MOVE destination of 1024 bytes")
        << frame(0x42, 0x0F, 1, u32(0) + str("/a") + str(path1024)) << 3;
    // Version 2 refuses a mask with two bits, which the writer also refuses to build.
    QTest::newRow("OPEN_FILE v2 mask 0x3")
        << frame(0x42, 0x10, 1, u32(0x12) + u16(3) + u32(0x28) + u32(0) + str("/f")) << 2;
    QTest::newRow("OPEN_FILE v3 mask bit 1 only")
        << frame(0x42, 0x10, 1, u32(0x12) + u16(2) + u32(0) + str("/f")) << 3;
    // 0x01 lies outside the time fields 0x3A allows.
    QTest::newRow("OPEN_FILE v2 time field outside 0x3A")
        << frame(0x42, 0x10, 1, u32(0x12) + u16(1) + u32(0x01) + str("/f")) << 2;
    // Mask value 0x28 asks for two times, but only one is present.
    QTest::newRow("OPEN_FILE v3 time missing")
        << frame(0x42, 0x10, 1, u32(0x12) + u16(1) + u32(0x28) + hex("0c0100000000000000") + str("/f")) << 3;
    // Version 1 expects a mask after the flags, and this frame goes straight to the path.
    QTest::newRow("OPEN_FILE v1 without mask") << frame(0x42, 0x10, 1, u32(0x01) + str("/f")) << 1;
    QTest::newRow("OPEN_FILE reply without handle") << frame(0x43, 0x90, 1, u8(0)) << 3;
    QTest::newRow("READ_FILE offset cut") << frame(0x42, 0x11, 1, u8(0) + u16(1) + hex("080000")) << 3;
    // The blob claims more bytes than the frame holds, its header is cut, or a string stands where
    // a blob must be.
    QTest::newRow("READ_FILE reply blob beyond frame")
        << frame(0x43, 0x91, 1, u8(0) + u8(0) + u64(0) + hex("0fff00000061626364")) << 3;
    QTest::newRow("READ_FILE reply blob header cut")
        << frame(0x43, 0x91, 1, u8(0) + u8(0) + u64(0) + hex("0f0100")) << 3;
    QTest::newRow("READ_FILE reply string for blob")
        << frame(0x43, 0x91, 1, u8(0) + u8(0) + u64(0) + str("abcd")) << 3;
    QTest::newRow("WRITE_FILE without data") << frame(0x42, 0x12, 1, u8(0) + u16(1) + u64(0)) << 3;
    QTest::newRow("WRITE_FILE reply without written")
        << frame(0x43, 0x92, 1, u8(0) + u8(0) + u64(0)) << 3;
    QTest::newRow("DELETE_FILE reply without path") << frame(0x43, 0x93, 1, u8(0)) << 3;
    QTest::newRow("MAKE_DIRECTORY without mask") << frame(0x42, 0x14, 1, u32(0) + str("/n")) << 3;
    QTest::newRow("MAKE_DIRECTORY reply without existing") << frame(0x43, 0x94, 1, u8(0)) << 3;
    QTest::newRow("CLOSE_FILE without handle") << frame(0x42, 0x15, 1, u32(0)) << 3;
    QTest::newRow("CLOSE_FILE reply handle cut") << frame(0x43, 0x95, 1, u8(0) + hex("0601")) << 3;
    QTest::newRow("HASH_FILE without offset")
        << frame(0x42, 0x16, 1, u8(1) + u16(1) + u16(4) + u32(4096)) << 3;
    // The digest count must match the blob at 20 bytes per digest. 3221 digests would pass the
    // 64400-byte digest area.
    QTest::newRow("HASH_FILE reply, count 3 and no digests")
        << frame(0x43, 0x96, 1, u8(0) + u8(1) + u16(3) + blob(QByteArray())) << 3;
    QTest::newRow("HASH_FILE reply, count 0 and a digest")
        << frame(0x43, 0x96, 1, u8(0) + u8(1) + u16(0) + blob(digests(1))) << 3;
    QTest::newRow("HASH_FILE reply, 2 digests in 20 bytes")
        << frame(0x43, 0x96, 1, u8(0) + u8(1) + u16(2) + blob(digests(1))) << 3;
    QTest::newRow("HASH_FILE reply, digest cut")
        << frame(0x43, 0x96, 1, u8(0) + u8(1) + u16(1) + blob(digests(1).left(19))) << 3;
    QTest::newRow("HASH_FILE reply, 3221 digests")
        << frame(0x43, 0x96, 1, u8(0) + u8(1) + u16(3221) + blob(digests(3221))) << 3;
    // The change notice needs a path, and one within 1023 bytes.
    QTest::newRow("DIRECTORY_CHANGED without path") << frame(0x43, 0x18, 1, u32(0)) << 3;
    QTest::newRow("DIRECTORY_CHANGED path of 1024 bytes")
        << frame(0x43, 0x18, 1, u32(0) + str(path1024)) << 3;
}

void TestVfsMirkCommand::rejectedFrames()
{
    QFETCH(QByteArray, data);
    QFETCH(int, version);

    VfsMirkCommandParser parser;
    QSignalSpy received(&parser, &VfsMirkCommandParser::commandReceived);
    // Exactly the frame's bytes, so that any read past the end is caught.
    std::unique_ptr<quint8[]> copy(new quint8[std::size_t(qMax(1, data.size()))]);
    memcpy(copy.get(), data.constData(), std::size_t(data.size()));
    // The pointer form of processCommand, given exactly the copied bytes.
    QVERIFY(!parser.processCommand(copy.get(), std::size_t(data.size()), m_cmd.get(), quint16(version)));
    // A refused frame never signals commandReceived.
    QCOMPARE(received.size(), 0);
    // Even after a refusal, the recorded lengths stay inside their buffers. A path stays below
    // PathSize, which leaves room for its terminating byte.
    QVERIFY(m_cmd->pathLength < quint32(C::PathSize));
    QVERIFY(m_cmd->dataLength <= quint32(C::DataSize));
    QVERIFY(m_cmd->digestLength <= quint32(C::DigestSize));
}

void TestVfsMirkCommand::frameSizes_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<int>("size");

    // One full data area of C::DataSize bytes, and digests that fill the digest area exactly.
    const QByteArray data(C::DataSize, 'd');
    const QByteArray dg = digests(3220);
    // 12 header bytes, status 2, flags 2, offset 9 and blob header 5 come to 30, plus 64400 of
    // data gives 64430.
    QTest::newRow("READ_FILE reply, 64400 bytes")
        << W::readFileReply(1, FSO_STATUS_OK, 0, 0, data.constData(), data.size()) << 64430;
    QTest::newRow("READ_FILE reply, 1 byte")
        << W::readFileReply(1, FSO_STATUS_END_OF_FILE, 0, 0, data.constData(), 1) << 31;
    QTest::newRow("READ_FILE reply, empty")
        << W::readFileReply(1, FSO_STATUS_END_OF_FILE, 0, 0, nullptr, 0) << 30;
    // 12 + flags 2 + handle 3 + offset 9 + blob header 5 = 31, plus 64400 gives 64431.
    QTest::newRow("WRITE_FILE request, 64400 bytes")
        << W::writeFileRequest(1, 0, 1, 0, data.constData(), data.size()) << 64431;
    // 12 + status 2 + flags 2 + offset 9 + written 5 = 30.
    QTest::newRow("WRITE_FILE reply") << W::writeFileReply(1, FSO_STATUS_OK, 0, 0, 64400) << 30;
    // 12 + status 2 + flags 2 + count 3 + blob header 5 = 24, plus 3220 times 20 gives 64424.
    QTest::newRow("HASH_FILE reply, 3220 digests")
        << W::hashFileReply(1, FSO_STATUS_OK, 1, 3220, dg.constData(), dg.size()) << 64424;
    // 25 is 12 + flags 5 + mask 3 + one value 5. The path adds a tag and one length byte below 128
    // bytes, or two length bytes from 128 on.
    QTest::newRow("LIST_DIRECTORY request, path of 1 byte")
        << W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), "/") << 25 + 3;
    QTest::newRow("LIST_DIRECTORY request, path of 127 bytes")
        << W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), QByteArray(127, 'a')) << 25 + 2 + 127;
    QTest::newRow("LIST_DIRECTORY request, path of 128 bytes")
        << W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), QByteArray(128, 'a')) << 25 + 3 + 128;
    QTest::newRow("LIST_DIRECTORY request, path of 1023 bytes")
        << W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), QByteArray(1023, 'a')) << 25 + 3 + 1023;
    // A second mask value adds another 5 bytes.
    QTest::newRow("LIST_DIRECTORY request, two mask values")
        << W::listDirectoryRequest(1, 0x19, [] { VfsMirkFieldMask f; f.set(0, 1); f.set(15, 2); return f; }(), "/")
        << 25 + 5 + 3;
    // 12 + status 2 + index 5 + count 3 = 22, the header every listing page has before its
    // entries.
    QTest::newRow("empty listing page")
        << VfsMirkListPageWriter(1, FSO_STATUS_COMPLETE, 0, 0x7FB).finish() << 22;
    // 12 + status 2 = 14, plus a three-byte string head and the path.
    QTest::newRow("DELETE_FILE reply, path of 1023 bytes")
        << W::deleteFileReply(1, FSO_STATUS_OK, QByteArray(1023, 'a')) << 14 + 3 + 1023;
}

void TestVfsMirkCommand::frameSizes()
{
    QFETCH(QByteArray, built);
    QFETCH(int, size);

    QCOMPARE(built.size(), size);
    VfsMirkCommandParser parser;
    // Every built frame must parse at version 3 and report its own size.
    QVERIFY(parser.processCommand(built, m_cmd.get(), 3));
    QCOMPARE(m_cmd->length, quint32(size));
}

void TestVfsMirkCommand::writerRefuses_data()
{
    QTest::addColumn<QByteArray>("built");

    // Each row breaks one limit by a single step: one byte, one digest, one path byte, a bit too
    // many.
    const QByteArray data(C::DataSize + 1, 'd');
    const QByteArray dg = digests(3221);
    const QByteArray path1024(1024, 'p');
    VfsMirkFieldMask twoBits;
    twoBits.set(0, 0x28);
    twoBits.set(1, 0);
    std::vector<DriveCache> many;
    // 32 is the most drives a reply may hold, but 32 long strings overflow the shared string area.
    for (int i = 0; i < 32; ++i)
        many.push_back(drive(0, 0, 0, 1, 1, "/media/some/long/mount/point/" + QByteArray::number(i), "A fairly long drive label"));

    QTest::newRow("WRITE_FILE request, 0 bytes") << W::writeFileRequest(1, 0, 1, 0, data.constData(), 0);
    QTest::newRow("WRITE_FILE request, 64401 bytes") << W::writeFileRequest(1, 0, 1, 0, data.constData(), data.size());
    QTest::newRow("READ_FILE reply, 64401 bytes") << W::readFileReply(1, 0, 0, 0, data.constData(), data.size());
    QTest::newRow("HASH_FILE reply, 3221 digests") << W::hashFileReply(1, 0, 1, 3221, dg.constData(), dg.size());
    // A count of 2 against 20 bytes, which is one digest's worth.
    QTest::newRow("HASH_FILE reply, count and bytes differ") << W::hashFileReply(1, 0, 1, 2, dg.constData(), 20);
    QTest::newRow("LIST_DIRECTORY request, path of 1024 bytes") << W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), path1024);
    QTest::newRow("MOVE request, destination of 1024 bytes") << W::moveRequest(1, 0, "/a", path1024);
    QTest::newRow("OPEN_FILE v2, mask with two bits") << W::openFileRequest(1, 2, 0x12, twoBits, 1, 0, 1, 0, "/f");
    QTest::newRow("OPEN_FILE v3, time field 0x40") << W::openFileRequest(1, 3, 0x12, fieldSet(0x40), 1, 0, 1, 0, "/f");
    // 04755 and 01777 set bits above 0777.
    QTest::newRow("OPEN_FILE v5, mode 04755") << W::openFileRequest(1, 5, 0x83, VfsMirkFieldMask(), 0, 0, 0, 0, "/f", 0, 04755);
    QTest::newRow("MAKE_DIRECTORY, mode 01777") << W::makeDirectoryRequest(1, 0x80, VfsMirkFieldMask(), "/n", 01777);
    QTest::newRow("DIRECTORY_CHANGED, path of 1024 bytes") << W::directoryChangedNotice(1, path1024);
    QTest::newRow("LIST_DRIVES reply beyond its buffer") << W::listDrivesReply(1, 0, many);
}

void TestVfsMirkCommand::writerRefuses()
{
    QFETCH(QByteArray, built);
    // Null rather than merely empty, so a refused frame is not taken for an empty one.
    QVERIFY(built.isNull());
}

// 1023 bytes is the longest path, and it is stored with a terminating NUL right after it.
void TestVfsMirkCommand::pathLimit()
{
    VfsMirkCommandParser parser;
    const QByteArray path(1023, 'x');
    QVERIFY(parser.processCommand(W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), path), m_cmd.get(), 3));
    QCOMPARE(m_cmd->pathLength, 1023u);
    QCOMPARE(m_cmd->path[1023], '\0');
    QCOMPARE(m_cmd->pathBytes(), path);

    // Source and destination may each reach the limit in the same frame.
    QVERIFY(parser.processCommand(W::moveRequest(2, 0, path, path), m_cmd.get(), 3));
    QCOMPARE(m_cmd->destinationPathBytes(), path);
}

// 40 drives arrive, the parser keeps the first 32 and the frame still counts as read. Asking for
// drive 32 gives an empty array.
void TestVfsMirkCommand::listDrivesKeepsAtMost32()
{
    QByteArray body = u8(0) + u16(0) + u16(0) + u16(40);
    for (int i = 0; i < 40; ++i) {
        body += u8(0) + u8(1) + u8(3) + u8(0) + u64(1000 + i) + u64(i) +
                str("/media/" + QByteArray::number(i)) + str("Stick " + QByteArray::number(i));
    }
    VfsMirkCommandParser parser;
    QVERIFY(parser.processCommand(frame(0x43, 0x8C, 3, body), m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 32);
    QCOMPARE(m_cmd->driveRootPath(0), QByteArray("/media/0"));
    QCOMPARE(m_cmd->driveName(31), QByteArray("Stick 31"));
    QCOMPARE(m_cmd->drives[31].bytesTotal, quint64(1031));
    QCOMPARE(m_cmd->driveRootPath(32), QByteArray());

    // Drive strings share one area: they may fill it but never pass it.
    QByteArray big = u8(0) + u16(0) + u16(0) + u16(32);
    // Each drive needs 1000 root bytes plus 1012 name bytes in the shared string area.
    for (int i = 0; i < 32; ++i)
        big += u8(0) + u8(0) + u8(0) + u8(0) + u64(1) + u64(1) + str(QByteArray(1000, 'r')) + str(QByteArray(1012, 'n'));
    // The frame is refused once a name does not fit, but the drives read before it stay.
    QVERIFY(!parser.processCommand(frame(0x43, 0x8C, 4, big), m_cmd.get(), 3));
    QVERIFY(m_cmd->driveStringsUsed <= quint32(C::DriveStringSize));
    QCOMPARE(int(m_cmd->count), 31); // 31 * 2014 bytes fit, the 32nd name does not
    QCOMPARE(m_cmd->driveName(30), QByteArray(1012, 'n'));
}

// The second drive stops after its total size: the frame is refused and no signal is sent, yet the
// first drive stays readable.
void TestVfsMirkCommand::listDrivesReadErrorKeepsEarlierEntries()
{
    const QByteArray good = u8(0) + u8(0) + u8(0) + u8(0) + u64(10) + u64(5) + str("/") + str("System");
    const QByteArray cut = u8(1) + u8(1) + u8(3) + u8(0) + u64(10);
    VfsMirkCommandParser parser;
    QSignalSpy received(&parser, &VfsMirkCommandParser::commandReceived);
    QVERIFY(!parser.processCommand(frame(0x43, 0x8C, 3, u8(0) + u16(0) + u16(0) + u16(2) + good + cut), m_cmd.get(), 3));
    QCOMPARE(received.size(), 0);
    QCOMPARE(int(m_cmd->count), 1);
    QCOMPARE(m_cmd->driveName(0), QByteArray("System"));
}

void TestVfsMirkCommand::listingPageAreaLimits()
{
    // A frame ending right after the count is taken with no entries, whatever the count said.
    VfsMirkCommandParser parser;
    // Ends right after the count: no entries, whatever the count said.
    QVERIFY(parser.processCommand(frame(0x43, 0x8B, 1, u8(0) + u32(0) + u16(5)), m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 0);
    QCOMPARE(m_cmd->entryAreaLength, 0u);

    // An area of 65534 bytes is taken whole.
    const QByteArray fits(C::EntryAreaSize, '\x0d');
    // The area is copied without being read, so bytes that form no valid entry still pass, and the
    // count of 9 is kept as sent.
    QVERIFY(parser.processCommand(frame(0x43, 0x8B, 2, u8(0) + u32(7) + u16(9) + fits), m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 9);
    QCOMPARE(m_cmd->index, 7u);
    QCOMPARE(m_cmd->entryAreaLength, quint32(C::EntryAreaSize));

    // One byte more is not copied at all.
    QVERIFY(parser.processCommand(frame(0x43, 0x8B, 3, u8(0) + u32(7) + u16(9) + fits + 'x'), m_cmd.get(), 3));
    // The frame is still taken, but with an empty area and a count of 0.
    QCOMPARE(int(m_cmd->count), 0);
    QCOMPARE(m_cmd->entryAreaLength, 0u);
}

void TestVfsMirkCommand::blobLengthsNeverExceedCopiedBytes()
{
    // A blob exactly the data area's size is copied whole.
    VfsMirkCommandParser parser;
    const QByteArray full(C::DataSize, 'f');
    QVERIFY(parser.processCommand(W::readFileReply(1, 0, 0, 0, full.constData(), full.size()), m_cmd.get(), 3));
    QCOMPARE(m_cmd->dataLength, quint32(C::DataSize));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_cmd->data), int(m_cmd->dataLength)), full);

    // A longer blob than the data area holds: nothing is copied and nothing recorded.
    memset(m_cmd->data, 0, sizeof m_cmd->data);
    // The data area was cleared first, so any partial copy of the oversized blob would show in its
    // first byte.
    const QByteArray over(C::DataSize + 1, 'o');
    QVERIFY(parser.processCommand(frame(0x43, 0x91, 2, u8(0) + u8(0) + u64(0) + blob(over)), m_cmd.get(), 3));
    QCOMPARE(m_cmd->dataLength, 0u);
    QCOMPARE(m_cmd->data[0], quint8(0));
    // A write request with an oversized blob is handled the same way.
    QVERIFY(parser.processCommand(frame(0x42, 0x12, 3, u8(0) + u16(1) + u64(0) + blob(over)), m_cmd.get(), 3));
    QCOMPARE(m_cmd->dataLength, 0u);

    // An empty write carries nothing.
    QVERIFY(parser.processCommand(frame(0x42, 0x12, 4, u8(0) + u16(1) + u64(0) + blob(QByteArray())), m_cmd.get(), 3));
    QCOMPARE(m_cmd->dataLength, 0u);
}

void TestVfsMirkCommand::hashDigestLimits()
{
    VfsMirkCommandParser parser;
    // 3220 digests of 20 bytes fill the 64400-byte area exactly.
    const QByteArray dg = digests(3220);
    QVERIFY(parser.processCommand(W::hashFileReply(1, 0, 1, 3220, dg.constData(), dg.size()), m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 3220);
    QCOMPARE(m_cmd->digestLength, 64400u);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_cmd->digests), 64400), dg);

    // An END_OF_FILE reply with no digests and count 0 is valid.
    QVERIFY(parser.processCommand(W::hashFileReply(2, FSO_STATUS_END_OF_FILE, 1, 0, nullptr, 0), m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 0);
    QCOMPARE(m_cmd->digestLength, 0u);
}

void TestVfsMirkCommand::fullListingPage()
{
    // Fill one page the way the server does and read it back whole.
    VfsMirkListPageWriter page(0x4321, FSO_STATUS_COMPLETE, 600, VfsMirkListEntry::FieldsAll);
    // A 200-byte reference makes each entry large, so the page fills after a few hundred entries.
    VfsMirkListEntry e = entry("", VfsMirkListEntry::TypeSymbolicLink);
    e.reference = QByteArray(200, 't');
    e.targetType = VfsMirkListEntry::TypeFile;
    int added = 0;
    // Adds entries until the writer reports NoRoom, the only refusal this loop accepts.
    for (;;) {
        e.name = "file-" + QByteArray::number(added);
        e.size = quint64(added);
        const VfsMirkListPageWriter::AddResult result = page.addEntry(e);
        if (result != VfsMirkListPageWriter::Added) {
            QCOMPARE(result, VfsMirkListPageWriter::NoRoom);
            break;
        }
        ++added;
    }
    QVERIFY(added > 200);
    QCOMPARE(page.count(), added);
    // The page stops with less room left than the next entry needs.
    QVERIFY(page.remaining() < 300);
    // The status can still change after the page is full, as long as finish() has not run.
    page.setStatus(FSO_STATUS_OK);
    const QByteArray frameBytes = page.finish();
    QVERIFY(frameBytes.size() <= VfsMirkListPageWriter::Capacity);
    // The frame's size and the room left add up to the writer's capacity.
    QCOMPARE(frameBytes.size() + page.remaining(), VfsMirkListPageWriter::Capacity);

    VfsMirkCommandParser parser;
    QVERIFY(parser.processCommand(frameBytes, m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->status), int(FSO_STATUS_OK));
    QCOMPARE(m_cmd->index, 600u);
    QCOMPARE(int(m_cmd->count), added);
    // The area is the frame minus the 22-byte page header.
    QCOMPARE(m_cmd->entryAreaLength, quint32(frameBytes.size() - 22));
    com::TermStreamReader reader(m_cmd->entryArea, m_cmd->entryAreaLength);
    VfsMirkListEntry back;
    // The entries come back in the order they were added, with no bytes left over.
    for (int i = 0; i < added; ++i) {
        QVERIFY(back.read(reader, VfsMirkListEntry::FieldsAll));
        QCOMPARE(back.name, "file-" + QByteArray::number(i));
        QCOMPARE(back.reference, e.reference);
    }
    QCOMPARE(reader.remaining(), std::size_t(0));
}

void TestVfsMirkCommand::pageWriterRefusesOverlongEntries()
{
    // A name of 1023 bytes and a reference of 1024 bytes are both refused.
    VfsMirkListPageWriter page(1, FSO_STATUS_COMPLETE, 0, VfsMirkListEntry::FieldsAll);
    QCOMPARE(page.addEntry(entry(QByteArray(1023, 'n'), VfsMirkListEntry::TypeFile)), VfsMirkListPageWriter::Refused);
    VfsMirkListEntry link = entry("l", VfsMirkListEntry::TypeSymbolicLink);
    link.reference = QByteArray(1024, 'r');
    QCOMPARE(page.addEntry(link), VfsMirkListPageWriter::Refused);
    // A file carries no reference, so a long one does not matter.
    VfsMirkListEntry file = entry(QByteArray(1022, 'n'), VfsMirkListEntry::TypeFile);
    // A file carries no reference, so a long one does not count against the limit and is not
    // written.
    file.reference = QByteArray(5000, 'r');
    QCOMPARE(page.addEntry(file), VfsMirkListPageWriter::Added);
    // 1023 bytes is the longest reference the writer takes.
    link.reference = QByteArray(1023, 'r');
    QCOMPARE(page.addEntry(link), VfsMirkListPageWriter::Added);

    const QByteArray bytes = page.finish();
    VfsMirkCommandParser parser;
    QVERIFY(parser.processCommand(bytes, m_cmd.get(), 3));
    QCOMPARE(int(m_cmd->count), 2);
    com::TermStreamReader reader(m_cmd->entryArea, m_cmd->entryAreaLength);
    VfsMirkListEntry back;
    QVERIFY(back.read(reader, VfsMirkListEntry::FieldsAll));
    QCOMPARE(back.name.size(), 1022);
    // The file's 5000-byte reference was not written, so it reads back empty.
    QVERIFY(back.reference.isEmpty());
    QVERIFY(back.read(reader, VfsMirkListEntry::FieldsAll));
    QCOMPARE(back.reference.size(), 1023);

    // The reader refuses an overlong name as well.
    com::TermStreamReader longName(nullptr, 0);
    // The reader refuses the same overlong name, and so does an empty reader with nothing to read.
    QByteArray raw = str(QByteArray(1023, 'n'));
    com::TermStreamReader r2(raw.constData(), std::size_t(raw.size()));
    QVERIFY(!back.read(r2, 0));
    QVERIFY(!back.read(longName, 0));
}

void TestVfsMirkCommand::untouchedFields()
{
    // The parser overwrites only the fields the new command carries. Path and mask from the
    // listing request survive the CLOSE_FILE parsed after it.
    VfsMirkCommandParser parser;
    QVERIFY(parser.processCommand(W::listDirectoryRequest(1, 0x19, fieldSet(0x7FB), "/srv"), m_cmd.get(), 3));
    QVERIFY(parser.processCommand(W::closeFileRequest(2, 0, 7), m_cmd.get(), 3));
    QCOMPARE(m_cmd->pathBytes(), QByteArray("/srv"));
    QCOMPARE(m_cmd->fields.value(0), 0x7FBu);
    QCOMPARE(int(m_cmd->handle), 7);
    QCOMPARE(int(m_cmd->command), int(C::CloseFile));
    QCOMPARE(int(m_cmd->trId), 2);

    // Absent mask bits and an absent file id read as 0.
    QVERIFY(parser.processCommand(W::listDirectoryReply(3, 0, 0x11, fieldSet(0x7FB), 77), m_cmd.get(), 3));
    // Flags 0x11 bring a file id. Flags 0x01 drop it, and the next parse reads it as 0.
    QCOMPARE(m_cmd->fileId, 77u);
    VfsMirkFieldMask high;
    high.set(3, 9);
    QVERIFY(parser.processCommand(W::listDirectoryReply(4, 0, 0x01, high, 77), m_cmd.get(), 3));
    QCOMPARE(m_cmd->fileId, 0u);
    // Reading a new mask clears the earlier values, so bit 0 reads 0 both through value() and in
    // the raw array.
    QCOMPARE(m_cmd->fields.value(0), 0u);
    QCOMPARE(m_cmd->fields.values[0], 0u);
    QCOMPARE(m_cmd->fields.value(3), 9u);
}

void TestVfsMirkCommand::parserNumbers()
{
    VfsMirkCommandParser first;
    VfsMirkCommandParser second;
    // Each parser gets the next number when it is made.
    QCOMPARE(second.id(), first.id() + 1);
    // A null command pointer is refused, and so is a null buffer of length 0.
    QVERIFY(!first.processCommand(QByteArray("abc"), nullptr, 3));
    QVERIFY(!first.processCommand(nullptr, 0, m_cmd.get(), 3));
}

QTEST_APPLESS_MAIN(TestVfsMirkCommand)
#include "tst_vfsmirkcommand.moc"
