#!/usr/bin/env bash
# The walk of one build through the packer, as a reader follows it: the
# packer of COMMIT (default HEAD) built with every function of packer/ and
# format/ but packer/common/ instrumented (-O0, nothing inlined), then one
# `build` of a folder of one file, launched, with this tree's i686 stub;
# tools/walk.py counts the stays and the returns. Not a test.
#   tools/walk.sh [COMMIT] [--within=FUNCTION] [-v]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
commit=HEAD
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then commit=$1; shift; fi
stub=$build/i686/quendra-stub.exe
[ -f "$stub" ] || { echo "walk.sh: no stub at $stub: run tools/build-all.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$root" archive "$commit" --prefix=source/ | tar -x -C "$work"
gcc -c -O1 "$root/tools/walk_tracer.c" -o "$work/tracer.o"
cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDRA_TESTS=OFF \
  -DQUENDRA_WINDOWS_TREES=OFF -DQUENDRA_I686_TREE="$build/i686" -DQUENDRA_X86_64_TREE="$build/x86_64" \
  "-DCMAKE_CXX_FLAGS=-O0 -g -finstrument-functions -finstrument-functions-exclude-file-list=/usr/,packer/common/" \
  "-DCMAKE_EXE_LINKER_FLAGS=$work/tracer.o -ldl -pthread" >/dev/null
cmake --build "$work/build" --target quendra-pack -j4 >/dev/null
mkdir "$work/dist"
printf 'hello\n' >"$work/dist/setup.txt"
QUENDRA_WALK=$work/trace "$work/build/packer/quendra-pack" build -o "$work/setup.exe" --launch setup.txt \
  --stub "$stub" "$work/dist" >/dev/null
python3 "$root/tools/walk.py" "$work/build/packer/quendra-pack" "$work/trace" "$work/source" "$@"
