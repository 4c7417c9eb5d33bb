"""A copy stopped with the program that runs it (killed, or quit) leaves at
most one temporary file of its file, and the next copy of that file takes it
over. A shares a folder with B for writing; over a token bucket on both ends
of the link, so that the copies are still running when B stops:

1. B copies a new big.bin over an old one in A's share and stops mid-copy,
   ten times over (killed and quit in turn), each time started again; then
   it copies the file in full.
2. The same into a folder of A's share on a file system that keeps no user
   extended attributes (a ramfs the test mounts).
3. The same with B copying A's big.bin over an old one in a folder of its
   own on such a ramfs: the copier's own machine.

After each stop at most one part file stands in the folder, the old file is
whole, and at the end no part file is left and big.bin is the source's, byte
for byte. Needs root, tc and mount; fails, never skips, where namespaces
cannot be made.
"""

import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

RATE = "16mbit"
SIZE = 24 << 20
STOPS = 10
COPY_LIMIT = 300.0


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def head(path):
    try:
        with open(path, "rb") as f:
            return f.read(4096)
    except OSError:
        return b""


def mount_ramfs(folder, mounts):
    os.makedirs(folder)
    subprocess.run(["mount", "-t", "ramfs", "-o", "mode=0755", "ramfs", folder], check=True)
    mounts.append(folder)
    probe = os.path.join(folder, "probe")
    with open(probe, "w"):
        pass
    try:
        os.setxattr(probe, "user.velm.probe", b"1")
        raise netns.Failure("%s keeps user extended attributes: no ramfs?" % folder)
    except OSError:
        pass
    os.remove(probe)


class Case:
    """One folder B's copies of big.bin go into, stopped and started again."""

    def __init__(self, lab, pair, label, folder, into_a, source):
        self.lab = lab
        self.a, self.b, self.b_on_a, self.a_on_b = pair
        self.label = label
        self.folder = folder
        self.into_a = into_a
        self.source = source
        self.final = os.path.join(folder, "big.bin")

    def send(self):
        verb = "copyto" if self.into_a else "copy"
        self.b.send("%s %s %s %s" % (verb, self.a_on_b, self.source, self.folder))

    def made_records(self):
        """How often the record of temporary files of the machine that
        writes the folder noted a file in it as made or taken over."""
        config = "config-A" if self.into_a else "config-B"
        try:
            with open(os.path.join(self.lab.work, config, "temporary-files"), "rb") as f:
                lines = f.read().split(b"\n")
        except OSError:
            return 0
        inside = os.fsencode(self.folder) + b"/"
        count = 0
        for line in lines:
            fields = line.split(b" ")
            # "E <id> <token> <peer> <device> <inode> <birth> <volume> <boot>
            # <handle type> <handle> <path> <final name>"
            if len(fields) == 13 and fields[0] == b"E" and bytes.fromhex(fields[11].decode()).startswith(inside):
                count += 1
        return count

    def wait_under_way(self, made_before):
        """Until this copy made (or took over) its part file and wrote its
        first new bytes into it."""
        new_head = head(self.source)

        def under_way():
            return self.made_records() > made_before and any(
                head(part) == new_head for part in netns.part_files(self.folder))
        try:
            netns.wait_for("%s: the copy to get under way" % self.label, COPY_LIMIT, under_way, interval=0.02)
        except netns.Failure:
            try:
                answer = self.b._next(1, "the copy")
            except netns.Failure:
                answer = "none"
            raise netns.Failure("%s: the copy did not get under way; its answer: %s; part files %s"
                                % (self.label, answer, netns.part_files(self.folder)))

    def restart_b(self):
        self.b = self.lab.start_again("B")
        netns.wait_link_up(self.a, self.b, time.monotonic(), "restart of B")
        shared = self.folder if self.into_a else os.path.dirname(self.source)
        netns.wait_listed(self.b, self.a_on_b, shared, "B to list A's share again")

    def run(self, old):
        stops = []
        for stop in range(1, STOPS + 1):
            made = self.made_records()
            self.send()
            self.wait_under_way(made)
            how = "killed" if stop % 2 else "quit"
            if how == "killed":
                self.b.kill()
            else:
                self.b.quit(now=True)
            parts = netns.part_files(self.folder)
            stops.append(len(parts))
            if len(parts) > 1:
                raise netns.Failure("%s: %d part files after stop %d (%s): %s"
                                    % (self.label, len(parts), stop, how, parts))
            if sha(self.final) != old:
                raise netns.Failure("%s: the old big.bin changed before the new one was whole (stop %d)"
                                    % (self.label, stop))
            self.restart_b()
        netns.log("%s: part files after each stop %s" % (self.label, stops))
        began = time.monotonic()
        self.send()
        answer = self.b._next(COPY_LIMIT, "the full copy into " + self.folder)
        netns.log("%s: the full copy %s in %.1f s" % (self.label, answer.get("result"), time.monotonic() - began))
        if answer.get("result") != "finished" or answer.get("failed"):
            raise netns.Failure("%s: the last copy did not finish: %s" % (self.label, answer))
        netns.wait_for("%s: no part file left" % self.label, netns.CONDITION_LIMIT,
                       lambda: not netns.part_files(self.folder))
        if sha(self.final) != sha(self.source):
            raise netns.Failure("%s: big.bin is not the source's" % self.label)
        return self.b


def run_cases(lab, mounts):
    work = lab.work
    files_a = os.path.join(work, "files-A")
    files_b = os.path.join(work, "files-B")
    # Mounted before the programs start: each runs in a mount namespace of
    # its own, made as it starts.
    mount_ramfs(os.path.join(files_a, "ram"), mounts)
    mount_ramfs(os.path.join(files_b, "ram"), mounts)
    a, b, b_on_a, a_on_b, _ = netns.pair_and_share(lab, "stop", rate=RATE)
    new = os.path.join(files_b, "big.bin")
    netns.write_file(new, SIZE, 71)
    cases = os.environ.get("VELM_STOPPED_CASES", "123")

    def old_in(folder, seed):
        path = os.path.join(folder, "big.bin")
        netns.write_file(path, SIZE, seed)
        return sha(path)

    if "1" in cases:
        inbox = os.path.join(files_a, "inbox")
        os.makedirs(inbox)
        old = old_in(inbox, 72)
        netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)
        b = Case(lab, (a, b, b_on_a, a_on_b), "into A's share", inbox, True, new).run(old)
    if "2" in cases:
        ram = os.path.join(files_a, "ram")
        old = old_in(ram, 73)
        netns.share_folder(a, b, b_on_a, a_on_b, ram, writable=True)
        b = Case(lab, (a, b, b_on_a, a_on_b), "into A's share on a ramfs", ram, True, new).run(old)
    if "3" in cases:
        outbox = os.path.join(files_a, "outbox")
        os.makedirs(outbox)
        theirs = os.path.join(outbox, "big.bin")
        netns.write_file(theirs, SIZE, 74)
        netns.share_folder(a, b, b_on_a, a_on_b, outbox, writable=False)
        ram = os.path.join(files_b, "ram")
        old = old_in(ram, 75)
        b = Case(lab, (a, b, b_on_a, a_on_b), "into B's own ramfs", ram, False, theirs).run(old)
    a.quit()
    b.quit()
    netns.log("PASS: a stopped copy leaves at most one temporary file, and the next copy takes it over")


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        work = lab.work
        os.makedirs(os.path.join(work, "files-A"))
        os.makedirs(os.path.join(work, "files-B"))
        mounts = []
        try:
            run_cases(lab, mounts)
        finally:
            for folder in mounts:
                subprocess.run(["umount", "-l", folder], check=False)

    return netns.run_test(args, "velm-stopped-netns-", body, ("ip", "tc", "mount"))


if __name__ == "__main__":
    sys.exit(main())
