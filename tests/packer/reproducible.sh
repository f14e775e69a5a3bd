#!/usr/bin/env bash
# Reproducible installers: SOURCE_DATE_EPOCH caps every stored time, and
# --write-time-only stores the last-write time as all three; with both, two
# copies of a folder (one made with cp -a, then read) give the same bytes.
# Usage: reproducible.sh QUENDRA_PACK STUB. Exit 77 when the stub is missing.
set -uo pipefail
pack=$(realpath "$1")
stub=$2
[ -f "$stub" ] || { echo "SKIP: $stub is missing (build it with tools/build-all.sh)"; exit 77; }

source "$(dirname "$0")/checks.sh"
epoch=1600000000  # 2020-09-13 12:26:40 UTC

src=$work/one
mkdir "$src"
seq 1 30000 >"$src/early.txt"
head -c 200000 /dev/urandom >"$src/late.bin"
printf 'go' >"$src/setup.exe"
touch -m -d '2019-05-06 07:08:09 UTC' "$src/early.txt" "$src/setup.exe"
touch -m -d '2024-01-02 03:04:05 UTC' "$src/late.bin"
cp -a "$src" "$work/two"
touch -a -d '2001-01-01 00:00:00 UTC' "$src"/*  # cp -a read them
cat "$work/two"/* >/dev/null  # moves the copy's access times (relatime: they predate the write times)

build() {  # output, folder, extra options...
  local out=$1 folder=$2
  shift 2
  "$pack" build -o "$out" --launch setup.exe --stub "$stub" "$@" "$folder" >/dev/null 2>"$work/err"
}

# Both settings: byte-identical installers and payloads from both copies.
SOURCE_DATE_EPOCH=$epoch build "$work/one.exe" "$src" --write-time-only
check "build one ($(cat "$work/err"))" [ -s "$work/one.exe" ]
SOURCE_DATE_EPOCH=$epoch build "$work/two.exe" "$work/two" --write-time-only
check "two copies give byte-identical installers" cmp -s "$work/one.exe" "$work/two.exe"
SOURCE_DATE_EPOCH=$epoch "$pack" payload -o "$work/one.z" --launch setup.exe --write-time-only "$src" >/dev/null 2>&1
SOURCE_DATE_EPOCH=$epoch "$pack" payload -o "$work/two.z" --launch setup.exe --write-time-only "$work/two" >/dev/null 2>&1
check "two copies give byte-identical payloads" cmp -s "$work/one.z" "$work/two.z"

# The copies really differ in their times: without the settings, the installers differ.
if [ "$(stat -c '%x %w' "$src/early.txt")" != "$(stat -c '%x %w' "$work/two/early.txt")" ]; then
  build "$work/plain-one.exe" "$src"
  build "$work/plain-two.exe" "$work/two"
  check "without the settings the copies' installers differ" bash -c "! cmp -s '$work/plain-one.exe' '$work/plain-two.exe'"
else
  echo "note: this file system kept the copy's access and birth times; the contrast case was not run"
fi

# What is stored: the write time as all three, capped at the epoch.
"$pack" list "$work/one.exe" >"$work/list.txt"
check "an earlier write time is stored as all three times" \
  grep -qE '2019-05-06 07:08:09  2019-05-06 07:08:09  2019-05-06 07:08:09  early.txt$' "$work/list.txt"
check "a later write time becomes SOURCE_DATE_EPOCH" \
  grep -qE '2020-09-13 12:26:40  2020-09-13 12:26:40  2020-09-13 12:26:40  late.bin$' "$work/list.txt"

# SOURCE_DATE_EPOCH alone keeps the access time where it is earlier, caps the rest.
SOURCE_DATE_EPOCH=$epoch build "$work/capped.exe" "$src"
"$pack" list "$work/capped.exe" >"$work/list.txt"
check "SOURCE_DATE_EPOCH alone keeps an earlier access time" \
  grep -qE ' 2001-01-01 00:00:00  2020-09-13 12:26:40  late.bin$' "$work/list.txt"
later=$(grep -E '^ +[0-9]+ ' "$work/list.txt" | awk '{ for (i = 2; i <= 7; i += 2) print $i " " $(i + 1) }' |
  awk -v cap='2020-09-13 12:26:40' '$0 > cap' | wc -l)
check "no stored time is later than SOURCE_DATE_EPOCH" [ "$later" -eq 0 ]
# --write-time-only alone: the three times agree, uncapped.
build "$work/write-only.exe" "$src" --write-time-only
"$pack" list "$work/write-only.exe" >"$work/list.txt"
check "--write-time-only alone stores the write time, uncapped" \
  grep -qE '2024-01-02 03:04:05  2024-01-02 03:04:05  2024-01-02 03:04:05  late.bin$' "$work/list.txt"

# A malformed value is refused, naming the variable.
for bad in abc -5 12x ""; do
  SOURCE_DATE_EPOCH=$bad "$pack" build -o "$work/bad.exe" --launch setup.exe --stub "$stub" "$src" 2>"$work/err"
  check "SOURCE_DATE_EPOCH='$bad' is refused" [ $? -eq 1 ]
  check "the refusal names SOURCE_DATE_EPOCH" grep -q "SOURCE_DATE_EPOCH must be a number" "$work/err"
done
check "a refused build writes nothing" [ ! -e "$work/bad.exe" ]

finish "reproducible installers"
