#include "vfs/server/vfstemporaryfileledger.h"

#include "core/logger.h"

#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest path a line may name (PATH_MAX), and so the longest line.
constexpr int MaxPathBytes = 4096;
constexpr int MaxLineBytes = 2 * MaxPathBytes + 128;

// A number in base 10 or 16 that fills the whole field, within 64 bits.
bool parseNumber(const QByteArray& field, int base, quint64* value)
{
    if (field.isEmpty() || field.size() > 20 || field.startsWith('+') || field.startsWith('-'))
        return false;
    bool ok = false;
    *value = field.toULongLong(&ok, base);
    return ok;
}

bool parsePath(const QByteArray& field, QByteArray* path)
{
    if (field.isEmpty() || field.size() % 2 != 0 || field.size() > 2 * MaxPathBytes)
        return false;
    for (char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    *path = QByteArray::fromHex(field);
    return path->startsWith('/') && !path->contains('\0');
}

} // namespace

VfsTemporaryFileLedger::Folder::Folder(int fd) : m_fd(fd) {}

VfsTemporaryFileLedger::Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

VfsTemporaryFileLedger::VfsTemporaryFileLedger() = default;

VfsTemporaryFileLedger::~VfsTemporaryFileLedger()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<VfsTemporaryFileLedger> VfsTemporaryFileLedger::shared()
{
    static const std::shared_ptr<VfsTemporaryFileLedger> ledger =
        std::make_shared<VfsTemporaryFileLedger>();
    return ledger;
}

QByteArray VfsTemporaryFileLedger::madeLine(const Entry& entry)
{
    QByteArray line = "M ";
    line += QByteArray::number(entry.token, 16).rightJustified(16, '0');
    line += ' ';
    line += QByteArray::number(entry.identity.device);
    line += ' ';
    line += QByteArray::number(entry.identity.inode);
    line += ' ';
    line += QByteArray::number(quint64(qMax<qint64>(0, entry.identity.birthNs)));
    line += ' ';
    line += entry.nativePath.toHex();
    line += '\n';
    return line;
}

QByteArray VfsTemporaryFileLedger::forgottenLine(const QByteArray& nativePath)
{
    return "F " + nativePath.toHex() + '\n';
}

std::vector<VfsTemporaryFileLedger::Entry> VfsTemporaryFileLedger::parse(const QByteArray& bytes,
                                                                        int* badLines)
{
    int bad = 0;
    std::list<Entry> entries;
    QHash<QByteArray, std::list<Entry>::iterator> byPath;
    const auto drop = [&](const QByteArray& path) {
        const auto it = byPath.find(path);
        if (it == byPath.end())
            return;
        entries.erase(it.value());
        byPath.erase(it);
    };
    const qsizetype size = qMin<qsizetype>(bytes.size(), MaxFileBytes);
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0 || end > size)
            end = size; // a last line cut short is not well formed
        const qsizetype length = end - start;
        const bool complete = end < size;
        const QByteArray line = length <= MaxLineBytes ? bytes.mid(start, length) : QByteArray();
        start = end + 1;
        if (line.isEmpty() || !complete) {
            if (length > 0)
                ++bad;
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        QByteArray path;
        if (fields.size() == 2 && fields[0] == "F" && parsePath(fields[1], &path)) {
            drop(path);
            continue;
        }
        Entry entry;
        quint64 token = 0, device = 0, inode = 0, birth = 0;
        if (fields.size() != 6 || fields[0] != "M" || fields[1].size() != 16
            || !parseNumber(fields[1], 16, &token) || token == 0
            || !parseNumber(fields[2], 10, &device) || !parseNumber(fields[3], 10, &inode)
            || inode == 0 || !parseNumber(fields[4], 10, &birth)
            || birth > quint64(std::numeric_limits<qint64>::max())
            || !parsePath(fields[5], &path)) {
            ++bad;
            continue;
        }
        entry.nativePath = path;
        entry.token = token;
        entry.identity.device = device;
        entry.identity.inode = inode;
        entry.identity.birthNs = qint64(birth);
        drop(path);
        entries.push_back(entry);
        byPath.insert(path, std::prev(entries.end()));
        if (int(entries.size()) > MaxEntries) {
            byPath.remove(entries.front().nativePath);
            entries.pop_front();
        }
    }
    if (badLines)
        *badLines = bad;
    return std::vector<Entry>(entries.begin(), entries.end());
}

bool VfsTemporaryFileLedger::open(const QString& file)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_file = file;
    QFile in(file);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            Logger::log(Logger::VSRV, "cannot read the temporary-file ledger %s",
                        qUtf8Printable(file));
        } else if (in.size() > MaxFileBytes) {
            Logger::log(Logger::VSRV, "temporary-file ledger %s too long, not read",
                        qUtf8Printable(file));
        } else {
            int bad = 0;
            for (const Entry& entry : parse(in.read(MaxFileBytes), &bad))
                noteLocked(entry); // all of an earlier run: left over
            if (bad > 0)
                Logger::log(Logger::VSRV, "temporary-file ledger: %d line(s) not well formed",
                            bad);
        }
    }
    compactLocked();
    return m_fd >= 0;
}

void VfsTemporaryFileLedger::compactLocked()
{
    if (m_file.isEmpty())
        return;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    QSaveFile out(m_file);
    if (!out.open(QIODevice::WriteOnly)) {
        Logger::log(Logger::VSRV, "cannot write the temporary-file ledger %s",
                    qUtf8Printable(m_file));
        return;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const Entry& entry : m_entries)
        out.write(madeLine(entry));
    if (!out.commit()) {
        Logger::log(Logger::VSRV, "cannot write the temporary-file ledger %s",
                    qUtf8Printable(m_file));
        return;
    }
    m_fd = ::open(QFile::encodeName(m_file).constData(),
                  O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    m_appended = 0;
}

void VfsTemporaryFileLedger::appendLocked(const QByteArray& line)
{
    if (m_fd < 0)
        return;
    // One write of a whole line: a program killed in between leaves lines
    // whole, or the last one cut short (which the reader skips).
    if (::write(m_fd, line.constData(), size_t(line.size())) != line.size())
        Logger::log(Logger::VSRV, "temporary-file ledger not written: %s", std::strerror(errno));
    if (++m_appended > 2 * int(m_entries.size()) + 4096)
        compactLocked();
}

void VfsTemporaryFileLedger::noteLocked(const Entry& entry)
{
    const auto it = m_byPath.find(entry.nativePath);
    if (it != m_byPath.end()) {
        m_entries.erase(it.value());
        m_byPath.erase(it);
    }
    m_entries.push_back(entry);
    m_byPath.insert(entry.nativePath, std::prev(m_entries.end()));
    while (int(m_entries.size()) > MaxEntries)
        eraseLocked(m_entries.begin(), false);
}

void VfsTemporaryFileLedger::eraseLocked(Entries::iterator it, bool record)
{
    if (record)
        appendLocked(forgottenLine(it->nativePath));
    m_byPath.remove(it->nativePath);
    m_entries.erase(it);
}

VfsTemporaryFileLedger::Standing VfsTemporaryFileLedger::standing(const QByteArray& nativePath,
                                                                  const VfsFileIdentity& found,
                                                                  quint64 token)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byPath.find(nativePath);
    if (it == m_byPath.end())
        return NotACopys;
    const Entry& entry = *it.value();
    if (!found.isValid())
        return NotACopys;
    if (!entry.identity.sameFile(found)) {
        // Its name leads elsewhere now: what the copy made is gone.
        eraseLocked(it.value(), true);
        return NotACopys;
    }
    return standingOf(entry, token);
}

VfsTemporaryFileLedger::Standing VfsTemporaryFileLedger::standingOf(const Entry& noted,
                                                                    quint64 token)
{
    if (token != 0 && noted.token == token)
        return noted.session ? OwnHeld : Own;
    return noted.session ? HeldByAnother : LeftOver;
}

std::shared_ptr<const VfsTemporaryFileLedger::Folder> VfsTemporaryFileLedger::folder(int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    const QPair<quint64, quint64> key(quint64(st.st_dev), quint64(st.st_ino));
    QMutexLocker lock(&m_mutex);
    if (std::shared_ptr<const Folder> held = m_folders.value(key).lock()) {
        ::close(fd);
        return held;
    }
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->expired())
            it = m_folders.erase(it);
        else
            ++it;
    }
    if (m_folders.size() >= MaxFolders) {
        ::close(fd);
        return nullptr;
    }
    auto made = std::make_shared<const Folder>(fd);
    m_folders.insert(key, made);
    return made;
}

bool VfsTemporaryFileLedger::find(const QByteArray& nativePath, Entry* entry) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byPath.constFind(nativePath);
    if (it == m_byPath.constEnd())
        return false;
    *entry = *it.value();
    return true;
}

void VfsTemporaryFileLedger::made(const Entry& entry)
{
    QMutexLocker lock(&m_mutex);
    noteLocked(entry);
    appendLocked(madeLine(entry));
}

bool VfsTemporaryFileLedger::take(const Entry& entry, Standing expected)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byPath.find(entry.nativePath);
    if (it == m_byPath.end())
        return false;
    const Entry& noted = *it.value();
    if (!noted.identity.sameFile(entry.identity))
        return false;
    const Standing now = standingOf(noted, entry.token);
    if (now != expected)
        return false;
    noteLocked(entry);
    // A copy's own file is noted in the ledger file already.
    if (now != OwnHeld && now != Own)
        appendLocked(madeLine(entry));
    return true;
}

void VfsTemporaryFileLedger::forget(const QByteArray& nativePath)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byPath.find(nativePath);
    if (it != m_byPath.end())
        eraseLocked(it.value(), true);
}

void VfsTemporaryFileLedger::forget(const QByteArray& nativePath, const VfsFileIdentity& identity)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byPath.find(nativePath);
    if (it != m_byPath.end() && it.value()->identity.sameFile(identity))
        eraseLocked(it.value(), true);
}

void VfsTemporaryFileLedger::letGo(quint64 session)
{
    if (session == 0)
        return;
    QMutexLocker lock(&m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.session == session) {
            entry.session = 0;
            entry.folder.reset();
        }
    }
}

std::vector<VfsTemporaryFileLedger::Entry> VfsTemporaryFileLedger::takeUngranted(quint64 server)
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> taken;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (server == 0 || it->server != server || it->grants.hold()) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        const auto next = std::next(it);
        eraseLocked(it, true);
        it = next;
    }
    return taken;
}

bool VfsTemporaryFileLedger::contains(const QByteArray& nativePath) const
{
    QMutexLocker lock(&m_mutex);
    return m_byPath.contains(nativePath);
}

int VfsTemporaryFileLedger::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}
