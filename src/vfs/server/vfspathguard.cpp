/*
 * Implements the checks behind VfsPathGuard: check() validates the wire text, maps
 * "%shares/{uuid}" onto a share's selector, normalises it and reads an optional "/./" mark naming
 * a folder to stay below. For the own machine that is nearly all, apart from finding the marked
 * folder to walk from. For a restricted peer the share is chosen by the path's text, then by where
 * its links really lead, and both shares must grant the rights. When held folders are given,
 * checkBelowHeld() answers from the held folder first and the full walk in resolve() judges only
 * what it cannot tell. m_shares and m_grants are index-aligned throughout, so one index names a
 * share record and its grant.
 */
#include "vfs/server/vfspathguard.h"

#include "core/uuid.h"
#include "vfs/server/vfsdescriptor.h"
#include "vfs/server/vfsfileoperations.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared with the whole wire path only, so "%shares" alone names the list of shares.
const QByteArray kSharesRoot("%shares");
// Between the folder a path stays below and the rest of it.
const QByteArray kBeneathMark("/./");
// The trailing slash keeps a name such as "%sharesX" from being mapped.
const QByteArray kSharesPrefix("%shares/");

// Symbolic links followed in one resolution before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// Empty parts are dropped, so "//a//b/" gives "a" and "b"; "." and ".." are kept for resolve() to
// handle.
QList<QByteArray> components(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts;
}

// "/a/b" gives "/a"; "/a" gives an empty array, which resolve() reads as "/"; an empty path stays
// empty, so ".." at the root stays at the root.
QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray() : path.left(slash);
}

// folder (resolved) joined with the rest of a normalised path below the
// normalised folder it stood for.
QByteArray rebase(const QByteArray& folder, const QByteArray& lexicalFolder,
                  const QByteArray& path)
{
    // The caller ensures path lies below lexicalFolder. Example: folder "/mnt/x", lexicalFolder
    // "/s/f", path "/s/f/g" gives rest "/g" and "/mnt/x/g". With lexicalFolder "/" the whole path
    // is the rest, and with folder "/" no doubled separator is made.
    const QByteArray rest =
        path == lexicalFolder ? QByteArray() : path.mid(lexicalFolder == "/" ? 0 : lexicalFolder.size());
    if (rest.isEmpty())
        return folder;
    return folder == "/" ? rest : folder + rest;
}

// The share whose folder is the path, else (unless exactOnly) the directory
// share whose folder holds it by whole components, the longest folder first;
// -1 when none. folders[i] is the folder of share i, empty when it has none.
int chooseShare(const std::vector<PeerAclDto>& shares, const std::vector<QByteArray>& folders,
                const QByteArray& path, bool exactOnly)
{
    // An empty path matches nothing, which also stops the exact pass from matching a share that
    // has no folder.
    if (path.isEmpty())
        return -1;
    // An exact match wins whether or not the share is a directory share; among duplicate folders
    // the lowest index wins.
    for (size_t i = 0; i < shares.size(); ++i) {
        if (folders[i] == path)
            return int(i);
    }
    if (exactOnly)
        return -1;
    int best = -1;
    int bestLength = -1;
    for (size_t i = 0; i < shares.size(); ++i) {
        // Strict ">" keeps the earlier share on equal lengths. Example: directory shares "/a" and
        // "/a/b" with path "/a/b/c" give "/a/b" (length 4 beats 2).
        if ((shares[i].flags & VfsPathGuard::ShareDirectory) && folders[i].size() > bestLength
            && VfsPathGuard::contains(folders[i], path)) {
            best = int(i);
            bestLength = folders[i].size();
        }
    }
    return best;
}

} // namespace

const QString VfsPathGuard::SharesRoot = QStringLiteral("%shares");

// Any mode other than Unrestricted is taken as Restricted. No held folders are given, so m_held
// stays null and every path is walked.
VfsPathGuard::VfsPathGuard(quint8 accessMode, const std::vector<PeerAclDto>& shares)
    : m_accessMode(accessMode == Unrestricted ? Unrestricted : Restricted)
{
    m_grants.reserve(shares.size());
    for (const PeerAclDto& share : shares)
        m_grants.push_back(std::make_shared<VfsShareGrant>(share));
    m_shares = shares;
}

// Each record takes the rights its grant holds now, so shares() and grants() agree index for
// index.
VfsPathGuard::VfsPathGuard(quint8 accessMode, VfsShareGrants grants,
                           std::shared_ptr<VfsHeldFolders> held)
    : m_accessMode(accessMode == Unrestricted ? Unrestricted : Restricted)
    , m_grants(std::move(grants))
    , m_held(std::move(held))
{
    m_shares.reserve(m_grants.size());
    for (const auto& grant : m_grants) {
        m_shares.push_back(grant->share());
        m_shares.back().flags = grant->rights();
    }
}

QByteArray VfsPathGuard::selectorPath(const PeerAclDto& share)
{
    QByteArray normalised;
    // Backslashes become slashes first; the selector then has to be absolute and free of "..", or
    // it names no path.
    const QByteArray bytes = QDir::fromNativeSeparators(share.selector).toUtf8();
    if (!isValidText(bytes) || !normalise(bytes, &normalised))
        return QByteArray();
    return normalised;
}

bool VfsPathGuard::isValidText(const QByteArray& bytes)
{
    // An embedded NUL would cut the path short in the system calls that take it as a C string.
    if (bytes.contains('\0'))
        return false;
    // Invalid sequences decode to U+FFFD and do not encode back to themselves.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Example: "/a//./b/" gives "/a/b" and "///." gives "/"; "a/b" and "/a/../b" are refused, never
// collapsed.
bool VfsPathGuard::normalise(const QByteArray& path, QByteArray* out)
{
    if (!path.startsWith('/'))
        return false;
    QByteArray result;
    result.reserve(path.size());
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        result.append('/');
        result.append(part);
    }
    if (result.isEmpty())
        result = "/";
    *out = result;
    return true;
}

QByteArray VfsPathGuard::mapSharesPath(const std::vector<PeerAclDto>& shares,
                                       const QByteArray& path)
{
    // The path's remainder is not normalised here; check() normalises the mapped result.
    if (!path.startsWith(kSharesPrefix))
        return path;
    // Example: "%shares/U/x" splits into "%shares", "U", "x"; with selector "/data" the join is
    // "/data/x", and with selector "/" it is "//x", which normalise() folds. The UUIDs are
    // compared after normalizedUuid on both sides.
    QList<QByteArray> parts = path.split('/');
    parts.removeFirst();
    const QString uuid = normalizedUuid(QString::fromUtf8(parts.first()));
    for (const PeerAclDto& share : shares) {
        if (normalizedUuid(share.uuid) != uuid)
            continue;
        const QByteArray selector = selectorPath(share);
        if (selector.isEmpty())
            return QByteArray();
        parts.first() = selector;
        return parts.join('/');
    }
    return QByteArray();
}

// "/a" holds "/a" and "/a/b" but not "/ab"; "/" holds every absolute path. at(folder.size()) stays
// in range because startsWith with path != folder leaves path longer than folder.
bool VfsPathGuard::contains(const QByteArray& folder, const QByteArray& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (folder == "/")
        return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == '/');
}

int VfsPathGuard::findShare(const std::vector<PeerAclDto>& shares, const QByteArray& path,
                            bool exactOnly)
{
    // Selectors are derived afresh on each call, so an unusable selector is an empty entry that
    // matches nothing.
    std::vector<QByteArray> selectors;
    selectors.reserve(shares.size());
    for (const PeerAclDto& share : shares)
        selectors.push_back(selectorPath(share));
    return chooseShare(shares, selectors, path, exactOnly);
}

// done is built only from components lstat showed are not links, which makes the textual parentOf
// for ".." exact.
bool VfsPathGuard::resolve(const QByteArray& path, bool followLast, QByteArray* out)
{
    if (!path.startsWith('/'))
        return false;
    QList<QByteArray> todo = components(path);
    QByteArray done; // resolved so far; empty stands for "/"
    int links = 0;
    while (!todo.isEmpty()) {
        const QByteArray part = todo.takeFirst();
        if (part == ".")
            continue;
        if (part == "..") { // only from link targets: done holds no links, so this is exact
            done = parentOf(done);
            continue;
        }
        // done is empty for the root, so the first candidate is "/" plus the name.
        const QByteArray candidate = done + '/' + part;
        struct stat st;
        // lstat looks at a link itself, so links are followed only by this loop and counted.
        if (::lstat(candidate.constData(), &st) != 0) {
            // Other errors, such as EACCES or ELOOP, leave the location unknown and refuse the
            // path.
            if (errno != ENOENT && errno != ENOTDIR)
                return false;
            // Nothing below a missing component can be a link; ".." there
            // would make the answer depend on what gets created later.
            done = candidate;
            // Example: with "/a" existing, "/a/missing/x/./y" resolves to "/a/missing/x/y".
            for (const QByteArray& rest : todo) {
                if (rest == "..")
                    return false;
                if (rest != ".")
                    done += '/' + rest;
            }
            todo.clear();
            break;
        }
        // A link as the last component stays unresolved without followLast, so delete and move act
        // on the link.
        if (S_ISLNK(st.st_mode) && (followLast || !todo.isEmpty())) {
            if (++links > kMaxLinks)
                return false;
            // readlink does not NUL-terminate; a length that fills the buffer may be cut short, so
            // it is refused.
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(candidate.constData(), target.data(),
                                              size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return false;
            target.truncate(int(length));
            const QList<QByteArray> targetParts = components(target);
            // Prepending in reverse keeps the target's order ahead of what remains: link "/a/l" to
            // "../b" with "c" left gives "..", "b", "c", resolved from "/a"; an absolute target
            // restarts at the root.
            for (int i = targetParts.size() - 1; i >= 0; --i)
                todo.prepend(targetParts.at(i));
            if (target.startsWith('/'))
                done.clear();
            continue;
        }
        done = candidate;
    }
    *out = done.isEmpty() ? QByteArray("/") : done;
    return true;
}

VfsPathGuard::Decision VfsPathGuard::check(const QString& path, quint32 options) const
{
    // The text is converted to UTF-8 and judged like wire bytes.
    return check(path.toUtf8(), options);
}

VfsPathGuard::Decision VfsPathGuard::check(const QByteArray& wirePath, quint32 options) const
{
    return check(wirePath, options, nullptr);
}

VfsPathGuard::Decision VfsPathGuard::check(const QByteArray& wirePath, quint32 options,
                                           const Decision& sibling) const
{
    return check(wirePath, options, &sibling);
}

bool VfsPathGuard::holdBeneath(const QByteArray& beneath, const Decision* sibling,
                               VfsWalkRoot* folder) const
{
    // The sibling's held folder is reused only for the same beneath text and only when that check
    // admitted it and held the folder.
    if (sibling && sibling->allowed() && sibling->beneath == beneath && sibling->below.isHeld()) {
        *folder = sibling->below;
        return true;
    }
    // Only reached with m_held set: both callers test it first.
    return m_held->hold(beneath, folder);
}

VfsPathGuard::Decision VfsPathGuard::check(const QByteArray& wirePath, quint32 options,
                                           const Decision* sibling) const
{
    Decision decision;
    const bool restricted = m_accessMode == Restricted;
    // A restricted peer learns nothing from the kind of refusal.
    const Verdict malformed = restricted ? NotPermitted : Malformed;
    // Every early return below leaves this refusal unless it sets another.
    decision.verdict = malformed;

    if (wirePath.isEmpty() || !isValidText(wirePath))
        return decision;

    if (wirePath == kSharesRoot) {
        if (!(options & AcceptSharesRoot))
            return decision;
        decision.verdict = Allowed;
        decision.sharesRoot = true;
        decision.lexicalPath = SharesRoot;
        return decision;
    }

    // Empty means an unknown UUID or a share whose selector names no path.
    const QByteArray mapped = mapSharesPath(m_shares, wirePath);
    if (mapped.isEmpty()) {
        decision.verdict = NotPermitted;
        return decision;
    }
    QByteArray normalised;
    if (!normalise(mapped, &normalised)) {
        // ".." is refused as not permitted; anything else is no path at all.
        decision.verdict = mapped.split('/').contains("..") ? NotPermitted : malformed;
        return decision;
    }
    // normalise() drops ".", so the beneath mark survives only in wirePath, where it is looked for
    // next.
    decision.lexicalPath = QFile::decodeName(normalised);

    // The folder the path stays below, when it names one.
    QByteArray beneath;
    // Only the first mark counts. Example: "/srv/d/./in/f" gives beneath "/srv/d" below normalised
    // "/srv/d/in/f"; a mark at 0 means the root. A beneath not holding the path is refused.
    const int mark = wirePath.indexOf(kBeneathMark);
    if (mark >= 0) {
        const QByteArray folder = mapSharesPath(m_shares, mark == 0 ? QByteArray("/") : wirePath.left(mark));
        if (folder.isEmpty() || !normalise(folder, &beneath) || !contains(beneath, normalised))
            return decision;
    }

    if (!restricted) {
        decision.verdict = Allowed;
        decision.nativePath = normalised;
        decision.path = decision.lexicalPath;
        if (beneath.isEmpty())
            return decision;
        VfsWalkRoot root;
        QByteArray folder;
        struct stat st;
        // With held folders the held one is the root; otherwise beneath is resolved with links
        // followed, must be a directory, and its device and inode are recorded.
        if (m_held) {
            if (!holdBeneath(beneath, sibling, &root))
                return decision;
            decision.beneath = beneath;
            decision.below = root;
        } else if (resolve(beneath, true, &folder) && ::stat(folder.constData(), &st) == 0
                   && S_ISDIR(st.st_mode)) {
            root.folder = folder;
            root.device = st.st_dev;
            root.inode = st.st_ino;
        } else {
            return decision;
        }
        decision.root = root;
        // Example: beneath "/home/u/l" leading to "/mnt/x" turns "/home/u/l/a" into "/mnt/x/a".
        decision.nativePath = rebase(root.folder, beneath, normalised);
        decision.path = QFile::decodeName(decision.nativePath);
        return decision;
    }

    decision.verdict = NotPermitted;
    // The share is chosen by the text as the peer spelled it; the resolved location is checked
    // against it below.
    const int share = findShare(m_shares, normalised, false);
    if (share < 0)
        return decision;
    // Only the read and write bits are compared with the grant; FollowLastLink and
    // AcceptSharesRoot are not rights.
    const quint32 rights = options & (NeedRead | NeedWrite);
    // The share must still be the folder it stood for (a share whose folder
    // is gone or was replaced admits nothing)...
    const VfsShareGrant& grant = *m_grants[size_t(share)];
    if (!grant.grants(rights) || !grant.isCurrent())
        return decision;
    // When the held folder cannot tell, this falls through to the full walk, with decision
    // unchanged.
    if (!beneath.isEmpty() && m_held
        && checkBelowHeld(beneath, normalised, options, share, &decision, sibling)) {
        return decision;
    }
    // ...where the path really leads must lie inside that folder...
    QByteArray resolved;
    if (!resolve(normalised, options & FollowLastLink, &resolved))
        return decision;
    if (!contains(grant.item(), resolved)) {
        decision.leadsOut = true;
        return decision;
    }
    // ...and the share that holds that place must grant the rights too, so a
    // link in a writable share cannot lead into a read-only one inside it.
    const int real = shareOfResolved(resolved);
    if (real < 0)
        return decision;
    const VfsShareGrant& holder = *m_grants[size_t(real)];
    if (real != share && (!holder.grants(rights) || !holder.isCurrent()))
        return decision;
    // The root must still hold the resolved location, so the walk starts inside it.
    decision.root = m_held ? m_held->held(holder.root()) : holder.root();
    if (!decision.root.isSet() || !contains(decision.root.folder, resolved))
        return decision;
    // No link below the folder the path stays below, if it names one.
    QByteArray folder;
    // Any link below beneath changes the resolved text. Example: "/s/d/l/f" with l leading to
    // "/s/e" resolves to "/s/e/f", not "/s/d/l/f", and is refused.
    if (!beneath.isEmpty()
        && (!resolve(beneath, true, &folder) || rebase(folder, beneath, normalised) != resolved)) {
        decision.leadsOut = true;
        return decision;
    }

    // share and holder differ when the path leads into a nested share.
    decision.verdict = Allowed;
    decision.share = share;
    decision.holder = real;
    decision.nativePath = resolved;
    decision.path = QFile::decodeName(resolved);
    return decision;
}

bool VfsPathGuard::checkBelowHeld(const QByteArray& beneath, const QByteArray& normalised,
                                  quint32 options, int share, Decision* decision,
                                  const Decision* sibling) const
{
    VfsWalkRoot folder;
    if (!holdBeneath(beneath, sibling, &folder))
        return false;
    // Below the folder held no name is a link (looked at below), so the path
    // leads where its text says.
    const QByteArray resolved = rebase(folder.folder, beneath, normalised);
    if (!contains(m_grants[size_t(share)]->item(), resolved))
        return false;
    const int real = shareOfResolved(resolved);
    if (real < 0)
        return false;
    const quint32 rights = options & (NeedRead | NeedWrite);
    const VfsShareGrant& holder = *m_grants[size_t(real)];
    if (real != share && (!holder.grants(rights) || !holder.isCurrent()))
        return false;
    const VfsWalkRoot root = m_held->held(holder.root());
    if (!root.isHeld() || !contains(root.folder, folder.folder))
        return false;
    // The folder held is still where it was found, reached from the share's
    // folder without a link: not moved out of the share with a link left in
    // its place...
    const VfsDescriptor at(VfsFileOperations::openFolder(folder.folder, root, O_PATH));
    struct stat st;
    if (!at.valid() || ::fstat(at.get(), &st) != 0 || st.st_dev != folder.device
        || st.st_ino != folder.inode) {
        return false;
    }
    // ...and the path's parent lies below it without a link on the way, nor
    // one at the path's name that the request would follow.
    if (resolved != folder.folder) {
        // Example: held "/s/d" and resolved "/s/d/x/y/f" give rest "x/y/f", parent "x/y" and name
        // "f"; with no slash the name lies directly in the held folder.
        const QByteArray rest = resolved.mid(folder.folder == "/" ? 1 : folder.folder.size() + 1);
        const int slash = rest.lastIndexOf('/');
        const VfsDescriptor parent(slash < 0 ? -1
                                             : VfsFileOperations::openBeneath(
                                                 at.get(), rest.left(slash), O_PATH | O_DIRECTORY));
        if (slash >= 0 && !parent.valid())
            return false;
        if (options & FollowLastLink) {
            const QByteArray name = rest.mid(slash + 1);
            struct stat last;
            // ENOENT means a new name, which is allowed; any other error leaves it unknown.
            if (::fstatat(slash < 0 ? at.get() : parent.get(), name.constData(), &last,
                          AT_SYMLINK_NOFOLLOW)
                == 0) {
                if (S_ISLNK(last.st_mode))
                    return false;
            } else if (errno != ENOENT) {
                return false;
            }
        }
    }
    // beneath and below are kept so a sibling check can take the held folder as it is.
    decision->verdict = Allowed;
    decision->share = share;
    decision->holder = real;
    decision->root = root;
    decision->beneath = beneath;
    decision->below = folder;
    decision->nativePath = resolved;
    decision->path = QFile::decodeName(resolved);
    return true;
}

// Each "/./" loses two bytes: "/a/./b" gives "/a/b", and "/././x" gives "/x" over two passes.
QByteArray VfsPathGuard::unmarked(const QByteArray& path)
{
    QByteArray result = path;
    int at;
    while ((at = result.indexOf(kBeneathMark)) >= 0)
        result.remove(at, kBeneathMark.size() - 1);
    return result;
}

bool VfsPathGuard::holdsShareFolder(const QString& localPath) const
{
    if (m_accessMode != Restricted)
        return false;
    const QByteArray raw = QFile::encodeName(localPath);
    QByteArray normalised;
    QByteArray target;
    // The path is resolved without following the last link, so a link named is judged as itself;
    // each share is then compared both by what the path holds and by where it leads.
    if (!normalise(raw, &normalised) || !resolve(normalised, false, &target))
        return true; // cannot tell: treat it as holding one
    for (size_t i = 0; i < m_shares.size(); ++i) {
        const QByteArray selector = selectorPath(m_shares[i]);
        if (selector.isEmpty())
            continue;
        // Example: with a share at "/srv/data", deleting "/srv" holds it and is refused.
        if (contains(normalised, selector) || contains(target, selector))
            return true;
        const QByteArray folder = m_grants[i]->item();
        if (!folder.isEmpty() && contains(target, folder))
            return true;
    }
    return false;
}

bool VfsPathGuard::holdsShareFolder(const Decision& decision) const
{
    if (m_accessMode != Restricted)
        return false;
    QByteArray lexical;
    // A refused decision or an unreadable lexical path counts as holding a share, so nothing is
    // deleted on doubt.
    if (!decision.allowed() || !normalise(QFile::encodeName(decision.lexicalPath), &lexical))
        return true;
    for (size_t i = 0; i < m_shares.size(); ++i) {
        const QByteArray selector = selectorPath(m_shares[i]);
        if (selector.isEmpty())
            continue;
        if (contains(lexical, selector) || contains(decision.nativePath, selector))
            return true;
        const QByteArray folder = m_grants[i]->item();
        if (!folder.isEmpty() && contains(decision.nativePath, folder))
            return true;
    }
    return false;
}

int VfsPathGuard::shareOfResolved(const QByteArray& resolved) const
{
    // A share whose folder was not found has an empty item, which contains() and the exact pass
    // never match.
    std::vector<QByteArray> folders;
    folders.reserve(m_grants.size());
    for (const auto& grant : m_grants)
        folders.push_back(grant->item());
    return chooseShare(m_shares, folders, resolved, false);
}

bool VfsPathGuard::admitsResolved(const QByteArray& resolved, quint32 rights) const
{
    if (m_accessMode != Restricted)
        return true;
    std::vector<QByteArray> folders;
    folders.reserve(m_grants.size());
    for (size_t i = 0; i < m_grants.size(); ++i) {
        const QByteArray item = m_grants[i]->item();
        folders.push_back(item.isEmpty() ? selectorPath(m_shares[i]) : item);
    }
    const int real = chooseShare(m_shares, folders, resolved, false);
    // The chosen grant's currency is not checked here, only its rights; no share found means
    // refused.
    const quint32 wanted = rights & (NeedRead | NeedWrite);
    return real >= 0 && m_grants[size_t(real)]->grants(wanted);
}

int VfsPathGuard::shareOf(const QString& localPath) const
{
    if (m_accessMode != Restricted)
        return -1;
    QByteArray normalised;
    // By text alone: no link is resolved, so a listing's entries share the admitted share's rules.
    if (!normalise(QFile::encodeName(localPath), &normalised))
        return -1;
    return findShare(m_shares, normalised, false);
}

QByteArray VfsPathGuard::sharedPath(const Decision& decision) const
{
    // holder is bounds-checked, so a decision from another guard cannot index past m_grants.
    if (m_accessMode != Restricted || !decision.allowed() || decision.holder < 0
        || size_t(decision.holder) >= m_grants.size()) {
        return QByteArray();
    }
    const QByteArray folder = m_grants[size_t(decision.holder)]->item();
    const QByteArray selector = selectorPath(m_shares[size_t(decision.holder)]);
    if (selector.isEmpty() || !contains(folder, decision.nativePath))
        return QByteArray();
    // Example: selector "/home/u/Docs" taken as "/data/docs" turns "/data/docs/a.txt" into
    // "/home/u/Docs/a.txt".
    return rebase(selector, folder, decision.nativePath);
}
