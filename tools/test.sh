#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the
# native tests (also built with AddressSanitizer and UndefinedBehaviorSanitizer),
# the Wine tests of the x86_64 build, the shipped i686 stub under emulated
# 32-bit Wine, and a short run of every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh" --i386
bash "$root/tools/build-all.sh"
cmake -S "$root" -B "$build/native-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDRA_SANITIZE=ON >/dev/null
cmake --build "$build/native-sanitize"
status=0
for target in native x86_64 i686; do
  echo "== tests: $target"
  ctest --test-dir "$build/$target" --output-on-failure || status=1
done
# The sanitizers watch the native code: the Wine runs of the stub there are
# the same as in the plain native build.
echo "== tests: native-sanitize"
ctest --test-dir "$build/native-sanitize" --output-on-failure -E wine || status=1
echo "== fuzz targets, 12 s each"
bash "$root/tools/fuzz.sh" 12 || status=1
exit $status
