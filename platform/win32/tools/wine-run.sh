#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program under Wine in the build's private 32-bit prefix, creating the prefix
# on first use (once per build folder; about 10 s and 590 MB). Creation is serialised with a
# lock, so that the build and parallel tests may all call this.
#   TAMBORIL_WINE_KEEP_SERVER=1   do not wait for the wine server to end afterwards
set -euo pipefail
prefix=$1; shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
if [ ! -f "$prefix/.tamboril-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.tamboril-ready" ]; then
      rm -rf "$prefix"
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.tamboril-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
