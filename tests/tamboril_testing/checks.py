"""Checks that stop a test at its first fault, a runner that reports each test and goes on to
the next, and the removal of a test's own folders."""
import os
import shutil
import time
import traceback


class Failed(AssertionError):
    """A check that did not hold; the message says what was checked and what was seen."""


def check(ok, what):
    if not ok:
        raise Failed(what)


def check_eq(got, want, what):
    if got != want:
        raise Failed(f"{what}:\n  got  {got!r}\n  want {want!r}")


class Runner:
    """Runs tests one after the other: "PASS name (t s)" or "FAIL: name: why" for each (a
    traceback too when the fault is not a failed check), then the totals."""

    def __init__(self):
        self.passed = self.failed = 0
        self.started = time.monotonic()

    def run(self, name, fn, *args):
        """Whether fn(*args) ran through."""
        t0 = time.monotonic()
        try:
            fn(*args)
        except Exception as e:  # noqa: BLE001 - every fault is reported, then the next test
            self.failed += 1
            print(f"FAIL: {name}: {e}", flush=True)
            if not isinstance(e, Failed):
                traceback.print_exc()
            return False
        self.passed += 1
        print(f"PASS {name} ({time.monotonic() - t0:.1f} s)", flush=True)
        return True

    def finish(self):
        """The exit code: 0 when every test passed and at least one ran."""
        print(f"{self.passed} passed, {self.failed} failed ({time.monotonic() - self.started:.1f} s)",
              flush=True)
        return 0 if self.failed == 0 and self.passed > 0 else 1


def remove_tree(path, inside):
    """Removes the folder `path`, which must lie strictly inside the folder `inside`, links not
    followed; a path elsewhere is refused, never removed."""
    real, root = os.path.realpath(path), os.path.realpath(inside)
    if os.path.commonpath([real, root]) != root or real == root:
        raise ValueError(f"refusing to remove {path!r}: not inside {inside!r}")
    if os.path.lexists(real):
        shutil.rmtree(real)
