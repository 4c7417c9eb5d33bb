#pragma once

#include <QHash>
#include <QMutex>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class QObject;
class VfsClient;

// What the copy jobs of this machine share of a peer they copy through the
// same client (see VfsCopyJob). A peer bounds what the copies of one
// machine hold there at once, not what each copy holds: its record of the
// copies' temporary files (opened, not yet renamed), and its table of open
// files. Each job takes its part of that from here.
//
// Unfinished files: every job into the peer tells what it holds there
// (hold()), and holds no more than room() lets it. A job alone has the
// whole of Files and Bytes; beside others, what they leave. A job that
// holds nothing starts only when it may take a fair share (Files divided
// among the jobs that hold or wait), and in the order the jobs came to
// wait: until then it waits (wait()), holding nothing, and is woken once
// others gave back that much; meanwhile no job that holds any takes more
// than such a share. So no job waits while it holds room another needs,
// and none is kept out by another that fills what is given back.
//
// Open files and requests: the peer also bounds the files the copies of
// one machine keep open there, and the requests it works on for them, at
// once (this program: 256 of each). Beside other jobs, a job keeps no more
// of either than its part of Requests, by the sides it copies through the
// client (two when it copies within one machine); alone, as many as it
// likes.
//
// Every call may come from any thread; a waiting job is woken on its own.
class VfsCopyBudget
{
public:
    // Half of what the peer takes from the copies of one machine (this
    // program: 4096 files, 4 MiB of record; VfsCopyJob::MaxUnfinishedFiles),
    // so that a copy of another program instance on this machine, or a
    // peer that takes less, finds room beside them.
    static constexpr int Files = 2048;
    static constexpr qint64 Bytes = 2 * 1024 * 1024;
    // Three quarters of a peer's open files and requests at work (this
    // program: 256 each), the rest for the other requests of the copies
    // and for the windows.
    static constexpr int Requests = 192;

    struct Room
    {
        int files = 0;
        qint64 bytes = 0;
    };

    // The budget of client's peer, shared by every job that takes it: made
    // as needed, gone with the last job that holds it. A client that is
    // gone has none: another one made at its place gets its own.
    static std::shared_ptr<VfsCopyBudget> of(VfsClient* client);

    // The job copies through the client, on sides sides (1, or 2 when its
    // source and destination are both that client's peer); joined again, the
    // sides are set anew.
    void join(const void* job, int sides);
    // The job ended: it gives back all it held, and waits no more.
    void leave(const void* job);
    bool joined(const void* job) const;

    // What the job holds unfinished on the peer now (its temporary files,
    // and what the peer's record of them takes in bytes).
    void hold(const void* job, int files, qint64 bytes);
    // What the job may hold in all now; nothing when it holds nothing and
    // its turn has not come.
    Room room(const void* job) const;
    // The job holds nothing and found no room for the next file, whose
    // record takes needBytes: it waits in line. wake is called on context's
    // thread (queued) once its turn came and the room it may take is free;
    // after that, it calls wait() again if it still found none. A job
    // that waits already keeps its place.
    void wait(const void* job, qint64 needBytes, QObject* context, std::function<void()> wake);
    // The job waits no more (it found room, or it goes on otherwise).
    void stopWaiting(const void* job);
    bool waiting(const void* job) const;

    // How many files the job may keep open, and requests out, at the peer
    // now: its part of Requests by the sides it copies through the client;
    // -1 when it is the only job (as many as it likes).
    int share(const void* job) const;

    // Only tests make one of their own; jobs take of().
    VfsCopyBudget() = default;
    VfsCopyBudget(const VfsCopyBudget&) = delete;
    VfsCopyBudget& operator=(const VfsCopyBudget&) = delete;

private:
    struct Holder
    {
        int sides = 1;
        int files = 0;
        qint64 bytes = 0;
    };
    struct Waiter
    {
        const void* job = nullptr;
        qint64 needBytes = 0;
        QPointer<QObject> context;
        std::function<void()> wake;
        bool woken = false;
    };
    using Wakes = std::vector<std::pair<QPointer<QObject>, std::function<void()>>>;

    // Under the lock: what others hold, in files and bytes.
    Room othersLocked(const void* job) const;
    // The fair share of one job beside those that hold or wait, the job
    // counted among them.
    Room shareLocked(const void* job) const;
    // Whether the first in line may start: its share of room is free.
    bool turnLocked(const Waiter& first) const;
    // Wakes the first in line if its turn came.
    void wakeLocked(Wakes* wakes);
    static void deliver(const Wakes& wakes);

    mutable QMutex m_mutex;
    QHash<const void*, Holder> m_holders;
    std::deque<Waiter> m_waiters;
    QPointer<VfsClient> m_client;
};
