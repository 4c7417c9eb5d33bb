// What a copy job holds on its peers beside the other copies of this
// machine: its temporary files on the destination, within the room the
// jobs into that destination share (VfsCopyBudget), and the small files it
// keeps open side by side, within its share of each peer's open files.

#include "jobs/vfscopyjob_p.h"

#include "vfs/client/vfsclient.h"

void VfsCopyJobPrivate::joinBudgets()
{
    std::shared_ptr<VfsCopyBudget> now[2] = {VfsCopyBudget::of(clients[SourceSide]),
                                             VfsCopyBudget::of(clients[DestinationSide])};
    for (const std::shared_ptr<VfsCopyBudget>& before : budgets) {
        if (before && before != now[SourceSide] && before != now[DestinationSide])
            before->leave(q);
    }
    waitingForRoom = false;
    if (inLine && budgets[DestinationSide])
        budgets[DestinationSide]->stopWaiting(q);
    inLine = false;
    budgets[SourceSide] = now[SourceSide];
    budgets[DestinationSide] = now[DestinationSide];
    if (now[SourceSide] == now[DestinationSide]) {
        if (now[SourceSide])
            now[SourceSide]->join(q, 2);
    } else {
        for (const std::shared_ptr<VfsCopyBudget>& budget : now) {
            if (budget)
                budget->join(q, 1);
        }
    }
    // What an earlier try left there is held still.
    if (now[DestinationSide])
        now[DestinationSide]->hold(q, temporaries.held(), temporaries.heldBytes());
}

void VfsCopyJobPrivate::leaveBudgets()
{
    waitingForRoom = false;
    inLine = false;
    for (std::shared_ptr<VfsCopyBudget>& budget : budgets) {
        if (budget)
            budget->leave(q);
        budget.reset();
    }
}

// Each file copied is held unfinished on the destination until its group
// renames it: a group, and the files copied while it is checked, stay
// within what the job may hold beside the other jobs into the destination
// (alone: the whole of the budget), however many files the folder holds and
// however long their paths are.
bool VfsCopyJobPrivate::roomForUnfinished(int quarters) const
{
    qint64 next = 0;
    if (!pending.empty()) {
        bool ok = false;
        const QString name = nameOf(pending.back().item.path, &ok);
        next = VfsCopyTemporaryFiles::recordBytes(
            joinPath(targetDirectory, VfsCopyJob::partName(name)), name);
    }
    VfsCopyBudget::Room room{VfsCopyJob::MaxUnfinishedFiles, VfsCopyJob::MaxUnfinishedBytes};
    if (budgets[DestinationSide])
        room = budgets[DestinationSide]->room(q);
    return qint64(temporaries.held() + 1) * 4 <= qint64(room.files) * quarters
        && (temporaries.heldBytes() + next) * 4 <= room.bytes * quarters;
}

bool VfsCopyJobPrivate::waitForRoom()
{
    if (roomForUnfinished(4)) {
        if (inLine)
            leaveLine();
        return false;
    }
    const std::shared_ptr<VfsCopyBudget>& budget = budgets[DestinationSide];
    if (!budget || temporaries.held() > 0) {
        Logger::log(Logger::VMG2, "no room beside the other copies; goes on with what it holds");
        return false;
    }
    bool ok = false;
    const QString name = nameOf(pending.back().item.path, &ok);
    const qint64 next = VfsCopyTemporaryFiles::recordBytes(
        joinPath(targetDirectory, VfsCopyJob::partName(name)), name);
    Logger::log(Logger::VMG2, "waits for room beside the other copies into the destination");
    const bool told = waitingForRoom;
    waitingForRoom = true;
    inLine = true;
    budget->wait(q, next, q, [this] { roomGiven(); });
    // The window tells why at once, not only at its next look.
    if (!told)
        emit q->stateChanged();
    return true;
}

void VfsCopyJobPrivate::roomGiven()
{
    if (!waitingForRoom || jobState != NextItem || abortRequested)
        return;
    waitingForRoom = false;
    schedule(VfsJob::ActionStep, __LINE__);
}

void VfsCopyJobPrivate::leaveLine()
{
    const bool told = waitingForRoom;
    waitingForRoom = false;
    inLine = false;
    if (budgets[DestinationSide])
        budgets[DestinationSide]->stopWaiting(q);
    if (told)
        emit q->stateChanged();
}

// Each small file copied side by side holds a file open on both peers and
// has up to two requests out at each (the source's digest and its data);
// the checked files' times and names, and a large file's digests, reads
// and writes, take requests as well. A peer serves a bounded number of each
// for the copies of one machine: beside other jobs, the job keeps within
// its share at each side with all of them out at once (two per small
// file, half of the share for those; a quarter for times and names; an
// eighth each for reads and writes and for digests), and keeps files open
// there for half of it at most.
void VfsCopyJobPrivate::shareLimits()
{
    int share = -1;
    for (const std::shared_ptr<VfsCopyBudget>& budget : budgets) {
        const int side = budget ? budget->share(q) : -1;
        if (side >= 0 && (share < 0 || side < share))
            share = side;
    }
    requestShare = share;
    VfsCopyJob::InFlight now = asked;
    if (share >= 0) {
        now.files = std::min(asked.files, std::max(2, share / 4));
        now.settleRequests = std::min(asked.settleRequests, std::max(1, share / 4));
        now.transfers = std::min(asked.transfers, std::max(1, share / 8));
        now.digestBatches = std::min(asked.digestBatches, std::max(1, share / 8));
    }
    // The reads and writes of a transfer go through their records up to the
    // limit: it changes only while none is out.
    if (now.transfers != limits.transfers && !transfersIdle())
        now.transfers = limits.transfers;
    limits = now;
}

bool VfsCopyJobPrivate::openRoom() const
{
    return requestShare < 0 || 2 * (lanes.size() + closing.size()) < size_t(requestShare);
}
