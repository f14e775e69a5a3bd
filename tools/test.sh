#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the
# native tests (also built with AddressSanitizer and UndefinedBehaviorSanitizer),
# the Wine tests of the x86_64 build, and the shipped i686 stub under emulated
# 32-bit Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh" --i386
bash "$root/tools/build-all.sh"
cmake -S "$root" -B "$build/native-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDRA_SANITIZE=ON >/dev/null
cmake --build "$build/native-sanitize"
status=0
for target in native native-sanitize x86_64 i686; do
  echo "== tests: $target"
  ctest --test-dir "$build/$target" --output-on-failure || status=1
done
exit $status
