#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, starting
# from small seeds made from this repository's own files and the stubs that
# tools/build-all.sh builds.
#   tools/fuzz.sh SECONDS [TARGET...]
# Corpora grow in build/fuzz/corpus/<target>; a crash is written to
# build/fuzz/crashes/<target>/ and ends the script with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(package_worker file_inflater packer_inspect pe_round_trip name_rules)

bash "$root/tools/install-deps.sh"
# The packer and the small PE fixtures that the seeds are made from.
cmake -S "$root" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENDRA_I686_TREE="$build/i686" -DQUENDRA_X86_64_TREE="$build/x86_64" >/dev/null
cmake --build "$build/native" --target quendra-pack packer_rich_fixtures >/dev/null
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENDRA_FUZZ=ON -DQUENDRA_TESTS=OFF >/dev/null
cmake --build "$build/fuzz" >/dev/null

# Installers are packed into the stubs of tools/build-all.sh; the packer
# refuses the fixtures, which are no Quendra stubs, but the PE round trip
# takes them.
seeds=$build/fuzz/seeds
rm -rf "$seeds"
seed_inputs=()
for stub in "$build/i686/quendra-stub.exe" "$build/x86_64/quendra-stub.exe"; do
  [ -f "$stub" ] || { echo "fuzz.sh: $stub is missing: run tools/build-all.sh first" >&2; exit 1; }
  seed_inputs+=(--stub "$stub")
done
for image in "$build/native/tests/packer/"rich-*.exe; do seed_inputs+=(--image "$image"); done
python3 "$root/fuzz/make-seeds.py" "$seeds" "$build/native/packer/quendra-pack" "$root/samples/demo" \
  "${seed_inputs[@]}"

# Inputs may grow past the largest seed, a stub or an installer of about
# 50 KB, instead of libFuzzer's default limit of the largest seed's size.
max_len=$((128 * 1024))

status=0
printf '%-16s %12s %10s %8s %8s  %s\n' target executions "per second" edges features result
for target in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$target
  crashes=$build/fuzz/crashes/$target
  mkdir -p "$corpus" "$crashes"
  log=$build/fuzz/$target.log
  result=clean
  "$build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$crashes/" "$corpus" "$seeds/$target" >"$log" 2>&1 ||
    { result="CRASH (see $log)"; status=1; }
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
  printf '%-16s %12s %10s %8s %8s  %s\n' "$target" "$runs" "$speed" "$edges" "$features" "$result"
done
exit $status
