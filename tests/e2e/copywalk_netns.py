"""What a copy's walk meets besides plain files, between two machines in
network namespaces (A shares a folder with B for reading and writing; both
see one file system, as two machines that mount the same folder do):

- A folder of A copied by B into its own sub-folder, reached on B through a
  link of B's (and, on B alone, a folder of B's copied through a link into
  its own sub-folder): the job ends, names the folder that is its own
  destination as failed, and nothing recurses.
- A sub-folder of A renamed away while B copies it: the job ends in its
  first pass, names each of the sub-folder's files that did not arrive as no
  longer there, and leaves no temporary file.
- B copies into a folder of A outside A's shares: the job ends at once with
  the reason, is not tried again, and A's folder stays as it was.

Every file on both machines is compared by its SHA-256 before and after:
no byte is lost. Every case runs over a token bucket on both ends of the
link (netnslab.COPY_RATE, or the rate VELM_E2E_RATE names). Needs root;
fails, never skips, where namespaces cannot be made.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

COPY_LIMIT = 300.0
LOOP_REASON = "\u201c%s\u201d is the destination folder \u201c%s\u201d itself"


def files_of(folder):
    """relative path -> digest of every file below folder."""
    return {os.path.relpath(p, folder): d for p, d in netns.digests(folder).items() if d[0] == "file"}


def depth(folder):
    deepest = 0
    for place, _, _ in os.walk(folder):
        deepest = max(deepest, os.path.relpath(place, folder).count(os.sep) + 1)
    return deepest


def make_tree(folder, seed):
    os.makedirs(os.path.join(folder, "sub", "deeper"))
    netns.write_file(os.path.join(folder, "one.bin"), 300000, seed)
    netns.write_file(os.path.join(folder, "two.txt"), 2000, seed + 1)
    netns.write_file(os.path.join(folder, "sub", "three.bin"), 200000, seed + 2)
    netns.write_file(os.path.join(folder, "sub", "deeper", "four.txt"), 1000, seed + 3)


def check_loop(answer, label, source, link, copy):
    """The copy of source into source/sub by way of link ended, named
    source/sub as its own destination, copied the rest once and ran away
    nowhere."""
    netns.log("%s: %s, %d retries" % (label, answer.get("result"), answer.get("retries", -1)))
    if answer.get("result") != "finished" or answer.get("retries") != 0:
        raise netns.Failure("%s did not end in its first pass: %s" % (label, answer))
    loop = os.path.join(source, "sub")
    named = netns.named_items(answer)
    if list(named) != [loop] or named[loop][0] != "failed" \
            or not named[loop][1].startswith(LOOP_REASON % (loop, link)):
        raise netns.Failure("%s named %s, not the loop at %s" % (label, named, loop))
    if depth(source) > 5:
        raise netns.Failure("%s ran away: %d levels below %s" % (label, depth(source), source))
    for name in ("one.bin", "two.txt"):
        if netns.content(os.path.join(copy, name)) != netns.content(os.path.join(source, name)):
            raise netns.Failure("%s: %s did not arrive whole" % (label, name))
    if netns.part_files(source):
        raise netns.Failure("%s left temporary files: %s" % (label, netns.part_files(source)))


def loops(a, b, a_on_b, share, work):
    # Across the machines: A's folder, B's link into its sub-folder.
    source = os.path.join(share, "loop")
    make_tree(source, 10)
    before = files_of(source)
    link = os.path.join(work, "to-loop-sub")
    os.symlink(os.path.join(source, "sub"), link)
    answer = b.ask("copy %s %s %s" % (a_on_b, source, link), COPY_LIMIT)
    check_loop(answer, "the copy into its own sub-folder across the machines", source, link,
               os.path.join(source, "sub", "loop"))
    after = files_of(source)
    for name, digest in before.items():
        if after.get(name) != digest:
            raise netns.Failure("the loop copy changed or lost A's %s" % name)
    # On B alone.
    own = os.path.join(work, "files-B", "loop")
    make_tree(own, 20)
    before = files_of(own)
    link = os.path.join(work, "to-own-sub")
    os.symlink(os.path.join(own, "sub"), link)
    answer = b.ask("copy own %s %s" % (own, link), COPY_LIMIT)
    check_loop(answer, "the copy into its own sub-folder on B", own, link, os.path.join(own, "sub", "loop"))
    after = files_of(own)
    for name, digest in before.items():
        if after.get(name) != digest:
            raise netns.Failure("the loop copy on B changed or lost %s" % name)


def renamed_away(b, a_on_b, share, work):
    source = os.path.join(share, "vanish")
    os.makedirs(os.path.join(source, "sub"))
    netns.write_file(os.path.join(source, "first.bin"), 200000, 30)
    for i in range(3):
        netns.write_file(os.path.join(source, "sub", "big%d.bin" % i), 6000000 + i * 1000, 31 + i)
    netns.write_file(os.path.join(source, "sub", "small.txt"), 300, 35)
    before = files_of(source)
    target = os.path.join(work, "target-vanish")
    os.makedirs(target)
    arriving = os.path.join(target, "vanish", "sub")
    b.send("copy %s %s %s" % (a_on_b, source, target))
    # Once a file of sub is being written on B, sub goes away on A.
    netns.wait_for("a file of the sub-folder to be under way on B", COPY_LIMIT,
                   lambda: os.path.isdir(arriving) and netns.part_files(arriving), interval=0.02)
    moved = os.path.join(source, "sub-moved")
    os.rename(os.path.join(source, "sub"), moved)
    answer = b._next(COPY_LIMIT, "the copy of a folder renamed away")
    netns.log("renamed away: %s, %d retries, named %s" % (answer.get("result"), answer.get("retries", -1),
                                                          netns.named_items(answer)))
    label = "the copy of a sub-folder renamed away"
    if answer.get("result") != "finished" or answer.get("retries") != 0:
        raise netns.Failure("%s did not end in its first pass: %s" % (label, answer))
    named = netns.named_items(answer)
    arrived = files_of(os.path.join(target, "vanish"))
    for name, digest in before.items():
        got = arrived.get(name)
        where = os.path.join(source, name)
        if got is not None:
            if got != digest:
                raise netns.Failure("%s: %s arrived other than it was" % (label, name))
            if where in named:
                raise netns.Failure("%s: %s arrived and is named: %s" % (label, name, named[where]))
            continue
        fate = named.get(where)
        if fate is None or fate[0] != "failed" or not fate[1].startswith("No longer there on"):
            raise netns.Failure("%s: %s did not arrive and is named %s" % (label, name, fate))
    if not any(name.startswith("sub/") and name not in arrived for name in before):
        raise netns.Failure("%s: every file of the sub-folder arrived; the rename came too late" % label)
    if set(named) - {os.path.join(source, n) for n in before}:
        raise netns.Failure("%s named besides: %s" % (label, named))
    if netns.part_files(target):
        raise netns.Failure("%s left temporary files: %s" % (label, netns.part_files(target)))
    # A lost nothing: the sub-folder's files are where it went.
    now = files_of(source)
    for name, digest in before.items():
        where = name.replace("sub/", "sub-moved/", 1) if name.startswith("sub/") else name
        if now.get(where) != digest:
            raise netns.Failure("%s: A's %s changed or is lost" % (label, name))


def outside_the_shares(a, b, a_on_b, work):
    outside = os.path.join(work, "files-A", "not-shared")
    os.makedirs(outside)
    netns.write_file(os.path.join(outside, "kept.txt"), 1000, 40)
    mine = os.path.join(work, "files-B", "outgoing.bin")
    netns.write_file(mine, 500000, 41)
    a_before, b_before = netns.digests(outside), netns.digests(os.path.join(work, "files-B"))
    began = time.monotonic()
    answer = b.ask("copyto %s %s %s" % (a_on_b, mine, outside), COPY_LIMIT)
    took = time.monotonic() - began
    netns.log("into a folder outside the shares: %s in %.1f s, %s" % (answer.get("result"), took,
                                                                      answer.get("prompt")))
    label = "the copy into a folder outside A's shares"
    if answer.get("result") != "aborted" or answer.get("retries", 0) < 1000000:
        raise netns.Failure("%s was not given up at once: %s" % (label, answer))
    wanted = "Not permitted on"
    if not answer.get("prompt", "").startswith(wanted) or outside not in answer.get("prompt", ""):
        raise netns.Failure("%s gave the reason %r" % (label, answer.get("prompt")))
    if answer.get("restarts") != 0:
        raise netns.Failure("%s waited to try again %s time(s) before it gave up"
                            % (label, answer.get("restarts")))
    if netns.digests(outside) != a_before or netns.digests(os.path.join(work, "files-B")) != b_before:
        raise netns.Failure("%s changed files" % label)


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        work = lab.work
        share = os.path.join(work, "files-A", "shared")
        os.makedirs(share)
        os.makedirs(os.path.join(work, "files-B"))
        a, b, _, a_on_b, _ = netns.pair_and_share(lab, "walk", share)
        a_all, b_all = os.path.join(work, "files-A"), os.path.join(work, "files-B")
        outside_the_shares(a, b, a_on_b, work)
        loops(a, b, a_on_b, share, work)
        renamed_away(b, a_on_b, share, work)
        # Nothing was left half-made anywhere.
        for folder in (a_all, b_all, work):
            if netns.part_files(folder):
                raise netns.Failure("temporary files are left: %s" % netns.part_files(folder))
        for driver in lab.drivers:
            driver.quit()
    return netns.run_test(args, "velm-copywalk-netns-", body, ("ip", "tc"))


if __name__ == "__main__":
    sys.exit(main())
