// Arbitrary bytes as the record of the copies' temporary files that a run
// left in the configuration directory (it may have been cut short by a
// crash, written by an earlier version, or changed by anyone who can write
// the file). Whatever it notes must be usable as it is: within the bounds of
// each peer (what names no peer, as the earlier version wrote it, within the
// whole record's alone) and of the whole record, no more entries of one
// inode number and handle than a look-up goes through, each an absolute path
// without a NUL of bounded length, a token and an inode number that are not
// 0, a peer id and a final name (of at most 255 bytes) that are ones, a
// handle within the kernel's bound; and what is noted reads back the same
// when written.
#include "vfs/protocol/vfsentryname.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QByteArray>
#include <QHash>
#include <QPair>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using L = VfsTemporaryFileLedger;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    int bad = -1;
    std::vector<L::Entry> dropped;
    const auto entries = L::parse(bytes, &bad, &dropped);
    check(bad >= 0);
    check(int(entries.size()) <= L::MaxEntries);
    QHash<QByteArray, int> perPeer;
    QHash<QPair<quint64, QByteArray>, int> perFile;
    qint64 total = 0;
    QByteArray written;
    quint64 id = 1;
    for (L::Entry entry : entries) {
        check(entry.nativePath.startsWith('/') && !entry.nativePath.contains('\0'));
        check(entry.nativePath.size() <= 4096);
        check(entry.token != 0 && entry.identity.inode != 0 && entry.identity.birthNs >= 0);
        check(entry.peer.isEmpty() || L::isPeerId(entry.peer));
        check(entry.finalName.isEmpty() || isSafeEntryName(entry.finalName));
        check(entry.identity.handle.size() <= VfsFileIdentity::MaxHandleBytes);
        check(entry.finalName.size() <= MaxEntryNameBytes);
        check(L::recordable(entry));
        check(entry.peer.isEmpty() || ++perPeer[entry.peer] <= L::MaxPeerEntries);
        check(++perFile[qMakePair(entry.identity.inode, entry.identity.handle)] <= L::MaxSameFile);
        entry.id = id++;
        const QByteArray line = L::madeLine(entry);
        total += line.size();
        written += line;
    }
    check(total <= L::MaxBytes);
    int again = -1;
    const auto reread = L::parse(written, &again);
    check(again == 0 && reread.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        check(reread[i].nativePath == entries[i].nativePath);
        check(reread[i].token == entries[i].token);
        check(reread[i].peer == entries[i].peer);
        check(reread[i].finalName == entries[i].finalName);
        check(reread[i].identity.inode == entries[i].identity.inode);
        check(reread[i].identity.handle == entries[i].identity.handle);
    }
    return 0;
}
