#!/usr/bin/env bash
# packer-output.sh fails on each write planted where it may not be: a copy
# of packer/ gets one planted line at a time, and the check must fail naming
# that file and line (and pass on the copy before any plant). It also fails
# when grep itself fails (status 2, as for a file it cannot read) rather than
# taking that for "nothing found".
#   packer-output-planted.sh SOURCE_DIR
set -uo pipefail
check="$(dirname "$0")/packer-output.sh"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
plants=(
  'packer/cli/VerifyCommand.cpp|void planted() { std::printf("planted\n"); }'
  'packer/cli/ListCommand.cpp|void planted() { puts("planted"); }'
  'packer/cli/ExtractCommand.cpp|void planted(const char* line) { std::fputs(line, stdout); }'
  'packer/cli/Rendering.cpp|void planted(FILE* out) { std::fprintf(out, "planted\n"); }'
  'packer/cli/main.cpp|void planted() { std::cout << "planted"; }'
  'packer/cli/TerminalProgress.cpp|void planted(const char* line) { std::fwrite(line, 1, 1, stdout); }'
  'packer/cli/TerminalProgress.cpp|void planted() { puts("planted"); }'
  'packer/package/PackageWriter.cpp|void planted() { std::fprintf(stderr, "planted\n"); }'
)
cp -r "$1/packer" "$copy/packer"
if ! output=$(bash "$check" "$copy"); then
  echo "FAIL: packer-output.sh fails on the copy before any plant:"
  echo "$output"
  exit 1
fi
failed=0
for plant in "${plants[@]}"; do
  file=${plant%%|*}
  line=${plant#*|}
  cp "$1/$file" "$copy/$file"
  echo "$line" >>"$copy/$file"
  number=$(wc -l <"$copy/$file")
  output=$(bash "$check" "$copy")
  status=$?
  cp "$1/$file" "$copy/$file"
  if [ "$status" -ne 0 ] && [[ "$output" == *"$file:$number:"* ]]; then
    echo "ok: a planted write fails the check: $file: $line"
  else
    echo "FAIL: the check did not name $file:$number, where this was planted: $line"
    echo "$output"
    failed=1
  fi
done
fake=$copy/bin
mkdir -p "$fake"
printf '#!/bin/sh\necho "grep: (standard input): Input/output error" >&2\nexit 2\n' >"$fake/grep"
chmod +x "$fake/grep"
output=$(PATH="$fake:$PATH" bash "$check" "$1" 2>&1)
if [ $? -ne 0 ] && [[ "$output" == *"grep failed (status 2)"* ]]; then
  echo "ok: a failed grep fails the check"
else
  echo "FAIL: packer-output.sh did not fail for grep's failure:"
  echo "$output"
  failed=1
fi
exit "$failed"
