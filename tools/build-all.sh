#!/usr/bin/env bash
# Configures and builds everything with one configure of the native tree
# (the portable code, the packer and their tests), which builds the two
# Windows trees as external projects: build/x86_64 (the stub that tests run
# under Wine, the Windows packer, the Wine test programs) and build/i686
# (the shipped 32-bit stub).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENDRA_I686_TREE="$build/i686" -DQUENDRA_X86_64_TREE="$build/x86_64" >/dev/null
cmake --build "$build/native"
