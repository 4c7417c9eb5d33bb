// Prints, for the copy job between two machines joined by the in-process
// link (each machine a folder with its own file-system server and client),
// what a copy of a large tree of empty files costs in memory and time. The
// tree has the shape of a user's photo folder: a few groups, each of many
// albums of the same number of files, a few thousand folders in all.
//
// Each tree size runs in a process of its own (this program started again
// with --one), so that no run inherits the heap another one left behind.
// For each it prints:
//   - the time of the counting walk (until the job makes its first folder)
//     and of the whole copy;
//   - the resident size before the job starts and its peak during the job
//     (VmHWM, reset just before the start);
//   - the heap in use at the end of the counting walk (the job then holds
//     what it keeps of the whole tree before it copies a file) and when the
//     job has finished, before it is deleted (what it keeps of every copied
//     file), each less the heap before the start, also by file. The heap is
//     read only at those two moments: reading it walks the whole heap, which
//     would cost the copy more than it measures.
// A run whose copy is not whole (another number of files in the destination)
// is marked FAILED. To see which part of the job holds what, run one size
// under heaptrack. Figures only.
//
// Options: --files 10000,100000 --per-folder 250 --groups 10
//          --root DIR (where the trees are made; they are removed after).
#include "benchcopypeer.h"
#include "benchutil.h"
#include "jobs/vfscopydto.h"
#include "jobs/vfscopyjob.h"
#include "vfs/client/vfsclientvelm.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/server/vfsservervelm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

namespace {

using bench::parseList;
using bench::resetPeak;
using bench::statusKb;
using bench::waitFor;

struct Machine
{
    explicit Machine(const QString& path) : root(path), link(&client, &server), peer(&client)
    {
        link.setProtocolVersion(VfsMirkCommand::CurrentProtocolVersion);
    }
    ~Machine() { QThreadPool::globalInstance()->waitForDone(); }

    QString root;
    VfsServerVelm server{VfsServerVelm::Unrestricted};
    VfsClientVelm client;
    VfsLoopbackLink link;
    CopyBenchPeer peer;
};

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// files empty files, perFolder to a folder, the folders spread over groups.
bool makeTree(const QString& root, int files, int perFolder, int groups)
{
    const int folders = std::max(1, (files + perFolder - 1) / perFolder);
    int made = 0;
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = root
            + QStringLiteral("/group-%1/album-%2").arg(folder % groups, 2, 10, QLatin1Char('0'))
                  .arg(folder, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(path))
            return false;
        const QByteArray base = QFile::encodeName(path) + "/IMG_";
        for (int i = 0; i < perFolder && made < files; ++i, ++made) {
            const QByteArray name = base + QByteArray::number(100000 + made) + ".jpg";
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

int countFiles(const QString& root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// One tree size, in this process; prints one line of figures.
int runOne(const QString& where, int files, int perFolder, int groups)
{
    QTemporaryDir dir(where + QStringLiteral("/velm-copytree-XXXXXX"));
    if (!dir.isValid() || !QDir().mkpath(dir.filePath("src")) || !QDir().mkpath(dir.filePath("dst"))) {
        std::fprintf(stderr, "no folder under %s\n", qPrintable(where));
        return 1;
    }
    const QString tree = dir.filePath("src/photos");
    if (!makeTree(tree, files, perFolder, groups)) {
        std::fprintf(stderr, "cannot make the tree in %s\n", qPrintable(tree));
        return 1;
    }
    Machine source(dir.filePath("src")), destination(dir.filePath("dst"));

    VfsCopyDto request;
    request.id = QUuid::createUuid().toString();
    request.srcPeerUuid = source.peer.id();
    request.dstPeerUuid = destination.peer.id();
    VfsCopyItem item;
    item.path = tree;
    item.type = VfsCopyItem::TypeDirectory;
    item.mtime = QFileInfo(tree).lastModified().toMSecsSinceEpoch();
    request.entries.push_back(item);
    request.dstPath = destination.root;

    auto* job = new VfsCopyJob(request);
    job->setPeers(&source.peer, &destination.peer);
    QPointer<VfsCopyJob> alive(job);
    bool finished = false, aborted = false, copying = false;
    int retries = 0, counted = 0;
    QObject::connect(job, &VfsCopyJob::jobFinished, [&] {
        finished = true;
        retries = job->retryCount();
    });
    QObject::connect(job, &VfsCopyJob::jobAborted, [&] { aborted = true; });

    malloc_trim(0);
    const qint64 heapBefore = heapInUse();
    const long rssBefore = statusKb("VmRSS");
    qint64 heapCounted = 0, countMs = 0;
    QElapsedTimer clock;
    QObject::connect(job, &VfsCopyJob::currentFileChanged, [&] {
        if (copying)
            return;
        copying = true; // the first folder of the copy: the counting walk is done
        countMs = clock.elapsed();
        counted = job->totalFileCount();
        heapCounted = heapInUse();
    });
    resetPeak();
    clock.start();
    job->start();
    waitFor([&] { return finished || aborted; }, 4 * 3600 * 1000);
    const qint64 totalMs = clock.elapsed();
    const qint64 heapFinished = heapInUse();
    const long hwm = statusKb("VmHWM");
    waitFor([&] { return alive.isNull(); }, 60000); // it deletes itself
    delete alive.data();

    const int copied = finished ? countFiles(destination.root) : -1;
    const bool whole = finished && copied == files && counted == files;
    const auto mib = [&](qint64 heap) { return (heap - heapBefore) / 1048576.0; };
    const auto perFile = [&](qint64 heap) { return double(heap - heapBefore) / std::max(1, files); };
    std::printf("%9d %8d %8.1f %8.1f %9ld %9ld %9.1f %7.0f %9.1f %7.0f %8d  %s\n", files,
                (files + perFolder - 1) / perFolder, countMs / 1000.0, totalMs / 1000.0, rssBefore / 1024,
                hwm / 1024, mib(heapCounted), perFile(heapCounted), mib(heapFinished), perFile(heapFinished),
                retries, whole ? "ok" : "FAILED");
    std::fflush(stdout);
    return whole ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"files", "Tree sizes, comma-separated.", "list", "10000,100000"});
    options.addOption({"per-folder", "Files of each folder.", "n", "250"});
    options.addOption({"groups", "Groups the folders are spread over.", "n", "10"});
    options.addOption({"root", "Where the trees are made.", "dir", QDir::tempPath()});
    options.addOption({"one", "Runs one tree size in this process.", "n"});
    options.process(app);
    const int perFolder = std::max(1, options.value("per-folder").toInt());
    const int groups = std::max(1, options.value("groups").toInt());
    const QString root = options.value("root");
    if (options.isSet("one"))
        return runOne(root, options.value("one").toInt(), perFolder, groups);

    std::printf("empty files, %d to a folder, folders in %d groups, under %s\n", perFolder, groups,
                qPrintable(root));
    std::printf("heap: MiB over the heap before the start, and bytes a file\n");
    std::printf("%9s %8s %8s %8s %9s %9s %9s %7s %9s %7s %8s\n", "files", "folders", "count s", "total s",
                "RSS0 MiB", "HWM MiB", "heap@cnt", "B/file", "heap@end", "B/file", "restarts");
    std::fflush(stdout);
    int status = 0;
    for (int files : parseList(options.value("files"))) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(),
                  {"--one", QString::number(files), "--per-folder", QString::number(perFolder), "--groups",
                   QString::number(groups), "--root", root});
        if (!one.waitForFinished(-1) || one.exitStatus() != QProcess::NormalExit || one.exitCode() != 0)
            status = 2;
    }
    return status;
}
