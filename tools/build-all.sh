#!/usr/bin/env bash
# Configures and builds the three targets into build/: native (the portable
# code, the packer and their tests), x86_64 (the stub that tests run under
# Wine) and i686 (the shipped 32-bit stub).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
configure() {  # name, extra cmake arguments...
  local name=$1
  shift
  cmake -S "$root" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build/$name"
}
configure native
configure x86_64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake"
configure i686 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DQUENDRA_WINE_TOOLS_DIR="$build/x86_64/tests/wine"
