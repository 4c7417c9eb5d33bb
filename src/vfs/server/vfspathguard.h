#pragma once

#include "core/peeracldto.h"
#include "vfs/server/vfsheldfolders.h"
#include "vfs/server/vfssharegrant.h"
#include "vfs/server/vfswalkroot.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// The one gate every path from a peer passes before the file-system server
// touches anything. check() turns the path of a request into the local path
// to work on, or refuses it.
//
// For a restricted peer (access mode 0) a path is admitted only when it lies
// inside a share granted to it, judged by whole path components:
// - the path must be valid UTF-8 without NUL bytes and absolute; repeated
//   separators and "." components are dropped, ".." components refuse it;
// - "%shares/{uuid}/..." is mapped onto that share's folder first and then
//   checked like any other path;
// - the share is looked up as findShare() does (an exact selector, else the
//   longest directory share that holds the path by whole components: "/a"
//   holds "/a/b" but not "/ab");
// - the share is the folder that was shared (see VfsShareGrant): while its
//   path leads to another folder than the one it stood for when the shares
//   were set (say, it was replaced by a link), it admits nothing;
// - every symbolic link on the way is resolved, and the resolved location
//   must lie inside the share's folder as it was taken. For a path that does
//   not exist yet the location is the resolved parent plus the new name, so a
//   dangling link cannot send a new file outside either. Requests that act on
//   a link itself (delete, move) resolve only the parent;
// - the share whose folder holds that resolved location must grant the
//   rights as well, so a link in a writable share cannot lead into a
//   read-only share nested in it.
// The local path handed back is the resolved one, so what is checked is what
// gets touched, together with the folder of that share as the root to walk
// it from: the file operations open that folder, only while it is the one
// the share stood for, and follow no link below it, so a name swapped for a
// link after the check fails instead of leading out.
//
// For the own machine (access mode 1) the path is only validated and
// normalised; ".." is refused there too.
//
// A path may name a folder it stays below as "folder/./rest" (a server that
// does not know this drops the "."): no link in rest is followed. For the
// own machine the folder (links on the way to it followed) becomes the root
// the path is walked from; for a restricted peer the path is refused when a
// link in rest leads anywhere. A job names the folders it was sent to that
// way, so a link that appears below them while it runs never leads it
// elsewhere.
//
// Given the server's held folders (VfsHeldFolders), such a folder is looked
// up once and held, not walked to with every request: while its path still
// leads to the folder held, a path below it is judged by its text, and for
// a restricted peer by one walk from the share's folder to it and on to
// the path's parent that follows no link, whatever the depth. Anything the
// held folder cannot answer so (a name on the way missing, a link met) is
// judged by the full walk above. The roots handed out then carry the
// folders held, so that the file operations open beneath their descriptors.
class VfsPathGuard
{
public:
    enum AccessMode : quint8 { Restricted = 0, Unrestricted = 1 };

    // Share flags.
    enum ShareFlag : quint32 {
        ShareRead = 1,
        ShareWrite = 2,
        ShareDirectory = 4, // the selector and everything below it
        ShareDrive = 8,
    };

    enum Option : quint32 {
        NeedRead = ShareRead,
        NeedWrite = ShareWrite,
        // Resolve a symbolic link in the last component too (open, list,
        // make directory). Without it the link itself is the target.
        FollowLastLink = 0x100,
        // "%shares" itself (the list of shares) is acceptable.
        AcceptSharesRoot = 0x200,
    };

    enum Verdict {
        Allowed,
        Malformed,    // not a usable path (own machine only; a peer gets NotPermitted)
        NotPermitted, // outside the shares, lacking the right, or ".."
    };

    struct Decision
    {
        Verdict verdict = NotPermitted;
        QString path;          // local path to work on (resolved for a restricted peer)
        QByteArray nativePath; // the same, as bytes for system calls
        QString lexicalPath;   // the normalised path as the peer spelled it, "%shares" mapped
        int share = -1;        // index of the share that admitted it (restricted mode)
        int holder = -1;       // ...and of the share whose folder holds where it leads
        VfsWalkRoot root;      // the holder's folder, to walk the path from (restricted mode)
        bool sharesRoot = false; // the path was "%shares" itself
        // Refused although a share that grants the rights holds the path as
        // it is spelled, and stands: a link on the way leads out of it (or
        // out of the folder the path is to stay below).
        bool leadsOut = false;
        // The folder the path stays below as the peer named it, and that
        // folder held (with held folders only).
        QByteArray beneath;
        VfsWalkRoot below;

        bool allowed() const { return verdict == Allowed; }
    };

    static const QString SharesRoot; // "%shares"

    VfsPathGuard() = default;
    // The shares as granted now: their folders are taken as they stand.
    VfsPathGuard(quint8 accessMode, const std::vector<PeerAclDto>& shares);
    VfsPathGuard(quint8 accessMode, VfsShareGrants grants,
                 std::shared_ptr<VfsHeldFolders> held = nullptr);

    quint8 accessMode() const { return m_accessMode; }
    // The share records, with the rights their grants held when the guard
    // was made; index for index the same as grants().
    const std::vector<PeerAclDto>& shares() const { return m_shares; }
    const VfsShareGrants& grants() const { return m_grants; }

    // The path of a request, as bytes from the wire. options: Option bits.
    Decision check(const QByteArray& wirePath, quint32 options) const;
    Decision check(const QString& path, quint32 options) const;
    // The same for a path of the request that sibling (checked just before)
    // belongs to: where both stay below the same folder, the folder sibling
    // found held is taken as it is, not looked up again.
    Decision check(const QByteArray& wirePath, quint32 options, const Decision& sibling) const;

    // True when the local path (a link itself, not followed) is the folder of
    // a share or holds one; such a path is never deleted or moved away for a
    // restricted peer. Always false for the own machine.
    bool holdsShareFolder(const QString& localPath) const;
    // The same for an admitted path that acts on its last name itself (not
    // checked with FollowLastLink), by the path as the peer named it and
    // where it leads, without walking it again.
    bool holdsShareFolder(const Decision& decision) const;

    // Whether the shares as set grant rights (NeedRead, NeedWrite) where a
    // resolved local path leads: the share whose folder holds it (as it was
    // taken, or by its selector while its folder has not been found),
    // chosen as check() chooses. A share whose folder was replaced still
    // counts: it may stand again. Always true for the own machine.
    bool admitsResolved(const QByteArray& resolved, quint32 rights) const;

    // The share whose rights apply to a local path by text alone (entries of
    // a listing that was admitted as a whole); -1 when none.
    int shareOf(const QString& localPath) const;

    // Where an admitted path leads (its location with every link resolved),
    // named below the selector of the share whose folder holds it: a path
    // within the shares, however the way there went. Empty for the own
    // machine, a refused path, or a share not found yet.
    QByteArray sharedPath(const Decision& decision) const;

    // The path without the mark of the folder it stays below.
    static QByteArray unmarked(const QByteArray& path);

    // Building blocks, public for tests.

    // A share's selector in the form paths are compared in; empty when it
    // names no path (the "*" selector, a relative or malformed one).
    static QByteArray selectorPath(const PeerAclDto& share);

    // Valid UTF-8 without NUL bytes.
    static bool isValidText(const QByteArray& bytes);
    // Absolute; repeated separators and "." dropped, no trailing separator
    // except for "/" itself. False for relative paths and for "..".
    static bool normalise(const QByteArray& path, QByteArray* out);
    // "%shares/{uuid}/rest" to the share's selector plus rest; empty when no
    // such share exists. Paths that do not begin with "%shares/" come back as
    // they are.
    static QByteArray mapSharesPath(const std::vector<PeerAclDto>& shares, const QByteArray& path);
    // The share that admits a normalised path: the first whose selector
    // equals it, else (unless exactOnly) the directory share with the longest
    // selector that holds it by whole components. -1 when none.
    static int findShare(const std::vector<PeerAclDto>& shares, const QByteArray& path,
                         bool exactOnly);
    // True when folder is path or one of its ancestors, by whole components.
    static bool contains(const QByteArray& folder, const QByteArray& path);
    // Resolves every symbolic link of an absolute, normalised path; the part
    // after the first component that does not exist is kept as it is. With
    // followLast false a link in the last component is not resolved. False
    // when a link loop, a missing link target followed by "..", or an
    // unreadable component stops the resolution.
    static bool resolve(const QByteArray& path, bool followLast, QByteArray* out);

private:
    // The share whose folder, as it was taken, holds a resolved location,
    // chosen as findShare() chooses; -1 when none.
    int shareOfResolved(const QByteArray& resolved) const;
    // For a restricted peer, the normalised path below the folder beneath
    // (both as the peer named them), admitted by share with rights: true,
    // with decision filled in, when the held folder shows it allowed.
    // False when it cannot tell; the full walk then judges.
    bool checkBelowHeld(const QByteArray& beneath, const QByteArray& normalised, quint32 options,
                        int share, Decision* decision, const Decision* sibling) const;
    // The folder beneath held (see check() with a sibling) into *folder.
    bool holdBeneath(const QByteArray& beneath, const Decision* sibling, VfsWalkRoot* folder) const;
    Decision check(const QByteArray& wirePath, quint32 options, const Decision* sibling) const;

    quint8 m_accessMode = Restricted;
    VfsShareGrants m_grants;
    std::vector<PeerAclDto> m_shares;
    std::shared_ptr<VfsHeldFolders> m_held; // null: every path walked
};
