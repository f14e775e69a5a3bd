#!/usr/bin/env bash
# quendra-pack as users run it: round trips through build, list, verify and
# extract; byte-identical rebuilds; resources read back by wrestool and
# objdump; refusals; signatures; the progress bar.
# Usage: cli.sh QUENDRA_PACK I686_STUB X86_64_STUB. Exit 77 when a stub is missing.
set -uo pipefail
source "$(dirname "$0")/../stub_ids.sh"
payload_resource="--type='$payload_type' --name=$payload_id --language=$payload_language"
pack=$1
stub32=$2
stub64=$3
for stub in "$stub32" "$stub64"; do
  if [ ! -f "$stub" ]; then
    echo "SKIP: $stub is missing (build it with tools/build-all.sh)"
    exit 77
  fi
done

source "$(dirname "$0")/checks.sh"
one_line_error() {  # expected status, expected text
  [ "$status" -eq "$1" ] || { fail "exit status $status, expected $1 ($(cat "$work/err"))"; return; }
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "expected one line on stderr, got: $(cat "$work/err")"
  grep -qF -- "$2" "$work/err" || fail "stderr lacks '$2': $(cat "$work/err")"
}

src=$work/src
mkdir "$src"
head -c 400000 /dev/urandom >"$src/payload.bin"
seq 1 50000 >"$src/Numbers.txt"
printf 'launch me\r\n' >"$src/Setup.exe"
cp "$stub32" "$src/tool.dll"
touch -a -d '2018-01-02 03:04:05.5 UTC' "$src/payload.bin"
touch -m -d '2019-07-08 09:10:11.1234567 UTC' "$src/payload.bin"
touch -d '2001-02-03 04:05:06 UTC' "$src/Numbers.txt"
# Reading a file may move its last-access time: take the times now, and
# read the sources with nothing but quendra-pack until the rebuild below.
(cd "$src" && stat -c '%n %.7X %.7Y' *) >"$work/times.txt"
total_size=$(cd "$src" && stat -c %s * | awk '{ sum += $1 } END { print sum }')

# --help and usage errors.
run --help
check "--help exits 0" [ "$status" -eq 0 ]
for word in build payload check list verify extract "ascending byte order"; do
  grep -qF -- "$word" "$work/out" || fail "--help does not mention $word"
done
run build --help
for word in "--stub" "--codepage" "--launch"; do
  grep -qF -- "$word" "$work/out" || fail "build --help does not mention $word"
done
run
one_line_error 2 "no command given"
run frobnicate
one_line_error 2 "unknown command 'frobnicate'"
run build --launch x "$src"
one_line_error 2 "build needs -o FILE"
run build -o "$work/x.exe" "$src"
one_line_error 2 "needs --launch NAME"

# build -> list / verify / extract reproduce every byte, name and time.
run build -o "$work/setup.exe" --launch setup.EXE --stub "$stub32" "$src"
check "build succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]
check "a build that warns of nothing is silent on stderr" [ ! -s "$work/err" ]
run verify "$work/setup.exe"
check "verify accepts the installer ($(cat "$work/err"))" [ "$status" -eq 0 ]
run list "$work/setup.exe"
check "list succeeds" [ "$status" -eq 0 ]
check "list shows the launch name as the entry spells it" grep -qx "launch: Setup.exe" "$work/out"
check "list shows the last-write time in UTC" grep -qE "^ +400000 .*2018-01-02 03:04:05  2019-07-08 09:10:11  payload.bin$" "$work/out"
check "list shows the totals" grep -qE "^4 files, $total_size bytes; package" "$work/out"
entries=$(grep -E '^ +[0-9]+ ' "$work/out" | awk '{print $NF}' | tr '\n' ' ')
check "entries are in ascending byte order ($entries)" [ "$entries" = "Numbers.txt Setup.exe payload.bin tool.dll " ]
run extract -C "$work/unpacked" "$work/setup.exe"
check "extract succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]
check "extract writes exactly the packaged files" [ "$(ls "$work/unpacked")" = "$(ls "$src")" ]
(cd "$work/unpacked" && stat -c '%n %.7X %.7Y' *) >"$work/extracted-times.txt"
check "extract gives every file its stored access and write times" cmp -s "$work/times.txt" "$work/extracted-times.txt"

# Byte-identical rebuilds; the payload command writes the embedded stream.
run build -o "$work/again.exe" --launch setup.EXE --stub "$stub32" "$src"
check "a second build is byte-identical" cmp -s "$work/setup.exe" "$work/again.exe"
run payload -o "$work/payload.z" --launch setup.EXE "$src"
check "payload succeeds" [ "$status" -eq 0 ]
run payload -o "$work/payload2.z" --launch setup.EXE "$src"
check "a second payload is byte-identical" cmp -s "$work/payload.z" "$work/payload2.z"
for name in $(ls "$src"); do
  cmp -s "$src/$name" "$work/unpacked/$name" || fail "$name differs after extract"
done
check "the payload starts 78 DA" [ "$(head -c 2 "$work/payload.z" | od -An -tx1 | tr -d ' ')" = "78da" ]
wrestool -x --raw --type="$payload_type" --name="$payload_id" --language="$payload_language" "$work/setup.exe" \
  >"$work/extracted.z" 2>/dev/null
check "wrestool extracts the payload resource equal to the payload" cmp -s "$work/payload.z" "$work/extracted.z"
run verify "$work/payload.z"
check "verify accepts a payload" [ "$status" -eq 0 ]
check "verify says payload" grep -q "OK (payload, 4 files" "$work/out"

# Resources read back by independent tools, for both stubs.
for stub in "$stub32" "$stub64"; do
  run build -o "$work/res.exe" --launch "" --stub "$stub" "$src"
  wrestool -l "$work/res.exe" | sed 's/ offset=[^] ]*//; s/\[offset=[^] ]*/[/' | sort >"$work/after.txt"
  wrestool -l "$stub" | sed 's/ offset=[^] ]*//; s/\[offset=[^] ]*/[/' | sort >"$work/before.txt"
  missing=$(comm -23 "$work/before.txt" "$work/after.txt")
  check "every resource of $(basename "$(dirname "$stub")") survives: $missing" [ -z "$missing" ]
  check "wrestool lists the payload resource" grep -q -- "$payload_resource" "$work/after.txt"
  objdump=x86_64-w64-mingw32-objdump
  check "objdump reads the installer" $objdump -p "$work/res.exe" >"$work/objdump.txt"
  check "objdump finds the resource directory in .rsrc" grep -q "Resource Directory \[.rsrc\]" "$work/objdump.txt"
  # The application manifest, which sets the execution level, stays byte for byte.
  wrestool -x --raw --type=24 --name="$manifest_id" "$stub" >"$work/manifest-before.xml" 2>/dev/null
  wrestool -x --raw --type=24 --name="$manifest_id" "$work/res.exe" >"$work/manifest-after.xml" 2>/dev/null
  check "the stub has its manifest" grep -q 'requestedExecutionLevel level="asInvoker"' "$work/manifest-before.xml"
  check "the installer keeps the stub's manifest" cmp -s "$work/manifest-before.xml" "$work/manifest-after.xml"
done

# Every name Windows would refuse or alias is refused, all in one run.
mkdir "$work/names"
for name in ok.txt 'a?b' 'c.' 'd ' CON 'x|y'; do printf 'x' >"$work/names/$name"; done
run build -o "$work/names.exe" --launch ok.txt --stub "$stub32" "$work/names"
check "names Windows refuses: status 1" [ "$status" -eq 1 ]
check "names Windows refuses: one line each" [ "$(wc -l <"$work/err")" -eq 5 ]
check "names Windows refuses: nothing written" [ ! -e "$work/names.exe" ]

# Refusals: one line naming the file, status 1, nothing left behind.
mkdir "$work/bad" "$work/outdir"
cp "$src/Numbers.txt" "$work/bad/"
: >"$work/bad/empty.txt"
run build -o "$work/outdir/bad.exe" --launch "" --stub "$stub32" "$work/bad"
one_line_error 1 "$work/bad/empty.txt: is empty"
check "a refused build leaves nothing in the output folder" [ -z "$(ls -A "$work/outdir")" ]
rm "$work/bad/empty.txt"
run build -o "$work/outdir/bad.exe" --launch missing.exe --stub "$stub32" "$work/bad"
one_line_error 1 "launch name 'missing.exe' matches no file"
printf 'not an executable\n' >"$work/notpe.exe"
run build -o "$work/outdir/bad.exe" --launch "" --stub "$work/notpe.exe" "$work/bad"
one_line_error 1 "$work/notpe.exe: not a PE image"
check "nothing left behind after a bad stub" [ -z "$(ls -A "$work/outdir")" ]
run build -o "$work/no/such/dir/x.exe" --launch "" --stub "$stub32" "$work/bad"
one_line_error 1 "$work/no/such/dir/x.exe"
run verify "$work/notpe.exe"
one_line_error 1 "does not start with a zlib header"
run verify "$stub32"
one_line_error 1 "has no payload resource"
head -c 300000 "$work/setup.exe" >"$work/cut.exe"
run verify "$work/cut.exe"
one_line_error 1 "runs past the end of the file"
cp "$work/payload.z" "$work/adler.z"
# Flip a bit of the check's last byte (setting it to a fixed value leaves it
# unchanged when it already had that value).
last=$(( $(stat -c %s "$work/adler.z") - 1 ))
byte=$(od -An -tu1 -j "$last" -N1 "$work/adler.z" | tr -d ' ')
printf "\\$(printf %03o $(( byte ^ 1 )))" | dd of="$work/adler.z" bs=1 seek="$last" conv=notrunc status=none
run verify "$work/adler.z"
one_line_error 1 "incorrect data check"
run extract -C "$work/never" "$work/adler.z"
check "a failed extract makes no folder" [ ! -e "$work/never" ]

# A signed stub loses its signature, with a warning; signing after packing works.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Quendra test" >/dev/null 2>&1
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$stub32" -out "$work/signed-stub.exe" >/dev/null
  run build -o "$work/from-signed.exe" --launch "" --stub "$work/signed-stub.exe" "$src"
  check "build from a signed stub succeeds" [ "$status" -eq 0 ]
  check "it warns that the signature was removed" grep -q "warning: .*removed its Authenticode signature" "$work/err"
  run build -o "$work/from-plain.exe" --launch "" --stub "$stub32" "$src"
  check "the signature's bytes are gone" cmp -s "$work/from-signed.exe" "$work/from-plain.exe"
  osslsigncode verify -in "$work/from-signed.exe" >"$work/sig.txt" 2>&1
  check "osslsigncode finds no signature" grep -q "No signature found" "$work/sig.txt"
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$work/from-plain.exe" \
    -out "$work/signed-installer.exe" >/dev/null
  run verify "$work/signed-installer.exe"
  check "an installer signed after packing still verifies" [ "$status" -eq 0 ]
else
  echo "note: osslsigncode or openssl missing, signature cases not run"
fi

# The default stub: quendra-stub.exe beside the packer.
mkdir "$work/bin"
cp "$pack" "$work/bin/quendra-pack"
cp "$stub64" "$work/bin/quendra-stub.exe"
"$work/bin/quendra-pack" build -o "$work/default.exe" --launch "" "$src" >/dev/null 2>&1
run build -o "$work/explicit.exe" --launch "" --stub "$stub64" "$src"
check "the stub beside the packer is the default" cmp -s "$work/default.exe" "$work/explicit.exe"

# A progress bar on a terminal, silence elsewhere.
script -qec "'$pack' build -o '$work/tty.exe' --launch '' --stub '$stub32' '$src'" /dev/null >"$work/tty.txt" 2>&1
check "a terminal shows the progress bar" grep -q "packing \[#*\] 100%" "$work/tty.txt"
run payload -o "$work/quiet.z" --launch "" "$src"
check "no progress bar when stderr is not a terminal" [ ! -s "$work/err" ]

finish "quendra-pack command line"
