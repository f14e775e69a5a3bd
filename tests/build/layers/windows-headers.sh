#!/usr/bin/env bash
# Fails when a source of the portable layers (the package format and the
# stub's inflater, engine and native stand-ins, every file in them, however
# deep) includes a Windows header; also when one of those folders is missing
# or holds no source, so that a move cannot make the check pass by finding
# nothing.
#   windows-headers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
folders=(format stub/inflate stub/engine stub/native)
for folder in "${folders[@]}"; do
  [ -n "$(find "$folder" -name '*.cpp' -o -name '*.h' 2>/dev/null | head -n 1)" ] ||
    { echo "FAIL: $folder holds no C++ source (moved?)"; exit 1; }
done
headers='windows|winbase|winuser|winnt|windef|commctrl|shlobj|shellapi|objbase|ole2|winsock2|tlhelp32'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](${headers})\\.h[>\"]"
# grep's status: 0 found, 1 found nothing, 2 or more failed (a file it
# could not read), which proves nothing.
status=0
found=$(grep -rniE "$pattern" --include='*.cpp' --include='*.h' "${folders[@]}") || status=$?
if [ "$status" -eq 0 ]; then
  echo "FAIL: Windows headers outside stub/win32/ and winapi/:"
  echo "$found"
  exit 1
fi
if [ "$status" -ne 1 ]; then
  echo "FAIL: grep failed (status $status), so nothing was checked"
  exit 1
fi
echo "ok: no Windows header in ${folders[*]}"
