/*
 * Holds what every file-system client shares: the form in which a path is sent to the peer, the
 * check that it fits a command's path field, the metatype registration the queued update signals
 * need across threads, and the copyBlocks fallback for peers that cannot copy blocks. That
 * fallback fails the record at once but hands it back through a queued call, so callers see the
 * same order as with a real answer.
 */
#include "vfs/client/vfsclient.h"

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommand.h"

QByteArray VfsClientJob::wirePath(const QString& path, const QString& beneath)
{
    // Example: beneath "/share/" and path "/share/a/b" give folder "/share" and "/share/./a/b". A
    // path equal to "/share" or "/share/", one outside the folder, or an empty beneath is sent
    // unchanged.
    const QString folder = beneath.endsWith(QLatin1Char('/')) ? beneath.chopped(1) : beneath;
    if (beneath.isEmpty() || path.size() <= folder.size() + 1
        || !path.startsWith(folder + QLatin1Char('/'))) {
        return path.toUtf8();
    }
    return (folder + QStringLiteral("/.") + path.mid(folder.size())).toUtf8();
}

bool VfsClientJob::carries(const QString& path, const QString& beneath)
{
    // Measured after wirePath, so the inserted "/." counts; the UTF-8 bytes must stay strictly
    // under PathSize.
    return wirePath(path, beneath).size() < VfsMirkCommand::PathSize;
}

VfsClient::VfsClient(QObject* parent) : QObject(parent)
{
    // The update signals cross threads.
    static const bool registered = [] {
        qRegisterMetaType<VfsListDirectoryJob*>("VfsListDirectoryJob*");
        qRegisterMetaType<VfsListDrivesJob*>("VfsListDrivesJob*");
        qRegisterMetaType<VfsMoveJob*>("VfsMoveJob*");
        qRegisterMetaType<VfsOpenFileJob*>("VfsOpenFileJob*");
        qRegisterMetaType<VfsCloseFileJob*>("VfsCloseFileJob*");
        qRegisterMetaType<VfsReadFileJob*>("VfsReadFileJob*");
        qRegisterMetaType<VfsWriteFileJob*>("VfsWriteFileJob*");
        qRegisterMetaType<VfsDeleteFileJob*>("VfsDeleteFileJob*");
        qRegisterMetaType<VfsHashFileJob*>("VfsHashFileJob*");
        qRegisterMetaType<VfsMakeDirectoryJob*>("VfsMakeDirectoryJob*");
        qRegisterMetaType<VfsCopyBlocksJob*>("VfsCopyBlocksJob*");
        qRegisterMetaType<VfsDrive>("VfsDrive");
        return true;
    }();
    Q_UNUSED(registered)
}

VfsClient::~VfsClient() = default;

void VfsClient::copyBlocks(VfsCopyBlocksJob* job)
{
    if (!job)
        return;
    job->jobStatus = VfsClientJob::JobFailed;
    job->status = FSO_STATUS_NOT_SUPPORTED;
    job->copied = 0;
    // Handed back like every answer: later, from the client's thread.
    QMetaObject::invokeMethod(this, [this, job] { emit copyBlocksUpdate(job); },
                              Qt::QueuedConnection);
}
