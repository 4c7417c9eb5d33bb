#!/usr/bin/env python3
"""Idle wake-ups: how often each thread of Velm wakes while nothing happens.

Prints figures only; not a test. Two situations:
  alone   the program itself (velm, offscreen platform, software Qt Quick),
          network switch off, no peer stored, every outside address of its
          config.ini empty; in a mount namespace of its own with an empty
          tmpfs on /tmp (a drive Velm watches: on a busy machine its changes
          are work, not idling); needs root;
  linked  two velmdrivers (the engine without windows) in the namespaces of
          tests/e2e/netnslab.py (a link between A and B, a sink for the
          default route in each, no way out), paired, their link up, no
          transfer; needs root.
After a settling time each thread's context switches (voluntary and not, from
/proc/<pid>/task/<tid>/status) are read at the start and the end of the
measuring window; a switch is a wake-up of that thread. Threads are named by
their comm; threads of one name are summed and counted.

  bench_idle_netns.py --velm build/release/bin/velm \
                      --driver build/release/tests/e2e/velmdriver
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import netnslab as netns  # noqa: E402

QUIET_CONFIG = """[Network]
stunServers=
turnRelayHost=

[lan]
multicastGroup=

[update]
baseurl=
downloadpage=

[about]
website=

[network]
enabled=false
"""


def thread_switches(pid):
    """{tid: (comm, switches)} of every thread of pid still alive."""
    out = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "comm")) as f:
                comm = f.read().strip()
            switches = 0
            with open(os.path.join(task, tid, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            out[tid] = (comm, switches)
        except OSError:
            continue
    return out


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(label, pid, seconds):
    before = thread_switches(pid)
    cpu_before = cpu_seconds(pid)
    time.sleep(seconds)
    after = thread_switches(pid)
    cpu = cpu_seconds(pid) - cpu_before
    by_name = {}
    for tid, (comm, switches) in after.items():
        start = before.get(tid, (comm, 0))[1]
        rate, count = by_name.get(comm, (0.0, 0))
        by_name[comm] = (rate + (switches - start) / seconds, count + 1)
    total = sum(rate for rate, _ in by_name.values())
    print("%s: %.1f wake-ups/s in all, CPU %.2f %% of a core over %.0f s"
          % (label, total, 100.0 * cpu / seconds, seconds))
    for comm, (rate, count) in sorted(by_name.items(), key=lambda item: -item[1][0]):
        print("  %-18s %3d thread(s) %8.1f /s" % (comm, count, rate))
    sys.stdout.flush()


def alone(args):
    work = tempfile.mkdtemp(prefix="velmidle", dir="/var/tmp")
    config = os.path.join(work, "config")
    os.makedirs(config)
    with open(os.path.join(config, "config.ini"), "w") as f:
        f.write(QUIET_CONFIG)
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "offscreen", "QT_QUICK_BACKEND": "software", "HOME": work,
                "XDG_CONFIG_HOME": os.path.join(work, ".config"),
                "XDG_DATA_HOME": os.path.join(work, ".local/share"),
                "XDG_CACHE_HOME": os.path.join(work, ".cache")})
    # The shell mounts the quiet /tmp, then becomes velm.
    velm = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                             'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"',
                             os.path.abspath(args.velm), "--config-dir=" + config, "--turn=0"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        netns.wait_for("velm.db", netns.START_LIMIT,
                       lambda: os.path.exists(os.path.join(config, "velm.db")))
        time.sleep(args.settle)
        measure("alone, network off, no peer", velm.pid, args.seconds)
    finally:
        velm.terminate()
        try:
            velm.wait(timeout=30)
        except subprocess.TimeoutExpired:
            velm.kill()
            velm.wait()
        shutil.rmtree(work, ignore_errors=True)


def linked(args):
    def body(lab):
        a, b = netns.start_drivers(args.driver, lab.network, lab.work, lab.drivers)
        netns.pair_by_password(a, b, "idle %04x" % random.randrange(0x10000))
        time.sleep(args.settle)
        measure("linked, side A (velmdriver)", a.process.pid, args.seconds)
        measure("linked, side B (velmdriver)", b.process.pid, args.seconds)
    args.keep = False
    return netns.run_test(args, "velmidle", body)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--velm", help="the velm executable (the alone case)")
    parser.add_argument("--driver", help="the velmdriver executable (the linked case)")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of the measuring window")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds idle before measuring")
    args = parser.parse_args()
    if args.velm:
        alone(args)
    if args.driver:
        return linked(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
