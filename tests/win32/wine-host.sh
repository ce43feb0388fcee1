#!/usr/bin/env bash
# wine-host.sh [--dir DIR] [--midi-dump] [--test-manual-timers]
# The Windows stand-in host under Wine, taking the native stand-in host's options, so that
# tests/e2e/host_e2e.py (or any script written for the native host) drives it unchanged:
#   --dir DIR    the plug-in's folder: a copy of Tamboril.dll is put there and registered,
#                so that options.Tamboril and handles.log appear in DIR
#   --midi-dump  the winmm test double goes beside that copy, offering one output, "MIDI
#                dump", whose long messages the host prints as "midi" lines
#   --test-manual-timers  passed on: the plug-in's timers tick only on "tick timer1|timer2"
# SIGINT and SIGTERM end it as "quit" does.
# Environment: TAMBORIL_WIN32_BIN (build/win32/bin), TAMBORIL_WINEPREFIX, TAMBORIL_WINMM_DOUBLE
# (the double's winmm.dll), TAMBORIL_WINE_RUN (platform/win32/tools/wine-run.sh), DISPLAY.
set -euo pipefail
dir=""
dump=0
hostargs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --dir=*) dir=${1#--dir=}; shift ;;
    --midi-dump) dump=1; shift ;;
    --test-manual-timers) hostargs+=("$1"); shift ;;
    *) echo "wine-host.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
bin=${TAMBORIL_WIN32_BIN:?}
[ -n "$dir" ] || dir=$bin
[ -d "$dir" ] || { echo "wine-host.sh: --dir $dir: no such folder" >&2; exit 2; }
dir=$(cd "$dir" && pwd)
# A DLL goes into the folder as a new file renamed over the old one, never rewritten in place:
# another host may run from the folder, and Wine maps an image's page-aligned sections from the
# file, so truncating it would make Linux drop that host's private copies of those pages (its
# bound imports, its data), which would then read the file's bytes again.
put() {
  cp "$1" "$2.$$.new"
  mv -f "$2.$$.new" "$2"
}
[ "$dir" = "$bin" ] || put "$bin/Tamboril.dll" "$dir/Tamboril.dll"
overrides="winealsa.drv,winepulse.drv,mscoree,mshtml="
if [ "$dump" = 1 ]; then
  put "${TAMBORIL_WINMM_DOUBLE:?}" "$dir/winmm.dll"
  export TAMBORIL_WINMM_DEVICES="MIDI dump"
  overrides="winmm=n,b;$overrides"
fi
export WINEDLLOVERRIDES=$overrides
run=${TAMBORIL_WINE_RUN:?}
"$run" "${TAMBORIL_WINEPREFIX:?}" regsvr32 /s "Z:${dir//\//\\}\\Tamboril.dll" </dev/null >/dev/null 2>&1
# SIGINT reaches the program as Ctrl-C, which it takes as "quit"; Wine ends a program at
# SIGTERM at once, so SIGTERM is passed on as SIGINT, as the native host treats both alike.
"$run" "$TAMBORIL_WINEPREFIX" "$bin/tamboril-host.exe" "${hostargs[@]}" <&0 2>/dev/null &
host=$!
trap 'kill -INT "$host" 2>/dev/null' INT TERM
while :; do
  set +e
  wait "$host"
  code=$?
  set -e
  kill -0 "$host" 2>/dev/null || exit "$code"
done
