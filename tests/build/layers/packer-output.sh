#!/usr/bin/env bash
# Fails when a file of the packer writes to standard output or standard
# error where it may not: in packer/cli/ only Output.cpp writes (a command
# hands it what its renderer made), and TerminalProgress.cpp draws the bar
# on standard error; the package, PE and common layers never print (the host
# layer writes the bytes of -o - and extract -O). A write is a call of the
# printf, puts, fputs, fputc, putc, fwrite, perror or dprintf families (to
# any stream), std::cout or std::cerr, or a use of stdout, stderr or their
# descriptors; TerminalProgress.cpp writes to standard error only (no
# printf, puts, putchar or vprintf). Comments are left out. Also fails when one of the folders is
# missing or holds no source, or a list of files to check comes out empty,
# so that a move cannot make the check pass by finding nothing.
#   packer-output.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
calls='(^|[^[:alnum:]_])(printf|vprintf|puts|putchar|fprintf|vfprintf|fputs|fputc|putc|fwrite|perror|dprintf|vdprintf)[[:space:]]*\('
name='([^[:alnum:]_-]|$)'
streams="std::(cout|cerr|clog)|(^|[^[:alnum:]_-])(stdout|stderr|STDOUT_FILENO|STDERR_FILENO)$name"
# What writes to standard output: TerminalProgress.cpp may do none of it.
output="std::cout|(^|[^[:alnum:]_-])(stdout|STDOUT_FILENO)$name|(^|[^[:alnum:]_])(printf|vprintf|puts|putchar)[[:space:]]*\\("

for folder in packer/cli packer/package packer/pe packer/common; do
  [ -n "$(find "$folder" -name '*.cpp' 2>/dev/null | head -n 1)" ] ||
    { echo "FAIL: $folder holds no C++ source (moved?)"; exit 1; }
done
[ -f packer/cli/Output.cpp ] || { echo "FAIL: packer/cli/Output.cpp is missing (moved?)"; exit 1; }

# FILE:LINE: TEXT of each line of the FILES that matches PATTERN outside a
# comment. grep's status: 0 found, 1 found nothing, 2 or more failed (a file
# it could not read), which proves nothing. No FILES fails: grep would read
# standard input and find nothing.
matches() {
  local pattern=$1 hits status hit text
  shift
  if [ "$#" -eq 0 ]; then
    echo "FAIL: no files given to grep, so nothing was checked" >&2
    exit 1
  fi
  hits=$(grep -HnE -- "$pattern" "$@")
  status=$?
  if [ "$status" -gt 1 ]; then
    echo "FAIL: grep failed (status $status), so nothing was checked" >&2
    exit 1
  fi
  while IFS= read -r hit; do
    text=${hit#*:*:}
    text=${text%%//*}
    if [ -n "$hit" ] && [[ $text =~ $pattern ]]; then printf '%s\n' "$hit"; fi
  done <<<"$hits"
}

commands=$(find packer/cli \( -name '*.cpp' -o -name '*.h' \) ! -name Output.cpp ! -name TerminalProgress.cpp | sort)
lower=$(find packer/package packer/pe packer/common -name '*.cpp' -o -name '*.h' | sort)
[ -n "$commands" ] || { echo "FAIL: packer/cli holds no source but Output.cpp and TerminalProgress.cpp (moved?)"; exit 1; }
[ -n "$lower" ] || { echo "FAIL: packer/package, packer/pe and packer/common hold no source (moved?)"; exit 1; }
# shellcheck disable=SC2086
found=$(matches "$calls|$streams" $commands && matches "$output" packer/cli/TerminalProgress.cpp) || exit 1
# shellcheck disable=SC2086
below=$(matches "$calls|$streams" $lower) || exit 1
if [ -n "$found" ]; then
  echo "FAIL: the command line writes outside Output.cpp (hand the rendered result to the Report):"
  echo "$found"
fi
if [ -n "$below" ]; then
  echo "FAIL: a layer below the command line prints:"
  echo "$below"
fi
[ -z "$found$below" ] || exit 1
echo "ok: only packer/cli/Output.cpp writes the packer's output"
