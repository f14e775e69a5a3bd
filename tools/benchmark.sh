#!/usr/bin/env bash
# Speed and memory figures of the inflater and the extraction pipeline, as
# ratios against baselines measured in the same run. Not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/native" --target quendra_bench
"$build/native/bench/quendra_bench"
