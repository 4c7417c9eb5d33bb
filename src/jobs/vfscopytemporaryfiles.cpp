#include "jobs/vfscopytemporaryfiles.h"

void VfsCopyTemporaryFiles::opening(const QString& path)
{
    File& file = m_files[path];
    file.path = path;
    file.state = Opening;
}

bool VfsCopyTemporaryFiles::answered(const QString& path, quint16 handle, bool lost,
                                     bool* removeNow)
{
    *removeNow = false;
    auto it = m_files.find(path);
    if (it == m_files.end() || it->state != Opening)
        return false;
    if (lost)
        it->made = true; // it may be there: the job's, to resume or remove
    if (it->removeWhenAnswered) {
        *removeNow = handle || it->made;
        m_files.erase(it);
        return true;
    }
    if (handle) {
        it->state = Open;
        it->handle = handle;
        it->made = true;
        return true;
    }
    // Nothing opened: a file the job made before stays its own (to resume
    // or remove); a name it did not make was never the job's.
    if (it->made)
        it->state = it->handle ? Open : Closed;
    else
        m_files.erase(it);
    return true;
}

void VfsCopyTemporaryFiles::closed(quint16 handle)
{
    if (!handle)
        return;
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
    if (it != m_files.end() && it->state != Opening)
        it->state = Verified;
}

void VfsCopyTemporaryFiles::forget(const QString& path)
{
    m_files.remove(path);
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

std::vector<VfsCopyTemporaryFiles::File> VfsCopyTemporaryFiles::endJob()
{
    std::vector<File> now;
    if (m_ended)
        return now;
    m_ended = true;
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (it->state == Opening) {
            it->removeWhenAnswered = true;
            ++it;
            continue;
        }
        now.push_back(*it);
        it = m_files.erase(it);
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
