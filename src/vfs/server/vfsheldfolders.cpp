/*
 * Keeps a small list of folders held open as O_PATH descriptors, guarded by one mutex. Each entry
 * is keyed by the path it was asked for or, with an empty path, by a share root's folder, device
 * and inode. hold() reuses an entry only after stat() shows that the path still leads to the held
 * device and inode; otherwise it drops the entry and resolves and opens the folder again. held()
 * does the same lookup by identity. Every use stamps the clock and a rising turn, which remember()
 * uses to evict the least recently used entry and releaseIdle() uses to drop idle ones.
 */
#include "vfs/server/vfsheldfolders.h"

#include "vfs/server/vfspathguard.h"

#include <QMutexLocker>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// stat() follows links, so this checks where the path leads now. It is false for a missing path, a
// non-directory, or another device or inode.
bool leadsTo(const QByteArray& path, const VfsWalkRoot& root)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root.device
        && st.st_ino == root.inode;
}

} // namespace

VfsHeldFolders::VfsHeldFolders()
{
    m_clock.start();
}

bool VfsHeldFolders::hold(const QByteArray& path, VfsWalkRoot* root)
{
    // The entry is copied out under the lock, and the stat() checks run after the lock is
    // released, so slow lookups do not block other threads.
    VfsWalkRoot found;
    {
        QMutexLocker lock(&m_mutex);
        for (Entry& entry : m_entries) {
            if (entry.path == path) {
                entry.used = m_clock.elapsed();
                entry.turn = ++m_turn;
                found = entry.root;
                break;
            }
        }
    }
    // Still where it was asked for, and where it was found to be.
    if (found.isHeld() && leadsTo(path, found) && (found.folder == path || leadsTo(found.folder, found))) {
        *root = found;
        return true;
    }
    // Entries are removed by descriptor, not by path, so an entry another thread has meanwhile
    // stored with a fresh descriptor for the same path is kept.
    if (found.isHeld()) { // renamed away, replaced, or a link on the way changed
        QMutexLocker lock(&m_mutex);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&found](const Entry& entry) {
                                           return entry.root.descriptor == found.descriptor;
                                       }),
                        m_entries.end());
    }
    QByteArray folder;
    // On failure *root is left untouched.
    if (!VfsPathGuard::resolve(path, true, &folder))
        return false;
    auto descriptor = std::make_shared<const VfsDescriptor>(
        ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!descriptor->valid() || ::fstat(descriptor->get(), &st) != 0)
        return false;
    Entry entry;
    entry.path = path;
    entry.root.folder = folder;
    entry.root.device = st.st_dev;
    entry.root.inode = st.st_ino;
    entry.root.descriptor = std::move(descriptor);
    // The folder opened is the one the path leads to now; a swap between the
    // look and the open is looked up again with the next request.
    if (!leadsTo(path, entry.root))
        return false;
    *root = entry.root;
    // This replaces any entry already held for the same path.
    remember(std::move(entry));
    return true;
}

VfsWalkRoot VfsHeldFolders::held(const VfsWalkRoot& root)
{
    // Unset roots, and roots that already hold a descriptor, go back as they came.
    if (!root.isSet() || root.isHeld())
        return root;
    {
        QMutexLocker lock(&m_mutex);
        for (Entry& entry : m_entries) {
            // Only identity entries (empty path) match here, never a folder held by its path.
            if (entry.path.isEmpty() && entry.root.folder == root.folder
                && entry.root.device == root.device && entry.root.inode == root.inode) {
                entry.used = m_clock.elapsed();
                entry.turn = ++m_turn;
                return entry.root;
            }
        }
    }
    Entry entry;
    entry.root = root;
    auto descriptor = std::make_shared<const VfsDescriptor>(
        ::open(root.folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    // open() follows links, so a folder swapped in at root.folder shows up as a device or inode
    // mismatch.
    if (!descriptor->valid() || ::fstat(descriptor->get(), &st) != 0 || st.st_dev != root.device
        || st.st_ino != root.inode) {
        return root;
    }
    entry.root.descriptor = std::move(descriptor);
    // A copy is taken before the entry is moved into the set.
    const VfsWalkRoot held = entry.root;
    remember(std::move(entry));
    return held;
}

void VfsHeldFolders::remember(Entry entry)
{
    QMutexLocker lock(&m_mutex);
    entry.used = m_clock.elapsed();
    entry.turn = ++m_turn;
    // Two empty-path entries for different folders stay apart; a non-empty path matches on the
    // path alone.
    auto same = std::find_if(m_entries.begin(), m_entries.end(), [&entry](const Entry& held) {
        return held.path == entry.path
            && (!entry.path.isEmpty()
                || (held.root.folder == entry.root.folder && held.root.device == entry.root.device
                    && held.root.inode == entry.root.inode));
    });
    if (same != m_entries.end()) {
        *same = std::move(entry);
        return;
    }
    // With 32 entries of turns 5 to 36, the one with turn 5 goes before the push, so the count
    // stays 32.
    if (int(m_entries.size()) >= MaxFolders) {
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                       [](const Entry& a, const Entry& b) { return a.turn < b.turn; });
        m_entries.erase(oldest);
    }
    m_entries.push_back(std::move(entry));
}

int VfsHeldFolders::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

void VfsHeldFolders::clear()
{
    // Declared before the lock, so the entries are destroyed after the mutex is released.
    std::vector<Entry> gone;
    QMutexLocker lock(&m_mutex);
    gone.swap(m_entries);
}

int VfsHeldFolders::releaseIdle(qint64 idleMs)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    // An entry idle for exactly idleMs is released as well, so releaseIdle(0) drops every entry.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [now, idleMs](const Entry& entry) { return now - entry.used >= idleMs; }),
                    m_entries.end());
    return int(m_entries.size());
}
