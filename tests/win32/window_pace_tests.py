#!/usr/bin/env python3
"""The tool window under a burst of datagrams, which it paints at most once per display
frame: every beat still reaches the host, and a reader of the controls right after the burst
sees the state of the last datagram (its text, and the beat indicator after an odd number of
flips), not that of a frame before.

  window_pace_tests.py --wrapper tests/win32/wine-host.sh --work DIR

The environment names the build (see wine-host.sh); run it under an X display (xvfb-run).
Prints "FAIL: ..." and exits 1 at the first fault."""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tamboril_testing import osc  # noqa: E402
from tamboril_testing.checks import Runner, check_eq  # noqa: E402
from tamboril_testing.host import ADDRESS, POLL_S, Host  # noqa: E402

START_TIMEOUT = 60.0  # the first start in the prefix
LINE_TIMEOUT = 30.0
PONGS_TIMEOUT = 20.0


def bursts(host):
    _, before = host.state()
    # Phases going down raise a beat each, without the tempo gate: 21 beats flip the
    # indicator an odd number of times, all within a frame or two.
    beats = 21
    for _ in range(beats):
        host.send(osc.phase(3), osc.phase(0))
    host.send(osc.phase(7))
    events, after = host.state()
    check_eq(events.count("host UserInteraction"), beats, "every beat of the burst reaches the host")
    check_eq(after["text"], "/VirtualDJ/Phase....,i..7", "the text box shows the burst's last datagram")
    caption, _, visible = before["label2"].rpartition(" ")
    flipped = caption + (" hidden" if visible == "shown" else " shown")
    check_eq(after["label2"], flipped, "the beat indicator shows the burst's last flip")

    # A burst longer than one turn of the socket's queue (the notifications stop while it
    # is read, and start again with datagrams still waiting): every datagram still gets
    # its own event, in order, and none waits for a later one. The pings come from a socket
    # of their own, which no earlier pong reached.
    rounds = 200
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(POLL_S)
    try:
        for _ in range(rounds):
            host.send(osc.phase(3), osc.phase(0))
            udp.sendto(osc.PING, ADDRESS)
        pongs, end = 0, time.monotonic() + PONGS_TIMEOUT
        while pongs < rounds and time.monotonic() < end:
            try:
                udp.recvfrom(1024)
                pongs += 1
            except socket.timeout:
                pass
    finally:
        udp.close()
    check_eq(pongs, rounds, "every ping of a long burst is answered")
    events, after = host.state()
    # The first 3 follows the 7 above: one beat more than the rounds.
    check_eq(events.count("host UserInteraction"), rounds + 1, "every beat of the long burst reaches the host")
    check_eq(after["text"], "/__PING.", "the text box shows the long burst's last datagram")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wrapper", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    runner = Runner()
    host = Host(["bash", args.wrapper, "--dir", args.work], folder=args.work, stderr=subprocess.DEVNULL,
                timeout=LINE_TIMEOUT, start_timeout=START_TIMEOUT)
    try:
        runner.run("window_pace", bursts, host)
        host.quit()
    finally:
        host.close()
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
