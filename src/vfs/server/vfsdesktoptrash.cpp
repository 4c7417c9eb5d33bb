/*
 * Moves a folder entry into a desktop trash. It prefers the home trash when that lies on the
 * entry's device, and otherwise uses a per-user trash at the top of the entry's file system. A
 * .trashinfo file is created exclusively to claim a name, and then the entry is renamed into
 * files/ under that name. On a name collision it retries with a numbered suffix, and it removes
 * the info file whenever the rename fails. Errno values become VfsTrash results through resultOf.
 */
#include "vfs/server/vfsdesktoptrash.h"

#include "core/logger.h"
#include "vfs/server/vfsdescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names an entry may get in a trash folder; the info file adds 10 bytes.
constexpr std::size_t kMaxTrashName = 200;
constexpr int kMaxNameTries = 1000;

// The sub-folder name of dir, made when missing; it must be a real folder
// (never a link) owned by this user.
int openOwnFolder(int dir, const char* name)
{
    // EEXIST is accepted here because the openat below, with O_NOFOLLOW and O_DIRECTORY, then
    // refuses an existing link or non-folder.
    if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST)
        return -1;
    VfsDescriptor fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return -1;
    // A folder owned by another user is refused, with EPERM left in errno.
    if (st.st_uid != ::getuid()) {
        errno = EPERM;
        return -1;
    }
    return fd.release();
}

// mkdir -p of an absolute path whose folders may be links (the user's own
// home and data folder are the user's to arrange).
bool makePath(const std::string& path)
{
    std::string at;
    std::size_t pos = 1;
    // pos starts at 1 to skip the leading slash. For "/a/b" this makes "/a" and then "/a/b". A
    // trailing slash only repeats the whole path, which EEXIST accepts.
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        at = path.substr(0, next == std::string::npos ? path.size() : next);
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return true;
}

// A trash folder with its files/ and info/ folders open.
struct TrashFolder
{
    VfsDescriptor files;
    VfsDescriptor info;
    // True when info files record paths relative to the top of the file
    // system (a trash on that file system), false for absolute paths.
    bool relative = false;
};

bool openParts(int trash, TrashFolder* out)
{
    // Both parts are opened even when the first fails, so out may keep one open descriptor;
    // moveToTrash resets both before trying another trash.
    out->files.reset(openOwnFolder(trash, "files"));
    out->info.reset(openOwnFolder(trash, "info"));
    return out->files.valid() && out->info.valid();
}

bool openHomeTrash(dev_t device, TrashFolder* out)
{
    const std::string path = VfsDesktopTrash::homeTrashPath();
    if (path.empty() || !makePath(path))
        return false;
    VfsDescriptor trash(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    // The home trash is used only on the entry's own device, since the rename into it cannot cross
    // devices.
    if (!trash.valid() || ::fstat(trash.get(), &st) != 0 || st.st_dev != device)
        return false;
    out->relative = false;
    return openParts(trash.get(), out);
}

// Walks up from dir while the file system stays the same; the last folder
// reached is the top of the file system. *levels counts the steps.
int openTopOfFileSystem(int dir, dev_t device, int* levels)
{
    VfsDescriptor at(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    *levels = 0;
    for (int step = 0; at.valid() && step < 4096; ++step) {
        struct stat here;
        if (::fstat(at.get(), &here) != 0 || here.st_dev != device)
            return -1;
        VfsDescriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!up.valid() || ::fstat(up.get(), &above) != 0)
            return -1;
        // Stops at the last folder on this device: either ".." lies on another device (a mount
        // point), or ".." is the folder itself (the root).
        if (above.st_dev != device || (above.st_ino == here.st_ino && above.st_dev == here.st_dev)) {
            return at.release();
        }
        at.reset(up.release());
        // Counts steps up from dir. For a dir of /mnt/d/x/y with /mnt/d as the top, levels ends at
        // 2.
        ++*levels;
    }
    return -1;
}

bool openTopTrash(int top, TrashFolder* out)
{
    const std::string uid = std::to_string(unsigned(::getuid()));
    // An administrator's shared .Trash: a real folder with the sticky bit.
    struct stat st;
    // The shared .Trash counts only as a real, sticky folder. Otherwise, or when its per-user
    // folder cannot be opened, .Trash-<uid> at the top is used.
    if (::fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
        && (st.st_mode & S_ISVTX)) {
        VfsDescriptor shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (shared.valid()) {
            VfsDescriptor own(openOwnFolder(shared.get(), uid.c_str()));
            if (own.valid() && openParts(own.get(), out)) {
                out->relative = true;
                return true;
            }
        }
    }
    const std::string name = ".Trash-" + uid;
    VfsDescriptor own(openOwnFolder(top, name.c_str()));
    if (!own.valid() || !openParts(own.get(), out))
        return false;
    out->relative = true;
    return true;
}

std::string percentEncoded(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Letters, digits, '/', '-', '_', '.' and '~' stay as they are. Every other byte becomes %XX,
    // so a space becomes %20.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-'
            || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The last count components of path, joined.
std::string lastComponents(const std::string& path, int count)
{
    std::size_t pos = path.size();
    // For "/mnt/d/x/y" with count 2, the first rfind finds index 8 and the second index 6, which
    // gives "x/y". When pos reaches the leading slash at 0, the loop stops and the path is
    // returned without that slash. A path with no slash is returned whole.
    for (int i = 0; i < count && pos != std::string::npos && pos > 0; ++i)
        pos = path.rfind('/', pos - 1);
    if (pos == std::string::npos)
        return path;
    return path.substr(pos + 1);
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // EINTR retries the write. A zero-byte write counts as failure, so the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

VfsTrash::Result resultOf(int error)
{
    switch (error) {
    case ENOENT:
        return VfsTrash::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return VfsTrash::PermissionDenied;
    case EXDEV:
        return VfsTrash::NotSupported;
    default:
        return VfsTrash::Failed;
    }
}

} // namespace

std::string VfsDesktopTrash::homeTrashPath()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Only absolute values count. With neither variable usable, the empty result means there is no
    // home trash.
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return std::string();
}

VfsTrash::Result VfsDesktopTrash::moveToTrash(int directoryFd, const char* name, const char* nativePath)
{
    // Only a single name component is accepted. Any name with '/', and "." or "..", is refused
    // before any file system call.
    if (directoryFd < 0 || !name || !nativePath || !name[0] || std::strchr(name, '/')
        || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return Failed;
    }
    struct stat entry;
    struct stat folder;
    if (::fstatat(directoryFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return resultOf(errno);
    if (::fstat(directoryFd, &folder) != 0)
        return Failed;
    if (entry.st_dev != folder.st_dev) // a mount point cannot be moved
        return PermissionDenied;

    TrashFolder trash;
    std::string recorded = nativePath;
    if (!openHomeTrash(entry.st_dev, &trash)) {
        int levels = 0;
        VfsDescriptor top(openTopOfFileSystem(directoryFd, entry.st_dev, &levels));
        // Parts that openHomeTrash may have left open are dropped before the top trash fills them.
        trash.files.reset();
        trash.info.reset();
        if (!top.valid() || !openTopTrash(top.get(), &trash)) {
            Logger::log(Logger::VSRV, "Failed to trash %s : no trash on its file system", nativePath);
            return NotSupported;
        }
        // Paths in a top-of-file-system trash are relative to that top. With the directory one
        // level below the top (levels 1), "/mnt/d/x/f" is recorded as "x/f".
        recorded = lastComponents(recorded, levels + 1);
    }

    char date[32];
    const std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + date + "\n";

    // The name is cut to kMaxTrashName bytes, leaving room for a suffix and ".trashinfo".
    const std::string base = std::string(name).substr(0, kMaxTrashName);
    for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
        const std::string trashName = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string infoName = trashName + ".trashinfo";
        // The info file is made first and exclusively: it claims the name.
        VfsDescriptor infoFd(::openat(trash.info.get(), infoName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFd.valid()) {
            // Another entry already holds this info name, so the next suffix is tried, such as
            // name.2 or name.3.
            if (errno == EEXIST)
                continue;
            Logger::log(Logger::VSRV, "Failed to trash %s : %s (error code %d)", nativePath, std::strerror(errno),
                        errno);
            return Failed;
        }
        // A partly written info file is removed, which frees the name again.
        if (!writeAll(infoFd.get(), info)) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return Failed;
        }
        infoFd.reset();

        int rc = ::renameat2(directoryFd, name, trash.files.get(), trashName.c_str(), RENAME_NOREPLACE);
        // RENAME_NOREPLACE keeps an existing entry in files/ from being overwritten. Where the
        // kernel or file system rejects the flag, a taken name is turned into EEXIST and a free
        // name is renamed plainly.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat taken;
            if (::fstatat(trash.files.get(), trashName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else
                rc = ::renameat(directoryFd, name, trash.files.get(), trashName.c_str());
        }
        if (rc == 0)
            return Trashed;
        // Errno is saved because unlinkat may change it. The info file is removed on every failed
        // rename, so no info file is left without an entry; EEXIST moves on to the next suffix.
        const int error = errno;
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        if (error == EEXIST)
            continue;
        Logger::log(Logger::VSRV, "Failed to trash %s : %s (error code %d)", nativePath, std::strerror(error),
                    error);
        return resultOf(error);
    }
    return Failed;
}
