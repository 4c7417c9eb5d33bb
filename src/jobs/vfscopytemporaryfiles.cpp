/*
 * Keeps the record of a copy job's temporary files on the destination and decides how each is
 * opened and removed. openFor() picks a name and the open's flags; opening() must come before
 * answered() for the same path, since answered() acts only on entries still in the Opening state.
 * closed(), verified() and forget() then move or drop entries, and endJob() hands back what to
 * remove. m_files and m_unsure share m_heldBytes, and every change to either reports through
 * heldChanged().
 */
#include "jobs/vfscopytemporaryfiles.h"

#include "jobs/vfscopyjob.h"
#include "vfs/protocol/vfsmirkcommand.h"

#include <QRandomGenerator>

namespace {

using C = VfsMirkCommand;

QString joined(const QString& directory, const QString& name)
{
    // Avoids a doubled separator: "a/" and "b" give "a/b", as do "a" and "b".
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

} // namespace

VfsCopyTemporaryFiles::VfsCopyTemporaryFiles(quint64 token) : m_token(token)
{
    // Draws again while the generator yields 0, so token() is never 0 even when 0 is passed in.
    while (m_token == 0)
        m_token = QRandomGenerator::system()->generate64();
}

VfsCopyTemporaryFiles::OpenPlan VfsCopyTemporaryFiles::openFor(const QString& directory,
                                                               const QString& name,
                                                               bool partNameTaken,
                                                               const Folder& folder) const
{
    OpenPlan plan;
    for (int other = 0; other < MaxNames; ++other) {
        // The first candidate uses the caller's partNameTaken; every later one passes true
        // together with the try's index.
        const QString part = other == 0 ? VfsCopyJob::partName(name, partNameTaken)
                                        : VfsCopyJob::partName(name, true, other);
        const QString path = joined(directory, part);
        if (m_avoided.contains(path))
            continue;
        // A name the job made is never skipped here; others are skipped only when a listing exists
        // and shows a folder or link under that name.
        if (!isOurs(path) && folder.listed && folder.names->contains(part)
            && (folder.notFiles->contains(part) || folder.links->contains(part)))
            continue; // a folder or a link there: never a copy's
        plan.path = path;
        plan.resumes = isOurs(path);
        // Held for this job from its making to its rename (unless a handle
        // of the job holds it already); made new, unless it is the job's own.
        plan.flags = C::OpenRead | C::OpenWrite | C::OpenTruncate;
        if (!heldByJob(path))
            plan.flags |= C::OpenHeld;
        if (!plan.resumes)
            plan.flags |= C::OpenExclusive;
        return plan;
    }
    // Reached when all MaxNames candidates were rejected: the path is empty and the flags are 0.
    return plan;
}

quint32 VfsCopyTemporaryFiles::deleteFlags(bool heldByJob)
{
    // A job that holds the file itself sends DeleteTemporary alone; otherwise DeleteIfUnheld is
    // added.
    return C::DeleteTemporary | (heldByJob ? 0u : quint32(C::DeleteIfUnheld));
}

qint64 VfsCopyTemporaryFiles::recordBytes(const QString& path, const QString& finalPath)
{
    // Ids, token, device, inode, birth time, volume, boot, the handle's type,
    // the separators and the line's end.
    constexpr qint64 Fixed = 160;
    constexpr qint64 PeerIdBytes = 64;
    constexpr qint64 HandleBytes = 128;
    qint64 pathBytes = path.toUtf8().size();
    // Example: path "x" (1 byte) counts as 257.
    if (!path.startsWith(QLatin1Char('/')))
        pathBytes += ShareFolderBytes;
    const int slash = finalPath.lastIndexOf(QLatin1Char('/'));
    const qint64 nameBytes = finalPath.mid(slash + 1).toUtf8().size();
    // Example: path "/a/b" and finalPath "/x/file" give 160 + 2*(64+128+4+4) = 560.
    return Fixed + 2 * (PeerIdBytes + HandleBytes + pathBytes + nameBytes);
}

QHash<QString, VfsCopyTemporaryFiles::File>::iterator
VfsCopyTemporaryFiles::eraseFile(QHash<QString, File>::iterator it)
{
    // Every removal from m_files goes through here so that m_heldBytes stays equal to what the
    // remaining records take.
    m_heldBytes -= it->recordBytes;
    const auto next = m_files.erase(it);
    heldChanged();
    return next;
}

void VfsCopyTemporaryFiles::opening(const QString& path, const QString& finalPath)
{
    m_openedAny = true;
    auto it = m_files.find(path);
    // Opening the same path again does not count its bytes twice; it keeps made and handle and
    // only resets the state.
    if (it == m_files.end()) {
        it = m_files.insert(path, File());
        it->recordBytes = recordBytes(path, finalPath);
        m_heldBytes += it->recordBytes;
        heldChanged();
    }
    File& file = *it;
    file.path = path;
    file.state = Opening;
    m_finalPaths.insert(path, finalPath);
}

VfsCopyTemporaryFiles::Removal VfsCopyTemporaryFiles::answered(const QString& path,
                                                               quint16 handle, bool lost)
{
    auto it = m_files.find(path);
    // Answers for unknown paths, or for paths no longer in Opening, change nothing.
    if (it == m_files.end() || it->state != Opening)
        return Keep;
    // The name is avoided from now on. If the job is still running, the entry moves to m_unsure,
    // and its bytes are added back after eraseFile() subtracted them, so held() still counts it.
    if (lost && !it->made) {
        // Whatever the open did, the name is the job's no more: only the
        // destination knows whether it made the file for the job, and it
        // removes that file for the job's token alone.
        const bool ended = it->removeWhenAnswered;
        const qint64 bytes = it->recordBytes;
        m_avoided.insert(path);
        eraseFile(it);
        if (ended)
            return RemoveByToken;
        m_unsure.insert(path, bytes);
        m_heldBytes += bytes;
        heldChanged();
        return Keep;
    }
    // Ended while the open was out: a handle now, or a file made earlier, makes it the job's own
    // to remove.
    if (it->removeWhenAnswered) {
        const bool own = handle || it->made;
        eraseFile(it);
        return own ? RemoveOwn : Keep;
    }
    if (handle && !lost) {
        it->state = Open;
        it->handle = handle;
        it->made = true;
        return Keep;
    }
    // Nothing opened: a file the job made before stays its own (to resume
    // or remove); a name it did not make was never the job's.
    if (it->made)
        it->state = it->handle ? Open : Closed;
    else
        eraseFile(it);
    return Keep;
}

void VfsCopyTemporaryFiles::closed(quint16 handle)
{
    if (!handle)
        return;
    // Scans linearly and stops at the first match; a Verified file keeps its state and loses only
    // its handle.
    for (File& file : m_files) {
        if (file.handle == handle) {
            file.handle = 0;
            if (file.state == Open)
                file.state = Closed;
            return;
        }
    }
}

void VfsCopyTemporaryFiles::verified(const QString& path)
{
    auto it = m_files.find(path);
    // Ignored while an open of the path is still out.
    if (it != m_files.end() && it->state != Opening)
        it->state = Verified;
}

void VfsCopyTemporaryFiles::forget(const QString& path)
{
    const auto it = m_files.find(path);
    if (it != m_files.end())
        eraseFile(it);
    // Also covers names whose open was lost, which live only in m_unsure.
    const auto unsure = m_unsure.find(path);
    if (unsure != m_unsure.end()) {
        m_heldBytes -= unsure.value();
        m_unsure.erase(unsure);
        heldChanged();
    }
    m_finalPaths.remove(path);
}

bool VfsCopyTemporaryFiles::isOurs(const QString& path) const
{
    const auto it = m_files.constFind(path);
    return it != m_files.constEnd() && it->made;
}

bool VfsCopyTemporaryFiles::heldByJob(const QString& path) const
{
    const auto it = m_files.constFind(path);
    return it != m_files.constEnd() && it->handle != 0;
}

QString VfsCopyTemporaryFiles::shownPath(const QString& path) const
{
    const auto it = m_finalPaths.constFind(path);
    // An empty recorded final path falls back to the path itself.
    return it != m_finalPaths.constEnd() && !it->isEmpty() ? *it : path;
}

std::vector<VfsCopyTemporaryFiles::File> VfsCopyTemporaryFiles::endJob()
{
    std::vector<File> now;
    // A second call returns nothing, so each file is handed back only once.
    if (m_ended)
        return now;
    m_ended = true;
    for (auto it = m_files.begin(); it != m_files.end();) {
        // These stay in m_files, still counted by held(), until answered() removes them.
        if (it->state == Opening) {
            it->removeWhenAnswered = true;
            ++it;
            continue;
        }
        now.push_back(*it);
        it = eraseFile(it);
    }
    for (auto it = m_unsure.cbegin(); it != m_unsure.cend(); ++it) {
        // Only path and unsure are set; these are to be removed by token alone.
        File file;
        file.path = it.key();
        file.unsure = true;
        now.push_back(file);
        m_heldBytes -= it.value();
    }
    if (!m_unsure.isEmpty()) {
        m_unsure.clear();
        heldChanged();
    }
    return now;
}

bool VfsCopyTemporaryFiles::awaitingAnswers() const
{
    for (const File& file : m_files) {
        if (file.removeWhenAnswered)
            return true;
    }
    return false;
}
