"""A running stand-in host, native or Windows: its output lines, its commands, a UDP socket of
the test's own, and the port it binds. Both hosts speak one line protocol (host/Protocol.h).

Every wait here ends on what it waits for (a line, a reply, a state), with a deadline that only
a fault reaches."""
import os
import queue
import socket
import subprocess
import threading
import time

from .checks import Failed, check, check_eq
from .osc import PING

PORT = 10002
ADDRESS = ("127.0.0.1", PORT)
MANUAL_TIMERS = "--test-manual-timers"
LINE_TIMEOUT_S = 5.0
EXIT_TIMEOUT_S = 30.0
POLL_S = 0.05  # how often a condition that no line announces is looked at again
STATE_KEYS = ("text", "label2", "label3", "label4", "slider", "list", "option", "gate")


def events_of(lines, prefix):
    return [l for l in lines if l.startswith(prefix)]


def wait_port_free(timeout=60.0):
    """Waits until no other program holds the port (a host that has just ended may still)."""
    deadline = time.monotonic() + timeout
    while True:
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind(("0.0.0.0", PORT))
            return
        except OSError:
            check(time.monotonic() < deadline, f"UDP port {PORT} stayed taken by another program")
        finally:
            probe.close()
        time.sleep(POLL_S)


def send_at_tempo(udp, datagrams, spacings_s, to=ADDRESS):
    """Sends the datagrams as a sender at a tempo does: each after the spacing before it,
    on a timetable of the monotonic clock, so that a late one does not delay the rest."""
    due = time.monotonic()
    sent = []
    for i, d in enumerate(datagrams):
        if i:
            due += spacings_s[(i - 1) % len(spacings_s)]
            time.sleep(max(0.0, due - time.monotonic()))
        udp.sendto(d, to)
        sent.append(time.monotonic())
    return sent


class Host:
    """One running stand-in host.

    argv        the command that starts it; env its environment (None: the test's)
    folder      the plug-in's folder, for file()
    free_port   wait until port 10002 is free before the start
    bound       wait until the host answers a ping (datagrams sent before its bind are lost)
    timeout     how long a line may take; start_timeout the first (a first start under Wine
                takes seconds)"""

    def __init__(self, argv, folder=None, env=None, free_port=True, bound=True,
                 timeout=LINE_TIMEOUT_S, start_timeout=None, stderr=None, attempts=5):
        self.folder = folder
        self.timeout = timeout
        for attempt in range(attempts):
            if free_port:
                wait_port_free()
            self._spawn(argv, env, stderr)
            try:
                self.started = self.until(lambda l: l.startswith("call Init "), start_timeout)
                self.init_line = self.started[-1]
                if bound:
                    # Another program of the machine may take the port between the look
                    # and the host's bind.
                    if "Address already in use" in self.init_line and attempt < attempts - 1:
                        self.close()
                        continue
                    check_eq(self.init_line, "call Init True", "the host's Init")
                    self.wait_bound()
                return
            except BaseException:
                self.close()
                raise

    def _spawn(self, argv, env, stderr):
        # The host's standard error is the test's unless told: sanitizer reports end up in
        # the log.
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(POLL_S)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("latin-1").rstrip("\r\n"))
        self.lines.put(None)

    def next_line(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failed(f"no line from the host within {timeout} s; seen so far: {self.seen[-12:]}")
        if line is None:
            self.lines.put(None)
            raise Failed(f"the host ended; last lines: {self.seen[-12:]}")
        self.seen.append(line)
        return line

    def until(self, predicate, timeout=None):
        """The lines up to and including the first one for which predicate holds."""
        got = []
        while True:
            got.append(self.next_line(timeout))
            if predicate(got[-1]):
                return got

    def take_printed(self, end_ok=False):
        """The lines printed so far, without waiting for more; the end of the output is a
        fault unless end_ok."""
        got = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return got
            if line is None:
                self.lines.put(None)
                if end_ok:
                    return got
                raise Failed(f"the host ended; last lines: {got[-12:]}")
            self.seen.append(line)
            got.append(line)

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def send(self, *datagrams):
        for d in datagrams:
            self.udp.sendto(d, ADDRESS)

    def oscsend(self, *args):
        subprocess.run(["oscsend", "127.0.0.1", str(PORT)] + [str(a) for a in args], check=True)

    def do(self, line):
        """Runs a command and waits until it is done: (its lines, the state after it)."""
        self.command(line)
        return self.state()

    def state(self):
        """(the event lines printed since the last read, the window state as a dict)."""
        self.command("state")
        got = self.until(lambda l: l == "end")
        check(len(got) >= 9, f"a state block of nine lines, got {got}")
        block = got[-9:-1]
        state = {}
        for key, line in zip(STATE_KEYS, block):
            check(line == key or line.startswith(key + " "), f"state line {key!r}, got {line!r}")
            state[key] = line[len(key) + 1:]
        return got[:-9], state

    def ping(self, timeout=0.3):
        """The reply to one ping from the test's socket, None when none came."""
        return self.ping_bytes(PING, timeout)

    def ping_bytes(self, data, timeout=0.3):
        """The reply to `data` sent from the test's socket, None when none came."""
        while True:  # nothing left over from before
            try:
                self.udp.recvfrom(65536, socket.MSG_DONTWAIT)
            except (BlockingIOError, TimeoutError):
                break
        self.udp.sendto(data, ADDRESS)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                data, sender = self.udp.recvfrom(65536)
            except socket.timeout:
                continue
            if sender[1] == PORT:
                return data
        return None

    def first_pong(self, timeout=None):
        """The first reply to pings sent until one is answered; None when none came."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while time.monotonic() < deadline:
            reply = self.ping(POLL_S)
            if reply is not None:
                return reply
            check(self.proc.poll() is None, f"the host ended; last lines: {self.seen[-12:]}")
        return None

    def wait_bound(self, timeout=None):
        check(self.first_pong(timeout) is not None, "the host never answered a ping")
        self.state()  # the pings' lines, if any, are behind us

    def tick(self, timer):
        """One tick of "timer1" or "timer2" (manual timers): (its lines, the state after it)."""
        events, s = self.do(f"tick {timer}")
        check_eq(events_of(events, "error"), [], f"the lines of a tick of {timer}")
        return events, s

    def open_gate(self):
        """Lets Timer1 tick if the gate is closed; the gate is open afterwards."""
        _, s = self.state()
        if s["gate"].startswith("closed"):
            _, s = self.tick("timer1")
        check(s["gate"].startswith("open"), f"the gate stayed closed after its tick: {s['gate']}")

    def wait_state(self, predicate, what, timeout):
        """The first state for which predicate holds, looked at every POLL_S for at most
        `timeout` s (for the real timers, which print nothing when they fire)."""
        deadline = time.monotonic() + timeout
        while True:
            _, s = self.state()
            if predicate(s):
                return s
            check(time.monotonic() < deadline, f"{what} within {timeout} s; the window: {s}")
            time.sleep(POLL_S)

    def quit(self, how="quit"):
        """Ends the host by "quit", "eof" or a signal; its last lines, up to its "call Term"
        line or the end of its output, and whatever it printed before it ended. Its exit code
        must be 0. (Under Wine a process of Wine's may hold the output open after the host
        has gone, so the end of the output alone would not do.)"""
        if how == "quit":
            self.command("quit")
        elif how == "eof":
            self.proc.stdin.close()
        else:
            self.proc.send_signal(how)
        rest = []
        while True:
            try:
                line = self.lines.get(timeout=self.timeout)
            except queue.Empty:
                raise Failed(f"the host did not end; last lines: {(self.seen + rest)[-12:]}")
            if line is None:
                self.lines.put(None)
                break
            rest.append(line)
            if line.startswith("call Term "):
                break
        self.seen += rest
        try:
            code = self.proc.wait(timeout=EXIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            raise Failed(f"the host did not end after {rest[-1:]}")
        rest += self.take_printed(end_ok=True)
        check_eq(code, 0, "the host's exit code")
        return rest

    def close(self):
        self.udp.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except (OSError, ValueError):
                pass

    def file(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()
