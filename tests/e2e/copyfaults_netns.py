"""B copies a folder A shares that holds what a file system may hold besides
plain files, then cuts it: a plain file, an empty file, a file A may not read,
a name with a backslash, a name whose bytes are not valid UTF-8, a FIFO, a
link out of the share, a chain of 60 folders with a file at the bottom and a
sparse file. A's program runs as an ordinary user (root reads everything).
B's destination already holds links where two items go: one to a file of
B's and one to a folder of B's, both outside the destination. Each copy
must end: every item arrives equal (the sparse one sparse) or is named among
the job's failed or skipped items with its reason, the plain and empty files
always arrive (the plain one replacing the link itself), the folder that
meets the folder link fails alone, nothing outside B's destination changes,
and the cut deletes on A only what arrived. Needs root; fails, never skips,
where namespaces cannot be made.

Then items chosen directly beside a plain file (a FIFO, a link out of the
share, a file A may not read, a file meeting a folder and a folder meeting a
file on B): each copy and cut ends in its first pass, the plain file arrives
and each of the others is named with its reason; a link chosen alone is
answered. A cut from a folder shared for reading only keeps its items and
says why in words. The same folder copied twice at once into one destination: both
jobs finish, every file arrives whole, A's folder stays as it was and no
temporary file stays. The same folder cut twice at once: both jobs end, what
is gone from under one of them is named as gone, and every file either
arrives whole or stays on A. A folder of large and small files, one A may not read, a FIFO
and a link, copied, removed on B and copied again, several times: each copy
finishes in its first pass and leaves no temporary file. A destination
that already holds an old hidden part file of an incoming file (other bytes,
larger than the source) and a folder named like an incoming file: the copy
ends, the file arrives equal, the folder stays as it was and is named, the
old part file (which this copy did not make) stays as it was, no other part
file stays and nothing outside the destination changes. Every file on
both machines is compared by its SHA-256 before and after.

Every case runs over a token bucket on both ends of the link
(netnslab.COPY_RATE, or the tc rate VELM_E2E_RATE names; "off" for the bare
link), so that the copies take long enough to overlap.
"""

import os
import random
import shutil
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

COPY_LIMIT = 300.0
ORDINARY = (65534, 65534)  # nobody, nogroup
CHAIN = 60
SPARSE = 64 << 20

# name (bytes, relative to the share), what becomes of it: ("equal",),
# ("sparse",), ("failed", reason) or ("skipped", reason); the reasons are the
# English texts' beginnings.
CHAIN_FILE = b"/".join([b"level"] * CHAIN) + b"/bottom.txt"
ITEMS = [
    (b"plain.txt", ("equal",)),
    (b"empty.txt", ("equal",)),
    (b"unreadable.txt", ("failed", "Permission denied on")),
    (b"back\\slash.txt", ("equal",)),
    (b"bad\xffname.txt", ("failed", "The name is not valid text")),
    (b"pipe", ("skipped", "Named pipe")),
    (b"outside", ("skipped", "Symbolic link")),
    (CHAIN_FILE, ("equal",)),
    (b"sparse.bin", ("sparse",)),
    (b"sub", ("failed", "\u201c{copy}/sub\u201d exists and is not a folder")),
]
ALWAYS = (b"plain.txt", b"empty.txt")
# Links B's destination holds where items go, to what lies outside it: the
# link is replaced by a file, and a folder meeting a link fails alone.
LINKS = {b"plain.txt": "secret.txt", b"sub": "dir"}


def shown(name):
    """A name as the job names it: bytes that are not text replaced."""
    return name.decode("utf-8", errors="replace")


def make_share(shared, outside):
    os.makedirs(outside)
    netns.write_file(os.path.join(outside, "secret.txt"), 100, 9)
    os.makedirs(shared)
    root = os.fsencode(shared)
    netns.write_file(os.path.join(shared, "plain.txt"), 150000, 1)
    open(os.path.join(root, b"empty.txt"), "wb").close()
    netns.write_file(os.path.join(shared, "unreadable.txt"), 5000, 2)
    netns.write_file(os.fsdecode(os.path.join(root, b"back\\slash.txt")), 3000, 3)
    with open(os.path.join(root, b"bad\xffname.txt"), "wb") as f:
        f.write(b"not text")
    os.makedirs(os.path.join(root, b"sub"))
    netns.write_file(os.path.join(shared, "sub", "inner.txt"), 2000, 4)
    os.mkfifo(os.path.join(root, b"pipe"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(root, b"outside"))
    chain = os.path.join(root, os.path.dirname(CHAIN_FILE))
    os.makedirs(chain)
    with open(os.path.join(root, CHAIN_FILE), "wb") as f:
        f.write(b"at the bottom")
    with open(os.path.join(root, b"sparse.bin"), "wb") as f:
        f.truncate(SPARSE)
        for offset in (3 << 20, SPARSE - 5000):
            f.seek(offset)
            f.write(random.Random(offset).randbytes(4000))
    for place, dirs, files in os.walk(root):
        os.lchown(place, *ORDINARY)
        for name in dirs + files:
            os.lchown(os.path.join(place, name), *ORDINARY)
    os.chmod(os.path.join(root, b"unreadable.txt"), 0)


def make_links(target, shared, outside):
    """The copy's folder in target, holding the links to what lies in
    outside (a file and a folder whose content a write through the links
    would change)."""
    if not os.path.isdir(outside):
        os.makedirs(os.path.join(outside, "dir"))
        netns.write_file(os.path.join(outside, "secret.txt"), 150000, 7)
        netns.write_file(os.path.join(outside, "dir", "inner.txt"), 2000, 8)
    copy = os.fsencode(os.path.join(target, os.path.basename(shared)))
    os.makedirs(copy)
    for name, leads_to in LINKS.items():
        os.symlink(os.fsencode(os.path.join(outside, leads_to)), os.path.join(copy, name))


def snapshot(folder):
    """Every entry below folder: its kind and its content or link target."""
    found = {}
    for place, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(place, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = ("folder",)
            else:
                found[path] = ("file", netns.content(path))
    return found


def allocated(path):
    return os.stat(path).st_blocks * 512


def check_copy(answer, shared, target, label, reference=None):
    """Every item arrived equal (to the same name below reference, by default
    the shared folder) or is named with its reason, and nothing else is named
    or left half-made."""
    if answer.get("result") != "finished":
        raise netns.Failure("%s did not finish: %s" % (label, answer))
    named = {}
    for kind in ("failed", "skipped"):
        for item in answer.get(kind, []):
            if item["path"] in named:
                raise netns.Failure("%s: %r is named twice: %s and %s"
                                    % (label, item["path"], named[item["path"]], (kind, item["reason"])))
            named[item["path"]] = (kind, item["reason"])
    root = os.fsencode(reference or shared)
    copy = os.fsencode(os.path.join(target, os.path.basename(shared)))
    expected_named = set()
    for name, fate in ITEMS:
        source, arrived = os.path.join(root, name), os.path.join(copy, name)
        where = os.path.join(shared, shown(name))
        if fate[0] in ("failed", "skipped"):
            expected_named.add(where)
            got = named.get(where)
            reason = fate[1].format(copy=os.fsdecode(copy))
            if got is None or got[0] != fate[0] or not got[1].startswith(reason):
                raise netns.Failure("%s: %r should be %s (%s), is %s" % (label, name, fate[0], reason, got))
            if name in LINKS:
                if not os.path.islink(arrived):
                    raise netns.Failure("%s: the link %r is gone though %s" % (label, name, fate[0]))
            elif os.path.lexists(arrived):
                raise netns.Failure("%s: %r arrived though %s" % (label, name, fate[0]))
            continue
        if not os.path.exists(arrived) or os.path.islink(arrived):
            raise netns.Failure("%s: %r did not arrive (named: %s)" % (label, name, named.get(where)))
        if netns.content(source) != netns.content(arrived):
            raise netns.Failure("%s: %r arrived other than it is" % (label, name))
        if fate[0] == "sparse" and allocated(arrived) > allocated(source) + (1 << 20):
            raise netns.Failure("%s: the sparse file arrived with %d bytes allocated, the source has %d"
                                % (label, allocated(arrived), allocated(source)))
    extra = set(named) - expected_named
    if extra:
        raise netns.Failure("%s: named besides: %s" % (label, sorted(extra)))
    for place, _, files in os.walk(copy):
        for name in files:
            if name.endswith(b".velm-part"):
                raise netns.Failure("%s: a temporary file is left: %r" % (label, os.path.join(place, name)))


digests = netns.digests


def own(folder):
    for place, dirs, files in os.walk(folder):
        os.lchown(place, *ORDINARY)
        for name in dirs + files:
            os.lchown(os.path.join(place, name), *ORDINARY)


named_items = netns.named_items


def no_part_files(folder, label):
    for place, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".velm-part"):
                raise netns.Failure("%s: a temporary file is left: %s" % (label, os.path.join(place, name)))


def chosen_items(a, b, a_on_b, share, outside, work):
    """Items chosen directly beside a plain file, by copy and by cut."""
    chosen = os.path.join(share, "chosen")
    os.makedirs(os.path.join(chosen, "d"))
    netns.write_file(os.path.join(chosen, "plain.bin"), 300000, 21)
    netns.write_file(os.path.join(chosen, "secret.bin"), 200000, 22)
    netns.write_file(os.path.join(chosen, "x"), 100000, 23)
    netns.write_file(os.path.join(chosen, "d", "inner.txt"), 1000, 24)
    os.mkfifo(os.path.join(chosen, "pipe.fifo"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(chosen, "link-out"))
    own(chosen)
    os.chmod(os.path.join(chosen, "secret.bin"), 0)
    names = ["plain.bin", "pipe.fifo", "link-out", "secret.bin", "x", "d"]
    selection = "|".join(os.path.join(chosen, name) for name in names)
    for how in ("copy", "cut"):
        target = os.path.join(work, "target-chosen-" + how)
        os.makedirs(os.path.join(target, "x"))
        netns.write_file(os.path.join(target, "x", "kept.bin"), 5000, 25)
        netns.write_file(os.path.join(target, "d"), 5000, 26)
        a_before, b_before = digests(share), digests(target)
        answer = b.ask("%s %s %s %s" % (how, a_on_b, selection, target), COPY_LIMIT)
        netns.log("chosen items, %s: %s, %d retries" % (how, answer.get("result"), answer.get("retries", -1)))
        label = "the %s of chosen items" % how
        if answer.get("result") != "finished" or answer.get("retries") != 0:
            raise netns.Failure("%s did not finish in its first pass: %s" % (label, answer))
        expected = {
            os.path.join(chosen, "pipe.fifo"): ("skipped", "Named pipe"),
            os.path.join(chosen, "link-out"): ("skipped", "Symbolic link"),
            os.path.join(chosen, "secret.bin"): ("failed", "Permission denied on"),
            os.path.join(chosen, "x"): ("failed", "\u201c%s\u201d exists and is not a file"
                                        % os.path.join(target, "x")),
            os.path.join(chosen, "d"): ("failed", "\u201c%s\u201d exists and is not a folder"
                                        % os.path.join(target, "d")),
        }
        named = named_items(answer)
        if set(named) != set(expected) or any(
                named[p][0] != expected[p][0] or not named[p][1].startswith(expected[p][1]) for p in expected):
            raise netns.Failure("%s named %s, not %s" % (label, named, expected))
        arrived = os.path.join(target, "plain.bin")
        b_after = digests(target)
        if b_after.pop(arrived, None) != a_before[os.path.join(chosen, "plain.bin")]:
            raise netns.Failure("%s: the plain file did not arrive whole" % label)
        if b_after != b_before:
            raise netns.Failure("%s changed what was in its destination" % label)
        a_after = digests(share)
        if how == "cut":
            # Only what arrived is deleted.
            del a_before[os.path.join(chosen, "plain.bin")]
        if a_after != a_before:
            raise netns.Failure("%s changed on A what it should not: %s"
                                % (label, set(a_after.items()) ^ set(a_before.items())))
        no_part_files(target, label)
    # A link chosen alone is answered, skipped.
    target = os.path.join(work, "target-link")
    os.makedirs(target)
    answer = b.ask("copy %s %s %s" % (a_on_b, os.path.join(chosen, "link-out"), target), COPY_LIMIT)
    named = named_items(answer)
    if answer.get("result") != "finished" or list(named.values()) != [("skipped", "Symbolic link, not followed.")]:
        raise netns.Failure("a link chosen alone: %s" % answer)
    if os.listdir(target):
        raise netns.Failure("a link chosen alone left %s" % os.listdir(target))


def copy_twice(b, a_on_b, share, work):
    """The same folder copied twice at once into one destination: both jobs
    finish, every file arrives whole, and nothing else stays there (no
    temporary file of either job)."""
    folder = os.path.join(share, "twice-copied")
    os.makedirs(os.path.join(folder, "sub"))
    for i in range(40):
        netns.write_file(os.path.join(folder, "small%02d.txt" % i), 2000 + i * 31, 80 + i)
    for i in range(6):
        netns.write_file(os.path.join(folder, "sub", "big%02d.bin" % i), 400000 + i * 9000, 130 + i)
    own(folder)
    before = {os.path.relpath(p, folder): d for p, d in digests(folder).items()}
    target = os.path.join(work, "target-twice-copied")
    os.makedirs(target)
    answer = b.ask("twice copy %s %s %s" % (a_on_b, folder, target), 2 * COPY_LIMIT)
    answers = answer.get("answers", [])
    netns.log("copy twice: %s" % [(one.get("result"), one.get("retries")) for one in answers])
    if len(answers) != 2:
        raise netns.Failure("the two copies were not both answered: %s" % answer)
    for one in answers:
        if one.get("result") != "finished" or named_items(one):
            raise netns.Failure("a copy did not finish whole: %s" % one)
    copy = os.path.join(target, "twice-copied")
    arrived = {os.path.relpath(p, copy): d for p, d in digests(copy).items()}
    if arrived != before:
        extra = sorted(set(arrived) - set(before))
        raise netns.Failure("the copies differ from their source (left besides: %s)" % extra)
    left = {os.path.relpath(p, folder): d for p, d in digests(folder).items()}
    if left != before:
        raise netns.Failure("the copies changed their source")


def cut_read_only(a, b, b_on_a, a_on_b, work):
    """A cut from a folder A shares for reading only: the copy arrives, and
    the cut keeps every item on A, saying why in words, never by a status
    number."""
    folder = os.path.join(work, "files-A", "read-only")
    os.makedirs(folder)
    netns.write_file(os.path.join(folder, "r.txt"), 4000, 90)
    own(folder)
    before = digests(folder)
    netns.share_folder(a, b, b_on_a, a_on_b, folder)
    target = os.path.join(work, "target-read-only")
    os.makedirs(target)
    answer = b.ask("cut %s %s %s" % (a_on_b, folder, target), COPY_LIMIT)
    if answer.get("result") != "finished" or answer.get("cut") != "finished":
        raise netns.Failure("the cut from a read-only share did not finish: %s" % answer)
    kept = {item["path"]: item["reason"] for item in answer.get("kept", [])}
    wanted = "Kept: it could not be deleted (not permitted)"
    if kept.get(os.path.join(folder, "r.txt")) != wanted:
        raise netns.Failure("the cut from a read-only share kept: %s" % kept)
    for path, reason in kept.items():
        if any(c.isdigit() for c in reason):
            raise netns.Failure("a reason holds a number: %s: %s" % (path, reason))
    if digests(folder) != before:
        raise netns.Failure("the cut changed the read-only share")
    if netns.content(os.path.join(target, "read-only", "r.txt")) != netns.content(os.path.join(folder, "r.txt")):
        raise netns.Failure("the cut's copy from a read-only share did not arrive whole")


def cut_twice(b, a_on_b, share, work):
    """The same folder cut twice at once into one destination: both jobs end,
    and every file arrives once, whole."""
    folder = os.path.join(share, "twice")
    os.makedirs(os.path.join(folder, "sub"))
    for i in range(12):
        netns.write_file(os.path.join(folder, "f%02d.bin" % i), 150000 + i * 7000, 40 + i)
        netns.write_file(os.path.join(folder, "sub", "s%02d.txt" % i), 3000 + i, 60 + i)
    own(folder)
    before = {os.path.relpath(p, folder): d for p, d in digests(folder).items()}
    target = os.path.join(work, "target-twice")
    os.makedirs(target)
    answer = b.ask("twice cut %s %s %s" % (a_on_b, folder, target), 2 * COPY_LIMIT)
    answers = answer.get("answers", [])
    netns.log("cut twice: %s" % [(one.get("result"), one.get("cut"), one.get("retries")) for one in answers])
    if len(answers) != 2:
        raise netns.Failure("the two cuts were not both answered: %s" % answer)
    for one in answers:
        if one.get("result") != "finished" or one.get("cut") != "finished":
            raise netns.Failure("a cut did not finish: %s" % one)
        for path, (kind, reason) in named_items(one).items():
            if kind != "failed" or not reason.startswith("No longer there on"):
                raise netns.Failure("a cut named %s: %s" % (path, reason))
    copy = os.path.join(target, "twice")
    arrived = {os.path.relpath(p, copy): d for p, d in digests(copy).items()}
    left = {os.path.relpath(p, folder): d for p, d in digests(folder).items()} if os.path.isdir(folder) else {}
    for name, digest in before.items():
        if digest[0] == "folder":
            continue
        if arrived.get(name) != digest and left.get(name) != digest:
            raise netns.Failure("%s is lost: neither arrived whole nor left on A" % name)
    for name in arrived:
        if name not in before:
            raise netns.Failure("the cuts left %s in their destination" % name)


def copy_again(b, a_on_b, share, outside, work, rounds=4):
    """A folder copied, removed on B and copied again: each copy finishes in
    its first pass and leaves no temporary file."""
    mixed = os.path.join(share, "mixed")
    os.makedirs(os.path.join(mixed, "sub"))
    netns.write_file(os.path.join(mixed, "big1.bin"), 5000000, 31)
    netns.write_file(os.path.join(mixed, "big2.bin"), 3000000, 32)
    netns.write_file(os.path.join(mixed, "small.txt"), 300, 33)
    netns.write_file(os.path.join(mixed, "sub", "s.txt"), 200, 34)
    netns.write_file(os.path.join(mixed, "secret.bin"), 100000, 35)
    os.mkfifo(os.path.join(mixed, "pipe"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(mixed, "link-out"))
    own(mixed)
    os.chmod(os.path.join(mixed, "secret.bin"), 0)
    before = digests(mixed)
    target = os.path.join(work, "target-again")
    os.makedirs(target)
    copy = os.path.join(target, "mixed")
    for round in range(rounds):
        began = time.monotonic()
        answer = b.ask("copy %s %s %s" % (a_on_b, mixed, target), COPY_LIMIT)
        netns.log("copy again %d: %s in %.1f s, %d retries" % (round, answer.get("result"), time.monotonic() - began,
                                                             answer.get("retries", -1)))
        label = "copy %d of the mixed folder" % round
        if answer.get("result") != "finished" or answer.get("retries") != 0:
            raise netns.Failure("%s did not finish in its first pass: %s" % (label, answer))
        named = named_items(answer)
        expected = {"secret.bin": "failed", "pipe": "skipped", "link-out": "skipped"}
        if {os.path.relpath(p, mixed): kind for p, (kind, _) in named.items()} != expected:
            raise netns.Failure("%s named %s" % (label, named))
        no_part_files(copy, label)
        arrived = {os.path.relpath(p, copy): d for p, d in digests(copy).items()}
        wanted = {os.path.relpath(p, mixed): d for p, d in before.items()
                  if os.path.basename(p) not in expected}
        if arrived != wanted:
            raise netns.Failure("%s arrived other than it is: %s" % (label, set(arrived.items()) ^ set(wanted.items())))
        if digests(mixed) != before:
            raise netns.Failure("%s changed its source" % label)
        shutil.rmtree(copy)


def stale_part(b, a_on_b, share, outside, work):
    """An old part file of an incoming file and a folder named like another
    one already lie in the destination."""
    folder = os.path.join(share, "parted")
    os.makedirs(folder)
    netns.write_file(os.path.join(folder, "data.bin"), 700000, 141)
    netns.write_file(os.path.join(folder, "clash.txt"), 3000, 142)
    netns.write_file(os.path.join(folder, "other.txt"), 4000, 143)
    own(folder)
    before = digests(folder)
    target = os.path.join(work, "target-parted")
    copy = os.path.join(target, "parted")
    os.makedirs(os.path.join(copy, "clash.txt"))
    netns.write_file(os.path.join(copy, "clash.txt", "kept.txt"), 1000, 144)
    netns.write_file(os.path.join(copy, ".data.bin.velm-part"), 2000000, 145)
    old = os.path.getmtime(copy) - 86400 * 3
    os.utime(os.path.join(copy, ".data.bin.velm-part"), (old, old))
    clash_before = digests(os.path.join(copy, "clash.txt"))
    stale = os.path.join(copy, ".data.bin.velm-part")
    stale_before = digests(copy)[stale]
    outside_before = [digests(place) for place in outside]
    beside_before = sorted(os.listdir(work))
    began = time.monotonic()
    answer = b.ask("copy %s %s %s" % (a_on_b, folder, target), COPY_LIMIT)
    netns.log("stale part: %s in %.1f s, %d retries" % (answer.get("result"), time.monotonic() - began,
                                                         answer.get("retries", -1)))
    label = "the copy onto an old part file"
    if answer.get("result") != "finished":
        raise netns.Failure("%s did not finish: %s" % (label, answer))
    named = named_items(answer)
    clash = os.path.join(folder, "clash.txt")
    if set(named) != {clash} or named[clash][0] != "failed" or not named[clash][1].startswith(
            "\u201c%s\u201d exists and is not a file" % os.path.join(copy, "clash.txt")):
        raise netns.Failure("%s named %s" % (label, named))
    # The old part file was not made by this job: someone's own, it stays.
    if digests(copy).get(stale) != stale_before:
        raise netns.Failure("%s took over the part file it did not make" % label)
    os.rename(stale, os.path.join(copy, "stale-part"))
    no_part_files(target, label)
    for name in ("data.bin", "other.txt"):
        if digests(copy).get(os.path.join(copy, name)) != before[os.path.join(folder, name)]:
            raise netns.Failure("%s: %s did not arrive whole" % (label, name))
    if digests(os.path.join(copy, "clash.txt")) != clash_before:
        raise netns.Failure("%s changed the folder named like a file" % label)
    if [digests(place) for place in outside] != outside_before or sorted(os.listdir(work)) != beside_before \
            or os.listdir(target) != ["parted"]:
        raise netns.Failure("%s wrote outside its destination" % label)
    if digests(folder) != before:
        raise netns.Failure("%s changed its source" % label)


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        work = lab.work
        os.chmod(work, 0o755)  # A's ordinary user reaches its folders
        shared = os.path.join(work, "files-A", "shared")
        make_share(shared, os.path.join(work, "files-A", "outside"))
        os.chown(os.path.dirname(shared), *ORDINARY)
        # The folder lies in the share, as a folder a user picks in it does.
        a, b, b_on_a, a_on_b, _ = netns.pair_and_share(lab, "odd", os.path.dirname(shared), listed=shared,
                                                       options={"A": {"user": ORDINARY}})

        # The driver answers Replace for every name that is taken.
        outside = os.path.join(work, "outside-B")
        target = os.path.join(work, "target-B")
        make_links(target, shared, outside)
        before = snapshot(outside)
        began = time.monotonic()
        answer = b.ask("copy %s %s %s" % (a_on_b, shared, target), COPY_LIMIT)
        netns.log("copy: %s in %.1f s, %d retries" % (answer.get("result"), time.monotonic() - began,
                                                       answer.get("retries", -1)))
        check_copy(answer, shared, target, "the copy")
        if snapshot(outside) != before:
            raise netns.Failure("the copy changed what the links in its destination lead to")

        # The cut deletes on A only what arrived; the rest stays where it is.
        moved = os.path.join(work, "target-cut")
        make_links(moved, shared, outside)
        answer = b.ask("cut %s %s %s" % (a_on_b, shared, moved), COPY_LIMIT)
        if answer.get("cut") != "finished":
            raise netns.Failure("the cut did not finish: %s" % answer)
        check_copy(answer, shared, moved, "the cut's copy",
                   os.path.join(target, os.path.basename(shared)))
        if snapshot(outside) != before:
            raise netns.Failure("the cut changed what the links in its destination lead to")
        root = os.fsencode(shared)
        for name, fate in ITEMS:
            there = os.path.lexists(os.path.join(root, name))
            if fate[0] in ("failed", "skipped") and not there:
                raise netns.Failure("the cut deleted %r, which did not arrive" % name)
            if fate[0] not in ("failed", "skipped") and there:
                raise netns.Failure("the cut left %r, which arrived" % name)
        if not stat.S_ISDIR(os.lstat(root).st_mode):
            raise netns.Failure("the cut deleted the shared folder, which holds what did not arrive")

        outside_a = os.path.join(work, "files-A", "outside")
        chosen_items(a, b, a_on_b, os.path.dirname(shared), outside_a, work)
        cut_read_only(a, b, b_on_a, a_on_b, work)
        copy_twice(b, a_on_b, os.path.dirname(shared), work)
        cut_twice(b, a_on_b, os.path.dirname(shared), work)
        copy_again(b, a_on_b, os.path.dirname(shared), outside_a, work)
        stale_part(b, a_on_b, os.path.dirname(shared), (outside, os.path.join(work, "files-A")), work)
        for driver in lab.drivers:
            driver.quit()
    return netns.run_test(args, "velm-copyfaults-netns-", body, ("ip", "tc", "setpriv"))


if __name__ == "__main__":
    sys.exit(main())
