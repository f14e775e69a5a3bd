#!/usr/bin/env bash
# Reading installers back: list --json and verify --json against the source
# files, names quoted where ambiguous, the recorded code page, extract's
# refusal to overwrite and its choice of files, verify's stub checks.
# Usage: reading.sh QUENDRA_PACK STUB FOREIGN_PE. Exit 77 when the stub is missing.
set -uo pipefail
pack=$(realpath "$1")
stub=$2
foreign=$3
[ -f "$stub" ] || { echo "SKIP: $stub is missing (build it with tools/build-all.sh)"; exit 77; }
source "$(dirname "$0")/../stub_ids.sh"
source "$(dirname "$0")/checks.sh"

src=$work/src
mkdir "$src"
head -c 150000 /dev/urandom >"$src/data.bin"
seq 1 4000 >"$src/Readme.txt"
printf 'lead' >"$src/ lead.txt"
printf 'cafe' >"$src/$(printf 'caf\xc3\xa9.txt')"
touch -d '2011-03-04 05:06:07.1234567 UTC' "$src/data.bin"
(cd "$src" && stat -c '%n|%s|%Y|%y' -- *) >"$work/stat.txt"
run build -o "$work/setup.exe" --launch readme.TXT --codepage 1252 --stub "$stub" "$src"
check "build succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]

# list --json: every field against the source files.
run list --json "$work/setup.exe"
check "list --json succeeds" [ "$status" -eq 0 ]
python3 - "$work/out" "$work/stat.txt" "$src" <<'PY' || fail "list --json does not describe the files"
import datetime, hashlib, json, os, sys
listing = json.load(open(sys.argv[1]))
stats = {}
for line in open(sys.argv[2], encoding="utf-8"):
    name, size, seconds, full = line.rstrip("\n").split("|")
    fraction = full.split(".")[1].split(" ")[0] if "." in full else "0"
    stats[name] = (int(size), int(seconds) * 10**7 + int(fraction[:7].ljust(7, "0")) + 11644473600 * 10**7)
problems = []
def want(ok, text):
    if not ok: problems.append(text)
want(listing["kind"] == "installer", "kind")
want(listing["launch"] == "Readme.txt", "launch name as the entry spells it")
want(listing["code_page"] == 1252 and listing["code_page_recorded"], "recorded code page")
want(listing["files"] == len(stats), "file count")
want(sorted(e["name"] for e in listing["entries"]) == sorted(stats), "names")
for e in listing["entries"]:
    size, written = stats[e["name"]]
    want(e["size"] == size, e["name"] + " size")
    want(e["written"]["filetime"] == written, e["name"] + " write time %d != %d" % (e["written"]["filetime"], written))
    data = open(os.path.join(sys.argv[3], e["name"]), "rb").read()
    want(e["sha256"] == hashlib.sha256(data).hexdigest(), e["name"] + " sha256")
    want(bytes.fromhex(e["name_bytes"]) == e["name"].encode("cp1252"), e["name"] + " stored bytes")
    for kind in ("created", "accessed", "written"):
        t = e[kind]
        ticks = t["filetime"] - 11644473600 * 10**7
        when = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=ticks // 10)
        want(t["utc"] == when.strftime("%Y-%m-%dT%H:%M:%S.") + "%07dZ" % (ticks % 10**7), e["name"] + " " + kind + " ISO 8601")
if problems: print("\n".join(problems))
sys.exit(1 if problems else 0)
PY

# verify --json: the listing, the stub's checks, no signature.
run verify --json "$work/setup.exe"
check "verify --json succeeds" [ "$status" -eq 0 ]
python3 - "$work/out" <<'PY' || fail "verify --json does not report a sound installer"
import json, sys
v = json.load(open(sys.argv[1]))
ok = (v["ok"] and v["problems"] == [] and v["kind"] == "installer" and len(v["entries"]) == 4
      and v["stub"]["quendra_dialog"] and v["stub"]["missing_strings"] == [] and v["stub"]["checksum"]["ok"]
      and v["signature"]["present"] is False)
sys.exit(0 if ok else 1)
PY
run payload -o "$work/payload.z" --launch readme.txt --codepage 1252 "$src"
run verify --json "$work/payload.z"
check "verify --json of a payload says payload, no stub" \
  python3 -c "import json,sys; v=json.load(open('$work/out')); sys.exit(0 if v['kind']=='payload' and v['stub'] is None else 1)"

# The code page is recorded in the installer, and used without --codepage.
wrestool -x --raw --type="$codepage_type" --name="$codepage_id" "$work/setup.exe" 2>/dev/null | od -An -tu4 >"$work/cp.txt"
check "the installer records code page 1252 as resource $codepage_type $codepage_id" [ "$(tr -d ' \n' <"$work/cp.txt")" = 1252 ]
run list "$work/setup.exe"
check "list reads names in the recorded code page" grep -q "  $(printf 'caf\xc3\xa9.txt')$" "$work/out"
check "a name with a leading space is quoted" grep -q '  " lead.txt"$' "$work/out"
check "a plain name is not quoted" grep -q '  data.bin$' "$work/out"
run list "$work/payload.z"
check "a payload records no code page: an undecodable name is quoted with its byte" \
  grep -qF '  "caf\xE9.txt"' "$work/out"
run list --codepage 1252 "$work/payload.z"
check "--codepage reads it" grep -q "  $(printf 'caf\xc3\xa9.txt')$" "$work/out"

# extract: every file with its times; no overwriting unless asked; chosen files.
run extract -C "$work/out1" "$work/setup.exe"
check "extract succeeds without --codepage ($(cat "$work/err"))" [ "$status" -eq 0 ]
check "extract restores the bytes" diff -r "$src" "$work/out1"
check "extract restores the write time" [ "$(stat -c %.7Y "$work/out1/data.bin")" = "$(stat -c %.7Y "$src/data.bin")" ]
printf 'changed' >"$work/out1/Readme.txt"
run extract -C "$work/out1" "$work/setup.exe"
check "extract over existing files fails" [ "$status" -eq 1 ]
check "it names every existing file" [ "$(grep -c 'exists; give --overwrite' "$work/err")" -eq 4 ]
check "it changes nothing" [ "$(cat "$work/out1/Readme.txt")" = changed ]
run extract --overwrite -C "$work/out1" "$work/setup.exe"
check "--overwrite replaces them" cmp -s "$work/out1/Readme.txt" "$src/Readme.txt"
run extract -C "$work/out2" "$work/setup.exe" README.TXT data.bin
check "extract of chosen names succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]
check "only the chosen files are written" [ "$(ls "$work/out2" | tr '\n' ' ')" = "Readme.txt data.bin " ]
run extract -C "$work/out3" "$work/setup.exe" data.bin missing.txt
check "a name that matches no entry fails" grep -q "'missing.txt': no such entry" "$work/err"
check "and nothing is written" [ ! -e "$work/out3" ]

# verify: a foreign PE with a payload, a wrong checksum, a changed string.
run build -o "$work/foreign.exe" --launch "" --codepage 1252 --stub "$foreign" "$src"
run verify "$work/foreign.exe"
check "verify refuses an installer whose stub has no Quendra dialog" grep -q "is not a Quendra stub: it has no progress dialog" "$work/err"
check "nor the catalogue strings" grep -q "is not a Quendra stub: its string table lacks" "$work/err"
cp "$work/setup.exe" "$work/checksum.exe"
pe=$(od -An -tu4 -j 60 -N 4 "$work/checksum.exe" | tr -d ' ')
printf '\x01\x02\x03\x04' | dd of="$work/checksum.exe" bs=1 seek=$((pe + 24 + 64)) conv=notrunc status=none
run verify "$work/checksum.exe"
check "verify refuses a wrong PE checksum" grep -q "has PE checksum 0x04030201, but its bytes give" "$work/err"
python3 - "$work/setup.exe" "$work/string.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
text = "Fail to start self-extract program!".encode("utf-16-le")
open(sys.argv[2], "wb").write(data.replace(text, "Fail to start self-extract program?".encode("utf-16-le")))
PY
run verify "$work/string.exe"
check "verify names a changed catalogue string" grep -q "lacks the catalogue's text 1$" "$work/err"
check "and the checksum it broke" grep -q "has PE checksum" "$work/err"

finish "reading installers back"
