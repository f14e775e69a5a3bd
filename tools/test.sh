#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
# native unit tests, the Wine tests of the x86_64 build and the checks of
# the i686 build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh" --i386
bash "$root/tools/build-all.sh"
status=0
for target in native x86_64 i686; do
  echo "== tests: $target"
  ctest --test-dir "$build/$target" --output-on-failure || status=1
done
exit $status
