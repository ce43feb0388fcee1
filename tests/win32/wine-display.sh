#!/usr/bin/env bash
# wine-display.sh WINE_RUN PREFIX PROGRAM [ARGS...]
# Runs a Windows program under Wine (through WINE_RUN, platform/win32/tools/wine-run.sh) on an
# Xvfb display of its own, and lets the prefix's server end before the display goes: a server
# left with its desktop on a display that is gone would fail the next program's windows.
set -uo pipefail
run=$1 prefix=$2
shift 2
export WINEDLLOVERRIDES="winealsa.drv,winepulse.drv,mscoree,mshtml="
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  # No window manager on this display: unmanaged, Wine does not wait for one at each window
  # that goes away.
  "$0" "$1" reg add "HKCU\\Software\\Wine\\AppDefaults\\${2##*/}\\X11 Driver" /v Managed /d N /f \
    </dev/null >/dev/null 2>&1
  "$0" "$1" "${@:2}"
  code=$?
  WINEPREFIX=$1 wineserver -w
  exit $code' "$run" "$prefix" "$@"
