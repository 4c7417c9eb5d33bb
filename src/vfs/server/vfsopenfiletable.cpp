/*
 * Maps 16-bit handles to shared open-file records in a mutex-guarded vector, searched linearly by
 * indexOf(). add() gives out the next free nonzero handle, skipping live and recently revoked
 * ones. close(), closeIdle() and revokeUnless() first take a record out of the table, then mark it
 * closed, so the descriptor closes when the last worker drops its reference. Revoked handles are
 * remembered, up to MaxRevoked, for isRevoked().
 */
#include "vfs/server/vfsopenfiletable.h"

#include "core/logger.h"

#include <QMutexLocker>

#include <algorithm>

VfsOpenFileTable::~VfsOpenFileTable()
{
    closeAll();
}

int VfsOpenFileTable::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_files.size());
}

quint16 VfsOpenFileTable::add(const std::shared_ptr<VfsOpenFile>& file)
{
    // 0 means failure; it is never given out, because the counter wraps from 0xFFFF to 1.
    if (!file)
        return 0;
    QMutexLocker lock(&m_mutex);
    if (int(m_files.size()) >= MaxOpenFiles)
        return 0;
    // At most 256 + MaxRevoked numbers are taken, so this ends.
    do {
        // For example, 5 becomes 6 and 0xFFFF becomes 1; the loop then skips any number still live
        // or revoked.
        m_counter = m_counter == 0xFFFF ? 1 : quint16(m_counter + 1);
    } while (indexOf(m_counter) >= 0
             || std::find(m_revoked.begin(), m_revoked.end(), m_counter) != m_revoked.end());
    file->setHandle(m_counter);
    m_files.push_back(file);
    return m_counter;
}

std::shared_ptr<VfsOpenFile> VfsOpenFileTable::find(quint16 handle) const
{
    QMutexLocker lock(&m_mutex);
    const int index = indexOf(handle);
    return index < 0 ? nullptr : m_files[size_t(index)];
}

bool VfsOpenFileTable::close(quint16 handle, bool applyTimes)
{
    const std::shared_ptr<VfsOpenFile> file = take(handle);
    if (!file)
        return false;
    // The record is marked outside the table lock, after it has left the table.
    file->markClosed(applyTimes);
    return true; // the descriptor closes when the last user lets go
}

std::shared_ptr<VfsOpenFile> VfsOpenFileTable::take(quint16 handle)
{
    QMutexLocker lock(&m_mutex);
    const int index = indexOf(handle);
    if (index < 0)
        return nullptr;
    std::shared_ptr<VfsOpenFile> file = std::move(m_files[size_t(index)]);
    m_files.erase(m_files.begin() + index);
    return file;
}

quint16 VfsOpenFileTable::closeIdle(qint64 idleMilliseconds)
{
    std::shared_ptr<VfsOpenFile> file;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_files.begin(); it != m_files.end(); ++it) {
            Logger::log(Logger::VSRV, "close file handle check: %u", unsigned((*it)->handle()));
            // A worker holding the file is using it: not idle.
            if (!(*it)->mutex().tryLock())
                continue;
            // The idle clock is read under the file's own mutex, as VfsOpenFile requires.
            const bool idle = (*it)->idleMilliseconds() >= idleMilliseconds;
            (*it)->mutex().unlock();
            if (idle) {
                file = *it;
                // erase() invalidates the iterator, so at most one file is closed per call; the
                // caller calls again to close more.
                m_files.erase(it);
                break;
            }
        }
    }
    if (!file)
        return 0;
    // An idle close does not apply the kept times.
    file->markClosed(false);
    // A nonzero handle means one file was closed; 0 means none was idle.
    return file->handle();
}

std::vector<std::shared_ptr<VfsOpenFile>> VfsOpenFileTable::revokeUnless(
    const std::function<bool(VfsOpenFile&)>& keep)
{
    std::vector<std::shared_ptr<VfsOpenFile>> revoked;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (keep(**it)) {
            ++it;
            continue;
        }
        (*it)->revoke();
        // The handle is recorded before the record is moved out of the table.
        m_revoked.push_back((*it)->handle());
        revoked.push_back(std::move(*it));
        it = m_files.erase(it);
    }
    // The oldest revoked handles are forgotten first, once more than MaxRevoked are kept.
    while (m_revoked.size() > MaxRevoked)
        m_revoked.pop_front();
    return revoked;
}

bool VfsOpenFileTable::isRevoked(quint16 handle) const
{
    QMutexLocker lock(&m_mutex);
    return std::find(m_revoked.begin(), m_revoked.end(), handle) != m_revoked.end();
}

bool VfsOpenFileTable::forgetRevoked(quint16 handle)
{
    QMutexLocker lock(&m_mutex);
    const auto it = std::find(m_revoked.begin(), m_revoked.end(), handle);
    if (it == m_revoked.end())
        return false;
    m_revoked.erase(it);
    return true;
}

void VfsOpenFileTable::closeAll()
{
    std::vector<std::shared_ptr<VfsOpenFile>> files;
    {
        QMutexLocker lock(&m_mutex);
        files.swap(m_files);
        // closeAll() also forgets every revoked handle.
        m_revoked.clear();
    }
    // Files are marked closed after the lock is released.
    for (const auto& file : files)
        file->markClosed(false);
}

QVector<quint16> VfsOpenFileTable::handles() const
{
    QMutexLocker lock(&m_mutex);
    QVector<quint16> result;
    for (const auto& file : m_files)
        result.append(file->handle());
    return result;
}

int VfsOpenFileTable::indexOf(quint16 handle) const
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i]->handle() == handle)
            return int(i);
    }
    return -1;
}
