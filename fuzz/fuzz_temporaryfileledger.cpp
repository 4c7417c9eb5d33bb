// Arbitrary bytes as the record of the copies' temporary files that a run
// left in the configuration directory (it may have been cut short by a
// crash, or changed by anyone who can write the file). Whatever it notes
// must be usable as it is: at most the bound of entries, each an absolute
// path without a NUL of bounded length, a token and an inode number that are
// not 0, each path once; and what is noted reads back the same when written.
#include "vfs/server/vfstemporaryfileledger.h"

#include <QByteArray>
#include <QSet>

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    int bad = -1;
    const auto entries = VfsTemporaryFileLedger::parse(bytes, &bad);
    check(bad >= 0);
    check(int(entries.size()) <= VfsTemporaryFileLedger::MaxEntries);
    QSet<QByteArray> seen;
    QByteArray written;
    for (const VfsTemporaryFileLedger::Entry& entry : entries) {
        check(entry.nativePath.startsWith('/') && !entry.nativePath.contains('\0'));
        check(entry.nativePath.size() <= 4096);
        check(entry.token != 0 && entry.identity.inode != 0 && entry.identity.birthNs >= 0);
        check(!seen.contains(entry.nativePath));
        seen.insert(entry.nativePath);
        written += VfsTemporaryFileLedger::madeLine(entry);
    }
    int again = -1;
    const auto reread = VfsTemporaryFileLedger::parse(written, &again);
    check(again == 0 && reread.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        check(reread[i].nativePath == entries[i].nativePath);
        check(reread[i].token == entries[i].token);
        check(reread[i].identity.inode == entries[i].identity.inode);
    }
    return 0;
}
