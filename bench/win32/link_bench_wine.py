#!/usr/bin/env python3
"""How close to its due time a Link beat reaches the Windows stand-in host under Wine, and
what following costs there.

A native tamboril-link-peer leads a session at --bpm and prints each beat's time on its own
timeline (CLOCK_MONOTONIC); tamboril-host.exe runs under Wine with the DLL
(tests/win32/wine-host.sh) and joins it with "link on". For each relayed beat the error is the
time this script reads the "host Send" line less the beat's due time (the peer's beat time
less the offset): the pipe and this script's own wake-up are in it, so it is an upper bound
of the DLL's own lateness. The DLL's own figure, the last beat's lateness at the helper object
as the core measured it, is sampled from "health link" every --health-every beats.

CPU is user and system time over the measured beats, from /proc/PID/stat, as a share of one
core: of the host's process (the Windows program itself) and, apart, of the prefix's
wineserver, which carries every message, timer and socket request of Wine's programs; the
reference is the same two over --idle-s seconds with the source still off.

Runs in a private network namespace with multicast on the loopback (scripts/netns.sh),
entered by itself when needed, with a wineserver of its own there. Figures only: it passes or
fails nothing.

  bench/win32/link_bench_wine.py --win32-bin build/win32/bin \\
      --peer build/win32/tests/win32/native/tamboril-link-peer [--bpm 128] [--beats 240] \\
      [--offset-ms 0] [--health-every N] [--dump FILE]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from link_bench import SESSION_AGE_S, SETTLE_BEATS, cpu_seconds, nearest_beat, percentile  # noqa: E402
from linkrun import Peer, Program, require_multicast_route  # noqa: E402
from tamboril_testing.wine import Display  # noqa: E402


def find_process(comm_prefix, prefix):
    """The pid of the newest process of the Wine prefix `prefix` whose name starts with
    `comm_prefix` (Linux keeps 15 characters of it), or None: other prefixes' programs and
    servers of the machine are not ours."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
            if not comm.startswith(comm_prefix):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                start = int(f.read().rsplit(")", 1)[1].split()[19])
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in environ:
            found.append((start, int(entry)))
    return max(found)[1] if found else None


class WineHost(Program):
    def __init__(self, wrapper, folder):
        self.health = []
        super().__init__([wrapper, "--dir", folder], "host")
        self.until(lambda l: l.startswith("call Init "), 60)

    def on_line(self, line):
        if line.startswith("health link "):
            self.health.append(line)


def main():
    if os.environ.get("TAMBORIL_IN_NETNS") != "1":
        os.execvp("bash", ["bash", os.path.join(ROOT, "scripts", "netns.sh"),
                           sys.executable] + sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--win32-bin", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--prefix", help="the Wine prefix (default: the build's)")
    parser.add_argument("--bpm", type=float, default=128.0)
    parser.add_argument("--beats", type=int, default=240)
    parser.add_argument("--offset-ms", type=int, default=0)
    parser.add_argument("--health-every", type=int, default=4)
    parser.add_argument("--dump", help="a file for each beat's arrival and error, one a line")
    parser.add_argument("--idle-s", type=float, default=10.0,
                        help="how long the host's CPU is measured with the source off first")
    args = parser.parse_args()
    require_multicast_route()
    build = os.path.dirname(os.path.abspath(args.win32_bin))
    prefix = args.prefix or os.path.join(build, "wineprefix")
    display = Display().start()
    os.environ.update(DISPLAY=display.name, WINEPREFIX=prefix, WINEDEBUG="-all",
                      TAMBORIL_WIN32_BIN=os.path.abspath(args.win32_bin),
                      TAMBORIL_WINEPREFIX=prefix,
                      TAMBORIL_WINE_RUN=os.path.join(ROOT, "platform", "win32", "tools",
                                                     "wine-run.sh"))
    folder = tempfile.mkdtemp(prefix="tamboril-link-bench-wine-")
    try:
        with Peer(args.peer, bpm=args.bpm) as peer:
            peer.wait_older_than(SESSION_AGE_S)
            wrapper = os.path.join(ROOT, "tests", "win32", "wine-host.sh")
            with WineHost(wrapper, folder) as host:
                pid = find_process("tamboril-host", prefix)
                server = find_process("wineserver", prefix)
                # The reference: the same host with the source off, its window and timers running.
                idle = (time.monotonic(), cpu_seconds(pid), cpu_seconds(server))
                time.sleep(args.idle_s)
                idle = (time.monotonic() - idle[0], cpu_seconds(pid) - idle[1],
                        cpu_seconds(server) - idle[2])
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
                        started = (time.monotonic(), cpu_seconds(pid), cpu_seconds(server))
                    elif len(arrivals) > SETTLE_BEATS and len(arrivals) % args.health_every == 0:
                        host.command("health")
                ended = (time.monotonic(), cpu_seconds(pid), cpu_seconds(server))
                host.command("health")
                host.until(lambda l: l.startswith("health link_state"))
                host.command("link off")
            # While the peer still prints: the last arrival's beat may come after it.
            errors = []
            for at in arrivals[SETTLE_BEATS:]:
                due = nearest_beat(peer, at + args.offset_ms * 1000) - args.offset_ms * 1000
                errors.append((at - due) / 1000.0)
    finally:
        display.stop()
    span = ended[0] - started[0]
    own = []
    for line in host.health:
        words = line.split()
        value = words[words.index("last_error_ms") + 1]
        if value != "-":
            own.append(float(value))
    if args.dump:
        with open(args.dump, "w") as f:
            first = arrivals[SETTLE_BEATS]
            for at, error in zip(arrivals[SETTLE_BEATS:], errors):
                f.write(f"{(at - first) / 1e6:.3f} {error:.3f}\n")
    print(f"Wine host, {args.bpm:g} BPM, offset {args.offset_ms} ms, "
          f"{args.beats} beats after {SETTLE_BEATS} settling, over {span:.1f} s")
    for name, values in (("read by this script", errors), ("the core's last_error_ms", own)):
        if not values:
            continue
        print(f"  error ({name}, {len(values)}), ms: p50 {percentile(values, 50):.3f}  "
              f"p90 {percentile(values, 90):.3f}  p99 {percentile(values, 99):.3f}  "
              f"max {max(values):.3f}  min {min(values):.3f}  mean {statistics.fmean(values):.3f}")
    print(f"  CPU of the host's process: {(ended[1] - started[1]) / span * 100:.3f} % of one core "
          f"(source off: {idle[1] / idle[0] * 100:.3f} %)")
    print(f"  CPU of the wineserver:     {(ended[2] - started[2]) / span * 100:.3f} % of one core "
          f"(source off: {idle[2] / idle[0] * 100:.3f} %)")
    print(f"  {host.health[-1] if host.health else 'no health line'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
