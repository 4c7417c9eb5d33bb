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
"""

import os
import random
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


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        network, work, drivers = lab.network, lab.work, lab.drivers
        os.chmod(work, 0o755)  # A's ordinary user reaches its folders
        logs = os.path.join(work, "logs")
        os.makedirs(logs)
        shared = os.path.join(work, "files-A", "shared")
        make_share(shared, os.path.join(work, "files-A", "outside"))
        os.chown(os.path.dirname(shared), *ORDINARY)
        a = netns.Driver(args.driver, network, "A", "A", os.path.join(work, "config-A"), logs, 1,
                         user=ORDINARY)
        drivers.append(a)
        b = netns.Driver(args.driver, network, "B", "B", os.path.join(work, "config-B"), logs, 1)
        drivers.append(b)
        a.wait_ready()
        b.wait_ready()
        password = "odd %04x" % random.randrange(0x10000)
        url = a.must("invite " + password)["url"]
        accepted = time.monotonic()
        b.must("accept %s %s" % (url, password))
        b_on_a, a_on_b = netns.wait_link_up(a, b, accepted, "pairing")
        # The folder lies in the share, as a folder a user picks in it does.
        a.must("sharerw %s %s" % (b_on_a, os.path.dirname(shared)))
        netns.wait_for("B to list the folder A shared", netns.CONDITION_LIMIT,
                       lambda: b.ask("list %s %s" % (a_on_b, shared)).get("ok"))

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
        for driver in drivers:
            driver.quit()
    return netns.run_test(args, "velm-copyfaults-netns-", body, ("ip", "setpriv"))


if __name__ == "__main__":
    sys.exit(main())
