#!/usr/bin/env bash
# The shipped stub is a PE32 GUI executable for i386, large-address aware
# (4 GB of address space on 64-bit Windows, for the package it holds in
# memory), whose static imports are all KnownDLLs, which the loader takes
# from the system folder whatever lies beside the installer: the ones
# docs/security.md names, and no other (comctl32 is not one: the stub loads
# it at run time).
set -euo pipefail
stub=$1
dump=$(i686-w64-mingw32-objdump -p "$stub")
fail() { echo "FAIL: $*"; exit 1; }
grep -q 'file format pei-i386' <<<"$dump" || fail "not a pei-i386 image"
grep -qE '^Magic[[:space:]]+010b' <<<"$dump" || fail "not PE32 (optional header magic 0x10b)"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$dump" || fail "not a Windows GUI program"
grep -qE '^[[:space:]]+large address aware' <<<"$dump" || fail "not large-address aware (IMAGE_FILE_LARGE_ADDRESS_AWARE)"
allowed='^(kernel32|user32|shell32|ole32|msvcrt)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
[ -n "$imports" ] || fail "no import table read: objdump showed no DLL Name"
while read -r dll; do
  grep -qiE "$allowed" <<<"$dll" || fail "imports $dll, which is no KnownDLL that docs/security.md lists"
done <<<"$imports"
echo "ok: $stub is a large-address aware PE32 GUI program importing only $(tr '\n' ' ' <<<"$imports")"
