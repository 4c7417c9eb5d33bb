#pragma once

// Helpers for the file-system server tests: a server driven by request
// frames through the real parser, with its reply frames decoded again, and
// a snapshot of a directory tree to prove that nothing outside a share was
// touched.

#include "vfs/protocol/vfsmirkcommand.h"
#include "vfs/protocol/vfsmirkcommandparser.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "vfs/protocol/vfsmirkframewriter.h"
#include "vfs/server/vfsaccesstest.h"
#include "vfs/server/vfsservervelm.h"
#include "vfs/server/vfstemporaryfileledger.h"
#include "vfs/server/vfstrash.h"
#include "vfs/watch/idriveplatform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vfsservertest {

constexpr quint8 NoReply = 0xFF;

inline PeerAclDto share(const QString& uuid, const QString& name, const QString& selector,
                        quint32 flags)
{
    PeerAclDto dto;
    dto.uuid = uuid;
    dto.name = name;
    dto.selector = selector;
    dto.flags = flags;
    dto.timestamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return dto;
}

// The tests run as root, where access() allows everything: this one allows
// everything too, except execute (enter) on the paths it is told.
inline VfsAccessTest permissiveAccess(QStringList noEnter = {})
{
    return VfsAccessTest([noEnter](const QByteArray& path, int mode) {
        return !(mode & VfsAccessTest::Execute) || !noEnter.contains(QFile::decodeName(path));
    });
}

// A trash that records what it was given and answers as told.
class FakeTrash : public VfsTrash
{
public:
    struct State
    {
        QMutex mutex;
        QList<QByteArray> paths;
        Result answer = Trashed;
    };

    explicit FakeTrash(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    Result moveToTrash(int directoryFd, const char* name, const char* nativePath) override
    {
        Q_UNUSED(directoryFd)
        Q_UNUSED(name)
        QMutexLocker lock(&m_state->mutex);
        m_state->paths.append(QByteArray(nativePath));
        return m_state->answer;
    }

private:
    std::shared_ptr<State> m_state;
};

// A drive platform with nothing in it, for a watcher the tests can create.
class EmptyDrivePlatform : public IDrivePlatform
{
public:
    QVector<MountedVolume> mountedVolumes() const override { return {}; }
    QByteArray udevInfo(const QByteArray&) const override { return {}; }
    QVector<QPair<QString, QString>> diskByUuidLinks() const override { return {}; }
    void startVolumeMonitor() override {}
    void abort() override {}
};

// One server and the frames it sent.
class ServerHarness
{
public:
    // peerId and ledger, when given, are set before the shares (the first
    // shares judge what the peer's copies left in an earlier run).
    explicit ServerHarness(int accessMode, const std::vector<PeerAclDto>& shares = {},
                           quint16 peerVersion = 3, const QByteArray& peerId = QByteArray(),
                           std::shared_ptr<VfsTemporaryFileLedger> ledger = nullptr)
        : server(accessMode)
        , request(new VfsMirkCommand())
        , reply(new VfsMirkCommand())
        , version(peerVersion)
    {
        server.setPeerVersion(peerVersion);
        server.setPeerId(peerId);
        if (ledger)
            server.setTemporaryFileLedger(std::move(ledger));
        server.setShares(shares);
        server.setAccessTest(permissiveAccess());
        QObject::connect(&server, &VfsServerVelm::fsoTransmit,
                         [this](const QByteArray& frame) { frames.append(frame); });
        settle();
        frames.clear(); // the change notices of setShares()
    }

    // Parses the request frame as the peer would and hands it to the server.
    bool feed(const QByteArray& frame)
    {
        if (frame.isNull() || !parser.processCommand(frame, request.get(), version))
            return false;
        server.processIncomingCommand(request.get());
        return true;
    }

    static quint8 commandOf(const QByteArray& frame)
    {
        return frame.size() > 8 ? quint8(frame.at(8)) : 0;
    }
    static quint16 trIdOf(const QByteArray& frame)
    {
        return frame.size() > 11 ? quint16(quint8(frame.at(10)) | (quint8(frame.at(11)) << 8)) : 0;
    }

    // Waits for the reply to a request (same TrId, the request's code with
    // the reply bit), removes it from frames and decodes it into reply.
    bool awaitReply(quint8 command, quint16 trId, int timeout = 10000)
    {
        const quint8 wanted = quint8(command | VfsMirkCommand::ReplyBit);
        int at = -1;
        auto find = [&] {
            for (int i = 0; i < frames.size(); ++i) {
                if (commandOf(frames.at(i)) == wanted && trIdOf(frames.at(i)) == trId) {
                    at = i;
                    return true;
                }
            }
            return false;
        };
        if (!find() && !QTest::qWaitFor(find, timeout))
            return false;
        const QByteArray frame = frames.takeAt(at);
        return parser.processCommand(frame, reply.get(), version);
    }

    // Sends a request and gives the status of its reply (NoReply when none came).
    quint8 call(const QByteArray& frame, int timeout = 10000)
    {
        if (!feed(frame))
            return NoReply;
        return awaitReply(commandOf(frame), trIdOf(frame), timeout) ? reply->status : NoReply;
    }

    // Lets every worker finish and every queued signal arrive.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            const bool idle = QTest::qWaitFor([this] {
                QCoreApplication::processEvents();
                return !server.hasRunningWork();
            }, 10000);
            Q_UNUSED(idle)
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    QList<QByteArray> notices()
    {
        QList<QByteArray> paths;
        for (const QByteArray& frame : frames) {
            if (commandOf(frame) == VfsMirkCommand::DirectoryChanged
                && parser.processCommand(frame, reply.get(), version)) {
                paths.append(reply->pathBytes());
            }
        }
        return paths;
    }

    // The frames other than change notices (which the process-wide watcher
    // may add at any time for directories an earlier test touched).
    QList<QByteArray> replies() const
    {
        QList<QByteArray> result;
        for (const QByteArray& frame : frames) {
            if (commandOf(frame) != VfsMirkCommand::DirectoryChanged)
                result.append(frame);
        }
        return result;
    }

    quint16 nextTrId() { return m_trId++; }

    // Frequent requests.
    quint8 open(const QByteArray& path, quint32 flags, quint16* handle = nullptr)
    {
        const quint8 status = call(VfsMirkCommandWriter::openFileRequest(
            nextTrId(), version, flags, VfsMirkFieldMask(), 0, 0, 0, 0, path));
        if (handle)
            *handle = status == 0 ? reply->handle : 0;
        return status;
    }
    quint8 close(quint16 handle, quint32 flags = 0)
    {
        return call(VfsMirkCommandWriter::closeFileRequest(nextTrId(), flags, handle));
    }
    // An open of a copy's temporary file (OpenHeld in flags), with the copy's
    // token where the peer's version carries one, and with OpenMode in flags
    // the permission bits mode.
    quint8 openCopys(const QByteArray& path, quint32 flags, quint64 token, quint16* handle = nullptr,
                     quint32 mode = 0, const QByteArray& finalName = QByteArray())
    {
        if (!finalName.isEmpty())
            flags |= VfsMirkCommand::OpenFinalName;
        const quint8 status = call(VfsMirkCommandWriter::openFileRequest(
            nextTrId(), version, flags, VfsMirkFieldMask(), 0, 0, 0, 0, path, token, mode,
            finalName));
        if (handle)
            *handle = status == 0 ? reply->handle : 0;
        return status;
    }
    quint8 write(quint16 handle, const QByteArray& data, quint64 offset = 0)
    {
        return call(VfsMirkCommandWriter::writeFileRequest(nextTrId(), 0, handle, offset,
                                                           data.constData(), data.size()));
    }
    // A copy removes a temporary file of its own.
    quint8 removeCopys(const QByteArray& path, quint64 token)
    {
        return call(VfsMirkCommandWriter::deleteFileRequest(
            nextTrId(), VfsMirkCommand::DeleteTemporary, path, VfsFileStamp(), token));
    }
    // A copy ended: every temporary file it made goes (path: the folder it
    // was sent to).
    quint8 endCopy(const QByteArray& path, quint64 token)
    {
        return call(VfsMirkCommandWriter::deleteFileRequest(
            nextTrId(), VfsMirkCommand::DeleteTemporary | VfsMirkCommand::DeleteCopyEnded, path,
            VfsFileStamp(), token));
    }

    VfsServerVelm server;
    VfsMirkCommandParser parser;
    std::unique_ptr<VfsMirkCommand> request;
    std::unique_ptr<VfsMirkCommand> reply;
    quint16 version;
    QList<QByteArray> frames;

private:
    quint16 m_trId = 1;
};

// The opens of a copy's temporary file: made anew (or one a stopped copy
// left taken over), and the copy's own opened again.
constexpr quint32 CopyMake = VfsMirkCommand::OpenRead | VfsMirkCommand::OpenWrite
    | VfsMirkCommand::OpenExclusive | VfsMirkCommand::OpenHeld;
constexpr quint32 CopyResume =
    VfsMirkCommand::OpenRead | VfsMirkCommand::OpenWrite | VfsMirkCommand::OpenHeld;
// Two copies' tokens, a share's uuid and two peers' ids.
constexpr quint64 CopyA = 0xA11CE5;
constexpr quint64 CopyB = 0xB0B;
const QString ShareId = QStringLiteral("{00000000-0000-0000-0000-0000000000a1}");
const QByteArray PeerA("{00000000-0000-0000-0000-00000000beea}");
const QByteArray PeerB("{00000000-0000-0000-0000-00000000beeb}");

// Holds the server in one kind of write operation, as a busy disk would,
// while it is on: each operation held says so, and it and every later one go
// on once the gate is let go (at the latest when the gate goes).
class OperationGate
{
public:
    OperationGate(VfsServerVelm& server, VfsServerVelm::WriteOperation operation, bool on)
        : m_state(std::make_shared<State>())
    {
        m_state->holding = on;
        server.setWriteFault(
            [state = m_state, operation](VfsServerVelm::WriteOperation op, const QByteArray&) {
                if (op == operation && state->holding) {
                    state->held.release();
                    state->go.tryAcquire(1, 60000);
                }
                return 0;
            });
    }
    ~OperationGate() { letGo(); }
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    void hold() { m_state->holding = true; }
    bool awaitHeld() { return m_state->held.tryAcquire(1, 60000); }
    void letGo()
    {
        if (m_state->holding.exchange(false))
            m_state->go.release();
    }

private:
    struct State
    {
        std::atomic<bool> holding{false};
        QSemaphore go, held;
    };
    std::shared_ptr<State> m_state;
};

// Every entry below root (links not followed), with its type, size, mode,
// modification time and, for files, content digest; subtrees named in
// skip (relative paths) are left out.
inline QMap<QString, QByteArray> snapshot(const QString& root, const QStringList& skip = {})
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        bool skipped = false;
        for (const QString& s : skip)
            skipped = skipped || relative == s || relative.startsWith(s + QLatin1Char('/'));
        if (skipped)
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QByteArray facts = QByteArray::number(uint(st.st_mode)) + ' '
            + QByteArray::number(S_ISDIR(st.st_mode) ? 0 : qlonglong(st.st_size)) + ' '
            + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
            + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
        if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                facts += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target,
                                              sizeof(target));
            facts += ' ' + QByteArray(target, int(qMax<ssize_t>(length, 0)));
        }
        tree.insert(relative, facts);
    }
    return tree;
}

// Bytes of a given size that differ from those of another seed and repeat
// no short period, so a misplaced or lost block shows.
inline QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// The copy of token makes its temporary file at name; the user removes it
// and writes a file of their own (users) under the name, until the file
// system puts that on the inode number the copy's file had (a few hundred
// tries at most). Whether it did; the user's file stands at name then.
inline bool usersFileOnAReusedInode(ServerHarness& h, const QString& name, const QByteArray& users,
                                    quint64 token)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        quint16 handle = 0;
        if (h.openCopys(QFile::encodeName(name), CopyMake, token, &handle) != 0
            || h.close(handle) != 0)
            return false;
        const quint64 inode = inodeOf(name);
        if (!QFile::remove(name) || !writeFile(name, users))
            return false;
        if (inodeOf(name) == inode)
            return true;
        QFile::remove(name);
    }
    return false;
}

} // namespace vfsservertest
