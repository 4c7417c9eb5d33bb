"""The permission bits, owner and user attributes of copied files, between
two machines in network namespaces (A shares a folder for writing with B),
both ways: B's files onto A's, and A's files onto B's.

A file replaced keeps its bits (0600, 0444, 0755), its owner and group (a
file of nobody's, 0640) and its user extended attributes, as cp and rsync
keep them; the new version is written beside it and renamed over it, yet
takes all of that. A new file gets its source's bits (0600, 0755, and 0444:
from a share the peer may write, read-only bits are the file's own) as the
receiving driver's umask lets them through, and so does a new folder: a
private tree (0700, its sub-folder 0700) stays private. Each copy is of
files and a folder chosen together, small files and larger ones. Needs root
(to make namespaces, and to give a file to nobody); fails, never skips,
where namespaces cannot be made.
"""

import errno
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

COPY_LIMIT = 300.0
NOBODY = (65534, 65534)
ATTRIBUTE = "user.velm-test"

# name, size, the source's bits, the replaced file's bits (None: a new
# file), whether the replaced file is nobody's, whether it has a user
# attribute.
FILES = [
    ("p600.bin", 3000, 0o644, 0o600, False, False),
    ("p444.bin", 300000, 0o644, 0o444, False, False),
    ("p755.bin", 3000, 0o644, 0o755, False, False),
    ("nobody640.bin", 300000, 0o644, 0o640, True, False),
    ("attr.bin", 3000, 0o644, 0o640, False, True),
    ("new600.bin", 3000, 0o600, None, False, False),
    ("new755.bin", 300000, 0o755, None, False, False),
    ("new444.bin", 300000, 0o444, None, False, False),
]
# A private tree: each folder's path and bits, then its files' (0600).
TREE = "private"
FOLDERS = [("private", 0o700), ("private/inner", 0o700)]
TREE_FILES = [("private/a.bin", 3000), ("private/inner/b.bin", 300000)]


def attributes_kept():
    """Whether the file system of the work folder keeps user attributes."""
    probe = os.path.join(os.environ.get("TMPDIR", "/tmp"), "velm-modes-probe-%d" % os.getpid())
    with open(probe, "wb"):
        pass
    try:
        os.setxattr(probe, ATTRIBUTE, b"x")
        return True
    except OSError as error:
        if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            return False
        raise
    finally:
        os.remove(probe)


def lay_out(source_folder, destination_folder, seed, with_attributes):
    """The sources (each with its bits) and the files they replace."""
    for index, (name, size, mode, replaced, nobodys, attribute) in enumerate(FILES):
        if attribute and not with_attributes:
            continue
        source = os.path.join(source_folder, name)
        netns.write_file(source, size, seed + index)
        os.chmod(source, mode)
        if replaced is None:
            continue
        there = os.path.join(destination_folder, name)
        netns.write_file(there, 1000, seed + 100 + index)
        os.chmod(there, replaced)
        if nobodys:
            os.chown(there, *NOBODY)
        if attribute:
            os.setxattr(there, ATTRIBUTE, b"kept", follow_symlinks=False)
    for folder, _ in FOLDERS:
        os.makedirs(os.path.join(source_folder, folder))
    for index, (name, size) in enumerate(TREE_FILES):
        path = os.path.join(source_folder, name)
        netns.write_file(path, size, seed + 200 + index)
        os.chmod(path, 0o600)
    for folder, mode in reversed(FOLDERS):
        os.chmod(os.path.join(source_folder, folder), mode)


def check(label, source_folder, destination_folder, umask, with_attributes):
    for name, _, mode, replaced, nobodys, attribute in FILES:
        if attribute and not with_attributes:
            continue
        copy = os.path.join(destination_folder, name)
        if netns.content(copy) != netns.content(os.path.join(source_folder, name)):
            raise netns.Failure("%s: %s does not hold its source's bytes" % (label, name))
        st = os.lstat(copy)
        wanted = replaced if replaced is not None else mode & ~umask
        if stat.S_IMODE(st.st_mode) != wanted:
            raise netns.Failure("%s: %s is 0%o, not 0%o" % (label, name, stat.S_IMODE(st.st_mode), wanted))
        owner = NOBODY if nobodys else (os.geteuid(), os.getegid())
        if (st.st_uid, st.st_gid) != owner:
            raise netns.Failure("%s: %s is %d:%d's, not %d:%d's" % ((label, name, st.st_uid, st.st_gid) + owner))
        if attribute and os.getxattr(copy, ATTRIBUTE, follow_symlinks=False) != b"kept":
            raise netns.Failure("%s: %s lost its user attribute" % (label, name))
    for name, _ in TREE_FILES:
        copy = os.path.join(destination_folder, name)
        if netns.content(copy) != netns.content(os.path.join(source_folder, name)):
            raise netns.Failure("%s: %s does not hold its source's bytes" % (label, name))
        if stat.S_IMODE(os.lstat(copy).st_mode) != 0o600:
            raise netns.Failure("%s: %s is 0%o, not 0600" % (label, name, stat.S_IMODE(os.lstat(copy).st_mode)))
    for folder, mode in FOLDERS:
        bits = stat.S_IMODE(os.lstat(os.path.join(destination_folder, folder)).st_mode)
        if bits != mode & ~umask:
            raise netns.Failure("%s: folder %s is 0%o, not 0%o" % (label, folder, bits, mode & ~umask))
    if netns.part_files(destination_folder):
        raise netns.Failure("%s: part files left: %s" % (label, netns.part_files(destination_folder)))
    netns.log("%s: %d entries with the bits, owners and attributes they should have"
              % (label, len(os.listdir(destination_folder))))


def copied(answer, label):
    if answer.get("result") != "finished" or answer.get("failed"):
        raise netns.Failure("%s: the copy did not finish whole: %s" % (label, answer))


def main():
    args = netns.test_arguments(__doc__)
    umask = os.umask(0o022)
    os.umask(umask)

    def body(lab):
        work = lab.work
        inbox = os.path.join(work, "files-A", "inbox")
        from_a = os.path.join(work, "files-A", "inbox", "out")
        own = os.path.join(work, "files-B")
        target = os.path.join(work, "target-B")
        for folder in (inbox, from_a, own, target):
            os.makedirs(folder)
        with_attributes = attributes_kept()
        if not with_attributes:
            netns.log("the file system keeps no user attributes: their file is left out")
        lay_out(own, inbox, 10, with_attributes)
        lay_out(from_a, target, 50, with_attributes)
        a, b, b_on_a, a_on_b, _ = netns.pair_and_share(lab, "modes", inbox, rate=None)
        names = [name for name, _, _, _, _, attribute in FILES if with_attributes or not attribute]
        names.append(TREE)

        chosen = "|".join(os.path.join(own, name) for name in names)
        copied(b.ask("copyto %s %s %s" % (a_on_b, chosen, inbox), COPY_LIMIT), "B to A")
        check("B to A", own, inbox, umask, with_attributes)

        chosen = "|".join(os.path.join(from_a, name) for name in names)
        copied(b.ask("copy %s %s %s" % (a_on_b, chosen, target), COPY_LIMIT), "A to B")
        check("A to B", from_a, target, umask, with_attributes)

        for driver in lab.drivers:
            driver.quit()
        netns.log("PASS: replaced files keep their bits, owners and attributes; new files and "
                  "folders get their sources' bits under the umask, both ways")

    return netns.run_test(args, "velm-modes-netns-", body, ("ip",))


if __name__ == "__main__":
    sys.exit(main())
