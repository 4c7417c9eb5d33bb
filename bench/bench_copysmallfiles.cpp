// Prints what a copy of many small new files costs the copy job and the two
// file-system servers, without a network: two machines joined by the
// in-process link (each a folder with its own server and client), the
// files in one folder copied into an empty one, again and again into a
// fresh folder each time. What each file costs of its own (its opens, its
// temporary file and its rename, their records) shows here, where no link
// hides it. The record of temporary files is kept in a file, as the
// program keeps it. Prints the time and the CPU time (both machines, all
// threads) of each run, the best and the median of each, and files per
// second of the median time. A run whose copy is not whole is marked
// FAILED. Figures only; the CPU time depends less on the machine's load
// than the time, and valgrind --tool=callgrind gives counts that do not.
//
// Options: --files 1000 --size 4096 --runs 7 --root DIR
#include "benchcopypeer.h"
#include "benchutil.h"
#include "jobs/vfscopydto.h"
#include "jobs/vfscopyjob.h"
#include "vfs/client/vfsclientvelm.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/server/vfsservervelm.h"
#include "vfs/server/vfstemporaryfileledger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <vector>

namespace {

using bench::waitFor;

double cpuSeconds()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

struct Machine
{
    Machine() : link(&client, &server), peer(&client)
    {
        link.setProtocolVersion(VfsMirkCommand::CurrentProtocolVersion);
    }
    ~Machine() { QThreadPool::globalInstance()->waitForDone(); }

    VfsServerVelm server{VfsServerVelm::Unrestricted};
    VfsClientVelm client;
    VfsLoopbackLink link;
    CopyBenchPeer peer;
};

bool makeFiles(const QString& folder, int files, int size)
{
    if (!QDir().mkpath(folder))
        return false;
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        for (int j = 0; j < size; ++j)
            data[j] = char((i * 131 + j * 7) & 0xFF);
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != size)
            return false;
    }
    return true;
}

// One copy of every file of source into a new folder below target; its
// seconds, or a negative number when it did not finish whole.
double copyOnce(Machine& a, Machine& b, const QString& source, const QString& target, int files,
                double* cpu)
{
    if (!QDir().mkpath(target))
        return -1;
    VfsCopyDto request;
    request.id = QUuid::createUuid().toString();
    request.srcPeerUuid = a.peer.id();
    request.dstPeerUuid = b.peer.id();
    VfsCopyItem item;
    item.path = source;
    item.type = VfsCopyItem::TypeDirectory;
    item.mtime = QFileInfo(source).lastModified().toMSecsSinceEpoch();
    request.entries.push_back(item);
    request.dstPath = target;
    QPointer<VfsCopyJob> job = new VfsCopyJob(request);
    job->setPeers(&a.peer, &b.peer);
    bool finished = false, aborted = false;
    QObject::connect(job.data(), &VfsCopyJob::jobFinished, [&] { finished = true; });
    QObject::connect(job.data(), &VfsCopyJob::jobAborted, [&] { aborted = true; });
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    job->start();
    waitFor([&] { return finished || aborted; }, 600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    *cpu = cpuSeconds() - cpuBefore;
    waitFor([&] { return job.isNull(); }, 60000);
    delete job.data();
    const QDir copied(target + QLatin1Char('/') + QFileInfo(source).fileName());
    const int there = int(copied.entryList(QDir::Files | QDir::Hidden).size());
    return finished && there == files ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to copy."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Bytes of each file."), QStringLiteral("n"),
                      QStringLiteral("4096")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Copies, each into a fresh folder."),
                      QStringLiteral("n"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("root"), QStringLiteral("Where the folders are made."),
                      QStringLiteral("dir"), QDir::tempPath()});
    parser.process(app);
    const int files = std::max(1, parser.value(QStringLiteral("files")).toInt());
    const int size = std::max(0, parser.value(QStringLiteral("size")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    QTemporaryDir dir(parser.value(QStringLiteral("root")) + QStringLiteral("/velm-smallfiles-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("src/small"));
    if (!dir.isValid() || !makeFiles(source, files, size)) {
        std::fprintf(stderr, "cannot make %d files in %s\n", files, qPrintable(source));
        return 1;
    }
    VfsTemporaryFileLedger::shared()->open(dir.filePath(QStringLiteral("temporary-files")));
    Machine a, b;
    std::vector<double> times, cpus;
    bool failed = false;
    for (int run = 0; run < runs; ++run) {
        double cpu = 0;
        const double seconds =
            copyOnce(a, b, source, dir.filePath(QStringLiteral("dst%1").arg(run)), files, &cpu);
        std::printf("run %d: %.3f s, CPU %.3f s%s\n", run + 1, seconds, cpu,
                    seconds < 0 ? " FAILED" : "");
        failed = failed || seconds < 0;
        if (seconds >= 0) {
            times.push_back(seconds);
            cpus.push_back(cpu);
        }
    }
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    std::sort(cpus.begin(), cpus.end());
    const double median = times[times.size() / 2];
    std::printf("%d files of %d bytes: best %.3f s, median %.3f s, %.0f files/s; "
                "CPU best %.3f s, median %.3f s%s\n",
                files, size, times.front(), median, files / median, cpus.front(),
                cpus[cpus.size() / 2], failed ? " FAILED" : "");
    return failed ? 1 : 0;
}
