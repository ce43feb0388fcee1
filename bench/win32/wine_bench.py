#!/usr/bin/env python3
"""The end-to-end figures of the Windows build under Wine, measured by the native bench
program (tamboril-bench, bench/EndToEnd.cpp) exactly as it measures the native host:

  wine_bench.py [--win32 DIR] [--bench EXE] [tamboril-bench options: --quick, --samples N]

  --win32 DIR   the win32 build folder (default build/win32): its bin/ holds Tamboril.dll,
                tamboril-host.exe and tamboril-udp-echo.exe, its wineprefix/ the prefix
  --bench EXE   the native bench program (default build/release/bin/tamboril-bench)
  --echo-queue BYTES  the bare echo asks for a receive queue of BYTES (SO_RCVBUF), as the
                the DLL's socket does (platform/common/UdpSocketBase.h: 1048576); without it
                the echo keeps the system's default

The host is the Windows stand-in host tamboril-host.exe with the DLL inside it; the
reference is the Windows bare echo (bench/win32/udp_echo.c); both run under Wine in the
build's prefix, under an Xvfb display of this run's own, in the same run on the same
loopback. tamboril-bench starts this same script as its host and as its echo (the
environment variable TAMBORIL_WINE_BENCH says so), which then becomes the Windows program,
keeping its process id, so that the footprint is the Windows program's own. The prefix's
wineserver is started first so that its CPU can be shown beside the host's: under Wine it
does part of every socket operation.

Figures only: it fails only when it cannot run (a program missing, the port held too long).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

ROLE_ENV = "TAMBORIL_WINE_BENCH"
WINE_OVERRIDES = "winealsa.drv,winepulse.drv,mscoree,mshtml="
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "platform", "win32", "tools", "wine-run.sh")


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------- as tamboril-bench's child
def run_role(config, args):
    """`--dir DIR`: the host, with a copy of the DLL registered in DIR (so that its settings
    file goes there, as the native host's --dir does). Anything else: the echo's arguments."""
    prefix, bin_dir = config["prefix"], config["bin"]
    if args[:1] == ["--dir"] and len(args) == 2:
        folder = args[1]
        shutil.copy(os.path.join(bin_dir, "Tamboril.dll"), folder)
        subprocess.run([WINE_RUN, prefix, "regsvr32", "/s", winpath(os.path.join(folder, "Tamboril.dll"))],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=120)
        program = [os.path.join(bin_dir, "tamboril-host.exe")]
    else:
        queue = ["--queue", str(config["echo_queue"])] if config.get("echo_queue") else []
        program = [os.path.join(bin_dir, "tamboril-udp-echo.exe")] + queue + args
    os.execv(WINE_RUN, [WINE_RUN, prefix] + program)


# ---------------------------------------------------------------- the driver
def port_free():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("0.0.0.0", 10002))
        return True
    except OSError:
        return False
    finally:
        s.close()


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            sys.exit("wine_bench: Xvfb did not start")
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def server_pid(prefix):
    """The process id of the prefix's wineserver: the one whose working folder is the
    prefix's server folder, named server-DEV-INODE after the prefix (in a temporary folder
    that depends on the caller's environment)."""
    st = os.stat(prefix)
    want = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == want:
                return int(pid)
        except OSError:
            continue
    return 0


def main():
    args = sys.argv[1:]
    win32 = os.path.join(ROOT, "build", "win32")
    bench = os.path.join(ROOT, "build", "release", "bin", "tamboril-bench")
    passed = []
    echo_queue = 0
    while args:
        a = args.pop(0)
        if a == "--win32" and args:
            win32 = args.pop(0)
        elif a == "--bench" and args:
            bench = args.pop(0)
        elif a == "--echo-queue" and args:
            echo_queue = int(args.pop(0))
        else:
            passed.append(a)
    win32 = os.path.abspath(win32)
    config = {"prefix": os.path.join(win32, "wineprefix"), "bin": os.path.join(win32, "bin"),
              "echo_queue": echo_queue}
    for need in (bench, os.path.join(config["bin"], "tamboril-host.exe"),
                 os.path.join(config["bin"], "tamboril-udp-echo.exe"),
                 os.path.join(config["prefix"], ".tamboril-ready")):
        if not os.path.exists(need):
            sys.exit(f"wine_bench: {need} is missing: build the release and win32 presets first")

    # Port 10002 is shared machine-wide, and the prefix with the Wine tests: wait (bounded)
    # until neither is in use, so that the server's CPU is this run's alone.
    for i in range(600):
        if port_free() and not server_pid(config["prefix"]):
            break
        if i == 0:
            print("wine_bench: UDP port 10002 or the prefix is in use; waiting up to 10 minutes", flush=True)
        time.sleep(1)
    else:
        sys.exit("wine_bench: UDP port 10002 or the prefix stayed in use")

    env = dict(os.environ, WINEPREFIX=config["prefix"], WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES=WINE_OVERRIDES)
    env[ROLE_ENV] = json.dumps(config)
    # The server lingers 30 s after its last client, so it is there from the host's start to
    # the end of the figures, and then ends by itself. (It refuses if one has just started.)
    subprocess.run(["wineserver", "-p30"], env=env, timeout=60)
    server = 0
    for _ in range(100):
        server = server_pid(config["prefix"])
        if server:
            break
        time.sleep(0.05)
    xvfb, display = start_xvfb()
    env["DISPLAY"] = display
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True, env=env).stdout.strip()
    print(f"wine_bench: {wine}, prefix {config['prefix']}, display {display}, wineserver pid {server or 'unknown'}, "
          f"bare echo's receive queue {echo_queue or 'the default'}", flush=True)
    me = os.path.abspath(__file__)
    cmd = [bench, "--host", me, "--echo", me] + (["--server-pid", str(server)] if server else []) + passed
    try:
        code = subprocess.run(cmd, env=env, timeout=1800).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()
    return code


if __name__ == "__main__":
    if ROLE_ENV in os.environ:
        run_role(json.loads(os.environ[ROLE_ENV]), sys.argv[1:])
    sys.exit(main())
