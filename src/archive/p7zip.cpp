#include "archive/p7zip.h"

#include "archive/archivelisting.h"
#include "archive/extractfolder.h"
#include "core/appsettings.h"
#include "core/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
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

// A 7z run that reaches the archive and the folder it writes to through
// descriptors this object holds: the child keeps them open across exec
// (only the child: the parent's copies stay closed on exec for every other
// program started meanwhile).
class ArchiveProcess : public QProcess
{
public:
    ArchiveProcess(QVector<int> fds, QObject* parent) : QProcess(parent), m_fds(std::move(fds)) {}

protected:
    void setupChildProcess() override
    {
        for (const int fd : m_fds) {
            if (fd >= 0)
                ::fcntl(fd, F_SETFD, 0);
        }
    }

private:
    const QVector<int> m_fds;
};

// The last suffixes of a compressed tar, whose content is what its
// extraction gives (7z unpacks the stream first, then reads the tar in it).
bool isCompressedTarName(const QString& fileName)
{
    static const char* const suffixes[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.lzma"};
    for (const char* suffix : suffixes) {
        if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) && fileName.size() > int(qstrlen(suffix)))
            return true;
    }
    return false;
}

bool renameNoReplace(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& toName)
{
    return ::renameat2(fromDir, fromName.constData(), toDir, toName.constData(), RENAME_NOREPLACE) == 0;
}

// Something is at name in the folder open at dir, a dangling link included.
bool takenAt(int dir, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The n-th free-name candidate for an item called name (as the file system
// holds it): "base (n).suffix" for a file, "name (n)" for a folder or a
// name that is not valid UTF-8, shortened at its end where needed so that
// it stays a name a file can have.
QByteArray numberedName(const QByteArray& name, int n, bool folder)
{
    const QString text = QString::fromUtf8(name);
    const bool valid = text.toUtf8() == name;
    QString base;
    QString suffix;
    if (valid && !folder)
        P7Zip::splitName(text, &base, &suffix);
    QByteArray head = suffix.isEmpty() ? name : base.toUtf8();
    const QByteArray tail = QStringLiteral(" (%1)").arg(n).toUtf8()
                            + (suffix.isEmpty() ? QByteArray() : '.' + suffix.toUtf8());
    while (!head.isEmpty() && head.size() + tail.size() > NAME_MAX) {
        // One character at a time (the bytes that continue it, then the
        // one that starts it).
        while (!head.isEmpty() && (static_cast<unsigned char>(head.back()) & 0xc0) == 0x80)
            head.chop(1);
        head.chop(1);
    }
    return head + tail;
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
    QString program;
    // The name 7z reads the archive by, which also names a folder made for
    // the content: the archive's own or, in the second step of a compressed
    // tar, the tar's (photos.tar.gz gives photos.tar).
    QString sourceName;
    // The one top-level name, when there is exactly one (as listed).
    QString movedEntry;
    // A compressed tar: after its stream is unpacked, 7z reads the tar in it.
    bool compressedTar = false;
    bool innerStep = false;
    // The file being read: the archive as opened once by extract() (what is
    // listed and judged is what is extracted, whatever is put at
    // archivePath meanwhile), later the tar unpacked from it. 7z reaches it
    // by a link of its name (7z takes names and kinds from it) in a private
    // folder, leading to the descriptor each run inherits; the hidden
    // folder it writes to it reaches the same way.
    int archiveFd = -1;
    struct stat archiveStat {};
    QTemporaryDir* linkDir = nullptr;
    QString archiveLink;
    QString folderLink;
    ExtractFolder folder;
    bool keepFolder = false; // what was extracted could not be moved out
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
    enum Stage { Idle, Listing, Extracting, Checking, Ended };
    Stage stage = Idle;
    bool cancelled = false;
    bool timedOut = false;
    bool outputTooLarge = false;

    // Where 7z reads the file through; false when no link could be made.
    bool linkSource(const QString& name)
    {
        if (!archiveLink.isEmpty())
            QFile::remove(archiveLink);
        archiveLink = linkDir->filePath(QStringLiteral("in/") + name);
        return QFile::link(QStringLiteral("/proc/self/fd/%1").arg(archiveFd), archiveLink);
    }

    // Deletes a finished run, which this object no longer hears.
    static void discard(QProcess*& run, QObject* listener)
    {
        if (!run)
            return;
        QObject::disconnect(run, nullptr, listener, nullptr);
        run->deleteLater();
        run = nullptr;
    }
};

P7Zip::P7Zip(const QString& archivePath, QObject* parent) : QObject(parent), d(new Private)
{
    d->archivePath = archivePath;
    d->program = program();
    d->listTimer.setSingleShot(true);
    d->listTimer.setInterval(DefaultListingTimeoutMs);
    connect(&d->listTimer, &QTimer::timeout, this, [this] {
        d->timedOut = true;
        if (d->listProcess)
            d->listProcess->kill();
    });
}

P7Zip::~P7Zip()
{
    Logger::log(Logger::DBG1, "~P7Zip()");
    // The runs go (unheard) before the descriptors and the folders they
    // reach through, and what an unfinished extraction wrote goes with them
    // (its owner may go at any moment, on quit for example).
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
    if (!d->keepFolder)
        d->folder.remove();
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

bool P7Zip::isCancelled() const
{
    return d->cancelled;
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

bool P7Zip::extract(const QString& destinationDir)
{
    if (d->stage != Private::Idle || d->archivePath.isEmpty() || !QFileInfo(d->archivePath).isFile()
        || destinationDir.isEmpty() || !QFileInfo(destinationDir).isDir())
        return false;
    d->stage = Private::Listing;
    d->destinationDir = destinationDir;
    d->sourceName = QFileInfo(d->archivePath).fileName();
    d->compressedTar = isCompressedTarName(d->sourceName);

    // Opened once: what is listed and judged is what is extracted. No wait
    // on a pipe put there meanwhile, and nothing but a plain file is read.
    d->archiveFd = ::open(QFile::encodeName(d->archivePath).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (d->archiveFd < 0 || ::fstat(d->archiveFd, &d->archiveStat) != 0 || !S_ISREG(d->archiveStat.st_mode)) {
        Logger::log(Logger::DBG1, "7z: %s is not a file that can be read", qUtf8Printable(d->archivePath));
        return false;
    }
    if (!d->folder.openDestination(destinationDir)) {
        Logger::log(Logger::DBG1, "7z: %s cannot be opened", qUtf8Printable(destinationDir));
        return false;
    }
    d->linkDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velm-archive-XXXXXX"));
    if (!d->linkDir->isValid() || !QDir(d->linkDir->path()).mkdir(QStringLiteral("in"))
        || !d->linkSource(d->sourceName)) {
        Logger::log(Logger::DBG1, "7z: no private folder for reading %s", qUtf8Printable(d->archivePath));
        return false;
    }
    startListing();
    return true;
}

void P7Zip::startListing()
{
    d->stage = Private::Listing;
    d->listOutput.clear();
    d->listErrors.clear();
    d->outputTooLarge = false;
    d->timedOut = false;
    Private::discard(d->listProcess, this);
    d->listProcess = new ArchiveProcess({d->archiveFd}, this);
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
    // An empty password: an archive that needs one fails at once instead of
    // waiting for a password on the (closed) standard input.
    QStringList args{QStringLiteral("l"), QStringLiteral("-ba"), QStringLiteral("-slt"), QStringLiteral("-p")};
    if (d->innerStep)
        args << QStringLiteral("-ttar");
    d->listProcess->start(d->program, args << QStringLiteral("--") << d->archiveLink);
    d->listTimer.start();
}

void P7Zip::abortExtract()
{
    if (d->stage == Private::Ended || d->stage == Private::Idle)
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

void P7Zip::fail(const QString& reason, bool removeWritten)
{
    d->stage = Private::Ended;
    d->listTimer.stop();
    // A run that failed or was cancelled leaves nothing behind.
    if (removeWritten)
        d->folder.remove();
    else
        d->keepFolder = true;
    const QString name = QFileInfo(d->archivePath).fileName();
    if (d->cancelled)
        //% "Extraction of %1 was cancelled"
        d->error = qtTrId("archive-extract-cancelled").arg(name);
    else if (reason.isEmpty())
        //% "Extraction of %1 failed"
        d->error = qtTrId("archive-extract-failed").arg(name);
    else
        //% "Extraction of %1 failed: %2"
        d->error = qtTrId("archive-extract-failed-reason").arg(name, reason);
    Logger::log(Logger::DBG1, "7z: %s", qUtf8Printable(d->error));
    emit extractionFailed(d->error);
    emit failedExtracting();
    deleteLater();
}

void P7Zip::onListingFinished()
{
    if (d->stage != Private::Listing)
        return;
    d->listTimer.stop();
    QProcess* list = d->listProcess;
    if (d->cancelled)
        return fail(QString(), true);
    if (d->timedOut)
        //% "7z did not finish listing the archive in time"
        return fail(qtTrId("archive-reason-timeout"), true);
    if (list->error() == QProcess::FailedToStart)
        //% "%1 could not be started"
        return fail(qtTrId("archive-reason-nostart").arg(d->program), true);
    d->listOutput.append(list->readAllStandardOutput());
    appendBounded(&d->listErrors, list->readAllStandardError());
    if (d->outputTooLarge)
        return fail(faultText(ArchiveListing::TooLarge, QString()), true);
    if (mentionsPassword(d->listErrors))
        return fail(faultText(ArchiveListing::Encrypted, QString()), true);
    if (list->exitStatus() != QProcess::NormalExit)
        //% "7z stopped abnormally"
        return fail(qtTrId("archive-reason-crash"), true);
    if (d->innerStep && list->exitCode() != 0 && d->listErrors.toLower().contains("cannot open the file as")) {
        // Named like a compressed tar, but what it held is no tar: that
        // file is what the archive gives.
        Logger::log(Logger::DBG1, "7z: %s holds no tar", qUtf8Printable(d->archivePath));
        d->innerStep = false;
        d->sourceName = QFileInfo(d->archivePath).fileName();
        d->stage = Private::Checking;
        return moveIntoPlace();
    }
    if (list->exitCode() != 0)
        return fail(exitCodeText(list->exitCode()), true);
    ArchiveListing listing;
    if (!listing.parse(d->listOutput, d->sourceName))
        return fail(faultText(listing.fault(), listing.faultEntry()), true);
    d->listOutput.clear();
    d->listing = listing;
    d->movedEntry.clear();
    if (d->listing.topLevelCount() == 1)
        d->movedEntry = d->listing.topFiles().isEmpty() ? d->listing.topFolders().first()
                                                        : d->listing.topFiles().first();
    // A compressed tar is unpacked in two steps only when its stream holds
    // one plain file.
    if (d->compressedTar && !d->innerStep
        && (d->listing.topFiles().size() != 1 || !d->listing.topFolders().isEmpty() || d->listing.itemCount() != 1
            || !d->listing.links().isEmpty()))
        d->compressedTar = false;

    if (d->innerStep) {
        // The hidden folder holds the tar only, which is read through its
        // descriptor from now on: the folder is empty again for its content.
        QList<QByteArray> names;
        if (!d->folder.topNames(&names) || names.size() != 1
            || ::unlinkat(d->folder.fd(), names.first().constData(), 0) != 0)
            return fail(qtTrId("archive-reason-listing"), true);
    } else if (!d->folder.create()) {
        // Everything 7z writes goes into this folder first, from which it
        // is moved into place once 7z has succeeded and what it wrote is
        // known to be what was listed.
        //% "no folder could be made in %1"
        return fail(qtTrId("archive-reason-nofolder").arg(d->destinationDir), true);
    }
    Logger::log(Logger::DBG1, "7Zip destination: %s", qUtf8Printable(d->folder.path()));
    if (d->afterListing)
        d->afterListing();
    startExtraction();
}

void P7Zip::startExtraction()
{
    if (d->folderLink.isEmpty()) {
        d->folderLink = d->linkDir->filePath(QStringLiteral("out"));
        if (!QFile::link(QStringLiteral("/proc/self/fd/%1").arg(d->folder.fd()), d->folderLink))
            return fail(qtTrId("archive-reason-nofolder").arg(d->destinationDir), true);
    }
    d->stage = Private::Extracting;
    d->extractErrors.clear();
    Private::discard(d->process, this);
    d->process = new ArchiveProcess({d->archiveFd, d->folder.fd()}, this);
    d->process->setStandardInputFile(QProcess::nullDevice());
    connect(d->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &P7Zip::onFinished);
    connect(d->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFinished();
    });
    connect(d->process, &QProcess::readyReadStandardOutput, this, &P7Zip::onReadyReadStandardOutput);
    connect(d->process, &QProcess::readyReadStandardError, this,
            [this] { appendBounded(&d->extractErrors, d->process->readAllStandardError()); });
    if (!d->innerStep) {
        const QPointer<P7Zip> self(this);
        emit startExtracting(QFileInfo(d->archivePath).fileName(), qint64(d->archiveStat.st_size));
        if (!self)
            return;
        if (d->cancelled)
            return fail(QString(), true); // a slot cancelled
    }
    QStringList args{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bsp1"), QStringLiteral("-p")};
    if (d->innerStep)
        args << QStringLiteral("-ttar");
    d->process->start(d->program, args << QStringLiteral("-o") + d->folderLink << QStringLiteral("--")
                                       << d->archiveLink);
}

void P7Zip::onReadyReadStandardOutput()
{
    const QByteArray chunk = d->process->readAllStandardOutput();
    int percent = progressFromOutput(chunk);
    // A compressed tar is unpacked twice: each step is half of the way.
    if (percent >= 0 && d->compressedTar)
        percent = d->innerStep ? 50 + percent / 2 : percent / 2;
    if (percent >= 0)
        emit extractProgress(percent);
    Logger::log(Logger::DBG1, "%s", chunk.constData());
}

void P7Zip::onFinished()
{
    if (d->stage != Private::Extracting)
        return;
    d->stage = Private::Checking;
    QProcess* p = d->process;
    Logger::log(Logger::DBG1, "7z extract finished. exitCode: %d, exitStatus: %d", p->exitCode(),
                int(p->exitStatus()));
    if (p->error() == QProcess::FailedToStart)
        return fail(qtTrId("archive-reason-nostart").arg(d->program), true);
    appendBounded(&d->extractErrors, p->readAllStandardError());
    if (d->cancelled)
        return fail(QString(), true);
    if (mentionsPassword(d->extractErrors))
        return fail(faultText(ArchiveListing::Encrypted, QString()), true);
    if (p->exitStatus() != QProcess::NormalExit)
        return fail(qtTrId("archive-reason-crash"), true);
    if (p->exitCode() != 0)
        return fail(exitCodeText(p->exitCode()), true);

    // What arrived is looked at before anything of it is moved into place.
    d->checkThread = QThread::create([this] {
        d->checkPassed = d->folder.check(d->listing, d->stopCheck, &d->checkOffending);
    });
    connect(d->checkThread, &QThread::finished, this, &P7Zip::onChecked);
    d->checkThread->start();
}

void P7Zip::onChecked()
{
    d->checkThread->wait();
    d->checkThread->deleteLater();
    d->checkThread = nullptr;
    if (d->cancelled)
        return fail(QString(), true);
    if (!d->checkPassed)
        //% "7z wrote what the listing of the archive did not hold (%1)"
        return fail(qtTrId("archive-reason-unlisted").arg(d->checkOffending), true);
    if (d->compressedTar && !d->innerStep)
        return startInnerStep();
    moveIntoPlace();
}

void P7Zip::startInnerStep()
{
    // The tar is read from the file 7z just wrote and that was found to be
    // the one plain file listed, opened once as the archive was.
    QList<QByteArray> names;
    const int fd = d->folder.topNames(&names) && names.size() == 1
                       ? ::openat(d->folder.fd(), names.first().constData(),
                                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)
                       : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return fail(qtTrId("archive-reason-listing"), true);
    }
    ::close(d->archiveFd);
    d->archiveFd = fd;
    d->innerStep = true;
    // Named after the archive (photos.tar.gz gives photos.tar), whatever
    // name the stream stores.
    const QString outer = QFileInfo(d->archivePath).fileName();
    d->sourceName = outer.left(outer.lastIndexOf(QLatin1Char('.')));
    Private::discard(d->process, this);
    if (!d->linkSource(d->sourceName))
        return fail(qtTrId("archive-reason-listing"), true);
    startListing();
}

void P7Zip::moveIntoPlace()
{
    d->stage = Private::Ended;
    const int from = d->folder.fd();
    const int to = d->folder.destinationFd();
    QList<QByteArray> names;
    if (!d->folder.topNames(&names))
        return fail(qtTrId("archive-reason-listing"), true);
    QByteArray result;
    if (!d->movedEntry.isEmpty()) {
        // The one entry, under its own name or, when that is taken, a
        // numbered one; as 7z wrote it, be its name valid UTF-8 or not.
        if (names.size() != 1 || QString::fromUtf8(names.first()) != d->movedEntry)
            return fail(qtTrId("archive-reason-listing"), true);
        const QByteArray entry = names.first();
        struct stat st {};
        const bool folder = ::fstatat(from, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        QByteArray name = entry;
        bool moved = false;
        for (int n = 1; n <= MaxFreeNameTries && !moved; ++n) {
            if (!takenAt(to, name)) {
                moved = d->move(from, entry, to, name);
                // Unless something appeared under that name meanwhile, the
                // outcome stands; otherwise the next name is tried.
                if (moved || !takenAt(to, name))
                    break;
            }
            name = numberedName(entry, n, folder);
        }
        if (!moved)
            //% "%1 could not be moved out of %2"
            return fail(qtTrId("archive-reason-move").arg(QString::fromUtf8(entry), d->folder.path()), false);
        result = name;
    } else {
        // Anything else goes into a new folder named after the archive.
        QByteArray base = QFile::encodeName(QFileInfo(d->sourceName).completeBaseName());
        if (base.isEmpty())
            base = QFile::encodeName(d->sourceName);
        QByteArray name = base;
        int into = -1;
        for (int n = 1; n <= MaxFreeNameTries; ++n) {
            into = d->folder.makeFolder(name, 0777);
            if (into >= 0 || errno != EEXIST)
                break;
            name = numberedName(base, n, true);
        }
        if (into < 0)
            return fail(qtTrId("archive-reason-nofolder").arg(d->destinationDir), false);
        QList<QByteArray> moved;
        for (const QByteArray& entry : qAsConst(names)) {
            if (!d->move(from, entry, into, entry))
                break;
            moved.append(entry);
        }
        if (moved.size() != names.size()) {
            // Back where they were, and the new folder goes again.
            for (const QByteArray& entry : qAsConst(moved))
                renameNoReplace(into, entry, from, entry);
            ::close(into);
            ::unlinkat(to, name.constData(), AT_REMOVEDIR);
            return fail(qtTrId("archive-reason-move").arg(QFileInfo(d->sourceName).completeBaseName(), d->folder.path()),
                        false);
        }
        ::close(into);
        result = name;
    }
    d->folder.remove();
    emit extracted(d->destinationDir + QLatin1Char('/') + QFile::decodeName(result));
    deleteLater();
}
