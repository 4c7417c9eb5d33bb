/*
 * Runs the "gs" program on a PostScript, EPS, Illustrator or PDF file and decodes the PNG it
 * writes to standard output. program() finds the executable once per object under a mutex, and
 * arguments() builds the options, taking the resolution from the screen's physical dpi and the
 * requested bounds. render() waits on a semaphore so that only a few renders run at once, then
 * collects output through readOutput(), which enforces a total time limit and a byte cap. Output
 * that arrives within those limits and comes with a zero exit code is decoded through ImageCap.
 */
#include "imaging/ghostscript.h"

#include "core/logger.h"
#include "imaging/imagecap.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>

#include <algorithm>

Ghostscript::Ghostscript() = default;

Ghostscript::Outcome Ghostscript::readOutput(QProcess* process, QByteArray* output, int timeoutMs)
{
    // One clock covers the whole loop, so timeoutMs limits the total run, not each wait.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // What the pipe holds is taken as it comes, so the process's own
        // buffer never holds more than one pipe's worth.
        output->append(process->read(qint64(MaxOutputBytes) + 1 - output->size()));
        // Each read asks for at most one byte past the cap, so a size of MaxOutputBytes + 1 is
        // enough to prove the output is too long.
        if (output->size() > MaxOutputBytes)
            return TooLong;
        // Finished needs both an ended process and a drained buffer; checking the state alone
        // could lose the last bytes written before exit.
        if (process->state() == QProcess::NotRunning && process->bytesAvailable() == 0)
            return Finished;
        // For example, with timeoutMs 30000 and 29990 ms gone, the next wait gets 10 ms.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return TimedOut;
        // No output within the time, or the output closed while the
        // program goes on: only its end can come now.
        if (!process->waitForReadyRead(int(left)) && process->state() != QProcess::NotRunning)
            process->waitForFinished(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
    }
}

QStringList Ghostscript::arguments(const QString& path, const std::vector<QSize>& bounds, double physicalDpi)
{
    QStringList args{QStringLiteral("-dSAFER"),       QStringLiteral("-dBATCH"),
                     QStringLiteral("-dNOPAUSE"),     QStringLiteral("-sDEVICE=png16m"),
                     QStringLiteral("-dGraphicsAlphaBits=4"), QStringLiteral("-dTextAlphaBits=4"),
                     QStringLiteral("-q"),            QStringLiteral("-o"),
                     QStringLiteral("-")};
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        // PDF pages render at 300 dpi and are halved by the downscale, giving 150 dpi output.
        args << QStringLiteral("-sPageList=1") << QStringLiteral("-r300") << QStringLiteral("-dDownScaleFactor=2");
    } else {
        // The first page only: a PostScript file may hold any number.
        args << QStringLiteral("-dEPSCrop") << QStringLiteral("-dLastPage=1");
        // For example, 96 dpi × 1.5 = 144 is clamped to 200. A single bound of width 256 or less
        // then gives (200 / 10) × 2 = 40 dpi with no downscale; otherwise the render is 200 dpi
        // halved.
        const int r = std::clamp(int(physicalDpi * 1.5), 200, 300);
        if (bounds.size() == 1 && bounds.front().width() <= 256)
            args << QStringLiteral("-r%1").arg((r / 10) * 2) << QStringLiteral("-dDownScaleFactor=1");
        else
            args << QStringLiteral("-r%1").arg(r) << QStringLiteral("-dDownScaleFactor=2");
    }
    // A path that starts with "-" would read as an option.
    args << (path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path);
    return args;
}

QString Ghostscript::program()
{
    QMutexLocker lock(&m_mutex);
    // A failed lookup leaves m_program empty with m_looked true, so it is not retried and is
    // logged only once.
    if (m_looked)
        return m_program;
    m_looked = true;
    QProcess which;
    which.start(QStringLiteral("which"), {QStringLiteral("gs")}, QIODevice::ReadOnly);
    if (which.waitForFinished(TimeoutMs) && which.exitStatus() == QProcess::NormalExit && which.exitCode() == 0)
        m_program = QString::fromLocal8Bit(which.readAllStandardOutput()).trimmed();
    else if (which.state() != QProcess::NotRunning) {
        // A "which" still running after TimeoutMs is killed and waited for before its QProcess
        // goes out of scope.
        which.kill();
        which.waitForFinished(1000);
    }
    if (m_program.isEmpty())
        Logger::log(Logger::ERR1, "ghostscript not installed");
    return m_program;
}

QImage Ghostscript::render(const QString& path, const QStringList& arguments)
{
    const QString gs = program();
    if (gs.isEmpty())
        return QImage();
    // Blocks while MaxRunning renders are under way; no path returns between here and the release
    // below.
    m_running.acquire();
    Logger::log(Logger::NFO1, "using ghostscript %s", qUtf8Printable(gs));
    Logger::log(Logger::NFO1, "%s %s", qUtf8Printable(gs), qUtf8Printable(arguments.join(QLatin1Char(' '))));
    QProcess process;
    // Only the exit code tells of a failure: error output is not kept, so
    // a program that writes without end costs nothing here.
    process.setStandardErrorFile(QProcess::nullDevice());
    // If the start fails, readOutput sees a stopped process with no bytes and returns Finished;
    // the empty output then takes the failure branch.
    process.start(gs, arguments, QIODevice::ReadOnly);
    QImage image;
    QByteArray output;
    const Outcome outcome = readOutput(&process, &output);
    if (outcome != Finished) {
        if (outcome == TimedOut)
            Logger::log(Logger::ERR1, "ghostscript did not finish within %d ms: %s", TimeoutMs, qUtf8Printable(path));
        else
            Logger::log(Logger::ERR1, "ghostscript wrote more than %d bytes: %s", MaxOutputBytes, qUtf8Printable(path));
        // The process is killed and given one second to end, so the QProcess is not destroyed
        // while running.
        process.kill();
        process.waitForFinished(1000);
    } else if (output.isEmpty() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        Logger::log(Logger::ERR1, "ghostscript failes, exit code %d", process.exitCode());
    } else {
        QBuffer buffer(&output);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        image = ImageCap::read(reader);
        if (!image.isNull())
            Logger::log(Logger::NFO1, "ghostscript output %dx%d", image.width(), image.height());
    }
    m_running.release();
    return image;
}
