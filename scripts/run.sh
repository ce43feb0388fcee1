#!/usr/bin/env bash
# Installs what is needed, builds the native stand-in host and starts it on UDP port 10002.
# Extra arguments go to tamboril-host (for example --midi-dump or --dir DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target tamboril-host
exec build/release/bin/tamboril-host "$@"
