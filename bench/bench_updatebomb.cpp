// The update check against a hostile update site on 127.0.0.1: a feed and
// a download sent gzip-encoded (a few hundred kilobytes on the wire that
// inflate to hundreds of megabytes), and a download sent without a length
// that goes on past the download limit. Prints, for each, the page the
// dialog ends on and the peak resident memory of the run (VmHWM, started
// again before each), beside a plain feed just within the feed limit.
// Figures only. The configuration directory is a temporary one.
//
// Options: --inflated-mb 900 --unbounded-mb 2000
#include "core/appsettings.h"
#include "update/updater.h"
#include "update/updaterform.h"

#include "benchhttpserver.h"
#include "benchutil.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <zlib.h>

#include <cstdio>
#include <functional>

namespace {

using bench::resetPeak;
using bench::statusKb;

// A gzip member of `megabytes` MiB of zeros, made a mebibyte at a time.
QByteArray gzipZeros(int megabytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (int i = 0; i < megabytes; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        const int flush = i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

QByteArray feed(const QString& url, const QByteArray& filler = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>velm</title>\n"
           + filler + "<item><enclosure url=\"" + url.toUtf8()
           + "\" sparkle:shortVersionString=\"9.0.0\" sha256=\""
             "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"/></item>\n"
             "</channel></rss>\n";
}

void report(const char* label, Updater* updater, qint64 ms)
{
    const QString page = updater->state() == Updater::Error ? updater->form()->errorLabel->text()
                                                            : QStringLiteral("state %1").arg(updater->state());
    std::printf("%-44s %6lld ms  VmHWM kB %8ld  %s\n", label, qlonglong(ms), statusKb("VmHWM"), qPrintable(page));
}

// A feed query to its end; then, when download is set, the download of the
// offered archive to its end.
void run(bench::HttpServer* server, const char* label, const bench::HttpServer::Answer& feedAnswer, bool download)
{
    server->serve("/appcast_linux.xml", feedAnswer);
    Updater updater;
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    updater.queryUpdate();
    bench::waitFor([&] { return updater.state() != Updater::Querying; }, 120000);
    if (download && updater.state() == Updater::UpdateAvailable) {
        updater.download();
        bench::waitFor([&] { return updater.state() != Updater::Downloading && updater.state() != Updater::DownloadDone; },
                600000);
    }
    report(label, &updater, clock.elapsed());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The dialog's texts are not translated here; their warnings would
    // bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("inflated-mb"), QStringLiteral("what the gzip bodies inflate to"),
                      QStringLiteral("mb"), QStringLiteral("900")});
    parser.addOption({QStringLiteral("unbounded-mb"), QStringLiteral("download sent without a length"),
                      QStringLiteral("mb"), QStringLiteral("2000")});
    parser.process(app);
    const int inflated = parser.value(QStringLiteral("inflated-mb")).toInt();
    const qint64 unbounded = parser.value(QStringLiteral("unbounded-mb")).toLongLong() * 1000 * 1000;

    bench::HttpServer server;
    {
        AppSettings settings;
        settings.settings()->setValue(QStringLiteral("update/baseurl"), server.base());
        settings.settings()->sync();
    }
    const QByteArray bomb = gzipZeros(inflated);
    const QByteArray gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                                + QByteArray::number(bomb.size()) + "\r\n";
    const QString archiveUrl = server.base() + QStringLiteral("/update.zip");
    std::printf("gzip bodies: %d bytes inflating to %d MiB; unbounded download: %lld MB; download limit default\n",
                int(bomb.size()), inflated, unbounded / 1000000);

    const QByteArray plain = feed(archiveUrl, "<!-- " + QByteArray(1000 * 1000, 'x') + " -->");
    run(&server, "plain feed of 1 MB", {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(plain.size()) + "\r\n", plain, 0}, false);
    run(&server, "gzip feed", {gzipHead, bomb, 0}, false);
    server.serve("/update.zip", {gzipHead, bomb, 0});
    run(&server, "gzip download", {"HTTP/1.1 200 OK\r\n", feed(archiveUrl), 0}, true);
    server.serve("/update.zip", {"HTTP/1.1 200 OK\r\n", {}, unbounded});
    run(&server, "download without a length", {"HTTP/1.1 200 OK\r\n", feed(archiveUrl), 0}, true);
    return 0;
}
