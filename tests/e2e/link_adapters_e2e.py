#!/usr/bin/env python3
"""End-to-end tests of the native Link adapters against a Link peer of the tests' own.

tamboril-link-probe drives the adapters (the session over Link, the due-time timer, the wake
from Link's threads) on one poll loop and prints, for each beat boundary, the due time it
computed and when it woke; tamboril-link-peer leads the session and prints its own beat
times. Both print CLOCK_MONOTONIC, so a beat's two times compare directly: they agree when
the adapter's conversion from Link's clock is right. How late the wake comes is measured by
the benchmark (bench/link_bench.py), not here.

Needs multicast on the loopback: run through scripts/netns.sh (ctest is run that way).
Usage: link_adapters_e2e.py --peer PATH --probe PATH [-k NAME]
"""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from linkrun import Failed, Peer, Probe, check, require_multicast_route  # noqa: E402
from tamboril_testing.checks import Runner  # noqa: E402

PEER = PROBE = None
# The two programs' times of one beat: Link's measurement of the other peer's clock and the
# two conversions between clocks, well inside a millisecond on one machine.
SAME_BEAT_US = 1000
# The peer's session must be the older one, or the probe's placeholder tempo may win.
SESSION_AGE_S = 0.6
QUANTUM = 4


def beat_us(bpm):
    return 60e6 / bpm


def check_fires_match(peer, fires, early_us=0):
    """Each fire's due time is the peer's time of a beat in the same place of the bar, less
    the offset. Link shares the phase, not the beat's number: a peer that joins keeps its own
    count, a whole number of bars away from the others'."""
    for n, due, woke in fires:
        check(woke >= due, f"beat {n} woke at {woke}, before its due time {due}")
        want_at = due + early_us
        deadline = time.monotonic() + 10
        while not peer.beat_times or max(peer.beat_times.values()) < want_at + SAME_BEAT_US:
            check(time.monotonic() < deadline, f"the peer printed no beat after {want_at}")
            time.sleep(0.01)
        near_n, near_at = min(peer.beat_times.items(), key=lambda kv: abs(kv[1] - want_at))
        check(abs(near_at - want_at) <= SAME_BEAT_US,
              f"beat {n}: due at {due}, the peer's nearest beat {near_n} is at "
              f"{near_at - early_us} ({due - (near_at - early_us):+} us)")
        check((near_n - n) % QUANTUM == 0,
              f"beat {n} is at the peer's beat {near_n}: not the same place in the bar")


def test_follows_the_session_at_its_tempo():
    with Peer(PEER, bpm=128) as peer, Probe(PROBE) as probe:
        peer.wait_older_than(SESSION_AGE_S)
        probe.do("join", "joined")
        probe.until(lambda l: l == "peers 1")
        fires = probe.fires(6)
        check([f[0] for f in fires] == list(range(fires[0][0], fires[0][0] + 6)),
              f"one fire per beat, in order: {fires}")
        for (_, a, _), (_, b, _) in zip(fires, fires[1:]):
            check(abs((b - a) - beat_us(128)) <= SAME_BEAT_US,
                  f"spacing {b - a} us at 128 BPM")
        check_fires_match(peer, fires)


def test_follows_a_tempo_change():
    with Peer(PEER, bpm=120) as peer, Probe(PROBE) as probe:
        peer.wait_older_than(SESSION_AGE_S)
        probe.do("join", "joined")
        probe.until(lambda l: l == "peers 1")
        probe.fires(2)
        peer.command("tempo 90")
        peer.until(lambda l: l == "tempo 90.000")
        # The first fire after the change may still be on the old timeline's due time.
        fires = probe.fires(5)[1:]
        for (_, a, _), (_, b, _) in zip(fires, fires[1:]):
            check(abs((b - a) - beat_us(90)) <= SAME_BEAT_US, f"spacing {b - a} us at 90 BPM")
        check_fires_match(peer, fires)


def test_fires_early_by_the_offset():
    for offset_ms in (250, -100):
        with Peer(PEER, bpm=125) as peer, Probe(PROBE) as probe:
            peer.wait_older_than(SESSION_AGE_S)
            probe.do("join", "joined")
            probe.until(lambda l: l == "peers 1")
            probe.command(f"offset {offset_ms}")
            probe.fires(1)  # the one armed before the offset
            check_fires_match(peer, probe.fires(4), early_us=offset_ms * 1000)


def test_stops_when_the_leader_leaves_and_follows_it_again():
    with Peer(PEER, bpm=120) as peer, Probe(PROBE) as probe:
        peer.wait_older_than(SESSION_AGE_S)
        probe.do("join", "joined")
        probe.until(lambda l: l == "peers 1")
        probe.fires(2)
        peer.command("disable")
        got = probe.until(lambda l: l == "peers 0")
        # No fire once it is alone: the timer was cancelled as the peer count fell.
        after = probe.do("state", "state")
        check(not any(l.startswith("fire") for l in after), f"fired alone: {after}")
        peer.command("enable")
        probe.until(lambda l: l == "peers 1")
        check_fires_match(peer, probe.fires(3))
        del got


def test_joining_and_leaving_many_times_leaks_no_thread_or_descriptor():
    with Peer(PEER, bpm=120), Probe(PROBE) as probe:
        before = probe.state()
        for _ in range(50):
            probe.do("join", "joined")
            probe.do("leave", "left")
        # A joined thread may be listed a moment longer: the counts are awaited, bounded.
        deadline = time.monotonic() + 10
        while True:
            after = probe.state()
            same = (after["threads"], after["fds"]) == (before["threads"], before["fds"])
            if same or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        check(same, f"before {before}, after {after}")
        probe.do("join", "joined")
        probe.until(lambda l: l == "peers 1")
        during = probe.state()
        check(int(during["threads"]) > int(before["threads"]), f"Link's threads run: {during}")


def test_a_held_discovery_port_is_reported():
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        holder.bind(("0.0.0.0", 20808))  # no SO_REUSEADDR: shared with nobody
        with Probe(PROBE) as probe:
            got = probe.do("join", "joined")[-1]
            check(got.startswith("error") and "discovery port taken" in got, got)
            check(probe.state()["joined"] == "no", "nothing runs after a failed join")
    finally:
        holder.close()


def test_no_interface_up_is_reported():
    # A network of its own whose loopback is down: no IPv4 interface at all.
    with Probe(PROBE, wrapper=["unshare", "-rn"]) as probe:
        got = probe.do("join", "joined")[-1]
        check(got.startswith("error") and "no network interface" in got, got)


TESTS = [v for k, v in sorted(globals().items()) if k.startswith("test_")]


def main():
    global PEER, PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("-k", default="", help="run only the tests whose name holds this")
    args = parser.parse_args()
    PEER, PROBE = os.path.abspath(args.peer), os.path.abspath(args.probe)
    try:
        require_multicast_route()
    except Failed as e:
        print(f"FAIL {e}")
        return 1
    runner = Runner()
    for fn in TESTS:
        if args.k in fn.__name__:
            runner.run(fn.__name__, fn)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
