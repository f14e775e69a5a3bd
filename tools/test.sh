#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the
# native tests (also built with AddressSanitizer and UndefinedBehaviorSanitizer),
# the Wine tests of the x86_64 build, the shipped i686 stub under emulated
# 32-bit Wine, and a short run of every fuzz target.
# A test that skips fails the run, with its reason printed; --allow-skips
# (for a quick local run) lists the skips without failing on them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
allow_skips=0
for argument in "$@"; do
  case $argument in
    --allow-skips) allow_skips=1 ;;
    *) echo "usage: bash tools/test.sh [--allow-skips]" >&2; exit 2 ;;
  esac
done
bash "$root/tools/install-deps.sh" --i386
bash "$root/tools/build-all.sh"
# The sanitizer tree packs into the Windows trees that build-all.sh built.
cmake -S "$root" -B "$build/native-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDRA_SANITIZE=ON \
  -DQUENDRA_WINDOWS_TREES=OFF -DQUENDRA_I686_TREE="$build/i686" -DQUENDRA_X86_64_TREE="$build/x86_64" >/dev/null
cmake --build "$build/native-sanitize"
# Each run's results, with every test's output, for the skip check below.
results=$build/test-results
rm -rf "$results"
mkdir -p "$results"
run_tests() {  # tree, extra ctest arguments...
  local tree=$1
  shift
  ctest --test-dir "$build/$tree" --output-on-failure --output-junit "$results/$tree.xml" \
    --test-output-size-passed 4000000 --test-output-size-failed 4000000 "$@"
}
status=0
echo "== tests: native"
run_tests native -j 3 || status=1
# The Wine tests side by side: the 32-bit stub's, which run under emulation,
# beside the x86_64 tree's suites, each in a prefix of its own.
echo "== tests: x86_64 and i686 (the i686 output follows the x86_64 one)"
run_tests i686 >"$results/i686.log" 2>&1 &
i686_tests=$!
run_tests x86_64 -j 6 || status=1
wait "$i686_tests" || status=1
echo "== tests: i686"
cat "$results/i686.log"
# The sanitizers watch the native code: the Wine runs of the stub there are
# the same as in the plain native build, the install tests are about the
# release binary (a sanitized one carries its source paths for its reports),
# and the sanitizers' allocator ends a program whose allocation fails, which
# the out-of-memory test makes on purpose.
echo "== tests: native-sanitize"
run_tests native-sanitize -j 3 -E "wine|packer_install|packer_out_of_memory" || status=1
echo "== fuzz targets, 12 s each"
bash "$root/tools/fuzz.sh" 12 || status=1
echo "== skipped tests"
if ! python3 "$root/tools/skipped_tests.py" "$results"/*.xml; then
  if [ "$allow_skips" -eq 1 ]; then
    echo "(skips allowed by --allow-skips)"
  else
    echo "FAILED: tests skipped (bash tools/test.sh --allow-skips lets a quick local run pass them)"
    status=1
  fi
fi
exit $status
