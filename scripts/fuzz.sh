#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for a bounded time, starting from the committed seeds and the corpus grown by earlier
# runs. Fails on any finding; the input that caused it is left in build/fuzz/findings/.
#   bash scripts/fuzz.sh           about 60 s per target
#   bash scripts/fuzz.sh 3600      an hour per target (or TAMBORIL_FUZZ_SECONDS=3600)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${TAMBORIL_FUZZ_SECONDS:-60}}
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target tamboril-fuzz-datagram tamboril-fuzz-settings

status=0
for target in datagram settings; do
  grown=build/fuzz/corpus/$target        # grown corpus: kept between runs, never committed
  findings=build/fuzz/findings/$target
  mkdir -p "$grown" "$findings"
  log=build/fuzz/$target.log
  echo "fuzz $target: ${seconds}s"
  if build/fuzz/bin/tamboril-fuzz-$target \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -dict="fuzz/$target.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
      "$grown" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed 's/^/  /'
  else
    status=1
    echo "fuzz $target: FINDING (input kept in $findings/)" >&2
    tail -n 60 "$log" >&2
  fi
done
exit "$status"
