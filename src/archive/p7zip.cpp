#include "archive/p7zip.h"

#include "archive/archivelisting.h"
#include "core/appsettings.h"
#include "core/logger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const P7Zip::ProgramKey = "archive/program";
const char* const P7Zip::DefaultProgram = "/usr/bin/7z";

namespace {

// Bounds of what is kept of 7z's error output.
constexpr int MaxErrorBytes = 64 * 1024;
// Names tried when moving out of the hidden folder.
constexpr int MaxFreeNameTries = 10000;

// Something is at path, a dangling link included.
bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool renameNoReplace(const QString& from, const QString& to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                       QFile::encodeName(to).constData(), RENAME_NOREPLACE)
           == 0;
}

// Removes a file, a link (not what it points at) or a folder with all in it.
void removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(path);
    else if (info.isDir() && !QDir(path).removeRecursively())
        Logger::log(Logger::DBG1, "failed to remove %s", qUtf8Printable(path));
}

// 7z's exit code in words.
QString exitCodeText(int code)
{
    switch (code) {
    case 1:
        //% "7z could not handle some of the files"
        return qtTrId("archive-reason-7z-warning");
    case 2:
        //% "7z reported a fatal error"
        return qtTrId("archive-reason-7z-fatal");
    case 7:
        //% "7z did not accept its command line"
        return qtTrId("archive-reason-7z-command-line");
    case 8:
        //% "7z ran out of memory"
        return qtTrId("archive-reason-7z-memory");
    case 255:
        //% "7z was stopped"
        return qtTrId("archive-reason-7z-stopped");
    default:
        //% "7z failed for a reason it did not tell"
        return qtTrId("archive-reason-7z-unknown");
    }
}

bool mentionsPassword(const QByteArray& errorOutput)
{
    const QByteArray lower = errorOutput.toLower();
    return lower.contains("wrong password") || lower.contains("encrypted");
}

void appendBounded(QByteArray* buffer, const QByteArray& bytes)
{
    if (buffer->size() < MaxErrorBytes)
        buffer->append(bytes.left(MaxErrorBytes - buffer->size()));
}

// A 7z run that reads the archive through the descriptor this object holds:
// the child keeps it open across exec (only the child: the parent's copy
// stays closed on exec for every other program started meanwhile).
class ArchiveProcess : public QProcess
{
public:
    ArchiveProcess(int fd, QObject* parent) : QProcess(parent), m_fd(fd) {}

protected:
    void setupChildProcess() override
    {
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETFD, 0);
    }

private:
    const int m_fd;
};

// Whether what 7z left in dir is what the listing holds: no more items than
// it lists, every link a listed one with its listed target, a file with more
// than one name only from an archive with hard links, nothing but files,
// folders and links. The archive was listed and extracted from the same
// open file, but that file may have been written to in between. On a
// refusal *offending names the item (relative to dir).
bool checkArrived(const QString& dir, const ArchiveListing& listing, const std::atomic<bool>& stop,
                  QString* offending)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        if (stop)
            return false;
        const QString path = it.next();
        *offending = path.mid(dir.size() + 1);
        if (++count > listing.itemCount())
            return false;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            const auto link = listing.links().constFind(*offending);
            if (link == listing.links().constEnd())
                return false;
            char target[4096];
            const ssize_t n = ::readlink(native.constData(), target, sizeof target);
            if (n < 0 || n == ssize_t(sizeof target) || QByteArray(target, int(n)) != QFile::encodeName(*link))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            if (st.st_nlink > 1 && !listing.hasHardLinks())
                return false;
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    offending->clear();
    return true;
}

// A new folder at path or, when that is taken, at "path (1)", "path (2)", …;
// made here, so nothing else was in it before. Empty when none could be made.
QString makeFreshFolder(const QString& path)
{
    QString candidate = path;
    for (int n = 1; n <= MaxFreeNameTries; ++n) {
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            return QString();
        candidate = QStringLiteral("%1 (%2)").arg(path).arg(n);
    }
    return QString();
}

} // namespace

class P7Zip::Private
{
public:
    ~Private()
    {
        if (archiveFd >= 0)
            ::close(archiveFd);
    }

    QString archivePath;
    QString destinationDir;
    QString extractDir;
    QString movedEntry; // the one top-level name, when there is exactly one
    QString program;
    // The archive as opened once by extract(): both 7z runs read this file,
    // whatever is put at archivePath meanwhile. They reach it by a link of
    // the archive's own name (7z takes names and kinds from it) in a private
    // folder, leading to the descriptor each run inherits.
    int archiveFd = -1;
    struct stat archiveStat {};
    QTemporaryDir* linkDir = nullptr;
    QString archiveLink;
    std::function<void()> afterListing;
    // The look at what 7z wrote, on a thread of its own.
    QThread* checkThread = nullptr;
    std::atomic<bool> stopCheck{false};
    bool checkPassed = false;
    QString checkOffending;
    QProcess* listProcess = nullptr;
    QProcess* process = nullptr;
    QTimer listTimer;
    QByteArray listOutput;
    QByteArray listErrors;
    QByteArray extractErrors;
    ArchiveListing listing;
    MoveFunction move = renameNoReplace;
    QString error;
    bool started = false;
    bool done = false;
    bool cancelled = false;
    bool timedOut = false;
    bool outputTooLarge = false;

    // What a failed extraction wrote: all of it is in the folder made for it.
    void removeWritten()
    {
        if (!extractDir.isEmpty())
            removeItem(extractDir);
    }
};

P7Zip::P7Zip(const QString& archivePath, QObject* parent) : QObject(parent), d(new Private)
{
    d->archivePath = archivePath;
    d->program = program();
    d->listTimer.setSingleShot(true);
    d->listTimer.setInterval(DefaultListingTimeoutMs);
}

P7Zip::~P7Zip()
{
    Logger::log(Logger::DBG1, "~P7Zip()");
    // The runs go (unheard) before the descriptor and the folder they read
    // through.
    for (QProcess* run : {d->listProcess, d->process}) {
        if (run) {
            disconnect(run, nullptr, this, nullptr);
            delete run;
        }
    }
    if (d->checkThread) {
        disconnect(d->checkThread, nullptr, this, nullptr);
        d->stopCheck = true;
        d->checkThread->wait();
        delete d->checkThread;
    }
    delete d->linkDir;
    delete d;
}

QString P7Zip::program()
{
    AppSettings settings;
    return settings.settings()->value(QLatin1String(ProgramKey), QLatin1String(DefaultProgram)).toString();
}

bool P7Zip::isAvailable(const QString& fileName)
{
    const QFileInfo tool(program());
    if (!tool.isFile() || !tool.isExecutable())
        return false;
    static const char* const suffixes[] = {".zip", ".7z", ".xz", ".lzma", ".gz", ".bz2"};
    for (const char* suffix : suffixes) {
        if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString P7Zip::errorString() const
{
    return d->error;
}

void P7Zip::setListingTimeout(int ms)
{
    d->listTimer.setInterval(ms);
}

void P7Zip::setMoveFunction(MoveFunction move)
{
    d->move = std::move(move);
}

void P7Zip::setAfterListingHook(std::function<void()> hook)
{
    d->afterListing = std::move(hook);
}

int P7Zip::progressFromOutput(const QByteArray& chunk)
{
    int at = 0;
    while (at < chunk.size() && !std::isalnum(static_cast<unsigned char>(chunk.at(at))))
        ++at;
    const QByteArray rest = chunk.mid(at);
    if (rest.size() < 4 || rest.at(0) < '0' || rest.at(0) > '9')
        return -1;
    const int percent = rest.indexOf('%');
    if (percent < 0)
        return -1;
    bool ok = false;
    const int value = rest.left(percent).toInt(&ok);
    return ok && value >= 0 && value <= 100 ? value : -1;
}

QString P7Zip::uniquePath(const QString& path)
{
    if (!taken(path))
        return path;
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(path).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

void P7Zip::splitName(const QString& name, QString* base, QString* suffix)
{
    base->clear();
    suffix->clear();
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return; // no suffix, or a hidden name: numbered as a whole
    const QStringList parts = name.mid(dot + 1).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    QString b = name.left(dot);
    QString s = parts.last();
    for (int i = parts.size() - 2; i >= 0; --i) {
        const QString& part = parts.at(i);
        bool digits = !part.isEmpty();
        for (const QChar c : part)
            digits = digits && c.isDigit();
        if (part.size() <= 4 && !digits) {
            s = part + QLatin1Char('.') + s;
            continue;
        }
        b += QLatin1Char('.') + parts.mid(0, i + 1).join(QLatin1Char('.'));
        break;
    }
    *base = b;
    *suffix = s;
}

QString P7Zip::hiddenFolderName(const QString& archiveFileName)
{
    return QLatin1Char('.') + QFileInfo(archiveFileName).completeBaseName()
           + QString::number(qHash(archiveFileName, 0));
}

bool P7Zip::extract(const QString& destinationDir)
{
    if (d->started || d->archivePath.isEmpty() || !QFileInfo(d->archivePath).isFile()
        || destinationDir.isEmpty() || !QFileInfo(destinationDir).isDir())
        return false;
    d->started = true;
    d->destinationDir = destinationDir;

    // Opened once: what is listed and judged is what is extracted. No wait
    // on a pipe put there meanwhile, and nothing but a plain file is read.
    d->archiveFd = ::open(QFile::encodeName(d->archivePath).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (d->archiveFd < 0 || ::fstat(d->archiveFd, &d->archiveStat) != 0 || !S_ISREG(d->archiveStat.st_mode)) {
        Logger::log(Logger::DBG1, "7z: %s is not a file that can be read", qUtf8Printable(d->archivePath));
        return false;
    }
    d->linkDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velm-archive-XXXXXX"));
    const QString fileName = QFileInfo(d->archivePath).fileName();
    d->archiveLink = d->linkDir->filePath(fileName);
    if (!d->linkDir->isValid()
        || !QFile::link(QStringLiteral("/proc/self/fd/%1").arg(d->archiveFd), d->archiveLink)) {
        Logger::log(Logger::DBG1, "7z: no private folder for reading %s", qUtf8Printable(d->archivePath));
        return false;
    }

    d->listProcess = new ArchiveProcess(d->archiveFd, this);
    d->listProcess->setStandardInputFile(QProcess::nullDevice());
    connect(d->listProcess, &QProcess::readyReadStandardOutput, this, [this] {
        d->listOutput.append(d->listProcess->readAllStandardOutput());
        if (d->listOutput.size() > ArchiveListing::MaxOutputBytes && !d->outputTooLarge) {
            d->outputTooLarge = true;
            d->listProcess->kill();
        }
    });
    connect(d->listProcess, &QProcess::readyReadStandardError, this,
            [this] { appendBounded(&d->listErrors, d->listProcess->readAllStandardError()); });
    connect(d->listProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &P7Zip::onListingFinished);
    connect(d->listProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onListingFinished();
    });
    connect(&d->listTimer, &QTimer::timeout, this, [this] {
        d->timedOut = true;
        d->listProcess->kill();
    });
    // An empty password: an archive that needs one fails at once instead of
    // waiting for a password on the (closed) standard input.
    d->listProcess->start(d->program, {QStringLiteral("l"), QStringLiteral("-ba"), QStringLiteral("-slt"),
                                       QStringLiteral("-p"), QStringLiteral("--"), d->archiveLink});
    d->listTimer.start();
    return true;
}

void P7Zip::abortExtract()
{
    if (d->done && !d->checkThread)
        return;
    d->cancelled = true;
    d->stopCheck = true;
    if (d->listProcess && d->listProcess->state() != QProcess::NotRunning)
        d->listProcess->kill();
    if (d->process && d->process->state() != QProcess::NotRunning)
        d->process->terminate();
}

namespace {

QString faultText(ArchiveListing::Fault fault, const QString& entry)
{
    switch (fault) {
    case ArchiveListing::Encrypted:
        //% "password-protected archives are not supported"
        return qtTrId("archive-reason-password");
    case ArchiveListing::AbsolutePath:
    case ArchiveListing::ParentComponent:
    case ArchiveListing::UnsafeName:
    case ArchiveListing::UnsafeLink:
    case ArchiveListing::UncheckedLink:
        //% "it holds an entry that would be written outside its folder or cannot be checked (%1)"
        return qtTrId("archive-reason-unsafe").arg(entry);
    default:
        //% "the listing of the archive could not be read"
        return qtTrId("archive-reason-listing");
    }
}

} // namespace

// Ends the extraction with a failure, once; the object goes after it.
static void finishFailed(P7Zip* self, QString* error, bool cancelled, const QString& archivePath,
                         const QString& reason)
{
    const QString name = QFileInfo(archivePath).fileName();
    if (cancelled)
        //% "Extraction of %1 was cancelled"
        *error = qtTrId("archive-extract-cancelled").arg(name);
    else if (reason.isEmpty())
        //% "Extraction of %1 failed"
        *error = qtTrId("archive-extract-failed").arg(name);
    else
        //% "Extraction of %1 failed: %2"
        *error = qtTrId("archive-extract-failed-reason").arg(name, reason);
    Logger::log(Logger::DBG1, "7z: %s", qUtf8Printable(*error));
    emit self->extractionFailed(*error);
    emit self->failedExtracting();
    self->deleteLater();
}

void P7Zip::onListingFinished()
{
    if (d->done)
        return;
    d->listTimer.stop();
    QProcess* list = d->listProcess;
    auto fail = [this](const QString& reason) {
        d->done = true;
        finishFailed(this, &d->error, d->cancelled, d->archivePath, reason);
    };
    if (d->cancelled)
        return fail(QString());
    if (d->timedOut)
        //% "7z did not finish listing the archive in time"
        return fail(qtTrId("archive-reason-timeout"));
    if (list->error() == QProcess::FailedToStart)
        //% "%1 could not be started"
        return fail(qtTrId("archive-reason-nostart").arg(d->program));
    d->listOutput.append(list->readAllStandardOutput());
    appendBounded(&d->listErrors, list->readAllStandardError());
    if (d->outputTooLarge)
        return fail(faultText(ArchiveListing::TooLarge, QString()));
    if (mentionsPassword(d->listErrors))
        return fail(faultText(ArchiveListing::Encrypted, QString()));
    if (list->exitStatus() != QProcess::NormalExit)
        //% "7z stopped abnormally"
        return fail(qtTrId("archive-reason-crash"));
    if (list->exitCode() != 0)
        return fail(exitCodeText(list->exitCode()));
    if (!d->listing.parse(d->listOutput, QFileInfo(d->archivePath).fileName()))
        return fail(faultText(d->listing.fault(), d->listing.faultEntry()));
    d->listOutput.clear();

    // Where the content goes: first into a folder made for this run, from
    // which it is moved into place once 7z has succeeded and the archive is
    // known to be the one that was listed.
    const QFileInfo archive(d->archivePath);
    if (d->listing.topLevelCount() == 1)
        d->movedEntry = d->listing.topFiles().isEmpty() ? d->listing.topFolders().first()
                                                        : d->listing.topFiles().first();
    d->extractDir = makeFreshFolder(d->destinationDir + QLatin1Char('/') + hiddenFolderName(archive.fileName()));
    if (d->extractDir.isEmpty()) {
        d->done = true;
        //% "no folder could be made in %1"
        return finishFailed(this, &d->error, d->cancelled, d->archivePath,
                            qtTrId("archive-reason-nofolder").arg(d->destinationDir));
    }
    Logger::log(Logger::DBG1, "7Zip destination: %s", qUtf8Printable(d->extractDir));
    if (d->afterListing)
        d->afterListing();

    d->process = new ArchiveProcess(d->archiveFd, this);
    d->process->setStandardInputFile(QProcess::nullDevice());
    connect(d->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &P7Zip::onFinished);
    connect(d->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFinished();
    });
    connect(d->process, &QProcess::readyReadStandardOutput, this, &P7Zip::onReadyReadStandardOutput);
    connect(d->process, &QProcess::readyReadStandardError, this,
            [this] { appendBounded(&d->extractErrors, d->process->readAllStandardError()); });
    emit startExtracting(archive.fileName(), qint64(d->archiveStat.st_size));
    if (d->done)
        return; // a slot cancelled
    d->process->start(d->program, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bsp1"),
                                   QStringLiteral("-p"), QStringLiteral("-o") + d->extractDir,
                                   QStringLiteral("--"), d->archiveLink});
}

void P7Zip::onReadyReadStandardOutput()
{
    const QByteArray chunk = d->process->readAllStandardOutput();
    const int percent = progressFromOutput(chunk);
    if (percent >= 0)
        emit extractProgress(percent);
    Logger::log(Logger::DBG1, "%s", chunk.constData());
}

void P7Zip::onFinished()
{
    if (d->done)
        return;
    d->done = true;
    QProcess* p = d->process;
    auto fail = [this](const QString& reason) { finishFailed(this, &d->error, d->cancelled, d->archivePath, reason); };
    Logger::log(Logger::DBG1, "7z extract finished. exitCode: %d, exitStatus: %d", p->exitCode(),
                int(p->exitStatus()));
    // A run that failed or was cancelled leaves nothing half-written behind.
    auto failWritten = [this, &fail](const QString& reason) {
        d->removeWritten();
        fail(reason);
    };
    if (p->error() == QProcess::FailedToStart)
        return failWritten(qtTrId("archive-reason-nostart").arg(d->program));
    appendBounded(&d->extractErrors, p->readAllStandardError());
    if (d->cancelled)
        return failWritten(QString());
    if (mentionsPassword(d->extractErrors))
        return failWritten(faultText(ArchiveListing::Encrypted, QString()));
    if (p->exitStatus() != QProcess::NormalExit)
        return failWritten(qtTrId("archive-reason-crash"));
    if (p->exitCode() != 0)
        return failWritten(exitCodeText(p->exitCode()));

    // What arrived is looked at before anything of it is moved into place.
    d->checkThread = QThread::create([this] {
        d->checkPassed = checkArrived(d->extractDir, d->listing, d->stopCheck, &d->checkOffending);
    });
    connect(d->checkThread, &QThread::finished, this, &P7Zip::onChecked);
    d->checkThread->start();
}

void P7Zip::onChecked()
{
    d->checkThread->wait();
    d->checkThread->deleteLater();
    d->checkThread = nullptr;
    auto fail = [this](const QString& reason) { finishFailed(this, &d->error, d->cancelled, d->archivePath, reason); };
    auto failWritten = [this, &fail](const QString& reason) {
        d->removeWritten();
        fail(reason);
    };
    if (d->cancelled)
        return failWritten(QString());
    if (!d->checkPassed)
        //% "7z wrote what the listing of the archive did not hold (%1)"
        return failWritten(qtTrId("archive-reason-unlisted").arg(d->checkOffending));

    // One entry is moved out of the run's folder under a free name; anything
    // else stays in that folder, which takes the archive's name.
    QString from = d->extractDir;
    QString entry = QFileInfo(d->archivePath).completeBaseName();
    if (!d->movedEntry.isEmpty()) {
        from = d->extractDir + QLatin1Char('/') + d->movedEntry;
        entry = d->movedEntry;
        if (!taken(from))
            return failWritten(qtTrId("archive-reason-listing"));
    }
    QString base;
    QString suffix;
    if (!QFileInfo(from).isDir())
        splitName(entry, &base, &suffix);
    QString name = entry;
    bool moved = false;
    for (int n = 1; n <= MaxFreeNameTries && !moved; ++n) {
        const QString to = d->destinationDir + QLatin1Char('/') + name;
        if (!taken(to)) {
            moved = d->move(from, to);
            // Unless something appeared under that name meanwhile, the
            // outcome stands; otherwise the next name is tried.
            if (moved || !taken(to))
                break;
        }
        name = suffix.isEmpty() ? QStringLiteral("%1 (%2)").arg(entry).arg(n)
                                : QStringLiteral("%1 (%2).%3").arg(base).arg(n).arg(suffix);
    }
    if (!moved) {
        // The hidden folder keeps what was extracted; nothing is removed.
        //% "%1 could not be moved out of %2"
        return fail(qtTrId("archive-reason-move").arg(entry, d->extractDir));
    }
    if (!d->movedEntry.isEmpty() && !QDir(d->extractDir).removeRecursively())
        Logger::log(Logger::DBG1, "failed to delete temp directory: %s", qUtf8Printable(d->extractDir));
    const QString result = d->destinationDir + QLatin1Char('/') + name;
    emit extracted(result);
    deleteLater();
}
