#!/usr/bin/env python3
"""Flood, soak and fault tests of the native stand-in host tamboril-host.

They run the real host on UDP port 10002 of the loopback, as the end-to-end tests do (whose
host driver they share, tests/tamboril_testing), but for much longer or under faults:

  flood     a million and more datagrams of every kind and of junk, with the gate's and the
            watchdog's ticks asked for in between: the host stays up, prints nothing but the
            host calls its beats make, writes no file, answers a ping afterwards, and its
            memory and descriptors stay flat.
  soak      Traktor traffic across hundreds of watchdog re-starts, each one a tick of the
            watchdog asked for as soon as the one before has logged its device (the stand-in
            host's hidden --test-manual-timers; the plug-in has no such option): every
            re-start completes (re-opens the saved device and logs it), the settings file
            stays as it was, memory and descriptors stay flat.
  port      the port held by another program: Init fails with the reason, a re-start while
            it is held shows nothing, and the first re-start after the port is free binds it.
  readonly  a folder the host cannot write to: it keeps running, the file stays as it was.
  badfile   a settings file truncated, overlong or binary survives many re-starts unchanged.

Every loop here is bounded by a count and by a deadline. The timers tick when a test says so
(the stand-in host's hidden --test-manual-timers), so that no re-start falls, say, among the
samples of the descriptors. Memory is compared between
samples taken after a warm-up, so the figures do not depend on the machine's speed.

Usage: soak.py --host build/native/bin/tamboril-host [-k NAME]
"""
import argparse
import os
import random
import re
import shutil
import socket
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))
import host_e2e  # noqa: E402
from host_e2e import start_host  # noqa: E402
from tamboril_testing import osc  # noqa: E402
from tamboril_testing.checks import Failed, Runner, check, check_eq, remove_tree  # noqa: E402

FLOOD_COUNT = 1_200_000
SOAK_RESTARTS = 300
RSS_SLACK_KB = 2048  # growth allowed between the first sample after the warm-up and the last
ASAN_QUARANTINE_MB = 1
LOG_LINE = re.compile(rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d New Midi-handle \d+\r\n")
HOST_CALL_LINES = ("host UserInteraction", "host Send 9 2 0", "host Send 9 1 0")
FLOOD_WATCHDOG_ROUNDS = 100  # rounds of the mix between two ticks of the watchdog
GATE_WAS_OPEN = "error tick: Timer1 is not running"  # no deck beat closed it since its last tick

# Under AddressSanitizer freed memory waits in a quarantine (256 MB unless told) before it
# is reused, and the allocator keeps caches of its own: both fill once and then stay, which
# the check allows for. A real leak of even 8 bytes a datagram is far beyond that.
os.environ["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") +
                              f":quarantine_size_mb={ASAN_QUARANTINE_MB}")


def rss_slack_kb():
    with open(host_e2e.HOST_EXE, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    return RSS_SLACK_KB + (ASAN_QUARANTINE_MB * 1024 + 4096 if sanitized else 0)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failed("no VmRSS")


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def usual_fds(pid):
    """The count seen most often in a quick run of samples: a start-up closes the socket for
    30 ms and holds a file open for a moment, either of which a single sample may catch."""
    samples = [open_fds(pid) for _ in range(25)]
    return max(set(samples), key=samples.count)


def check_flat(samples, what):
    """samples: values after the warm-up; the last may exceed the first by RSS_SLACK_KB."""
    growth = max(samples) - samples[0]
    check(growth <= rss_slack_kb(),
          f"{what} grew by {growth} kB: first {samples[0]}, highest {max(samples)}, "
          f"last {samples[-1]} kB over {len(samples)} samples")


def drain(h):
    """Takes the lines the host printed so far."""
    return h.take_printed()


def only_host_calls(lines, what):
    odd = [l for l in lines if l not in HOST_CALL_LINES and not l.startswith("midi ")]
    check(not odd, f"{what}: lines other than host calls: {odd[:5]}")


def wait_pong(h, timeout=10.0):
    """The first reply to pings sent until one is answered, for at most `timeout` s (a
    watchdog re-start may be under way when the first ping arrives)."""
    pong = h.first_pong(timeout)
    if pong is None:
        raise Failed("no pong")
    return pong


def datagram_mix(rng):
    """Every kind the plug-in reacts to, with random values, and junk of every length."""
    out = []
    for _ in range(2000):
        r = rng.random()
        if r < 0.2:
            out.append(osc.xfader(rng.random()))
        elif r < 0.35:
            out.append(osc.deck_beat(rng.randrange(2), 1.0))
        elif r < 0.45:
            out.append(osc.deck_seek(rng.randrange(2), rng.uniform(-10, 1e6)))
        elif r < 0.6:
            out.append(osc.message("/VirtualDJ/Phase", "i", rng.randrange(-5, 5)))
        elif r < 0.65:
            out.append(osc.bundle(osc.message("/VirtualDJ/Phase", "i", rng.randrange(4))))
        elif r < 0.7:
            out.append(osc.PING + bytes(rng.randrange(40)))
        elif r < 0.75:
            out.append(osc.message("/Traktor.XFader", "raw", struct.pack(">I", rng.getrandbits(32))))
        else:
            out.append(rng.randbytes(rng.choice((0, 1, 3, 4, 19, 20, 21, 24, 28, 44, 48, 200))))
    # A few of the largest datagrams the loopback carries, and some long ones.
    out += [rng.randbytes(65507), b"/__PING" + rng.randbytes(9000), b"/Traktor" + bytes(1400)]
    return out


TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


def fresh_folder():
    return tempfile.mkdtemp(prefix="tamboril-soak-")


@test
def flood(_):
    folder = fresh_folder()
    h = start_host(folder)
    try:
        pid = h.proc.pid
        rng = random.Random(10002)
        mix = datagram_mix(rng)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))
        fds_before = usual_fds(pid)
        rss, lines = [], []
        sent = rounds = 0
        deadline = time.monotonic() + 240
        while sent < FLOOD_COUNT:
            check(time.monotonic() < deadline, f"the flood took too long ({sent} sent)")
            for d in mix:
                try:
                    sender.sendto(d, host_e2e.ADDRESS)
                except OSError:
                    pass  # the port is closed for a moment during a watchdog re-start
            sent += len(mix)
            rounds += 1
            # The gate opens once a round, the watchdog runs now and then, amid the datagrams.
            h.command("tick timer1")
            if rounds % FLOOD_WATCHDOG_ROUNDS == 0:
                h.command("tick timer2")
            check(h.proc.poll() is None, f"the host ended after {sent} datagrams")
            lines += [l for l in drain(h) if l != GATE_WAS_OPEN]
            if sent >= FLOOD_COUNT // 5 and sent % 100_000 < len(mix):
                rss.append(rss_kb(pid))
        sender.close()
        # It answers as before, and everything it printed was a beat's host calls.
        check_eq(wait_pong(h), osc.PONG, "the pong after the flood")
        events, state = h.state()
        lines += [l for l in events + drain(h) if l != GATE_WAS_OPEN]
        only_host_calls(lines, "the flood")
        rss.append(rss_kb(pid))
        check_flat(rss, "resident memory during the flood")
        check_eq(usual_fds(pid), fds_before, "open descriptors after the flood")
        check_eq(sorted(os.listdir(folder)), [], "files written during the flood")
        print(f"  {sent} datagrams, {len(lines)} host-call lines, RSS kB {rss[0]}..{rss[-1]}",
              flush=True)
        h.quit()
        check_eq(sorted(os.listdir(folder)), ["options.Tamboril"], "files after the quit")
    finally:
        h.close()
        remove_tree(folder, tempfile.gettempdir())


@test
def soak(_):
    folder = fresh_folder()
    settings = b"300\r\n1\r\n"  # "MIDI dump": each complete start-up re-opens it and logs it
    with open(os.path.join(folder, "options.Tamboril"), "wb") as f:
        f.write(settings)
    h = start_host(folder)
    try:
        pid = h.proc.pid
        log = os.path.join(folder, "handles.log")
        rng = random.Random(5)
        traffic = [osc.xfader(0.3), osc.deck_beat(0), osc.deck_seek(0, 90.0),
                   osc.xfader(0.8), osc.deck_beat(1), osc.PING]
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))
        sender.setblocking(False)
        rss, fds, lines = [], [], []
        restarts = last_sampled = ticks = 0
        deadline = time.monotonic() + 200
        while restarts < SOAK_RESTARTS:
            check(time.monotonic() < deadline, f"only {restarts} re-starts completed")
            if restarts == ticks:  # the start and each re-start so far have logged the device
                h.command("tick timer2")
                ticks += 1
            for _ in range(20):
                try:
                    sender.sendto(rng.choice(traffic), host_e2e.ADDRESS)
                except OSError:
                    pass
            try:
                while True:
                    sender.recv(64)
            except OSError:
                pass
            time.sleep(0.002)  # a steady stream, not a flood: about 10 000 datagrams a second
            check(h.proc.poll() is None, f"the host ended after {restarts} re-starts")
            lines += drain(h)
            with open(log, "rb") as f:
                restarts = f.read().count(b"\n") - 1  # the start's own line
            check(restarts <= ticks, f"{restarts} re-starts logged for {ticks} ticks")
            if restarts >= SOAK_RESTARTS // 5 and restarts != last_sampled:
                last_sampled = restarts
                rss.append(rss_kb(pid))
                fds.append(open_fds(pid))
        sender.close()
        check_eq(wait_pong(h), osc.PONG, "the pong after the soak")
        _, state = h.state()
        check_eq(state["list"], "1 No selection|MIDI dump", "the list after the soak")
        lines += drain(h)
        only_host_calls(lines, "the soak")
        check_flat(rss, "resident memory during the soak")
        # A start-up holds the settings file or the log open for a moment; the fewest
        # descriptors seen in a stretch is the count between start-ups.
        third = max(1, len(fds) // 3)
        check_eq(min(fds[-third:]), min(fds[:third]), "open descriptors between start-ups")
        with open(log, "rb") as f:
            entries = f.read()
        check_eq(len(LOG_LINE.findall(entries)), entries.count(b"\n"), "well-formed log lines")
        check_eq(entries.count(b"\n"), ticks + 1, "one log line for the start and for each tick")
        check_eq(h.file("options.Tamboril"), settings, "the settings file during the soak")
        print(f"  {restarts} re-starts, RSS kB {rss[0]}..{rss[-1]}, fds {fds[0]}", flush=True)
        h.quit()
    finally:
        h.close()
        remove_tree(folder, tempfile.gettempdir())


@test
def port(_):
    folder = fresh_folder()
    host_e2e.wait_port_free()
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", host_e2e.PORT))
    h = None
    try:
        h = start_host(folder, wait_bound=False)
        check(re.fullmatch(r"call Init failed PosixUdpSocket::Bind: port 10002: .*in use.*",
                           h.init_line) is not None, f"the Init line, got {h.init_line!r}")
        # The failing re-starts show nothing and stop nothing.
        for _ in range(3):
            events, _ = h.tick("timer2")
            check_eq(events, [], "the lines of a re-start while the port is held")
        check(h.proc.poll() is None, "the host is still running")
        holder.close()
        holder = None
        h.tick("timer2")
        check_eq(wait_pong(h), osc.PONG, "the pong once the port is free")
        h.quit()
    finally:
        if holder is not None:
            holder.close()
        if h is not None:
            h.close()
        remove_tree(folder, tempfile.gettempdir())


@test
def readonly(_):
    folder = fresh_folder()
    settings = b"120\r\n1\r\n"
    with open(os.path.join(folder, "options.Tamboril"), "wb") as f:
        f.write(settings)
    os.chmod(folder, 0o555)
    exe = host_e2e.HOST_EXE
    if os.geteuid() == 0:
        # Root writes anywhere: the host runs as nobody instead, for whom the folder is shut.
        # A copy of it in a folder of its own, since nobody may not reach the build folder.
        bin_dir = tempfile.mkdtemp(prefix="tamboril-soak-bin-")
        os.chmod(bin_dir, 0o755)
        copy = os.path.join(bin_dir, "tamboril-host")
        shutil.copy(exe, copy)
        os.chmod(copy, 0o755)
        wrapper = os.path.join(bin_dir, "as-nobody")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "
                    f"'{copy}' \"$@\"\n")
        os.chmod(wrapper, 0o755)
        host_e2e.HOST_EXE = wrapper
    h = None
    try:
        h = start_host(folder)
        _, state = h.state()
        check_eq((state["slider"], state["list"].split()[0]), ("120", "1"), "the restored settings")
        for command in ("slider 200", "select 0", "select 1"):
            h.command(command)
        _, state = h.state()
        check_eq((state["slider"], state["list"].split()[0]), ("200", "1"), "the user's choices")
        # The choices could not be saved: the re-starts keep them, and the host is told once.
        for _ in range(3):
            _, state = h.tick("timer2")
            check_eq((state["slider"], state["list"].split()[0]), ("200", "1"),
                     "the settings after a re-start")
        boxes = [l for l in h.seen if "cannot be saved" in l]
        check_eq(len(boxes), 1, f"the boxes that say the settings cannot be saved: {boxes}")
        check_eq(wait_pong(h), osc.PONG, "the pong in a folder it cannot write")
        rest = h.quit()
        check_eq(rest[-1:], ["call Term True"], "the end")
        check_eq(sorted(os.listdir(folder)), ["options.Tamboril"], "the folder's files")
        check_eq(h.file("options.Tamboril"), settings, "the settings file")
    finally:
        if host_e2e.HOST_EXE != exe:
            remove_tree(os.path.dirname(host_e2e.HOST_EXE), tempfile.gettempdir())
        host_e2e.HOST_EXE = exe
        if h is not None:
            h.close()
        os.chmod(folder, 0o755)
        remove_tree(folder, tempfile.gettempdir())


BAD_FILES = [
    # (content, slider, selected position) as the start-up leaves them
    (b"30", "300", "-1"),
    (b"120\r", "120", "-1"),
    (b"120\r\n1\r\n" + b"9" * 100_000, "120", "1"),
    (b"1" * 100_000 + b"\r\n1\r\n", "300", "-1"),
    (bytes(range(256)) * 64, "300", "-1"),
]


@test
def badfile(_):
    for content, slider, selected in BAD_FILES:
        folder = fresh_folder()
        with open(os.path.join(folder, "options.Tamboril"), "wb") as f:
            f.write(content)
        h = start_host(folder)
        try:
            # A re-start writes the address line over the display: three of them.
            for _ in range(3):
                h.send(b"not a start-up")
                _, state = h.tick("timer2")
                check(state["text"].startswith("IP: "), f"no watchdog re-start: {state['text']!r}")
            check_eq((state["slider"], state["list"].split()[0]), (slider, selected),
                     f"the window with {content[:24]!r}...")
            check_eq(h.file("options.Tamboril"), content, "the file after the re-starts")
            h.quit()
        finally:
            h.close()
            remove_tree(folder, tempfile.gettempdir())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("-k", default="", help="run only the tests whose name holds this")
    args = parser.parse_args()
    host_e2e.HOST_EXE = os.path.abspath(args.host)
    runner = Runner()
    for fn in TESTS:
        if args.k in fn.__name__:
            runner.run(fn.__name__, fn, None)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
