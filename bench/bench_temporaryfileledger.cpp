// Prints how long the record of the copies' temporary files takes to be read
// at start (parse() alone, and open(): read, noted, written back) for the
// records that matter: the longest one the earlier version wrote in
// ordinary use (8,192 files noted and 20,480 lines appended since it was
// last written whole, "M" and "F" lines), records as long as the reader
// reads (32 MiB) of the earlier version's lines and of this one's ("E" and
// "D"), and 16,384 "E" lines naming one inode number with as many handles,
// each then looked up once. Figures only; nothing is judged.
//
//   bench_temporaryfileledger [case ...]   (cases: earlier, earlier32, this32,
//                                           oneinode; default: all)
#include "vfs/server/vfstemporaryfileledger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using L = VfsTemporaryFileLedger;

QByteArray hex16(quint64 value)
{
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

// A path as copies make them: a share's folder, a hidden part name.
QByteArray partPath(int i)
{
    return "/home/user/Shared/.f" + QByteArray::number(i) + ".bin.velm-part";
}

QByteArray earlierMade(int i)
{
    return "M " + hex16(0xa0000000ULL + quint64(i)) + " 2049 " + QByteArray::number(100000 + i)
        + " 1700000000123456789 " + partPath(i).toHex() + '\n';
}

QByteArray earlierForgotten(int i)
{
    return "F " + partPath(i).toHex() + '\n';
}

// What the earlier version left at its longest in ordinary use: its bound
// of files written whole, then twice that and 4,096 lines appended (files
// made and then renamed), after which it wrote the file whole again.
QByteArray earlierLongest(int* lines)
{
    QByteArray bytes;
    int next = 0;
    for (; next < 8192; ++next)
        bytes += earlierMade(next);
    *lines = 8192;
    for (int i = 0; i < 20480 / 2; ++i) {
        bytes += earlierForgotten(next - 8192);
        bytes += earlierMade(next++);
        *lines += 2;
    }
    return bytes;
}

// Lines of the earlier version up to the bound the reader reads: files made,
// every fifth line one forgotten again.
QByteArray earlierFull(int* lines)
{
    QByteArray bytes;
    *lines = 0;
    for (int i = 0; bytes.size() < L::MaxFileBytes; ++i) {
        bytes += earlierMade(i);
        if (i % 4 == 3)
            bytes += earlierForgotten(i - 2), ++*lines;
        ++*lines;
    }
    return bytes;
}

L::Entry thisEntry(quint64 id, int peer, quint64 inode, const QByteArray& handle)
{
    L::Entry e;
    e.id = id;
    e.token = 0xb0000000ULL + id;
    e.peer = "{00000000-0000-0000-0000-0000000000" + QByteArray::number(10 + peer) + "}";
    e.identity.device = 2049;
    e.identity.inode = inode;
    e.identity.birthNs = 1700000000123456789;
    e.identity.volume = 0x2599d54ab5287d7fULL;
    e.identity.boot = 0x1234;
    e.identity.handleType = 1;
    e.identity.handle = handle;
    e.nativePath = partPath(int(id));
    e.finalName = "f" + QByteArray::number(id) + ".bin";
    return e;
}

QByteArray handleOf(quint64 i)
{
    return QByteArray(reinterpret_cast<const char*>(&i), sizeof(i));
}

// Lines of this version up to the bound the reader reads, of eight peers:
// files made, every fifth line one forgotten again.
QByteArray thisFull(int* lines)
{
    QByteArray bytes;
    *lines = 0;
    for (quint64 id = 1; bytes.size() < L::MaxFileBytes; ++id) {
        bytes += L::madeLine(thisEntry(id, int(id % 8), 100000 + id, handleOf(id)));
        if (id % 4 == 3)
            bytes += L::forgottenLine(id - 2), ++*lines;
        ++*lines;
    }
    return bytes;
}

// 16,384 files of four peers on one inode number, each with its own handle.
QByteArray oneInode(int* lines)
{
    QByteArray bytes;
    for (quint64 id = 1; id <= 16384; ++id)
        bytes += L::madeLine(thisEntry(id, int(id % 4), 12, handleOf(id)));
    *lines = 16384;
    return bytes;
}

void measure(const char* name, const QByteArray& bytes, int lines, bool lookUp)
{
    QElapsedTimer timer;
    timer.start();
    int bad = 0;
    const size_t parsed = L::parse(bytes, &bad).size();
    const double parseMs = timer.nsecsElapsed() / 1e6;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("temporary-files"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return;
    out.close();
    L ledger;
    timer.restart();
    ledger.open(file);
    const double openMs = timer.nsecsElapsed() / 1e6;

    double lookUpMs = 0;
    int found = 0;
    if (lookUp) {
        timer.restart();
        for (quint64 id = 1; id <= 16384; ++id) {
            VfsFileIdentity identity = thisEntry(id, 0, 12, handleOf(id)).identity;
            found += ledger.standing(identity, 1) == L::LeftOver ? 1 : 0;
        }
        lookUpMs = timer.nsecsElapsed() / 1e6;
    }
    std::printf("%-44s %9.2f MB %7d lines %6zu kept  parse %9.1f ms  open %9.1f ms", name,
                bytes.size() / 1e6, lines, parsed, parseMs, openMs);
    if (lookUp)
        std::printf("  16,384 look-ups %8.1f ms (%d found)", lookUpMs, found);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList cases = app.arguments().mid(1);
    if (cases.isEmpty())
        cases = QStringList{"earlier", "earlier32", "this32", "oneinode"};
    for (const QString& name : cases) {
        int lines = 0;
        if (name == "earlier") {
            const QByteArray bytes = earlierLongest(&lines);
            measure("earlier version's longest in ordinary use", bytes, lines, false);
        } else if (name == "earlier32") {
            const QByteArray bytes = earlierFull(&lines);
            measure("earlier version's lines, 32 MiB", bytes, lines, false);
        } else if (name == "this32") {
            const QByteArray bytes = thisFull(&lines);
            measure("this version's lines, 32 MiB", bytes, lines, false);
        } else if (name == "oneinode") {
            const QByteArray bytes = oneInode(&lines);
            measure("16,384 lines of one inode, as many handles", bytes, lines, true);
        } else {
            std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
            return 2;
        }
    }
    return 0;
}
