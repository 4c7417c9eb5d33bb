#include "jobwindow/copyjobfeed.h"

#include "jobs/vfscopyjob.h"

#include <QTimer>

CopyJobFeed::CopyJobFeed(VfsCopyJob* job)
    : QObject(job), m_job(job), m_waitTimer(new QTimer(this)), m_itemsTimer(new QTimer(this))
{
    m_waitTimer->setInterval(1000);
    m_itemsTimer->setInterval(250);
    m_itemsTimer->setSingleShot(true);
    connect(m_itemsTimer, &QTimer::timeout, this, &CopyJobFeed::sendItemLists);
    connect(m_waitTimer, &QTimer::timeout, this, &CopyJobFeed::sendWaiting);
    // Direct: the feed and the job share a thread, and the values are read
    // right as the job reports them.
    connect(job, &VfsCopyJob::bytesTotalChanged, this, [this] { emit bytesTotalChanged(m_job->bytesTotal()); });
    connect(job, &VfsCopyJob::bytesCopiedChanged, this, &CopyJobFeed::sendBytesCopied);
    connect(job, &VfsCopyJob::currentFileChanged, this, [this] { emit currentFileChanged(m_job->currentFile()); });
    // A new speed means bytes moved again: a wait that ended goes out
    // before it, not up to a second later.
    connect(job, &VfsCopyJob::writeSpeedChanged, this, [this] {
        sendWaiting();
        sendWriteSpeed();
    });
    connect(job, &VfsCopyJob::totalFileCountChanged, this,
            [this] { emit totalFileCountChanged(m_job->totalFileCount()); });
    connect(job, &VfsCopyJob::userActionPromptChanged, this,
            [this] { emit userPromptChanged(m_job->userActionPrompt()); });
    connect(job, &VfsCopyJob::lastFailureChanged, this, &CopyJobFeed::sendFailure);
    connect(job, &VfsCopyJob::retryCountChanged, this, &CopyJobFeed::sendRetry);
    connect(job, &VfsCopyJob::nextRetryAtChanged, this, &CopyJobFeed::sendRetry);
    auto itemsChanged = [this] {
        if (!m_itemsTimer->isActive())
            m_itemsTimer->start();
    };
    connect(job, &VfsCopyJob::failedItemsChanged, this, itemsChanged);
    connect(job, &VfsCopyJob::skippedItemsChanged, this, itemsChanged);
    connect(job, &VfsJob::stateChanged, this, &CopyJobFeed::sendState);
}

void CopyJobFeed::sendAll()
{
    emit bytesTotalChanged(m_job->bytesTotal());
    sendBytesCopied();
    emit currentFileChanged(m_job->currentFile());
    sendWriteSpeed();
    emit totalFileCountChanged(m_job->totalFileCount());
    emit userPromptChanged(m_job->userActionPrompt());
    sendItemLists();
    sendState();
}

void CopyJobFeed::sendBytesCopied()
{
    emit bytesCopiedChanged(m_job->bytesCopied(), m_job->percentDone(), m_job->verifiedFileCount());
}

void CopyJobFeed::sendWriteSpeed()
{
    emit writeSpeedChanged(m_job->writeSpeed(), m_job->remainingTime());
}

// A job that gives up or ends changes little else: the failure, the tries,
// the prompt and the files done go with the state, as they are then.
void CopyJobFeed::sendState()
{
    sendFailure();
    sendRetry();
    emit userPromptChanged(m_job->userActionPrompt());
    sendBytesCopied();
    const int state = int(m_job->state());
    if (state == VfsJob::VfsJobStateRunning || state == VfsJob::VfsJobStateInit) {
        if (!m_waitTimer->isActive())
            m_waitTimer->start();
    } else {
        m_waitTimer->stop();
        // A job that waits, asks or ends shows its lists as they are.
        if (m_itemsTimer->isActive())
            sendItemLists();
    }
    sendWaiting();
    emit stateChanged(state);
}

void CopyJobFeed::sendWaiting()
{
    const QString waiting = m_waitTimer->isActive() ? m_job->waitingFor() : QString();
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    emit waitingChanged(waiting);
}

void CopyJobFeed::sendFailure()
{
    emit failureChanged(m_job->lastFailure(), m_job->lastFailurePeer(), m_job->lastFailurePath());
}

void CopyJobFeed::sendRetry()
{
    emit retryChanged(m_job->retryCount(), m_job->nextRetryAt());
}

void CopyJobFeed::sendItemLists()
{
    m_itemsTimer->stop();
    const auto send = [this](const std::vector<VfsCopyFailedItem>& items,
                             void (CopyJobFeed::*changed)(const QStringList&, const QStringList&)) {
        QStringList paths, reasons;
        paths.reserve(int(items.size()));
        reasons.reserve(int(items.size()));
        for (const VfsCopyFailedItem& item : items) {
            paths << item.path;
            reasons << item.reason;
        }
        emit(this->*changed)(paths, reasons);
    };
    send(m_job->failedItems(), &CopyJobFeed::failedItemsChanged);
    send(m_job->skippedItems(), &CopyJobFeed::skippedItemsChanged);
}
