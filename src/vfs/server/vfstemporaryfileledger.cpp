#include "vfs/server/vfstemporaryfileledger.h"

#include "core/logger.h"
#include "vfs/protocol/vfsentryname.h"
#include "vfs/server/vfsfileoperations.h"

#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// The ledger file holds one line per change, each written whole by one
// write(2):
//
//   E <id> <token> <peer> <device> <inode> <birth> <volume> <boot>
//     <handle type> <handle> <path> <final name>   a file noted (on one line)
//   D <id>                                  the file noted as <id> forgotten
//
// Ids, tokens, the volume and the boot are 16 hex digits; device, inode and
// birth (nanoseconds) are decimal, the handle type too;
// peer, handle, path and final name are lower-case hex of their bytes, or
// "-" when empty. An earlier version of this program wrote
//
//   M <token> <device> <inode> <birth> <path>
//   F <path>                                every file noted at <path> forgotten
//
// which are read as well.

namespace {

constexpr int MaxPathBytes = VfsTemporaryFileLedger::MaxPathBytes;
constexpr int MaxNameBytes = MaxEntryNameBytes;
constexpr int MaxPeerBytes = 64;
constexpr int MaxLineBytes =
    2 * (MaxPathBytes + MaxNameBytes + MaxPeerBytes + VfsFileIdentity::MaxHandleBytes) + 256;

using Entry = VfsTemporaryFileLedger::Entry;

// A number in base 10 or 16 that fills the whole field, within 64 bits.
bool parseNumber(const QByteArray& field, int base, quint64* value)
{
    if (field.isEmpty() || field.size() > 20 || field.startsWith('+') || field.startsWith('-'))
        return false;
    bool ok = false;
    *value = field.toULongLong(&ok, base);
    return ok;
}

bool parseHex16(const QByteArray& field, quint64* value)
{
    return field.size() == 16 && parseNumber(field, 16, value);
}

QByteArray hex16(quint64 value)
{
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

// Lower-case hex of at most maxBytes bytes; "-" for none when allowEmpty.
bool parseBytes(const QByteArray& field, int maxBytes, bool allowEmpty, QByteArray* bytes)
{
    if (allowEmpty && field == "-") {
        bytes->clear();
        return true;
    }
    if (field.isEmpty() || field.size() % 2 != 0 || field.size() > 2 * maxBytes)
        return false;
    for (char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    *bytes = QByteArray::fromHex(field);
    return true;
}

QByteArray bytesField(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
}

bool parsePath(const QByteArray& field, QByteArray* path)
{
    return parseBytes(field, MaxPathBytes, false, path) && path->startsWith('/')
        && !path->contains('\0');
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The folder a noted file is in and the name it is to take there; empty
// when that name was not told.
QByteArray finalKeyOf(const Entry& entry)
{
    return entry.finalName.isEmpty() ? QByteArray()
                                     : parentOf(entry.nativePath) + '/' + entry.finalName;
}

bool parseEntryLine(const QList<QByteArray>& fields, quint64* fileId, Entry* entry)
{
    quint64 token = 0, device = 0, inode = 0, birth = 0, volume = 0, boot = 0, type = 0;
    if (fields.size() != 13 || fields[0] != "E" || !parseHex16(fields[1], fileId)
        || !parseHex16(fields[2], &token) || token == 0
        || !parseBytes(fields[3], MaxPeerBytes, true, &entry->peer)
        || (!entry->peer.isEmpty() && !VfsTemporaryFileLedger::isPeerId(entry->peer))
        || !parseNumber(fields[4], 10, &device) || !parseNumber(fields[5], 10, &inode)
        || inode == 0 || !parseNumber(fields[6], 10, &birth)
        || birth > quint64(std::numeric_limits<qint64>::max())
        || !parseHex16(fields[7], &volume) || !parseHex16(fields[8], &boot)
        || !parseNumber(fields[9], 10, &type) || type > quint64(std::numeric_limits<qint32>::max())
        || !parseBytes(fields[10], VfsFileIdentity::MaxHandleBytes, true, &entry->identity.handle)
        || !parsePath(fields[11], &entry->nativePath)
        || !parseBytes(fields[12], MaxNameBytes, true, &entry->finalName)
        || (!entry->finalName.isEmpty() && !isSafeEntryName(entry->finalName))) {
        return false;
    }
    entry->token = token;
    entry->identity.device = device;
    entry->identity.inode = inode;
    entry->identity.birthNs = qint64(birth);
    entry->identity.volume = volume;
    entry->identity.boot = boot;
    entry->identity.handleType = entry->identity.handle.isEmpty() ? 0 : qint32(type);
    return true;
}

bool parseOldEntryLine(const QList<QByteArray>& fields, Entry* entry)
{
    quint64 token = 0, device = 0, inode = 0, birth = 0;
    if (fields.size() != 6 || fields[0] != "M" || !parseHex16(fields[1], &token) || token == 0
        || !parseNumber(fields[2], 10, &device) || !parseNumber(fields[3], 10, &inode)
        || inode == 0 || !parseNumber(fields[4], 10, &birth)
        || birth > quint64(std::numeric_limits<qint64>::max())
        || !parsePath(fields[5], &entry->nativePath)) {
        return false;
    }
    entry->token = token;
    entry->identity.device = device;
    entry->identity.inode = inode;
    entry->identity.birthNs = qint64(birth);
    return true;
}

// Removes the files of records that had to make room, each only while it
// is the file noted (walked to as the system does: the file is proven by
// its identity wherever a link on the way leads).
void removeEvicted(const std::vector<Entry>& evicted)
{
    for (const Entry& entry : evicted) {
        const int folder = entry.folder ? entry.folder->fd() : -1;
        if (VfsFileOperations::removeIfIdentical(entry.nativePath, entry.identity, VfsWalkRoot(),
                                                 folder)) {
            Logger::log(Logger::VSRV, "removed the left temporary %s to make room",
                        entry.nativePath.constData());
        }
    }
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

bool VfsTemporaryFileLedger::isPeerId(const QByteArray& peer)
{
    if (peer.isEmpty() || peer.size() > MaxPeerBytes)
        return false;
    for (char c : peer) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
              || c == '{' || c == '}' || c == '-'))
            return false;
    }
    return true;
}

QByteArray VfsTemporaryFileLedger::madeLine(const Entry& entry)
{
    QByteArray line;
    line.reserve(96 + 2 * (entry.nativePath.size() + entry.identity.handle.size()
                           + entry.peer.size() + entry.finalName.size()));
    line += "E ";
    line += hex16(entry.id);
    line += ' ';
    line += hex16(entry.token);
    line += ' ';
    line += bytesField(entry.peer);
    line += ' ';
    line += QByteArray::number(entry.identity.device);
    line += ' ';
    line += QByteArray::number(entry.identity.inode);
    line += ' ';
    line += QByteArray::number(quint64(qMax<qint64>(0, entry.identity.birthNs)));
    line += ' ';
    line += hex16(entry.identity.volume);
    line += ' ';
    line += hex16(entry.identity.boot);
    line += ' ';
    line += QByteArray::number(entry.identity.handle.isEmpty() ? 0 : qMax(0, entry.identity.handleType));
    line += ' ';
    line += bytesField(entry.identity.handle);
    line += ' ';
    line += entry.nativePath.toHex();
    line += ' ';
    line += bytesField(entry.finalName);
    line += '\n';
    return line;
}

QByteArray VfsTemporaryFileLedger::forgottenLine(quint64 id)
{
    return "D " + hex16(id) + '\n';
}

std::vector<Entry> VfsTemporaryFileLedger::parse(const QByteArray& bytes, int* badLines,
                                                 std::vector<Entry>* dropped)
{
    int bad = 0;
    // What the lines leave noted, by the id each had in the file, and the
    // ids noted at each path (some of them forgotten or noted anew since:
    // looked at again when a line forgets a path, and then let go, so that
    // each line costs what it holds, however many lines come).
    std::list<Entry> entries;
    QHash<quint64, std::list<Entry>::iterator> byFileId;
    QHash<QByteArray, std::vector<quint64>> idsAt;
    const auto forgetPath = [&](const QByteArray& path) {
        const auto at = idsAt.find(path);
        if (at == idsAt.end())
            return;
        for (quint64 fileId : at.value()) {
            const auto it = byFileId.find(fileId);
            if (it != byFileId.end() && it.value()->nativePath == path) {
                entries.erase(it.value());
                byFileId.erase(it);
            }
        }
        idsAt.erase(at);
    };
    quint64 nextOldId = 0; // "M" lines have none: given ones no "E" line has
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
        Entry entry;
        quint64 fileId = 0;
        QByteArray path;
        if (fields.size() == 2 && fields[0] == "D" && parseHex16(fields[1], &fileId)) {
            const auto it = byFileId.find(fileId);
            if (it != byFileId.end()) {
                entries.erase(it.value());
                byFileId.erase(it);
            }
            continue;
        }
        if (fields.size() == 2 && fields[0] == "F" && parsePath(fields[1], &path)) {
            forgetPath(path);
            continue;
        }
        if (parseOldEntryLine(fields, &entry)) {
            // As the earlier version did: one entry per path, the newest.
            forgetPath(entry.nativePath);
            fileId = (quint64(1) << 63) | nextOldId++;
        } else if (!parseEntryLine(fields, &fileId, &entry)) {
            ++bad;
            continue;
        }
        const auto known = byFileId.find(fileId);
        if (known != byFileId.end()) {
            entries.erase(known.value());
            byFileId.erase(known);
        }
        idsAt[entry.nativePath].push_back(fileId);
        entries.push_back(std::move(entry));
        byFileId.insert(fileId, std::prev(entries.end()));
    }
    if (badLines)
        *badLines = bad;

    // Within the bounds: the newest are kept, each peer's and the whole
    // record's alike (what names no peer counts to the whole record's
    // alone), and no more of one file key than a look-up goes through.
    std::vector<Entry> kept;
    std::vector<Entry> beyond;
    kept.reserve(std::min<size_t>(entries.size(), MaxEntries));
    if (dropped)
        beyond.reserve(entries.size() - kept.capacity());
    QHash<QByteArray, Usage> usage;
    QHash<QByteArray, int> sameFile;
    Usage all;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Entry& entry = *it;
        entry.id = 0;
        if (all.entries >= MaxEntries) { // the rest is beyond, whatever its length
            if (dropped)
                beyond.push_back(std::move(entry));
            continue;
        }
        entry.lineBytes = int(madeLine(entry).size());
        Usage& peer = usage[entry.peer];
        int& same = sameFile[sameFileKey(entry.identity.inode, entry.identity.handle,
                                         entry.identity.handleType)];
        const bool peerOver = !entry.peer.isEmpty()
            && (peer.entries + 1 > MaxPeerEntries || peer.bytes + entry.lineBytes > MaxPeerBytes);
        if (peerOver || same + 1 > MaxSameFile || all.entries + 1 > MaxEntries
            || all.bytes + entry.lineBytes > MaxBytes) {
            if (dropped)
                beyond.push_back(std::move(entry));
            continue;
        }
        ++peer.entries;
        peer.bytes += entry.lineBytes;
        ++same;
        ++all.entries;
        all.bytes += entry.lineBytes;
        kept.push_back(std::move(entry));
    }
    std::reverse(kept.begin(), kept.end());
    if (dropped) {
        std::reverse(beyond.begin(), beyond.end());
        *dropped = std::move(beyond);
    }
    return kept;
}

bool VfsTemporaryFileLedger::open(const QString& file)
{
    std::vector<Entry> dropped;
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
            } else {
                if (in.size() > MaxFileBytes)
                    Logger::log(Logger::VSRV, "temporary-file ledger %s too long, read in part",
                                qUtf8Printable(file));
                int bad = 0;
                // All of an earlier run: left over.
                for (Entry& entry : parse(in.read(MaxFileBytes), &bad, &dropped)) {
                    if (findLocked(entry.identity) == m_entries.end())
                        insertLocked(std::move(entry));
                }
                if (bad > 0)
                    Logger::log(Logger::VSRV, "temporary-file ledger: %d line(s) not well formed",
                                bad);
            }
        }
        compactLocked();
    }
    removeEvicted(dropped);
    QMutexLocker lock(&m_mutex);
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
    qint64 written = 0;
    for (const Entry& entry : m_entries) {
        const QByteArray line = madeLine(entry);
        out.write(line);
        written += line.size();
    }
    if (!out.commit()) {
        Logger::log(Logger::VSRV, "cannot write the temporary-file ledger %s",
                    qUtf8Printable(m_file));
        return;
    }
    m_fd = ::open(QFile::encodeName(m_file).constData(),
                  O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    m_fileBytes = written;
}

// Called once the change is made in memory: a compaction in its place
// writes the record as it is now.
void VfsTemporaryFileLedger::appendLocked(const QByteArray& line)
{
    if (m_fd < 0)
        return;
    if (m_fileBytes + line.size() > MaxFileBytes || m_fileBytes > 2 * m_bytes + 1024 * 1024) {
        compactLocked();
        return;
    }
    // One write of a whole line: a program killed in between leaves lines
    // whole, or the last one cut short (which the reader skips).
    if (::write(m_fd, line.constData(), size_t(line.size())) != line.size()) {
        Logger::log(Logger::VSRV, "temporary-file ledger not written: %s", std::strerror(errno));
        compactLocked();
        return;
    }
    m_fileBytes += line.size();
}

QByteArray VfsTemporaryFileLedger::boundOf(const Entry& entry)
{
    if (!entry.peer.isEmpty())
        return entry.peer;
    // '#' is in no peer id.
    return entry.server != 0 ? "#" + QByteArray::number(entry.server) : QByteArray();
}

QByteArray VfsTemporaryFileLedger::sameFileKey(quint64 inode, const QByteArray& handle,
                                               qint32 handleType)
{
    QByteArray key(reinterpret_cast<const char*>(&inode), sizeof(inode));
    if (!handle.isEmpty()) {
        key.append(reinterpret_cast<const char*>(&handleType), sizeof(handleType));
        key += handle;
    }
    return key;
}

// A file noted with a handle is proven only by the same handle, one noted
// without (by an earlier version) by its device and birth time: a look-up
// goes through the entries of that handle and those of no handle, of the
// inode number found, and no others.
VfsTemporaryFileLedger::Entries::iterator
VfsTemporaryFileLedger::findLocked(const VfsFileIdentity& found) const
{
    if (!found.isValid())
        return m_entries.end();
    const auto lookIn = [this, &found](const QByteArray& key) {
        for (auto it = m_bySameFile.constFind(key); it != m_bySameFile.constEnd() && it.key() == key;
             ++it) {
            if (it.value()->identity.sameFile(found))
                return it.value();
        }
        return m_entries.end();
    };
    if (!found.handle.isEmpty()) {
        const auto it = lookIn(sameFileKey(found.inode, found.handle, found.handleType));
        if (it != m_entries.end())
            return it;
    }
    return lookIn(sameFileKey(found.inode, QByteArray(), 0));
}

void VfsTemporaryFileLedger::insertLocked(Entry entry)
{
    if (entry.id == 0)
        entry.id = m_nextId++;
    if (entry.lineBytes == 0)
        entry.lineBytes = int(madeLine(entry).size());
    // Found again by its path and identity: no folder of it is held beyond
    // its session (entry.folder).
    entry.root.descriptor.reset();
    Usage& usage = m_usage[boundOf(entry)];
    ++usage.entries;
    usage.bytes += entry.lineBytes;
    m_bytes += entry.lineBytes;
    const QByteArray sameFile =
        sameFileKey(entry.identity.inode, entry.identity.handle, entry.identity.handleType);
    ++m_inodes[entry.identity.inode];
    const quint64 id = entry.id;
    const QByteArray finalKey = finalKeyOf(entry);
    m_entries.push_back(std::move(entry));
    m_bySameFile.insert(sameFile, std::prev(m_entries.end()));
    m_byId.insert(id, std::prev(m_entries.end()));
    if (!finalKey.isEmpty())
        m_byFinal.insert(finalKey, std::prev(m_entries.end()));
}

void VfsTemporaryFileLedger::eraseLocked(Entries::iterator it, bool record)
{
    const quint64 id = it->id;
    const QByteArray sameFile =
        sameFileKey(it->identity.inode, it->identity.handle, it->identity.handleType);
    for (auto at = m_bySameFile.find(sameFile); at != m_bySameFile.end() && at.key() == sameFile;
         ++at) {
        if (at.value() == it) {
            m_bySameFile.erase(at);
            break;
        }
    }
    const auto inode = m_inodes.find(it->identity.inode);
    if (inode != m_inodes.end() && --inode.value() <= 0)
        m_inodes.erase(inode);
    const auto usage = m_usage.find(boundOf(*it));
    if (usage != m_usage.end()) {
        --usage->entries;
        usage->bytes -= it->lineBytes;
        if (usage->entries <= 0)
            m_usage.erase(usage);
    }
    m_bytes -= it->lineBytes;
    m_byId.remove(id);
    const QByteArray finalKey = finalKeyOf(*it);
    for (auto at = m_byFinal.find(finalKey); !finalKey.isEmpty() && at != m_byFinal.end()
         && at.key() == finalKey; ++at) {
        if (at.value() == it) {
            m_byFinal.erase(at);
            break;
        }
    }
    m_entries.erase(it);
    if (record)
        appendLocked(forgottenLine(id));
}

bool VfsTemporaryFileLedger::planRoomLocked(const Entry& entry, qint64 lineBytes,
                                            Entries::iterator replacing,
                                            std::vector<Entries::iterator>* victims)
{
    victims->clear();
    const bool replaces = replacing != m_entries.end();
    QSet<quint64> chosen;
    int count = int(m_entries.size()) - (replaces ? 1 : 0);
    qint64 bytes = m_bytes - (replaces ? replacing->lineBytes : 0);
    const auto choose = [&](Entries::iterator victim) {
        victims->push_back(victim);
        chosen.insert(victim->id);
        --count;
        bytes -= victim->lineBytes;
    };
    const auto free = [&](Entries::iterator it) {
        return it != replacing && it->session == 0 && !chosen.contains(it->id);
    };

    // No more entries of one file key than a look-up goes through.
    const QByteArray sameFile =
        sameFileKey(entry.identity.inode, entry.identity.handle, entry.identity.handleType);
    int same = 0;
    Entries::iterator oldest = m_entries.end();
    for (auto at = m_bySameFile.find(sameFile); at != m_bySameFile.end() && at.key() == sameFile;
         ++at) {
        if (at.value() == replacing)
            continue;
        ++same;
        if (free(at.value()) && (oldest == m_entries.end() || at.value()->id < oldest->id))
            oldest = at.value();
    }
    if (same + 1 > MaxSameFile) {
        if (oldest == m_entries.end())
            return false;
        choose(oldest);
    }

    // The owner's own bound, by its own oldest files left over.
    const QByteArray owner = boundOf(entry);
    if (!owner.isEmpty()) {
        Usage usage = m_usage.value(owner);
        if (replaces && boundOf(*replacing) == owner) {
            --usage.entries;
            usage.bytes -= replacing->lineBytes;
        }
        for (const auto& victim : *victims) {
            if (boundOf(*victim) == owner) {
                --usage.entries;
                usage.bytes -= victim->lineBytes;
            }
        }
        const auto over = [&usage, lineBytes] {
            return usage.entries + 1 > MaxPeerEntries || usage.bytes + lineBytes > MaxPeerBytes;
        };
        for (auto it = m_entries.begin(); over() && it != m_entries.end(); ++it) {
            if (!free(it) || boundOf(*it) != owner)
                continue;
            --usage.entries;
            usage.bytes -= it->lineBytes;
            choose(it);
        }
        if (over()) {
            victims->clear();
            return false;
        }
    }

    // The whole record's bounds: the oldest file left over of whoever has
    // most.
    if (count + 1 > MaxEntries || bytes + lineBytes > MaxBytes) {
        QHash<QByteArray, qint64> used;
        QHash<QByteArray, std::deque<Entries::iterator>> left;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it == replacing || chosen.contains(it->id))
                continue;
            const QByteArray bound = boundOf(*it);
            used[bound] += it->lineBytes;
            if (it->session == 0)
                left[bound].push_back(it);
        }
        while (count + 1 > MaxEntries || bytes + lineBytes > MaxBytes) {
            QByteArray most;
            qint64 mostUsed = -1;
            for (auto it = left.begin(); it != left.end(); ++it) {
                if (!it->empty() && used.value(it.key()) > mostUsed) {
                    mostUsed = used.value(it.key());
                    most = it.key();
                }
            }
            if (mostUsed < 0) {
                victims->clear();
                return false;
            }
            std::deque<Entries::iterator>& queue = left[most];
            const Entries::iterator victim = queue.front();
            queue.pop_front();
            used[most] -= victim->lineBytes;
            choose(victim);
        }
    }
    return true;
}

void VfsTemporaryFileLedger::evictLocked(const std::vector<Entries::iterator>& victims,
                                         std::vector<Entry>* evicted)
{
    for (const Entries::iterator& victim : victims) {
        evicted->push_back(*victim);
        eraseLocked(victim, true);
    }
}

VfsTemporaryFileLedger::Standing VfsTemporaryFileLedger::standingOf(const Entry& noted,
                                                                    quint64 token)
{
    if (token != 0 && noted.token == token)
        return noted.session ? OwnHeld : Own;
    return noted.session ? HeldByAnother : LeftOver;
}

bool VfsTemporaryFileLedger::mayNote(quint64 inode) const
{
    QMutexLocker lock(&m_mutex);
    return m_inodes.contains(inode);
}

bool VfsTemporaryFileLedger::find(const VfsFileIdentity& found, Entry* entry) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = findLocked(found);
    if (it == m_entries.end())
        return false;
    *entry = *it;
    return true;
}

VfsTemporaryFileLedger::Standing VfsTemporaryFileLedger::standing(const VfsFileIdentity& found,
                                                                  quint64 token) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = findLocked(found);
    return it == m_entries.end() ? NotACopys : standingOf(*it, token);
}

std::shared_ptr<const VfsTemporaryFileLedger::Folder> VfsTemporaryFileLedger::folder(quint64 server,
                                                                                    int fd)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    const auto key = qMakePair(server, qMakePair(quint64(st.st_dev), quint64(st.st_ino)));
    QMutexLocker lock(&m_mutex);
    if (std::shared_ptr<const Folder> held = m_folders.value(key).lock()) {
        ::close(fd);
        return held;
    }
    int ofServer = 0;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->expired()) {
            it = m_folders.erase(it);
            continue;
        }
        ofServer += it.key().first == server ? 1 : 0;
        ++it;
    }
    if (ofServer >= MaxFolders) {
        ::close(fd);
        return nullptr;
    }
    auto made = std::make_shared<const Folder>(fd);
    m_folders.insert(key, made);
    return made;
}

bool VfsTemporaryFileLedger::recordable(const Entry& entry)
{
    return entry.token != 0 && entry.identity.inode != 0 && entry.nativePath.startsWith('/')
        && entry.nativePath.size() <= MaxPathBytes && !entry.nativePath.contains('\0')
        && (entry.finalName.isEmpty()
            || (entry.finalName.size() <= MaxNameBytes && isSafeEntryName(entry.finalName)))
        && (entry.peer.isEmpty() || isPeerId(entry.peer))
        && entry.identity.handle.size() <= VfsFileIdentity::MaxHandleBytes;
}

VfsTemporaryFileLedger::NoteResult VfsTemporaryFileLedger::made(const Entry& entry)
{
    if (!recordable(entry))
        return Unrecordable;
    std::vector<Entry> evicted;
    NoteResult noted = Noted;
    {
        QMutexLocker lock(&m_mutex);
        if (m_ended.contains(qMakePair(entry.server, entry.token)))
            return CopyEnded;
        // A record proven to be this very file is of no file any more.
        const auto stale = findLocked(entry.identity);
        if (stale != m_entries.end())
            eraseLocked(stale, true);
        Entry made = entry;
        made.id = m_nextId++;
        made.admittedBy.clear();
        const QByteArray line = madeLine(made);
        made.lineBytes = int(line.size());
        std::vector<Entries::iterator> victims;
        if (planRoomLocked(made, line.size(), m_entries.end(), &victims)) {
            evictLocked(victims, &evicted);
            insertLocked(std::move(made));
            appendLocked(line);
        } else {
            noted = Full;
        }
    }
    removeEvicted(evicted);
    return noted;
}

bool VfsTemporaryFileLedger::take(const Entry& entry, Standing expected)
{
    if (!recordable(entry))
        return false;
    std::vector<Entry> evicted;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = findLocked(entry.identity);
        if (it == m_entries.end() || m_ended.contains(qMakePair(entry.server, entry.token))
            || standingOf(*it, entry.token) != expected)
            return false;
        Entry noted = entry;
        noted.id = it->id;
        noted.admittedBy.clear();
        noted.root.descriptor.reset();
        // Noted so already (the copy's own file, opened again): kept as it is
        // in the file, with what this run knows of it now.
        if (boundOf(*it) == boundOf(noted) && madeLine(*it) == madeLine(noted)) {
            noted.lineBytes = it->lineBytes;
            *it = std::move(noted);
            return true;
        }
        noted.id = m_nextId++;
        const QByteArray line = madeLine(noted);
        noted.lineBytes = int(line.size());
        // Room first: where none can be made, the file stays noted as it was.
        std::vector<Entries::iterator> victims;
        if (!planRoomLocked(noted, line.size(), it, &victims))
            return false;
        evictLocked(victims, &evicted);
        // The new line before the old one is forgotten: a program killed in
        // between leaves the file noted (twice, which the next run reads as
        // once).
        insertLocked(std::move(noted));
        appendLocked(line);
        eraseLocked(it, true);
    }
    removeEvicted(evicted);
    return true;
}

void VfsTemporaryFileLedger::forget(const VfsFileIdentity& identity)
{
    QMutexLocker lock(&m_mutex);
    const auto it = findLocked(identity);
    if (it != m_entries.end())
        eraseLocked(it, true);
}

void VfsTemporaryFileLedger::forgetEntry(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_byId.constFind(id);
    if (it != m_byId.constEnd())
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

namespace {

// Whether a noted file is one the copies of server made, or (for a peer
// known by its id) one its copies made before: in an earlier run, or
// through a server of it that is gone.
bool madeThrough(const Entry& entry, quint64 server, const QByteArray& peer)
{
    return (server != 0 && entry.server == server)
        || (!peer.isEmpty() && entry.peer == peer && entry.session == 0);
}

} // namespace

std::vector<Entry> VfsTemporaryFileLedger::ofCopy(quint64 server, const QByteArray& peer,
                                                  quint64 token, const QByteArray& requestPath,
                                                  const QByteArray& nativePath) const
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> found;
    if (token == 0)
        return found;
    for (const Entry& entry : m_entries) {
        if (entry.token != token || !madeThrough(entry, server, peer))
            continue;
        if ((!requestPath.isEmpty() && entry.requestPath == requestPath)
            || (!nativePath.isEmpty() && entry.nativePath == nativePath))
            found.push_back(entry);
    }
    return found;
}

bool VfsTemporaryFileLedger::heldAt(quint64 server, quint64 session,
                                    const QByteArray& requestPath) const
{
    QMutexLocker lock(&m_mutex);
    if (session == 0 || requestPath.isEmpty())
        return false;
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.session == session && entry.server == server
            && entry.requestPath == requestPath;
    });
}

std::vector<Entry> VfsTemporaryFileLedger::endCopy(quint64 server, const QByteArray& peer,
                                                   quint64 token)
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> found;
    if (token == 0)
        return found;
    const auto key = qMakePair(server, token);
    if (!m_ended.contains(key)) {
        std::deque<quint64>& order = m_endedOrder[server];
        order.push_back(token);
        m_ended.insert(key);
        while (int(order.size()) > MaxEndedCopies) {
            m_ended.remove(qMakePair(server, order.front()));
            order.pop_front();
        }
    }
    for (const Entry& entry : m_entries) {
        if (entry.token == token && madeThrough(entry, server, peer))
            found.push_back(entry);
    }
    return found;
}

std::vector<Entry> VfsTemporaryFileLedger::leftOversFor(const QByteArray& nativePath,
                                                        const QByteArray& finalName,
                                                        quint64 token) const
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> found;
    if (finalName.isEmpty())
        return found;
    const QByteArray key = parentOf(nativePath) + '/' + finalName;
    for (auto it = m_byFinal.constFind(key); it != m_byFinal.constEnd() && it.key() == key; ++it) {
        const Entry& entry = *it.value();
        if (entry.session == 0 && entry.token != token && entry.nativePath != nativePath)
            found.push_back(entry);
    }
    return found;
}

// A file an earlier version noted names no peer: it is judged by the shares
// of every server that admits only its shares. Each server's last word on it
// is kept; it goes when the last one that admitted it lets it go, or, once
// every peer's shares are known, whenever none admits it.
bool VfsTemporaryFileLedger::judgeUnownedLocked(Entry& entry, quint64 server, bool admitted)
{
    std::vector<quint64>& by = entry.admittedBy;
    const auto at = std::find(by.begin(), by.end(), server);
    const bool had = at != by.end();
    if (admitted) {
        if (!had)
            by.push_back(server);
        return false;
    }
    if (had)
        by.erase(at);
    return by.empty() && (had || m_sharesKnown);
}

namespace {

bool isUnowned(const Entry& entry)
{
    return entry.peer.isEmpty() && entry.server == 0 && entry.session == 0;
}

} // namespace

std::vector<Entry> VfsTemporaryFileLedger::takeUngranted(
    quint64 server, const QByteArray& peer,
    const std::function<bool(const QByteArray&)>& stillShared)
{
    QMutexLocker lock(&m_mutex);
    std::vector<Entry> taken;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool ofServer = server != 0 && it->server == server && !it->grants.hold();
        // Made for the peer through a server that is gone (in an earlier
        // run): judged by the shares as they stand now.
        const bool earlier = it->server != server && it->session == 0 && !peer.isEmpty()
            && it->peer == peer && !(stillShared && stillShared(it->nativePath));
        const bool unowned = !ofServer && !earlier && server != 0 && isUnowned(*it)
            && judgeUnownedLocked(*it, server, stillShared && stillShared(it->nativePath));
        if (!ofServer && !earlier && !unowned) {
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

void VfsTemporaryFileLedger::sharesKnown()
{
    std::vector<Entry> taken;
    {
        QMutexLocker lock(&m_mutex);
        m_sharesKnown = true;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (!isUnowned(*it) || !it->admittedBy.empty()) {
                ++it;
                continue;
            }
            taken.push_back(*it);
            const auto next = std::next(it);
            eraseLocked(it, true);
            it = next;
        }
    }
    for (const Entry& entry : taken) {
        if (VfsFileOperations::removeIfIdentical(entry.nativePath, entry.identity, VfsWalkRoot(),
                                                 -1)) {
            Logger::log(Logger::VSRV, "removed the left temporary %s: no longer shared",
                        entry.nativePath.constData());
        }
    }
}

void VfsTemporaryFileLedger::forgetServer(quint64 server)
{
    QMutexLocker lock(&m_mutex);
    for (Entry& entry : m_entries) {
        auto& by = entry.admittedBy;
        by.erase(std::remove(by.begin(), by.end(), server), by.end());
    }
}

int VfsTemporaryFileLedger::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

int VfsTemporaryFileLedger::countOf(const QByteArray& peer) const
{
    QMutexLocker lock(&m_mutex);
    return m_usage.value(peer).entries;
}
