#!/usr/bin/env python3
"""The native stand-in host's end-to-end script (tests/e2e/host_e2e.py), run unchanged against
the Windows stand-in host under Wine through tests/win32/wine-host.sh: one script drives
either host.

  host_e2e_wine.py --wrapper tests/win32/wine-host.sh

The environment names the build (see wine-host.sh); run it under an X display (xvfb-run).
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import host_e2e  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", required=True)
    args = parser.parse_args()
    # Wine hands the stand-in host's windows to no window manager. There is none on the
    # test's display, and Wine waits 2 s for one at each window that goes away.
    subprocess.run([os.environ["TAMBORIL_WINE_RUN"], os.environ["TAMBORIL_WINEPREFIX"], "reg", "add",
                    "HKCU\\Software\\Wine\\AppDefaults\\tamboril-host.exe\\X11 Driver",
                    "/v", "Managed", "/d", "N", "/f"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, WINEDEBUG="-all"), check=True)
    host_e2e.TESTS[:] = [t for t in host_e2e.TESTS if not getattr(t, "native_only", False)]
    sys.argv = [sys.argv[0], "--host", args.wrapper]
    return host_e2e.main()


if __name__ == "__main__":
    sys.exit(main())
