"""Copies over a rate-limited link: A's end of the veth pair sends through a
token bucket of 200 mbit with a short queue that drops what does not fit
(as a home router's uplink does), and B copies a large file from A's share
several times in a row. Every copy must finish with the source's bytes;
the seconds of each and the longest time in which no byte arrived are only
printed. Needs root and tc; fails, never skips, where namespaces cannot be
made.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netnslab as netns  # noqa: E402

COPY_LIMIT = 600.0
SIZE = 128 << 20
RATE_BITS = 200e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="the velmdriver executable")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--copies", type=int, default=2, help="copies in a row")
    parser.add_argument("--size", type=int, default=SIZE, help="bytes of the file copied")
    args = parser.parse_args()

    def body(lab):
        network, work, drivers = lab.network, lab.work, lab.drivers
        netns.limit_rate(network, "A")
        shared = os.path.join(work, "files", "shared")
        os.makedirs(shared)
        source = os.path.join(shared, "big.bin")
        netns.write_file(source, args.size, 50)
        a, b, _, a_on_b, _ = netns.pair_and_share(lab, "rate", shared, writable=False, rate=None)
        expected = netns.content(source)
        allowed = args.size * 8 / RATE_BITS
        for i in range(args.copies):
            target = os.path.join(work, "target%d" % i)
            os.makedirs(target)
            watch = netns.ArrivalWatch(target)
            answer = {}
            try:
                answer = b.ask("copy %s %s %s" % (a_on_b, source, target), COPY_LIMIT)
            finally:
                still = watch.stop(answer.get("finishedAfter"))
            if not answer.get("ok") or answer.get("result") != "finished":
                raise netns.Failure("copy %d over the limited link failed: %s" % (i + 1, answer))
            copied = os.path.join(target, "big.bin")
            if not os.path.exists(copied) or netns.content(copied) != expected:
                raise netns.Failure("copy %d over the limited link differs from the source" % (i + 1))
            netns.log("timing: copy %d of %d MiB: %.1f s (the rate allows %.1f s), longest time no byte "
                      "arrived %.1f s, %d retries%s"
                      % (i + 1, args.size >> 20, answer["seconds"], allowed, still, answer["retries"],
                         ", last failure: " + answer["lastFailure"] if answer.get("lastFailure") else ""))
            os.remove(copied)
        for driver in drivers:
            driver.quit()
        netns.log("PASS: %d copies over a 200 mbit token bucket finished with the source's bytes" % args.copies)

    return netns.run_test(args, "velm-ratelimit-netns-", body, ("ip", "tc"))


if __name__ == "__main__":
    sys.exit(main())
