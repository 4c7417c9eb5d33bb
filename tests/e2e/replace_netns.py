"""A copy onto files that already exist, between two machines in network
namespaces (A shares a folder for writing with B; a token bucket on both
ends of the link, netnslab.COPY_RATE or the rate VELM_E2E_RATE names, keeps
each copy running for a while).

B copies its own x.bin (a new version) onto A's x.bin (an old version of the
same size, other bytes throughout) and the copy is stopped once the new
bytes are being written: by B's Abort, by killing A (then started again, and
the copy resumes and finishes), by killing B, and by A taking the share
back. Each time A's x.bin must be the old or the new version, never a mix.

A hard link in the destination is replaced as a name: on B, a file of B's
destination that is another name of a file outside it; on A, a file of A's
share that is another name of a file A never shared. Each copy finishes and
the file outside keeps its bytes.

A full destination (a small tmpfs the test mounts) ends the copy with the
reason, at once, without starting over into the same full disk, and leaves
no part file.

The SHA-256 of every file on both machines is taken before and after each
case; only the file the case copies onto may change. Needs root and tc;
fails, never skips, where namespaces cannot be made.
"""

import hashlib
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

SIZE = 48 << 20        # over netnslab.COPY_RATE (some 5 MB/s), about ten seconds
HEAD = 4 << 20         # the new version's first bytes written show the copy under way
COPY_LIMIT = 300.0
FULL_SIZE = "16m"      # the tmpfs, smaller than the file copied into it
FULL_LIMIT = 120.0     # a full disk ends the copy well before this
PART_SUFFIX = ".velm-part"


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def digests(roots):
    """Every regular file below the roots (both machines' folders) by its
    SHA-256; part files are left out (checked on their own)."""
    found = {}
    for root in roots:
        for place, _, files in os.walk(root):
            for name in files:
                path = os.path.join(place, name)
                if name.endswith(PART_SUFFIX) or not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                found[path] = sha(path)
    return found


def head(path):
    try:
        with open(path, "rb") as f:
            return f.read(HEAD)
    except OSError:
        return b""


def check_unchanged(label, before, after, changing=(), allowed=()):
    """Every file as before, but those in changing, which must hold one of
    the allowed digests."""
    for path in set(before) | set(after):
        if path in changing:
            if after.get(path) not in allowed:
                raise netns.Failure("%s: %s is neither the old nor the new version" % (label, path))
        elif before.get(path) != after.get(path):
            raise netns.Failure("%s: %s changed (%s -> %s)" % (label, path, before.get(path), after.get(path)))


class Setup:
    def __init__(self, lab, full):
        self.lab, self.work = lab, lab.work
        self.inbox = os.path.join(self.work, "files-A", "inbox")
        self.private = os.path.join(self.work, "files-A", "private")
        self.own = os.path.join(self.work, "files-B")
        self.target = os.path.join(self.work, "target-B")
        for folder in (self.inbox, self.private, self.own, self.target):
            os.makedirs(folder)
        self.roots = (os.path.join(self.work, "files-A"), self.own, self.target)
        self.new = os.path.join(self.own, "x.bin")
        netns.write_file(self.new, SIZE, 2)
        self.old_bytes = os.path.join(self.work, "old.bin")  # not below any root
        netns.write_file(self.old_bytes, SIZE, 1)
        self.versions = (sha(self.old_bytes), sha(self.new))
        self.full = full
        self.new_head = head(self.new)
        self.old_head = head(self.old_bytes)
        self.a, self.b, self.b_on_a, self.a_on_b, self.share_id = netns.pair_and_share(lab, "repl", self.inbox)

    def share(self):
        self.share_id = netns.share_folder(self.a, self.b, self.b_on_a, self.a_on_b, self.inbox, writable=True)

    def restart(self, side, b_busy=False):
        """Starts side's driver again; with b_busy (B still runs its copy,
        and answers nothing else meanwhile) only until it is ready."""
        driver = self.lab.start_again(side)
        if side == "A":
            self.a = driver
        else:
            self.b = driver
        if not b_busy:
            self.wait_linked(side)

    def wait_linked(self, side):
        netns.wait_link_up(self.a, self.b, time.monotonic(), "restart of " + side)
        netns.wait_listed(self.b, self.a_on_b, self.inbox, "B to list the folder A shares again")

    def start_copy_to_a(self):
        """B starts copying x.bin onto A's and waits until the new version's
        first bytes are being written (beside the old file, or into it). A
        part file a killed copy left is no matter here: it goes first."""
        for part in netns.part_files(self.inbox):
            os.remove(part)
        with open(self.old_bytes, "rb") as f, open(os.path.join(self.inbox, "x.bin"), "wb") as g:
            g.write(f.read())
        self.before = digests(self.roots)
        self.b.send("copyto %s %s %s" % (self.a_on_b, self.new, self.inbox))
        final = os.path.join(self.inbox, "x.bin")

        def under_way():
            return head(final) != self.old_head or any(head(p) == self.new_head
                                                       for p in netns.part_files(self.inbox))
        netns.wait_for("the new version's first bytes to arrive on A", COPY_LIMIT, under_way, interval=0.02)

    def check_x(self, label):
        final = os.path.join(self.inbox, "x.bin")
        after = digests(self.roots)
        check_unchanged(label, self.before, after, {final}, self.versions)
        netns.log("%s: A's x.bin is the %s version" % (label, "new" if after[final] == self.versions[1] else "old"))


def stopped_copies(s):
    # B's Abort.
    s.start_copy_to_a()
    s.b.send("abort")
    answer = s.b._next(COPY_LIMIT, "the aborted copy")
    if answer.get("result") == "finished":
        raise netns.Failure("abort: the copy was done before the abort; nothing was interrupted")
    s.check_x("abort")
    netns.wait_for("abort: no part file on A", netns.CONDITION_LIMIT,
                   lambda: not netns.part_files(s.inbox))

    # A, the receiver, killed and started again: the copy resumes and finishes.
    s.start_copy_to_a()
    s.a.kill()
    s.check_x("receiver killed")
    s.restart("A", b_busy=True)
    answer = s.b._next(COPY_LIMIT, "the copy across A's restart")
    if answer.get("result") != "finished":
        raise netns.Failure("receiver killed: the copy did not finish after A's return: %s" % answer)
    s.wait_linked("A")
    if sha(os.path.join(s.inbox, "x.bin")) != s.versions[1]:
        raise netns.Failure("receiver killed: the finished copy is not the new version")
    s.check_x("receiver killed, copy finished")

    # B, the sender, killed.
    s.start_copy_to_a()
    s.b.kill()
    s.check_x("sender killed")
    s.restart("B")
    s.check_x("sender killed, B back")

    # A takes the share back.
    s.start_copy_to_a()
    s.a.must("unshare %s %s" % (s.b_on_a, s.share_id))
    answer = s.b._next(COPY_LIMIT, "the copy whose share went")
    if answer.get("result") != "aborted":
        raise netns.Failure("share taken back: the copy did not end as given up: %s" % answer)
    s.check_x("share taken back")
    netns.wait_for("share taken back: no part file on A", netns.CONDITION_LIMIT,
                   lambda: not netns.part_files(s.inbox))
    s.share()


def hard_links(s):
    # On B: a file of B's destination is another name of one outside it.
    outside = os.path.join(s.own, "outside")
    os.makedirs(outside)
    kept = os.path.join(outside, "keep.bin")
    netns.write_file(kept, 3 << 20, 31)
    source = os.path.join(s.inbox, "h.bin")
    netns.write_file(source, 3 << 20, 32)
    os.link(kept, os.path.join(s.target, "h.bin"))
    before = digests(s.roots)
    answer = s.b.ask("copy %s %s %s" % (s.a_on_b, source, s.target), COPY_LIMIT)
    if answer.get("result") != "finished":
        raise netns.Failure("hard link on B: the copy did not finish: %s" % answer)
    arrived = os.path.join(s.target, "h.bin")
    check_unchanged("hard link on B", before, digests(s.roots), {arrived}, (sha(source),))
    if os.stat(kept).st_nlink != 1:
        raise netns.Failure("hard link on B: the file outside is still linked into the destination")

    # On A: a file of A's share is another name of one A never shared.
    secret = os.path.join(s.private, "secret.bin")
    netns.write_file(secret, 3 << 20, 33)
    os.link(secret, os.path.join(s.inbox, "h2.bin"))
    mine = os.path.join(s.own, "h2.bin")
    netns.write_file(mine, 3 << 20, 34)
    before = digests(s.roots)
    answer = s.b.ask("copyto %s %s %s" % (s.a_on_b, mine, s.inbox), COPY_LIMIT)
    if answer.get("result") != "finished":
        raise netns.Failure("hard link on A: the copy did not finish: %s" % answer)
    check_unchanged("hard link on A", before, digests(s.roots), {os.path.join(s.inbox, "h2.bin")}, (sha(mine),))
    netns.log("hard links: both copies finished; the files outside kept their bytes")


def full_destination(s):
    full = s.full
    source = os.path.join(s.inbox, "large.bin")
    netns.write_file(source, 24 << 20, 41)
    before = digests(s.roots + (full,))
    began = time.monotonic()
    answer = s.b.ask("copy %s %s %s" % (s.a_on_b, source, full), FULL_LIMIT)
    netns.log("full destination: %s after %.1f s, %d retries: %s"
              % (answer.get("result"), time.monotonic() - began, answer.get("retries", -1),
                 answer.get("prompt")))
    if answer.get("result") != "aborted" or "No space left" not in answer.get("prompt", ""):
        raise netns.Failure("full destination: the copy did not end with the reason: %s" % answer)
    netns.wait_for("full destination: no part file", netns.CONDITION_LIMIT, lambda: not netns.part_files(full))
    if os.listdir(full):
        raise netns.Failure("full destination: left behind: %s" % os.listdir(full))
    check_unchanged("full destination", before, digests(s.roots + (full,)))


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        # The small file system, mounted before the drivers start: the
        # namespace each driver runs in gets the mounts there are then.
        full = os.path.join(lab.work, "full-B")
        os.makedirs(full)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + FULL_SIZE, "tmpfs", full], check=True)
        try:
            s = Setup(lab, full)
            stopped_copies(s)
            hard_links(s)
            full_destination(s)
            for driver in lab.drivers:
                driver.quit()
        finally:
            subprocess.run(["umount", "-l", full], check=False)
        netns.log("PASS: stopped copies leave the old or the new version, hard links stay apart, "
                  "a full disk ends the copy")

    return netns.run_test(args, "velm-replace-netns-", body, ("ip", "tc", "mount"))


if __name__ == "__main__":
    sys.exit(main())
