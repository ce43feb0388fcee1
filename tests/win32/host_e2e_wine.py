#!/usr/bin/env python3
"""The native stand-in host's end-to-end script (tests/e2e/host_e2e.py), run unchanged against
the Windows stand-in host under Wine through tests/win32/wine-host.sh: one script drives
either host.

  host_e2e_wine.py --wrapper tests/win32/wine-host.sh

The environment names the build (see wine-host.sh); run it under an X display (xvfb-run).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))
import host_e2e  # noqa: E402
from tamboril_testing.wine import Wine  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", required=True)
    args = parser.parse_args()
    wine = Wine(os.environ["TAMBORIL_WINEPREFIX"], os.environ["TAMBORIL_WINE_RUN"])
    if wine.leave_unmanaged("tamboril-host.exe") != 0:
        print("FAIL: the stand-in host's windows could not be left unmanaged", flush=True)
        return 1
    host_e2e.TESTS[:] = [t for t in host_e2e.TESTS if not getattr(t, "native_only", False)]
    sys.argv = [sys.argv[0], "--host", args.wrapper]
    return host_e2e.main()


if __name__ == "__main__":
    sys.exit(main())
