"""A copy's temporary files are its own. A shares a folder with B for
writing; B copies into it and out of it, over a token bucket on both ends of
the link so that the copies are still running when something happens:

1. B copies a folder of many small files into A's folder; once some of them
   have arrived, A takes the share back. The job ends saying so, with the
   item named "No longer shared by ...", and no part file stays on either
   machine. (5.) The same with B copying such a folder out of A's folder
   into one of its own.
2. B copies a large file into A's folder and the file grows meanwhile: the
   first attempt ends with the file closed, the next one resumes the part
   file the first left; then A takes the share back: the resumed part file
   goes as well.
3. A user's own file named like the temporary file of an incoming file
   survives the copy of that file, byte for byte, and the file arrives.
4. A folder, a link out of the share and a dangling link at the temporary
   names of incoming files, on A (B copies into A's folder) and a dangling
   link on B itself (B copies out of A's folder): every file arrives, the
   job ends, what stood at the names stays as it was.

6. B copies a folder of photos into a folder dd of A's share; a third of the
   way, a program on A renames dd, moves it out of the share, or replaces it
   by a link into the share or out of it. No part file stays anywhere (the
   photos already verified in the folder that went among them), and the
   job's answer is true: finished with every photo where dd leads now, or,
   for the link out of the share, ended saying so, not that the share went.

Every file on both machines is compared by its SHA-256 before and after:
nothing is lost, nothing but the arrived files is new, and no hidden part
file is left anywhere. Needs root and tc; fails, never skips, where
namespaces cannot be made.
"""

import hashlib
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

RATE = "16mbit"
SMALL_FILES = 1500
SMALL_SIZE = 8 << 10
LARGE_SIZE = 24 << 20
UNDER_WAY = 2 << 20        # bytes of the large part file that show the copy runs
ARRIVED = 120              # entries in A's folder that show the small files arrive
COPY_LIMIT = 300.0
END_LIMIT = 120.0
PART_SUFFIX = ".velm-part"
PHOTOS = 45
PHOTO_SIZE = 200 << 10


def part_files(folder, keep=()):
    """Hidden part files below folder, but those in keep (a user's own)."""
    found = []
    for place, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(place, name)
            if name.endswith(PART_SUFFIX) and path not in keep:
                found.append(path)
    return found


def no_part_left(label, folders, before):
    """Waits a while for the part files to go (the job's removals and the
    server's run just after the answer), then fails naming what is left.
    Those there before the case are a user's own and stay (compared by
    check_machines)."""
    keep = {path for path in before if path.endswith(PART_SUFFIX)}

    def none():
        return not any(part_files(folder, keep) for folder in folders)
    try:
        netns.wait_for("%s: no part file left" % label, netns.CONDITION_LIMIT, none)
    except netns.Failure:
        left = [p for folder in folders for p in part_files(folder, keep)]
        raise netns.Failure("%s: %d part file(s) left, e.g. %s" % (label, len(left), left[:3]))


def check_machines(label, before, after, arrived):
    """Each machine's files after a case: those from before, unchanged and
    all there, and besides them only the arrived files, each equal to its
    source (arrived: path there -> path of its source)."""
    lost = sorted(set(before) - set(after))
    if lost:
        raise netns.Failure("%s: gone: %s" % (label, lost[:5]))
    changed = sorted(p for p in before if after[p] != before[p])
    if changed:
        raise netns.Failure("%s: changed: %s" % (label, changed[:5]))
    for path in sorted(set(after) - set(before)):
        if after[path][0] == "folder":
            continue
        if path not in arrived:
            raise netns.Failure("%s: new and no copy of anything: %s %s" % (label, path, after[path]))
        source = arrived[path]
        with open(source, "rb") as f:
            if after[path] != ("file", hashlib.sha256(f.read()).hexdigest()):
                raise netns.Failure("%s: %s arrived other than %s is" % (label, path, source))


def snapshot(roots):
    found = {}
    for root in roots:
        found.update(netns.digests(root))
    return found


def check_taken_back(label, answer, source):
    if answer.get("result") != "aborted":
        raise netns.Failure("%s: the copy did not end as given up: %s" % (label, answer))
    if "no longer shares" not in answer.get("prompt", ""):
        raise netns.Failure("%s: the job does not say the share went: %s" % (label, answer))
    failed = answer.get("failed", [])
    if not failed or any(not item["reason"].startswith("No longer shared by") for item in failed) \
            or not all(item["path"].startswith(source) for item in failed):
        raise netns.Failure("%s: the item is not named with the reason: %s" % (label, failed))


def small_files_taken_back(a, b, b_on_a, a_on_b, work, roots, into_a):
    """Case 1: a folder of many small files, the share taken back meanwhile;
    into_a: B copies into A's folder, else out of it into B's own."""
    label = "small files %s A's folder, share taken back" % ("into" if into_a else "out of")
    shared = os.path.join(work, "files-A", "inbox1" if into_a else "outbox1")
    os.makedirs(shared)
    if into_a:
        many = os.path.join(work, "files-B", "many")
        target = shared
    else:
        many = os.path.join(shared, "many")
        target = os.path.join(work, "files-B", "target1")
        os.makedirs(target)
    os.makedirs(many)
    for i in range(SMALL_FILES):
        netns.write_file(os.path.join(many, "f%04d.bin" % i), SMALL_SIZE, 1000 + i)
    share = netns.share_folder(a, b, b_on_a, a_on_b, shared, writable=True)
    before = snapshot(roots)
    copy = os.path.join(target, "many")
    b.send("%s %s %s %s" % ("copyto" if into_a else "copy", a_on_b, many, target))
    netns.wait_for("%s: files to arrive" % label, COPY_LIMIT,
                   lambda: os.path.isdir(copy) and len(os.listdir(copy)) >= ARRIVED, interval=0.02)
    a.must("unshare %s %s" % (b_on_a, share))
    answer = b._next(END_LIMIT, "the copy of %s" % many)
    netns.log("%s: %d entries in the copy; %s" % (label, len(os.listdir(copy)), answer.get("prompt")))
    check_taken_back(label, answer, many)
    no_part_left(label, roots, before)
    arrived = {os.path.join(copy, name): os.path.join(many, name) for name in os.listdir(copy)}
    check_machines(label, before, snapshot(roots), arrived)


def resumed_part_taken_back(a, b, b_on_a, a_on_b, work, roots):
    """Case 2: a part file an earlier attempt left, resumed, then the share
    goes. The source grows while it is copied: the first attempt ends with
    the file closed, and the next one takes up its part file and writes on."""
    label = "resumed part file, share taken back"
    inbox = os.path.join(work, "files-A", "inbox2")
    os.makedirs(inbox)
    large = os.path.join(work, "files-B", "large.bin")
    netns.write_file(large, LARGE_SIZE, 2001)
    share = netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)

    def written():
        return netns.bytes_below(inbox)

    b.send("copyto %s %s %s" % (a_on_b, large, inbox))
    netns.wait_for("%s: the copy to get under way" % label, COPY_LIMIT,
                   lambda: written() >= UNDER_WAY, interval=0.05)
    with open(large, "ab") as f:
        f.write(random.Random(2002).randbytes(LARGE_SIZE))
    before = {path: digest for path, digest in snapshot(roots).items()
              if not path.startswith(inbox + os.sep)}
    # Past the first attempt's end: the next one writes on in the same part file.
    netns.wait_for("%s: the next attempt to write on" % label, COPY_LIMIT,
                   lambda: written() >= LARGE_SIZE + UNDER_WAY, interval=0.05)
    a.must("unshare %s %s" % (b_on_a, share))
    answer = b._next(END_LIMIT, "the copy of %s" % large)
    netns.log("%s: %.1f MiB written; %s" % (label, written() / 2**20, answer.get("prompt")))
    check_taken_back(label, answer, large)
    no_part_left(label, roots, before)
    check_machines(label, before, snapshot(roots), {})


def users_part_file(a, b, b_on_a, a_on_b, work, roots):
    """Case 3: a user's file named like the incoming file's temporary one."""
    label = "a user's file named like a temporary file"
    inbox = os.path.join(work, "files-A", "inbox3")
    os.makedirs(inbox)
    users = os.path.join(inbox, ".x.bin" + PART_SUFFIX)
    with open(users, "w") as f:
        f.write("".join("a note of the user's own, line %03d\n" % i for i in range(135)))
    source = os.path.join(work, "files-B", "x.bin")
    netns.write_file(source, 300000, 3001)
    netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)
    before = snapshot(roots)
    answer = b.ask("copyto %s %s %s" % (a_on_b, source, inbox), COPY_LIMIT)
    if answer.get("result") != "finished" or answer.get("failed") or answer.get("skipped"):
        raise netns.Failure("%s: the copy did not finish cleanly: %s" % (label, answer))
    no_part_left(label, roots, before)
    check_machines(label, before, snapshot(roots), {os.path.join(inbox, "x.bin"): source})


def things_at_part_names(a, b, b_on_a, a_on_b, work, roots):
    """Case 4: a folder and links at the temporary names, on both machines."""
    label = "a folder or a link at a temporary name"
    inbox = os.path.join(work, "files-A", "inbox4")
    os.makedirs(inbox)
    outside = os.path.join(work, "files-A", "outside.txt")
    with open(outside, "w") as f:
        f.write("A's file outside the share\n")
    folder = os.path.join(inbox, ".y.bin" + PART_SUFFIX)
    os.makedirs(folder)
    with open(os.path.join(folder, "inside.txt"), "w") as f:
        f.write("kept\n")
    os.symlink(outside, os.path.join(inbox, ".z.bin" + PART_SUFFIX))
    os.symlink(os.path.join(work, "files-A", "nowhere"), os.path.join(inbox, ".w.bin" + PART_SUFFIX))
    sources = {}
    for i, name in enumerate(("y.bin", "z.bin", "w.bin")):
        sources[name] = os.path.join(work, "files-B", name)
        netns.write_file(sources[name], 200000 + i, 4001 + i)
    # On A, also a file for B to copy into B's own folder, where a dangling
    # link stands at its temporary name.
    outgoing = os.path.join(inbox, "v.bin")
    netns.write_file(outgoing, 250000, 4010)
    target = os.path.join(work, "files-B", "target4")
    os.makedirs(target)
    os.symlink(os.path.join(work, "files-B", "nowhere"), os.path.join(target, ".v.bin" + PART_SUFFIX))
    netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)
    before = snapshot(roots)
    arrived = {}
    for name, source in sources.items():
        began = time.monotonic()
        answer = b.ask("copyto %s %s %s" % (a_on_b, source, inbox), COPY_LIMIT)
        netns.log("%s: %s in %.1f s, %s retries" % (name, answer.get("result"), time.monotonic() - began,
                                                   answer.get("retries")))
        if answer.get("result") != "finished" or answer.get("failed") or answer.get("retries"):
            raise netns.Failure("%s: the copy of %s did not finish at once: %s" % (label, name, answer))
        arrived[os.path.join(inbox, name)] = source
    began = time.monotonic()
    answer = b.ask("copy %s %s %s" % (a_on_b, outgoing, target), COPY_LIMIT)
    netns.log("v.bin to B: %s in %.1f s, %s retries" % (answer.get("result"), time.monotonic() - began,
                                                        answer.get("retries")))
    if answer.get("result") != "finished" or answer.get("failed") or answer.get("retries"):
        raise netns.Failure("%s: the copy of v.bin did not finish at once: %s" % (label, answer))
    arrived[os.path.join(target, "v.bin")] = outgoing
    no_part_left(label, roots, before)
    check_machines(label, before, snapshot(roots), arrived)


def destination_folder_changed(a, b, b_on_a, a_on_b, work, roots):
    """Case 6: the folder the copy goes into is renamed, moved out of the
    share, or replaced by a link while the copy runs."""
    inbox = os.path.join(work, "files-A", "inbox6")
    other = os.path.join(inbox, "other")
    outside = os.path.join(work, "files-A", "outside6")
    photos = os.path.join(work, "files-B", "photos")
    for folder in (inbox, other, outside, photos):
        os.makedirs(folder)
    sources = {}
    for i in range(PHOTOS):
        name = "p%03d.jpg" % i
        sources[name] = os.path.join(photos, name)
        netns.write_file(sources[name], PHOTO_SIZE, 6000 + i)
    netns.share_folder(a, b, b_on_a, a_on_b, inbox, writable=True)
    changes = ("renamed", "moved out of the share", "replaced by a link into the share",
               "replaced by a link out of the share")
    for n, change in enumerate(changes):
        label = "the destination folder %s mid-copy" % change
        dd = os.path.join(inbox, "dd%d" % n)
        os.makedirs(dd)
        went = os.path.join(outside if "moved" in change else inbox, "dd%d.real" % n)
        before = snapshot(roots)
        copy = os.path.join(dd, "photos")
        b.send("copyto %s %s %s" % (a_on_b, photos, dd))

        def photos_under_way():
            # Arrived, or written and waiting for their names: the files of
            # one folder may take their names together once all are checked.
            names = os.listdir(copy) if os.path.isdir(copy) else []
            return len([name for name in names
                        if name.endswith(".jpg") or name.endswith(".jpg" + PART_SUFFIX)])
        # A third of the way, while photos are still being written in it.
        netns.wait_for("%s: a third of the photos under way" % label, COPY_LIMIT,
                       lambda: photos_under_way() >= PHOTOS // 3 and netns.part_files(copy),
                       interval=0.005)
        os.rename(dd, went)
        if "link into" in change:
            os.symlink(other, dd)
        elif "link out" in change:
            os.symlink(outside, dd)
        answer = b._next(COPY_LIMIT, "the copy into " + dd)
        netns.log("%s: %s, %s retries; %s" % (label, answer.get("result"), answer.get("retries"),
                                              answer.get("prompt")))
        no_part_left(label, roots, before)
        # Photos that took their names before the change went with their
        # folder; the others are where dd leads now, unless that is out of
        # the share: each photo is in one of the two, as its source is.
        landed = {os.path.join(went, "photos")}
        if "link out" in change:
            if answer.get("result") != "aborted" or "leads" not in answer.get("prompt", "") \
                    or "no longer shares" in answer.get("prompt", ""):
                raise netns.Failure("%s: the job does not say the link leads out: %s" % (label, answer))
        else:
            if answer.get("result") != "finished" or answer.get("failed"):
                raise netns.Failure("%s: the copy did not finish: %s" % (label, answer))
            landed.add(os.path.join(other if "link into" in change else dd, "photos"))
            missing = [name for name in sources
                       if not any(os.path.isfile(os.path.join(folder, name)) for folder in landed)]
            if missing:
                raise netns.Failure("%s: finished without %s" % (label, missing[:5]))
        after = snapshot(roots)
        for path in sorted(set(after) - set(before)):
            kind = after[path][0]
            if kind == "folder" or (path == dd and kind == "link"):
                continue
            folder, name = os.path.split(path)
            if folder not in landed or name not in sources:
                raise netns.Failure("%s: new and no copy of anything: %s %s" % (label, path, after[path]))
            with open(sources[name], "rb") as f:
                if after[path] != ("file", hashlib.sha256(f.read()).hexdigest()):
                    raise netns.Failure("%s: %s arrived other than its source" % (label, path))


def run_cases(lab, roots):
    work = lab.work
    a, b, b_on_a, a_on_b, _ = netns.pair_and_share(lab, "temp", rate=RATE)
    cases = os.environ.get("VELM_TEMPFILES_CASES", "123456")
    if "1" in cases:
        small_files_taken_back(a, b, b_on_a, a_on_b, work, roots, True)
    if "5" in cases:
        small_files_taken_back(a, b, b_on_a, a_on_b, work, roots, False)
    if "2" in cases:
        resumed_part_taken_back(a, b, b_on_a, a_on_b, work, roots)
    if "3" in cases:
        users_part_file(a, b, b_on_a, a_on_b, work, roots)
    if "4" in cases:
        things_at_part_names(a, b, b_on_a, a_on_b, work, roots)
    if "6" in cases:
        destination_folder_changed(a, b, b_on_a, a_on_b, work, roots)
    for driver in lab.drivers:
        driver.quit()
    netns.log("PASS: a copy's temporary files are its own, on both machines, however it ends")


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        work = lab.work
        os.makedirs(os.path.join(work, "files-A"))
        os.makedirs(os.path.join(work, "files-B"))
        roots = (os.path.join(work, "files-A"), os.path.join(work, "files-B"))
        run_cases(lab, roots)

    return netns.run_test(args, "velm-tempfiles-netns-", body, ("ip", "tc"))


if __name__ == "__main__":
    sys.exit(main())
