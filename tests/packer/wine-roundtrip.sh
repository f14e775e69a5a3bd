#!/usr/bin/env bash
# Packs a folder into the x86_64 stub, runs the installer under Wine and
# checks that the extracted files match the source byte for byte, with the
# same last-write times. When the Windows build of the packer is given, it
# packs the same folder under Wine and the native packer checks its result.
# Usage: wine-roundtrip.sh QUENDRA_PACK X86_64_STUB [QUENDRA_PACK_EXE]
# Exit 77 (skipped) when the stub, Wine or Xvfb is missing.
set -euo pipefail
pack=$1
stub=$2
windows_pack=${3:-}
wine=/usr/lib/wine/wine64
for needed in "$stub" "$wine" /usr/bin/Xvfb /usr/lib/wine/wineserver; do
  if [ ! -e "$needed" ]; then
    echo "SKIP: $needed is missing (build the x86_64 target with tools/build-all.sh)"
    exit 77
  fi
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer, no menu builder writing .desktop files into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb_pid=
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 90 199); do
  if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

source_dir=$work/source
mkdir "$source_dir"
printf 'Quendra round trip\r\n' >"$source_dir/ReadMe.txt"
head -c 700000 /dev/urandom >"$source_dir/random.bin"
seq 1 200000 >"$source_dir/numbers.log"
cp "$stub" "$source_dir/tool.exe"
touch -m -d '2019-07-08 09:10:11.1234567 UTC' "$source_dir/ReadMe.txt"
touch -m -d '2001-02-03 04:05:06 UTC' "$source_dir/random.bin"
touch -m -d '2024-12-31 23:59:59.5 UTC' "$source_dir/numbers.log"

timeout 300 "$wine" wineboot -i >/dev/null 2>&1
# Both packers read the sources before anything else does: a first read by
# another tool may move their last-access times.
"$pack" build -o "$work/setup.exe" --launch "" --stub "$stub" "$source_dir" >/dev/null
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
windows_status=skipped
if [ -n "$windows_pack" ] && [ -f "$windows_pack" ]; then
  windows_status=0
  "$wine" "$windows_pack" build -o "$(windows_path "$work/win-setup.exe")" --launch "" \
    --stub "$(windows_path "$stub")" "$(windows_path "$source_dir")" >/dev/null 2>"$work/win-err" ||
    windows_status=$?
fi

user=$(whoami)
target=$WINEPREFIX/drive_c/users/$user/Temp/Quendra
rm -rf "$target"
status=0
timeout 120 "$wine" "$work/setup.exe" >/dev/null 2>&1 || status=$?
[ "$status" -ne 124 ] || { echo "FAIL: the installer did not finish within 120 s"; exit 1; }
[ -d "$target" ] || { echo "FAIL: $target was not made"; exit 1; }

failures=0
expected=$(cd "$source_dir" && ls | sort)
actual=$(cd "$target" && ls | sort)
if [ "$expected" != "$actual" ]; then
  echo "FAIL: extracted files differ: expected [$expected], got [$actual]"
  failures=1
fi
for name in $expected; do
  if ! cmp -s "$source_dir/$name" "$target/$name"; then
    echo "FAIL: $name differs from its source"
    failures=1
  fi
  source_time=$(stat -c %.7Y "$source_dir/$name")
  target_time=$(stat -c %.7Y "$target/$name" 2>/dev/null || echo missing)
  if [ "$source_time" != "$target_time" ]; then
    echo "FAIL: $name last-write time $target_time, expected $source_time"
    failures=1
  fi
done
if [ "$windows_status" = skipped ]; then
  echo "note: no Windows build of the packer given; its Wine case was not run"
elif [ "$windows_status" -ne 0 ]; then
  echo "FAIL: the Windows packer failed: $(cat "$work/win-err")"
  failures=1
elif "$pack" verify "$work/win-setup.exe" >/dev/null 2>"$work/win-err"; then
  # Wine keeps no creation times: compare every entry column but that one.
  entries() { "$pack" list "$1" | grep -E '^ +[0-9]+ ' | awk '{ $2 = $3 = ""; print }'; }
  entries "$work/setup.exe" >"$work/native-list"
  entries "$work/win-setup.exe" >"$work/windows-list"
  cmp -s "$work/native-list" "$work/windows-list" ||
    { echo "FAIL: the Windows packer's entries differ:"; diff "$work/native-list" "$work/windows-list"; failures=1; }
  "$pack" extract -C "$work/from-windows" "$work/win-setup.exe" >/dev/null
  for name in $expected; do
    cmp -s "$source_dir/$name" "$work/from-windows/$name" ||
      { echo "FAIL: $name from the Windows packer differs"; failures=1; }
  done
else
  echo "FAIL: the Windows packer's installer does not verify: $(cat "$work/win-err")"
  failures=1
fi

[ "$failures" -eq 0 ] && echo "OK: $(echo "$expected" | wc -l) files extracted under Wine match the source"
exit "$failures"
