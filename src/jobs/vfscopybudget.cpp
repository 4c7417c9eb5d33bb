/*
 * Tracks, for each client, one budget that the copy jobs through that client share. Each job joins
 * and reports what it holds with hold(), and asks room() how much it may hold. A job that finds no
 * room waits in a first-come line. All state sits in m_holders and m_waiters under m_mutex. Every
 * call that changes either one collects at most one wake for the first in line while holding the
 * lock. It sends that wake as a queued call on the waiter's context only after the lock is
 * released.
 */
#include "jobs/vfscopybudget.h"

#include "jobs/vfscopyjob.h"
#include "vfs/client/vfsclient.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>
#include <vector>

static_assert(VfsCopyBudget::Files == VfsCopyJob::MaxUnfinishedFiles
                  && VfsCopyBudget::Bytes == VfsCopyJob::MaxUnfinishedBytes,
              "the jobs together hold what one job alone may");

namespace {

// Guards only the registry hash; each budget's holders and line are under that budget's own
// m_mutex, taken inside this one in of().
QMutex s_registryMutex;
// By client: compared only, never followed (a budget knows whether its
// client is still there).
QHash<const VfsClient*, std::weak_ptr<VfsCopyBudget>>& registry()
{
    static QHash<const VfsClient*, std::weak_ptr<VfsCopyBudget>> budgets;
    return budgets;
}

} // namespace

// Expired entries are swept on every call, so the hash keeps only budgets that some job still
// holds.
std::shared_ptr<VfsCopyBudget> VfsCopyBudget::of(VfsClient* client)
{
    if (!client)
        return nullptr;
    QMutexLocker lock(&s_registryMutex);
    auto& budgets = registry();
    for (auto it = budgets.begin(); it != budgets.end();) {
        if (it->expired())
            it = budgets.erase(it);
        else
            ++it;
    }
    // A live budget under the same key is reused only while its m_client still points to client.
    // That QPointer turns null once that client is destroyed. So a new client made at the same
    // address gets a fresh budget, not the holders and line of the dead one.
    std::shared_ptr<VfsCopyBudget> budget = budgets.value(client).lock();
    if (budget) {
        QMutexLocker budgetLock(&budget->m_mutex);
        if (budget->m_client == client)
            return budget;
    }
    budget = std::make_shared<VfsCopyBudget>();
    budget->m_client = client;
    budgets.insert(client, budget);
    return budget;
}

void VfsCopyBudget::join(const void* job, int sides)
{
    QMutexLocker lock(&m_mutex);
    // operator[] makes a Holder holding nothing for a new job; a job that joins again keeps its
    // files and bytes. sides is clamped: join(job, 5) records 2, join(job, 0) records 1.
    m_holders[job].sides = std::clamp(sides, 1, 2);
}

void VfsCopyBudget::leave(const void* job)
{
    Wakes wakes;
    {
        QMutexLocker lock(&m_mutex);
        m_holders.remove(job);
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                       [job](const Waiter& waiter) { return waiter.job == job; }),
                        m_waiters.end());
        // Room given back, or a line that lost a member, may let the first waiter start.
        wakeLocked(&wakes);
    }
    deliver(wakes);
}

bool VfsCopyBudget::joined(const void* job) const
{
    QMutexLocker lock(&m_mutex);
    return m_holders.contains(job);
}

void VfsCopyBudget::hold(const void* job, int files, qint64 bytes)
{
    Wakes wakes;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_holders.find(job);
        if (it == m_holders.end())
            return; // not joined, or ended
        // Compared before the values are overwritten. A job going from 10 files to 8 has given
        // some back, so the first in line is checked again.
        const bool less = files < it->files || bytes < it->bytes;
        it->files = std::max(0, files);
        it->bytes = std::max<qint64>(0, bytes);
        if (it->files > 0) {
            // It holds room: it waits no more.
            m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                           [job](const Waiter& waiter) { return waiter.job == job; }),
                            m_waiters.end());
        }
        // A job that now holds files has left the line, and may have been first in it, so the next
        // waiter is checked too.
        if (less || it->files > 0)
            wakeLocked(&wakes);
    }
    deliver(wakes);
}

// The job's own holding is left out, so that callers can count it as part of what is free to it.
VfsCopyBudget::Room VfsCopyBudget::othersLocked(const void* job) const
{
    Room others;
    for (auto it = m_holders.cbegin(); it != m_holders.cend(); ++it) {
        if (it.key() == job)
            continue;
        others.files += it->files;
        others.bytes += it->bytes;
    }
    return others;
}

VfsCopyBudget::Room VfsCopyBudget::shareLocked(const void* job) const
{
    // A waiter that already holds files is counted as a holder, not again as a waiter. Example:
    // three holders with files and one empty waiter give 5 jobs for the caller, a share of 409
    // files and 419430 bytes.
    int jobs = 0;
    for (auto it = m_holders.cbegin(); it != m_holders.cend(); ++it) {
        if (it.key() != job && it->files > 0)
            ++jobs;
    }
    for (const Waiter& waiter : m_waiters) {
        if (waiter.job != job && !m_holders.value(waiter.job).files)
            ++jobs;
    }
    ++jobs; // the job itself
    return Room{Files / jobs, Bytes / jobs};
}

bool VfsCopyBudget::turnLocked(const Waiter& first) const
{
    const Room others = othersLocked(first.job);
    const Room share = shareLocked(first.job);
    // The first waiter may start when what others leave is at least its share, and at least one
    // file. In bytes it must also be at least its share or its next file's record, whichever is
    // larger.
    return Files - others.files >= std::max(share.files, 1)
        && Bytes - others.bytes >= std::max(share.bytes, first.needBytes);
}

VfsCopyBudget::Room VfsCopyBudget::room(const void* job) const
{
    QMutexLocker lock(&m_mutex);
    const Holder own = m_holders.value(job);
    const Room others = othersLocked(job);
    // Clamped so that others holding more than the totals yields 0 and never a negative room.
    const Room free{std::max(0, Files - others.files), std::max<qint64>(0, Bytes - others.bytes)};
    if (own.files == 0) {
        // It starts anew: in its turn, and only with a share of room free.
        if (m_waiters.empty()) {
            const Room share = shareLocked(job);
            return free.files >= std::max(share.files, 1) && free.bytes >= share.bytes ? free
                                                                                        : Room();
        }
        const Waiter& first = m_waiters.front();
        // With a line, only the first in it gets any room, and only on its turn; a newcomer cannot
        // start ahead of those waiting.
        return first.job == job && turnLocked(first) ? free : Room();
    }
    const bool othersWait = std::any_of(m_waiters.begin(), m_waiters.end(),
                                        [job](const Waiter& waiter) { return waiter.job != job; });
    if (!othersWait)
        return free;
    // Others wait for their share: this one grows no further than its own.
    const Room share = shareLocked(job);
    // Room is the total the job may hold, its own files included. Example: with 2 holders and 1
    // waiter, a holder's share is 682 files, so it gets at most 682 even when 1500 are free.
    return Room{std::min(free.files, share.files), std::min(free.bytes, share.bytes)};
}

void VfsCopyBudget::wait(const void* job, qint64 needBytes, QObject* context,
                         std::function<void()> wake)
{
    Wakes wakes;
    {
        QMutexLocker lock(&m_mutex);
        // An entry already in line is updated in place, so it keeps its position. woken is reset
        // so the job can be woken again.
        auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                               [job](const Waiter& waiter) { return waiter.job == job; });
        if (it == m_waiters.end()) {
            m_waiters.emplace_back();
            it = m_waiters.end() - 1;
        }
        it->job = job;
        it->needBytes = needBytes;
        it->context = context;
        it->wake = std::move(wake);
        it->woken = false;
        // Its turn may have come already.
        wakeLocked(&wakes);
    }
    deliver(wakes);
}

void VfsCopyBudget::stopWaiting(const void* job)
{
    Wakes wakes;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                                     [job](const Waiter& waiter) { return waiter.job == job; });
        if (it == m_waiters.end())
            return;
        m_waiters.erase(it);
        wakeLocked(&wakes);
    }
    deliver(wakes);
}

bool VfsCopyBudget::waiting(const void* job) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_waiters.begin(), m_waiters.end(),
                       [job](const Waiter& waiter) { return waiter.job == job; });
}

void VfsCopyBudget::wakeLocked(Wakes* wakes)
{
    if (m_waiters.empty())
        return;
    Waiter& first = m_waiters.front();
    // Only the first in line is ever woken, and once per wait(). woken stays set until that job
    // calls wait() again, even if its turn holds on later calls.
    if (first.woken || !turnLocked(first))
        return;
    first.woken = true;
    wakes->emplace_back(first.context, first.wake);
}

void VfsCopyBudget::deliver(const Wakes& wakes)
{
    for (const auto& wake : wakes) {
        // A context destroyed since then reads null and its wake is dropped; otherwise the
        // function runs on the context's thread.
        if (wake.first && wake.second)
            QMetaObject::invokeMethod(wake.first.data(), wake.second, Qt::QueuedConnection);
    }
}

int VfsCopyBudget::share(const void* job) const
{
    QMutexLocker lock(&m_mutex);
    int sides = 0;
    for (const Holder& holder : m_holders)
        sides += holder.sides;
    // A job that has not joined counts 0 sides. With no holders at all, the sum is 0 too, so the
    // answer is -1.
    const int own = m_holders.value(job).sides;
    if (sides <= own)
        return -1;
    // Example: a job copying within one machine (2 sides) beside a job with 1 side makes 3 sides,
    // so each gets 192 / 3 = 64. With 100 sides the result would be 1, so it is raised to 2.
    return std::max(2, Requests / sides);
}
