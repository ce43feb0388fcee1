#!/usr/bin/env python3
"""How close to its due time a Link beat reaches the host, and what following costs.

A tamboril-link-peer leads a session at --bpm and prints each beat's time on its own
timeline; the target joins it: tamboril-host ("link on"), or tamboril-link-probe (the native
adapters alone). For every beat the target relays, the error is its arrival less its due time
(the peer's beat time less the offset). For the host, the arrival is when this script reads
the "host Send" line, so the figure includes the pipe and this script's own wake-up: an upper
bound of the host's own lateness. For the probe, it is also the time the probe itself woke.
CPU is the target's user and system time over the measured beats, from /proc/PID/stat, as a
share of one core.

Runs in a private network namespace with multicast on the loopback (scripts/netns.sh),
entered by itself when needed. Figures only: it passes or fails nothing.

  bench/link_bench.py --target host --host build/release/bin/tamboril-host \\
      --peer build/release/bin/tamboril-link-peer [--bpm 128] [--beats 240] [--offset-ms 0]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from linkrun import Peer, Probe, Program, monotonic_micros, require_multicast_route  # noqa: E402

SESSION_AGE_S = 0.6
SETTLE_BEATS = 4  # the first beats after joining, while Link's measurement settles


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields; [0] here is the 3rd (state).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def nearest_beat(peer, at):
    """The peer's beat nearest to `at` (waiting until the peer printed one after it)."""
    deadline = time.monotonic() + 10
    while not peer.beat_times or max(peer.beat_times.values()) < at:
        if time.monotonic() > deadline:
            raise SystemExit("the peer printed no more beats")
        time.sleep(0.005)
    return min(peer.beat_times.values(), key=lambda t: abs(t - at))


class Host(Program):
    def __init__(self, exe, folder):
        super().__init__([exe, "--dir", folder], "host")
        self.until(lambda l: l.startswith("call Init "))


def health_link(host):
    """The "health link" line's figures as a dict."""
    host.command("health")
    got = host.until(lambda l: l == "end")
    words = next(l for l in got if l.startswith("health link ")).split()[2:]
    return dict(zip(words[::2], words[1::2]))


def run_host(args, peer):
    """Two halves: the first only reads the host (CPU, and arrivals as this script reads
    them); the second asks for the health after each beat, whose last_error_ms is the host's
    own measure of that beat at the helper object."""
    folder = tempfile.mkdtemp(prefix="tamboril-link-bench-")
    with Host(args.host, folder) as host:
        if args.offset_ms:
            host.command(f"link offset {args.offset_ms}")
        host.command("link on")
        arrivals = []
        started = None
        while len(arrivals) < args.beats + SETTLE_BEATS:
            line, read_at = host.next_line(30)
            if not line.startswith("host Send 9 "):
                continue
            arrivals.append(read_at)
            if len(arrivals) == SETTLE_BEATS:
                started = (time.monotonic(), cpu_seconds(host.proc.pid))
        ended = (time.monotonic(), cpu_seconds(host.proc.pid))
        cpu = (ended[1] - started[1]) / (ended[0] - started[0])
        read = []
        for at in arrivals[SETTLE_BEATS:]:
            due = nearest_beat(peer, at + args.offset_ms * 1000) - args.offset_ms * 1000
            read.append((at - due) / 1000.0)
        own = []
        while len(own) < args.beats:
            host.until(lambda l: l.startswith("host Send 9 "), 30)
            own.append(float(health_link(host)["last_error_ms"]))
        host.command("health")
        health = [l for l in host.until(lambda l: l == "end") if l.startswith("health link")]
    return {"at the helper object, the host's own": own, "read by this script": read}, cpu, health


def run_probe(args, peer):
    with Probe(args.probe) as probe:
        probe.command(f"offset {args.offset_ms}")
        probe.do("join", "joined")
        probe.fires(SETTLE_BEATS)
        started = (time.monotonic(), cpu_seconds(probe.proc.pid))
        woke, read = [], []
        while len(woke) < args.beats:
            line, read_at = probe.next_line(30)
            if not line.startswith("fire "):
                continue
            _, _, _, at = line.split()
            due = nearest_beat(peer, int(at) + args.offset_ms * 1000) - args.offset_ms * 1000
            woke.append((int(at) - due) / 1000.0)
            read.append((read_at - due) / 1000.0)
        ended = (time.monotonic(), cpu_seconds(probe.proc.pid))
    cpu = (ended[1] - started[1]) / (ended[0] - started[0])
    return {"woken in the probe": woke, "read by this script": read}, cpu, []


def main():
    if os.environ.get("TAMBORIL_IN_NETNS") != "1":
        os.execvp("bash", ["bash", os.path.join(ROOT, "scripts", "netns.sh"),
                           sys.executable] + sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=("host", "probe"), default="host")
    parser.add_argument("--host")
    parser.add_argument("--probe")
    parser.add_argument("--peer", required=True)
    parser.add_argument("--bpm", type=float, default=128.0)
    parser.add_argument("--beats", type=int, default=240)
    parser.add_argument("--offset-ms", type=int, default=0)
    args = parser.parse_args()
    require_multicast_route()
    with Peer(args.peer, bpm=args.bpm) as peer:
        peer.wait_older_than(SESSION_AGE_S)
        run = run_host if args.target == "host" else run_probe
        series, cpu, extra = run(args, peer)
    print(f"target {args.target}, {args.bpm:g} BPM, offset {args.offset_ms} ms, "
          f"{args.beats} beats after {SETTLE_BEATS} settling")
    for name, errors in series.items():
        print(f"  error ({name}), ms: p50 {percentile(errors, 50):.3f}  "
              f"p90 {percentile(errors, 90):.3f}  p99 {percentile(errors, 99):.3f}  "
              f"max {max(errors):.3f}  min {min(errors):.3f}  "
              f"mean {statistics.fmean(errors):.3f}")
    print(f"  CPU of the target: {cpu * 100:.3f} % of one core")
    for line in extra:
        print(f"  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
