#!/usr/bin/env bash
# Runs run_e2e.py --emulated for the 32-bit stub, after checking that the
# kernel can run 32-bit Wine (tools/install-deps.sh --i386 sets that up).
set -euo pipefail
if [ ! -x /usr/lib/wine/wine ] || [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo "32-bit Wine cannot run here: needs wine32:i386 and qemu-user registered for i386 programs" >&2
  echo "(run: bash tools/install-deps.sh --i386)" >&2
  exit 1
fi
exec python3 "$(dirname "$0")/run_e2e.py" --emulated "$@"
