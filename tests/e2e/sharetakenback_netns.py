"""A share taken back in the middle of a copy, over a rate-limited link
(the sending end a token bucket, so that the copy is still running): first B
copies a large file out of a folder A shares for reading, then B copies a
large file into a folder A shares for writing. Each time, once the part file
shows the copy is under way, A removes the share as the share dialog does.
The copy must end at once with the item failed "No longer shared by ...",
hardly any byte may arrive after the share is gone (what was on the wire
then, not the rest of the file), and no part file may stay on either
machine. Needs root and tc; fails, never skips, where namespaces cannot be
made.
"""

import hashlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

SIZE = 96 << 20
RATE = "40mbit"          # about 5 MB/s: the whole file would take some 20 s
UNDER_WAY = 4 << 20      # bytes in the part file that show the copy is running
# Bytes that may still arrive after the share is gone: what A had sent or
# queued on the link by then (its send windows and the bucket's queue), far
# below the rest of the file.
IN_FLIGHT = 16 << 20
START_LIMIT = 120.0      # for the copy to get under way
END_LIMIT = 120.0        # for the copy's answer once the share is gone


class Growth:
    """The most bytes seen under a folder, sampled from a thread of its own
    (a part file removed at the end is seen while it grows)."""

    def __init__(self, folder, interval=0.02):
        self.folder = folder
        self.interval = interval
        self.most = netns.bytes_below(folder)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(self.interval):
            self.most = max(self.most, netns.bytes_below(self.folder))

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.most = max(self.most, netns.bytes_below(self.folder))
        return self.most


def take_back_during_copy(label, sender_side, copier, sharer, command, share, peer_on_sharer,
                          watched, source, network):
    """Starts the copy on copier, waits until watched holds a part file of
    UNDER_WAY bytes, takes the share back on sharer and checks the end."""
    netns.limit_rate(network, sender_side, rate=RATE)
    try:
        copier.send(command)
        netns.wait_for("%s: the copy to get under way" % label, START_LIMIT,
                       lambda: netns.bytes_below(watched) >= UNDER_WAY, interval=0.05)
        # Watched from before the share goes (A's server may remove the part
        # file it was writing as it goes).
        at_revoke = netns.bytes_below(watched)
        growth = Growth(watched)
        sharer.must("unshare %s %s" % (peer_on_sharer, share))
        taken_back = time.monotonic()
        try:
            answer = copier._next(END_LIMIT, repr(command))
        finally:
            most = growth.stop()
        ended = time.monotonic() - taken_back
    finally:
        network.ns(sender_side, "tc", "qdisc", "del", "dev", network.veth[sender_side], "root")
    netns.log("%s: %.1f MiB had arrived when the share went, at most %.1f MiB after it; "
              "the job ended %.1f s later: %s"
              % (label, at_revoke / 2**20, (most - at_revoke) / 2**20, ended, answer.get("prompt")))
    if answer.get("result") != "aborted":
        raise netns.Failure("%s: the copy did not end as given up: %s" % (label, answer))
    if "no longer shares" not in answer.get("prompt", ""):
        raise netns.Failure("%s: the job does not say the share went: %s" % (label, answer))
    failed = answer.get("failed", [])
    if len(failed) != 1 or failed[0]["path"] != source \
            or not failed[0]["reason"].startswith("No longer shared by"):
        raise netns.Failure("%s: the item is not failed with the reason: %s" % (label, failed))
    if most - at_revoke > IN_FLIGHT:
        raise netns.Failure("%s: %d bytes arrived after the share went" % (label, most - at_revoke))
    # The answer comes once the job is gone; the part file it had the
    # removal of, or the one A's server removed, is gone by then or soon.
    netns.wait_for("%s: no part file left" % label, netns.CONDITION_LIMIT,
                   lambda: not netns.part_files(watched))
    arrived = os.path.join(watched, os.path.basename(source))
    if os.path.lexists(arrived):
        raise netns.Failure("%s: %s exists though the copy was stopped" % (label, arrived))


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        network, work, drivers = lab.network, lab.work, lab.drivers

        # B copies out of a folder A shares for reading. Each case limits
        # its sending end itself.
        shared = os.path.join(work, "files-A", "shared")
        os.makedirs(shared)
        source = os.path.join(shared, "big.bin")
        netns.write_file(source, SIZE, 71)
        original = hashlib.sha256(netns.content(source)).hexdigest()
        a, b, b_on_a, a_on_b, share = netns.pair_and_share(lab, "back", shared, writable=False, rate=None)
        target = os.path.join(work, "target-B")
        os.makedirs(target)
        take_back_during_copy("read-only share", "A", b, a, "copy %s %s %s" % (a_on_b, source, target),
                              share, b_on_a, target, source, network)
        if b.ask("list %s %s" % (a_on_b, shared)).get("ok"):
            raise netns.Failure("B still lists the folder A no longer shares")
        if hashlib.sha256(netns.content(source)).hexdigest() != original:
            raise netns.Failure("A's file changed")

        # B copies into a folder A shares for writing.
        inbox = os.path.join(work, "files-A", "inbox")
        os.makedirs(inbox)
        own = os.path.join(work, "files-B")
        os.makedirs(own)
        local = os.path.join(own, "upload.bin")
        netns.write_file(local, SIZE, 72)
        original = hashlib.sha256(netns.content(local)).hexdigest()
        share = netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)
        take_back_during_copy("writable share", "B", b, a, "copyto %s %s %s" % (a_on_b, local, inbox),
                              share, b_on_a, inbox, local, network)
        if os.listdir(inbox):
            raise netns.Failure("A's folder holds what B's stopped copy wrote: %s" % os.listdir(inbox))
        if hashlib.sha256(netns.content(local)).hexdigest() != original:
            raise netns.Failure("B's file changed")
        for driver in drivers:
            driver.quit()
        netns.log("PASS: a share taken back mid-copy, for reading and for writing, ends the copy "
                  "with its reason and leaves no part file")

    return netns.run_test(args, "velm-sharetakenback-netns-", body, ("ip", "tc"))


if __name__ == "__main__":
    sys.exit(main())
