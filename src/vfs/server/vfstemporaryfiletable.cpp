/*
 * Keeps a mutex-guarded list of temporary files, oldest first. add() replaces any entry at the
 * same native path and drops the oldest beyond MaxEntries. forget() drops entries by path, and
 * takeUngranted() hands back, in list order, the entries whose grants no longer hold, for the
 * caller to remove.
 */
#include "vfs/server/vfstemporaryfiletable.h"

#include <QMutexLocker>

#include <algorithm>

void VfsTemporaryFileTable::add(Entry entry)
{
    QMutexLocker lock(&m_mutex);
    const QByteArray& path = entry.nativePath;
    // Erasing before the push keeps at most one entry per native path, so a file made anew under
    // that name moves to the newest end instead of being noted twice.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&path](const Entry& e) { return e.nativePath == path; }),
                    m_entries.end());
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > MaxEntries)
        m_entries.pop_front();
}

void VfsTemporaryFileTable::forget(const QByteArray& nativePath)
{
    QMutexLocker lock(&m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&nativePath](const Entry& e) {
                                       return e.nativePath == nativePath;
                                   }),
                    m_entries.end());
}

std::vector<VfsTemporaryFileTable::Entry> VfsTemporaryFileTable::takeUngranted()
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> taken;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->grants.hold()) {
            ++it;
            continue;
        }
        taken.push_back(std::move(*it));
        // erase returns the next entry, so the loop neither skips nor revisits one after a
        // removal.
        it = m_entries.erase(it);
    }
    return taken;
}

int VfsTemporaryFileTable::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}
