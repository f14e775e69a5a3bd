#!/usr/bin/env bash
# Fails when a source of the stub's portable layers includes a Windows header.
#   windows-headers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
found=$(grep -nE '#include <(windows|winbase|winuser|commctrl|shlobj|shellapi|objbase|ole2)\.h>' \
  format/* inflate/* engine/* native/* || true)
if [ -n "$found" ]; then
  echo "Windows headers outside win32/:"
  echo "$found"
  exit 1
fi
echo "ok: only win32/ includes Windows headers"
