#!/usr/bin/env python3
"""The native stand-in host's end-to-end script (tests/e2e/host_e2e.py), run unchanged against
the Windows stand-in host under Wine through tests/win32/wine-host.sh: one script drives
either host.

  host_e2e_wine.py --wrapper tests/win32/wine-host.sh

The environment names the build (see wine-host.sh); run it under an X display (xvfb-run).
Left out, and why:
  second_host_fails_init_while_the_first_holds_the_port  expects the native socket's origin,
      "PosixUdpSocket::Bind", in the failed Init's line; the Windows host gives the same line
      with "Win32UdpSocket::Bind" (tests/win32 checks that case through COM).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import host_e2e  # noqa: E402

SKIP = {"second_host_fails_init_while_the_first_holds_the_port"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", required=True)
    args = parser.parse_args()
    host_e2e.TESTS[:] = [t for t in host_e2e.TESTS if t.__name__ not in SKIP]
    sys.argv = [sys.argv[0], "--host", args.wrapper]
    return host_e2e.main()


if __name__ == "__main__":
    sys.exit(main())
