#pragma once

#include "vfs/server/vfswalkroot.h"

#include <QByteArray>

#include <functional>
#include <sys/types.h>

struct VfsFileIdentity;
struct VfsFileStamp;

// File-system operations of the file-system server that need more care
// than one system call: they never follow a symbolic link they meet on the
// way (a link is moved, copied or removed as itself), and a move never
// destroys an existing destination before the data is in place.
class VfsFileOperations
{
public:
    enum Result {
        Done,
        Exists,      // the destination exists and the caller forbade replacing it
        CrossDevice, // rename() cannot do it: source and destination are on different file systems
        Failed,      // errno tells why
    };

    // The calls below that take a root are for paths confined to a folder:
    // such a path lies inside the root's folder and has had every symbolic
    // link below it resolved, up to its last component. The root's folder is
    // opened only while it is the folder the root names (its device and
    // inode; EXDEV otherwise), or taken as it is held (see VfsWalkRoot), and
    // the components below it are opened without following a link. A name that a local user turned into a link since
    // the path was resolved, or a root folder replaced, then fails the call
    // instead of leading out of the place that was checked. A path outside
    // the root fails with EACCES. Without a root the directories on the way
    // are looked up as the system does.

    // Opens relative (names joined by '/', none "." or ".."; empty for the
    // folder itself) below the open folder dirfd with flags (and createMode
    // when it makes a file), in one call where the kernel has openat2(2):
    // no link is followed, neither on the way nor at the end, and the walk
    // never leaves dirfd's folder. -1 with errno (ELOOP for a link).
    static int openBeneath(int dirfd, const QByteArray& relative, int flags,
                           mode_t createMode = 0);
    // Opens the directory folder (the root's folder or one below it) from the
    // root's folder, following no link below it; flags besides O_DIRECTORY
    // (O_PATH, or how a listing opens it). A held root is walked from its
    // descriptor.
    static int openFolder(const QByteArray& folder, const VfsWalkRoot& root, int flags);

    // Opens the directory that holds path (absolute, normalised) for the
    // *at() calls (O_PATH) and gives path's last component in name ("." for
    // "/"); -1 with errno on failure. With a root, path must lie below the
    // root's folder.
    static int openParent(const QByteArray& path, const VfsWalkRoot& root, QByteArray* name);

    // open(2) of a file; with a root the last component is not followed
    // either (the root's folder itself may be opened as a directory). A
    // file it makes gets createMode, masked by the umask.
    static int openFile(const QByteArray& path, int flags, const VfsWalkRoot& root,
                        mode_t createMode = 0666);
    // The same, opened in the directory that holds it, which *folder gets
    // (O_PATH, the caller's to close, also when the open fails; -1 when it
    // was not reached); the last component is never followed.
    static int openFileIn(const QByteArray& path, int flags, const VfsWalkRoot& root,
                          mode_t createMode, int* folder);
    // Whether name in the directory folder is the regular file open as fd.
    static bool namesFileIn(int folder, const QByteArray& name, int fd);
    // The identity of what path names (a link itself, never what it leads
    // to), walked to from root; invalid, with errno, when nothing is there.
    static VfsFileIdentity identityOf(const QByteArray& nativePath, const VfsWalkRoot& root);

    // Removes a file, a link (itself) or a directory with everything below
    // it, never following a link and never leaving its file system. Below
    // the path itself, every directory is entered by descriptor, so one that
    // becomes a link during the walk is never walked through.
    static bool removeTree(const QByteArray& nativePath, const VfsWalkRoot& root = VfsWalkRoot());

    // Removes a file, a link (itself) or a directory only when it is empty:
    // never anything below the path. A directory that holds anything stays,
    // with errno ENOTEMPTY (or EEXIST, as some file systems say it).
    static bool removeIfEmpty(const QByteArray& nativePath, const VfsWalkRoot& root = VfsWalkRoot());

    // Removes a regular file only while it is still the version of stamp:
    // the name is looked at through the descriptor of its directory right
    // before it is unlinked there. A directory goes only while it is the one
    // of the stamp (its inode; its times change with its entries) and
    // empty, as removeIfEmpty() says. Anything else, or a file that differs,
    // stays, with errno ESTALE.
    static bool removeIfUnchanged(const QByteArray& nativePath, const VfsFileStamp& stamp,
                                  const VfsWalkRoot& root = VfsWalkRoot());

    // Removes the regular file open as fd only while path still names it
    // (the same file, not a link to it): the name is looked at through the
    // descriptor of its directory right before it is unlinked there.
    // Anything else stays, with errno ESTALE.
    static bool removeIfSameFile(const QByteArray& nativePath, int fd, const VfsWalkRoot& root);
    // Whether path names the regular file open as fd itself (not a link to
    // it). With folder, the directory that holds it then (O_PATH, the
    // caller's to close; -1 otherwise).
    static bool namesFile(const QByteArray& nativePath, int fd, const VfsWalkRoot& root,
                          int* folder = nullptr);
    // The same, for the regular file of that identity (its birth time
    // tells a file on a reused inode number apart). With folder (a
    // descriptor of the directory the file was made in), the file is looked
    // for there, however that directory was renamed or replaced by a link
    // meanwhile; else path is walked to from root.
    static bool removeIfIdentical(const QByteArray& nativePath, const VfsFileIdentity& identity,
                                  const VfsWalkRoot& root, int folder = -1);

    // Removes the regular file at path (never what a link there leads to)
    // only while no open holds it (flock, as an open for writing that asks
    // to hold its file takes it): held by this call while it is unlinked, so
    // that no open takes it meanwhile. A held file stays, with errno
    // EWOULDBLOCK; anything but a regular file stays, with errno EISDIR.
    // Only the file locked and looked at goes, whatever is renamed onto the
    // name meanwhile: that stays, with errno ESTALE. beforeRemoval, when
    // given, is asked once the file is locked and looked at, right before
    // it goes (tests use it for a rename at that moment); an errno it
    // answers fails the call with that errno and removes nothing.
    static bool removeIfUnheld(const QByteArray& nativePath, const VfsWalkRoot& root = VfsWalkRoot(),
                               const std::function<int()>& beforeRemoval = nullptr);

    // rename(2): atomic, replacing an existing destination only when
    // noReplace is false (and then only as rename(2) allows: a directory
    // replaces only an empty one). CrossDevice when a copy is needed.
    // Each path is walked from its own root. With replaced, what the rename
    // replaced is held open (O_PATH) in *replaced for the caller to close
    // (-1 when nothing was replaced): the file system then frees a large
    // replaced file's blocks when the caller lets go of it, not in the
    // rename itself.
    static Result rename(const QByteArray& source, const QByteArray& destination, bool noReplace,
                         const VfsWalkRoot& sourceRoot = VfsWalkRoot(),
                         const VfsWalkRoot& destinationRoot = VfsWalkRoot(),
                         int* replaced = nullptr);

    // The same rename between two folders open already (the same one for a
    // rename within a folder), by the names in them.
    static Result renameIn(int fromDir, const char* fromName, int toDir, const char* toName,
                           bool noReplace, int* replaced = nullptr);

    // mkdir -p; with a root, no directory below its folder may be a link.
    // The last folder, when this call makes it, is made with mode, the
    // others on the way 0777, each masked by the umask (mkdir -p -m).
    static bool makePath(const QByteArray& path, const VfsWalkRoot& root, mode_t mode = 0777);

    // A move between file systems: copies the source (a file, a link or a
    // directory tree, with modes and times) to a hidden temporary name beside
    // the destination, renames that into place as rename() would, and only
    // then removes the source. On failure the destination is left as it was.
    // Both trees are walked by descriptor, like removeTree(). A destination
    // inside the source is refused (EINVAL): the copy would copy itself.
    static Result moveAcrossDevices(const QByteArray& source, const QByteArray& destination,
                                    bool noReplace, const VfsWalkRoot& sourceRoot = VfsWalkRoot(),
                                    const VfsWalkRoot& destinationRoot = VfsWalkRoot());
};
