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
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

PING = b"/__PING\x00,\x00\x00\x00"


def fail(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def check_eq(got, want, what):
    if got != want:
        fail(f"{what}: got {got!r}, want {want!r}")
    print("ok: " + what, flush=True)


def phase(value):
    return b"/VirtualDJ/Phase\x00\x00\x00\x00,i\x00\x00" + struct.pack(">i", value)


class Host:
    def __init__(self, wrapper, folder):
        self.proc = subprocess.Popen(["bash", wrapper, "--dir", folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(0.1)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)

    def send(self, data):
        self.udp.sendto(data, ("127.0.0.1", 10002))

    def wait_ready(self):
        for _ in range(300):
            self.send(PING)
            try:
                self.udp.recvfrom(1024)
                return
            except socket.timeout:
                if self.proc.poll() is not None:
                    break
        fail("the host never answered a ping")

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def lines_until(self, prefix, timeout=30):
        """Every line up to and including the first that starts with `prefix`."""
        got, end = [], time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                fail("the host ended")
            got.append(line)
            if line.startswith(prefix):
                return got
        fail(f"no line starting with {prefix!r}")

    def quit(self):
        self.command("quit")
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.udp.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wrapper", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    host = Host(args.wrapper, args.work)
    try:
        host.wait_ready()
        host.command("state")
        before = [l for l in host.lines_until("label2 ") if l.startswith("label2 ")][0]
        # Phases going down raise a beat each, without the tempo gate: 21 beats flip the
        # indicator an odd number of times, all within a frame or two.
        beats = 21
        for _ in range(beats):
            host.send(phase(3))
            host.send(phase(0))
        host.send(phase(7))
        host.command("state")
        lines = host.lines_until("label2 ")
        check_eq(sum(l == "host UserInteraction" for l in lines), beats, "every beat of the burst reaches the host")
        check_eq([l for l in lines if l.startswith("text ")][-1], "text /VirtualDJ/Phase....,i..7",
                 "the text box shows the burst's last datagram")
        flipped = before.replace(" shown", " hidden") if before.endswith(" shown") else before.replace(" hidden", " shown")
        check_eq(lines[-1], flipped, "the beat indicator shows the burst's last flip")

        # A burst longer than one turn of the socket's queue (the notifications stop while it
        # is read, and start again with datagrams still waiting): every datagram still gets
        # its own event, in order, and none waits for a later one.
        while True:
            try:
                host.udp.recvfrom(1024)  # late pongs of the start-up's pings
            except socket.timeout:
                break
        rounds = 200
        for _ in range(rounds):
            host.send(phase(3))
            host.send(phase(0))
            host.send(PING)
        pongs, end = 0, time.monotonic() + 20
        while pongs < rounds and time.monotonic() < end:
            try:
                host.udp.recvfrom(1024)
                pongs += 1
            except socket.timeout:
                pass
        check_eq(pongs, rounds, "every ping of a long burst is answered")
        host.command("state")
        lines = host.lines_until("label2 ")
        # The first 3 follows the 7 above: one beat more than the rounds.
        check_eq(sum(l == "host UserInteraction" for l in lines), rounds + 1,
                 "every beat of the long burst reaches the host")
        check_eq([l for l in lines if l.startswith("text ")][-1], "text /__PING.",
                 "the text box shows the long burst's last datagram")
    finally:
        host.quit()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
