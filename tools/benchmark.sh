#!/usr/bin/env bash
# Speed and size figures, one table, each beside a baseline measured in the
# same run (tools/benchmark.py says which). Not a test.
#   tools/benchmark.sh [RUNS [--only large|hostile|wine|i686]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUENDRA_BUILD_DIR:-$root/build}
bash "$root/tools/install-deps.sh" --i386  # the i686 rows run the shipped stub under emulation
# The baselines: NSIS for the installer run and the stub size, zopfli for the
# payload, pigz (from install-deps.sh) for the large packages; GNU time
# measures peak memory.
for package in nsis zopfli time; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" >/dev/null
done
bash "$root/tools/build-all.sh" >/dev/null
cmake --build "$build/native" --target quendra_bench >/dev/null
python3 "$root/tools/benchmark.py" "$build" --runs "${1:-5}" "${@:2}"
