#!/usr/bin/env bash
# windows-headers.sh fails when grep itself fails (status 2, as for a file
# it cannot read) rather than taking it for "nothing found": it runs here
# with a grep that fails so, first on PATH.
#   windows-headers-grep-fails.sh SOURCE_DIR
set -uo pipefail
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\necho "grep: stub/engine/Journal.cpp: Input/output error" >&2\nexit 2\n' >"$fake/grep"
chmod +x "$fake/grep"
output=$(PATH="$fake:$PATH" bash "$(dirname "$0")/windows-headers.sh" "$1" 2>&1)
status=$?
echo "$output"
if [ "$status" -eq 0 ]; then
  echo "FAIL: windows-headers.sh passed although grep failed"
  exit 1
fi
case "$output" in
  *"grep failed (status 2)"*) echo "ok: a failed grep fails the check" ;;
  *) echo "FAIL: windows-headers.sh failed, but not for grep's failure"; exit 1 ;;
esac
