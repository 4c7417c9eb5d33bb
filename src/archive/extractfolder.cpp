#include "archive/extractfolder.h"

#include "archive/archivelisting.h"
#include "core/logger.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names tried before giving up on making the hidden folder.
constexpr int MaxCreateTries = 64;
constexpr int RandomNameLength = 10;

QByteArray randomName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(".velm-");
    for (int i = 0; i < RandomNameLength; ++i)
        name.append(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

// The names in the folder open at fd, "." and ".." left out.
bool readNames(int fd, QList<QByteArray>* names)
{
    const int own = ::dup(fd);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    ::rewinddir(dir); // the offset is shared with fd
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

// Visits every item below the folder open at root by its path relative to
// root (as bytes) and its own status, never following a link; a folder
// comes before what it holds. Folders are reopened by their path from root:
// inside the hidden folder nobody but 7z, done by then, and this program
// writes. Stops with false when a folder cannot be read or visit answers
// false.
using Visit = std::function<bool(const QByteArray& path, const struct stat& st)>;

bool walk(int root, const Visit& visit)
{
    QList<QByteArray> pending{QByteArray()};
    while (!pending.isEmpty()) {
        const QByteArray folder = pending.takeLast();
        const int fd = folder.isEmpty() ? ::dup(root)
                                        : ::openat(root, folder.constData(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        QList<QByteArray> names;
        const bool read = fd >= 0 && readNames(fd, &names);
        bool ok = read;
        for (const QByteArray& name : qAsConst(names)) {
            struct stat st {};
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = false;
                break;
            }
            const QByteArray path = folder.isEmpty() ? name : folder + '/' + name;
            if (!visit(path, st)) {
                ok = false;
                break;
            }
            if (S_ISDIR(st.st_mode))
                pending.append(path);
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ExtractFolder::~ExtractFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_destinationFd >= 0)
        ::close(m_destinationFd);
}

bool ExtractFolder::openDestination(const QString& destinationDir)
{
    m_destinationDir = destinationDir;
    m_destinationFd = ::open(QFile::encodeName(destinationDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_destinationFd >= 0;
}

bool ExtractFolder::create()
{
    for (int i = 0; i < MaxCreateTries && m_destinationFd >= 0; ++i) {
        const QByteArray name = randomName();
        const int fd = makeFolder(name, 0700);
        if (fd >= 0) {
            m_name = name;
            m_fd = fd;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

QString ExtractFolder::path() const
{
    return m_destinationDir + QLatin1Char('/') + QFile::decodeName(m_name);
}

int ExtractFolder::makeFolder(const QByteArray& name, mode_t mode) const
{
    if (::mkdirat(m_destinationFd, name.constData(), mode) != 0)
        return -1;
    // What is opened must be what was just made: an empty folder of this
    // user. Anything else put there meanwhile (a link is not even opened)
    // is not written to; a link is removed, as it stands where this
    // program made a folder.
    const int fd = ::openat(m_destinationFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    QList<QByteArray> names;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && readNames(fd, &names) && names.isEmpty())
        return fd;
    if (fd >= 0)
        ::close(fd);
    struct stat there {};
    if (::fstatat(m_destinationFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
        ::unlinkat(m_destinationFd, name.constData(), 0);
    Logger::log(Logger::DBG1, "7z: the new folder %s was replaced", name.constData());
    errno = EPERM;
    return -1;
}

bool ExtractFolder::topNames(QList<QByteArray>* names) const
{
    return m_fd >= 0 && readNames(m_fd, names);
}

bool ExtractFolder::check(const ArchiveListing& listing, const std::atomic<bool>& stop, QString* offending) const
{
    int count = 0;
    const bool ok = m_fd >= 0 && walk(m_fd, [&](const QByteArray& path, const struct stat& st) {
        // Named as the listing names it (decoded the same way), so that a
        // name that is not valid UTF-8 is found all the same.
        *offending = QString::fromUtf8(path);
        if (stop || ++count > listing.itemCount())
            return false;
        if (S_ISLNK(st.st_mode)) {
            const auto link = listing.links().constFind(*offending);
            if (link == listing.links().constEnd())
                return false;
            char target[4096];
            const ssize_t n = ::readlinkat(m_fd, path.constData(), target, sizeof target);
            return n >= 0 && n < ssize_t(sizeof target)
                   && ArchiveListing::cleanLinkTarget(QString::fromUtf8(target, int(n)))
                          == ArchiveListing::cleanLinkTarget(*link);
        }
        if (S_ISREG(st.st_mode))
            return st.st_nlink == 1 || listing.hasHardLinks();
        return S_ISDIR(st.st_mode);
    });
    if (ok)
        offending->clear();
    return ok;
}

void ExtractFolder::remove()
{
    if (m_fd < 0)
        return;
    // Files and links go at once, folders once they are empty (the deepest
    // first); a folder 7z made unwritable is made writable for its owner.
    QList<QByteArray> folders;
    walk(m_fd, [&](const QByteArray& path, const struct stat& st) {
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(m_fd, path.constData(), 0) != 0)
                Logger::log(Logger::DBG1, "7z: failed to remove %s", path.constData());
            return true;
        }
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmodat(m_fd, path.constData(), S_IRWXU, 0);
        folders.append(path);
        return true;
    });
    for (int i = folders.size() - 1; i >= 0; --i) {
        if (::unlinkat(m_fd, folders.at(i).constData(), AT_REMOVEDIR) != 0)
            Logger::log(Logger::DBG1, "7z: failed to remove %s", folders.at(i).constData());
    }
    struct stat mine {};
    struct stat there {};
    if (::fstat(m_fd, &mine) == 0
        && ::fstatat(m_destinationFd, m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (sameItem(mine, there))
            ::unlinkat(m_destinationFd, m_name.constData(), AT_REMOVEDIR);
        else if (!S_ISDIR(there.st_mode))
            ::unlinkat(m_destinationFd, m_name.constData(), 0); // put in its place
    }
    ::close(m_fd);
    m_fd = -1;
}
