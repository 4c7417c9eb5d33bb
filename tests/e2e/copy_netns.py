"""Copies between two engines in two network namespaces, as a user of two
machines meets them: a cut of a small tree while a file is written into it,
a cut that keeps a file written to after its copy,
the receiver killed in the middle of a copy, the sender killed and started
again. Needs root; fails, never skips, where namespaces cannot be made.

What must hold is checked; how long things take is only printed.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

COPY_LIMIT = 600.0
RELIST_LIMIT = 150.0  # the first listing after the receiver is back; the client fails it long before
BIG = 32 << 20         # interrupted mid-way, so bigger than what a moment moves
TREE_BULK = 8 << 20    # the cut's tree: still copying when a file appears in it
RATE = "80mbit"        # A to B: a fast LAN, slow enough that copies take a while


def cut_while_written(a, b, a_on_b, shared, target):
    """A cut of a small tree while a file is written into it, as a download
    would be: the file appears once the copy is under way and grows until
    the cut has answered. Nothing leaves A that B does not hold alike; the
    file being written survives with the folders on its path."""
    tree = os.path.join(shared, "tree")
    os.makedirs(os.path.join(tree, "sub", "deeper"))
    originals = {}
    for i in range(40):
        rel = os.path.join("sub" if i % 2 else "", "deeper" if i % 4 == 1 else "", "f%02d.bin" % i)
        path = os.path.join(tree, rel)
        netns.write_file(path, 20000 + 977 * i, i)
        originals[os.path.normpath(rel)] = netns.content(path)
    # Bytes enough that the copy is still running when the file appears.
    netns.write_file(os.path.join(tree, "sub", "bulk.bin"), TREE_BULK, 99)
    originals[os.path.join("sub", "bulk.bin")] = netns.content(os.path.join(tree, "sub", "bulk.bin"))
    total = sum(len(data) for data in originals.values())
    late = os.path.join(tree, "sub", "deeper", "late.txt")
    answered = threading.Event()
    written = []

    def writer():
        with open(late, "wb") as f:
            while not answered.is_set():
                chunk = (b"%06d " % len(written)) * 100
                f.write(chunk)
                f.flush()
                written.append(chunk)
                time.sleep(0.01)
    b.send("cut %s %s %s" % (a_on_b, tree, target))
    wait_growth(target, 0, COPY_LIMIT, "the cut to start copying")
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    began_at = netns.bytes_below(target)
    try:
        answer = b._next(COPY_LIMIT, "the cut")
    finally:
        answered.set()
        thread.join()
    if began_at >= total:
        raise netns.Failure("the copy was done before late.txt was written (%d of %d bytes on B)"
                            % (began_at, total))
    if not answer.get("ok"):
        raise netns.Failure("the cut failed: %s" % answer)
    for rel, data in originals.items():
        src, dst = os.path.join(tree, rel), os.path.join(target, "tree", rel)
        if not os.path.exists(src) and (not os.path.exists(dst) or netns.content(dst) != data):
            raise netns.Failure("%s left A without arriving whole on B" % rel)
    whole = b"".join(written)
    copied_late = os.path.join(target, "tree", "sub", "deeper", "late.txt")
    on_b = netns.content(copied_late) if os.path.exists(copied_late) else None
    if on_b is not None and not whole.startswith(on_b):
        raise netns.Failure("B holds a late.txt that was never a version of A's")
    # Every byte written is on A, or late.txt left A and every byte is on B.
    if os.path.exists(late):
        if netns.content(late) != whole:
            raise netns.Failure("the file written during the cut was cut short on A")
    elif on_b != whole:
        raise netns.Failure("the file written during the cut left A with %d of its %d bytes on B"
                            % (len(on_b or b""), len(whole)))
    # A late.txt that was copied but stayed on A was kept for its change, and
    # the cut says so.
    if on_b is not None and os.path.exists(late) and on_b != whole:
        reasons = [k["reason"] for k in answer.get("kept", []) if k["path"] == late]
        if reasons != ["Kept: it changed after it was copied"]:
            raise netns.Failure("late.txt changed after its copy and stayed, but the cut's kept "
                                "list says %r" % reasons)
    gone = sum(not os.path.exists(os.path.join(tree, r)) for r in originals)
    netns.log("cut while a file is written: %d of %d files gone from A (the copy was at %d of %d "
              "bytes when late.txt appeared, %d bytes written to it); late.txt on B: %s; "
              "failed: %s; kept: %s"
              % (gone, len(originals), began_at, total, len(b"".join(written)),
                 "%d bytes" % os.path.getsize(copied_late) if os.path.exists(copied_late) else "no",
                 ", ".join("%s (%s)" % (os.path.relpath(f["path"], shared), f["reason"])
                           for f in answer.get("failed", [])) or "nothing",
                 ", ".join("%s (%s)" % (os.path.relpath(k["path"], shared), k["reason"])
                           for k in answer.get("kept", [])) or "nothing"))


def cut_after_a_change(b, a_on_b, shared, target):
    """A cut of a folder whose small file is written to on A after its copy
    arrived on B, while a big file still copies: the cut keeps the small
    file and its folder on A, and says why; the big file goes."""
    folder = os.path.join(shared, "notes")
    os.makedirs(os.path.join(folder, "z"))
    note = os.path.join(folder, "note.txt")
    netns.write_file(note, 3000, 7)
    netns.write_file(os.path.join(folder, "z", "bulk.bin"), BIG, 8)
    b.send("cut %s %s %s" % (a_on_b, folder, target))
    arrived = os.path.join(target, "notes", "note.txt")
    netns.wait_for("note.txt to arrive on B", COPY_LIMIT, lambda: os.path.exists(arrived),
                   interval=0.02)
    try:
        with open(note, "ab") as f:
            f.write(b"a line written after the copy\n")
    except FileNotFoundError:
        raise netns.Failure("note.txt left A before the copy of the big file was done")
    whole = netns.content(note)
    answer = b._next(COPY_LIMIT, "the cut after a change")
    if not answer.get("ok"):
        raise netns.Failure("the cut failed: %s" % answer)
    if not os.path.exists(note) or netns.content(note) != whole:
        raise netns.Failure("note.txt, written to after its copy, was deleted or changed on A")
    if os.path.exists(os.path.join(folder, "z", "bulk.bin")):
        raise netns.Failure("the big file, unchanged, stayed on A")
    kept = {k["path"]: k["reason"] for k in answer.get("kept", [])}
    if kept.get(note) != "Kept: it changed after it was copied":
        raise netns.Failure("the cut's kept list does not give note.txt's reason: %s" % kept)
    if folder not in kept:
        raise netns.Failure("the cut's kept list does not name note.txt's folder: %s" % kept)
    netns.log("cut after a change: note.txt kept (%s), the big file gone" % kept[note])


def wait_growth(folder, more_than, limit, what):
    netns.wait_for(what, limit, lambda: netns.bytes_below(folder) > more_than, interval=0.02)


def check_final(path, source, label):
    """The finished copy: the source's bytes and its modification time, and
    no part file beside it."""
    if not os.path.exists(path) or netns.content(path) != netns.content(source):
        raise netns.Failure("%s: the final file differs from the source" % label)
    if int(os.stat(path).st_mtime) != int(os.stat(source).st_mtime):
        raise netns.Failure("%s: the final file does not carry the source's modification time" % label)
    leftovers = sorted(n for n in os.listdir(os.path.dirname(path)) if n != os.path.basename(path))
    if leftovers:
        raise netns.Failure("%s: left beside the final file: %s" % (label, leftovers))


def receiver_killed(lab, a_on_b, shared):
    """B (the receiver) killed in the middle of a copy, then started again:
    nothing under the final name until the copy is verified, the part file
    hidden and without the source's times. The copy after the restart takes
    over the part file the killed one left (marked as a copy's own), so that
    nothing but the final file stays."""
    big = os.path.join(shared, "big.bin")
    target = os.path.join(lab.work, "target-kill-b")
    os.makedirs(target)
    a, b = lab.drivers
    b.send("copy %s %s %s" % (a_on_b, big, target))
    wait_growth(target, BIG // 4, COPY_LIMIT, "B to write a part of big.bin")
    b.kill()
    names = sorted(os.listdir(target))
    held = netns.bytes_below(target)
    netns.log("receiver killed with %d of %d bytes in %s" % (held, BIG, names))
    if held >= BIG:
        raise netns.Failure("receiver killed: the copy was done before the kill; nothing was interrupted")
    final = os.path.join(target, "big.bin")
    if os.path.exists(final):
        raise netns.Failure("receiver killed: a file lies under the final name before it was verified")
    for name in names:
        if not name.startswith("."):
            raise netns.Failure("receiver killed: %s is not hidden" % name)
        if int(os.stat(os.path.join(target, name)).st_mtime) == int(os.stat(big).st_mtime):
            raise netns.Failure("receiver killed: the partial %s carries the source's time" % name)
    b = lab.start_again("B")
    restarted = time.monotonic()
    netns.wait_link_up(a, b, restarted, "restart of B")
    # The first request of the renewed link is answered, not failed by the
    # client's time-out (A, which stayed up, once sent its answers to B's
    # former UDP port only).
    linked = time.monotonic()
    listing = b.ask("list %s %s" % (a_on_b, os.path.dirname(big)), RELIST_LIMIT)
    if not listing.get("ok"):
        raise netns.Failure("receiver restarted: the first listing of A's folder failed: %s" % listing)
    netns.log("timing: restart of B: A's folder listed %.1f s after LinkUp" % (time.monotonic() - linked))
    answer = b.must("copy %s %s %s" % (a_on_b, big, target), COPY_LIMIT)
    check_final(final, big, "receiver restarted")
    netns.log("receiver restarted: copy finished in %.1f s, %d retries, final file equal with the "
              "source's time, the killed copy's part file taken over, nothing beside it"
              % (answer["seconds"], answer["retries"]))


def sender_killed(lab, a_on_b, shared):
    """A (the sender) killed in the middle of a copy and started again: the
    copy finishes; the seconds from its return to bytes moving are printed."""
    big = os.path.join(shared, "big.bin")
    target = os.path.join(lab.work, "target-kill-a")
    os.makedirs(target)
    a, b = lab.drivers
    b.send("copy %s %s %s" % (a_on_b, big, target))
    wait_growth(target, BIG // 4, COPY_LIMIT, "B to receive a part of big.bin")
    a.kill()
    killed = time.monotonic()
    if netns.bytes_below(target) >= BIG:
        raise netns.Failure("sender killed: the copy was done before the kill; nothing was interrupted")
    time.sleep(8)  # the machine is away for a while; nothing waits on this
    before = netns.bytes_below(target)
    lab.start_again("A")
    back = time.monotonic()
    wait_growth(target, before, COPY_LIMIT, "bytes to move again after A's return")
    moving = time.monotonic()
    answer = b._next(COPY_LIMIT, "the copy across A's restart")
    if not answer.get("ok"):
        raise netns.Failure("the copy across A's restart failed: %s" % answer)
    check_final(os.path.join(target, "big.bin"), big, "sender restarted")
    netns.log("sender restarted: away %.1f s; bytes moved again %.1f s after its return; "
              "copy finished, %d retries, final file equal%s"
              % (back - killed, moving - back, answer["retries"],
                 ", last failure: " + answer["lastFailure"] if answer.get("lastFailure") else ""))


def main():
    args = netns.test_arguments(__doc__)

    def body(lab):
        work, drivers = lab.work, lab.drivers
        # A's end alone, from the start.
        netns.limit_rate(lab.network, "A", rate=RATE, burst="64kb")
        shared = os.path.join(work, "files", "shared")
        os.makedirs(shared)
        netns.write_file(os.path.join(shared, "big.bin"), BIG, 1)
        a, b, _, a_on_b, _ = netns.pair_and_share(lab, "copy", shared, rate=None)
        if not b.must("caps")["copyGuards"]:
            raise netns.Failure("the copy job has no part files, change checks nor failure reasons")
        target = os.path.join(work, "target-cut")
        os.makedirs(target)
        cut_while_written(a, b, a_on_b, shared, target)
        cut_after_a_change(b, a_on_b, shared, target)
        receiver_killed(lab, a_on_b, shared)
        sender_killed(lab, a_on_b, shared)
        for driver in drivers:
            driver.quit()
    return netns.run_test(args, "velm-copy-netns-", body, ("ip", "tc"))


if __name__ == "__main__":
    sys.exit(main())
