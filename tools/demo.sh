#!/usr/bin/env bash
# The main job: installs what is missing, builds, packs samples/demo into an
# installer and runs it under Wine, showing what it did (see tools/demo.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
bash "$root/tools/build-all.sh" >/dev/null
python3 "$root/tools/demo.py" --build-dir "${QUENDRA_BUILD_DIR:-$root/build}" "$@"
