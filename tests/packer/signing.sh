#!/usr/bin/env bash
# Signing after packing with osslsigncode and a throw-away certificate, and
# what verify says of it (present, hash matching, changed after signing);
# the installer's icon, version information and manifest.
# Usage: signing.sh QUENDRA_PACK STUB. Exit 77 when the stub or a tool is missing.
set -uo pipefail
pack=$(realpath "$1")
stub=$2
[ -f "$stub" ] || { echo "SKIP: $stub is missing (build it with tools/build-all.sh)"; exit 77; }
for tool in osslsigncode openssl wrestool icotool convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (tools/install-deps.sh)"; exit 77; }
done
source "$(dirname "$0")/../stub_ids.sh"
source "$(dirname "$0")/checks.sh"

src=$work/src
mkdir "$src"
seq 1 3000 >"$src/setup.txt"
run build -o "$work/setup.exe" --launch setup.txt --stub "$stub" "$src"
check "build succeeds" [ "$status" -eq 0 ]
run verify "$work/setup.exe"
check "an unsigned installer: signature none" grep -qx "signature: none" "$work/out"

# Sign with a throw-away certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Quendra test" >/dev/null 2>&1
sign() {  # input, output, extra osslsigncode options...
  local in=$1 out=$2
  shift 2
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Quendra test" "$@" -in "$in" -out "$out" >/dev/null
}
sign "$work/setup.exe" "$work/signed.exe"
run verify "$work/signed.exe"
check "a signed installer verifies ($(cat "$work/err"))" [ "$status" -eq 0 ]
check "verify finds the signature and its hash matching" \
  grep -qx "signature: Authenticode, its signed SHA-256 hash matches the file" "$work/out"
run verify --json "$work/signed.exe"
check "verify --json: present, matches" python3 -c "import json,sys; s=json.load(open('$work/out'))['signature']
sys.exit(0 if s == {'present': True, 'signed_hash': 'matches'} else 1)"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/ossl.txt" 2>&1
check "osslsigncode agrees that the hash matches" bash -c "! grep -q MISMATCH '$work/ossl.txt'"

# Changed after signing: a byte of the DOS stub's text.
python3 - "$work/signed.exe" "$work/changed.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[data.find(b"This program")] = ord("t")
open(sys.argv[2], "wb").write(data)
PY
run verify "$work/changed.exe"
check "verify refuses an installer changed after signing" [ "$status" -eq 1 ]
check "it says the signed hash no longer matches" grep -q "signed hash no longer matches the file" "$work/err"
osslsigncode verify -in "$work/changed.exe" >"$work/ossl.txt" 2>&1
check "osslsigncode agrees that it does not" grep -q MISMATCH "$work/ossl.txt"
run verify --json "$work/changed.exe"
check "verify --json: differs" python3 -c "import json,sys; s=json.load(open('$work/out'))['signature']
sys.exit(0 if s['signed_hash'] == 'differs' else 1)"

# A SHA-1 signature is reported, its hash not checked.
sign "$work/setup.exe" "$work/sha1.exe" -h sha1
run verify "$work/sha1.exe"
check "a SHA-1 signature verifies" [ "$status" -eq 0 ]
check "its hash is reported as not checked" grep -q "its hash not checked" "$work/out"

# Branding: an icon of three images, version information, a manifest.
convert -size 48x48 xc:red PNG8:"$work/r48.png"
convert -size 16x16 xc:blue PNG8:"$work/b16.png"
convert -size 32x32 xc:green PNG8:"$work/g32.png"
icotool -c -b 8 "$work/r48.png" "$work/b16.png" "$work/g32.png" -o "$work/brand.ico"
cat >"$work/brand.manifest" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
</assembly>
XML
run build -o "$work/brand.exe" --launch setup.txt --stub "$stub" --icon "$work/brand.ico" \
  --manifest="$work/brand.manifest" --version-info FileVersion=1.2.3.4 --version-info=ProductVersion=5.6 \
  --version-info "ProductName=Quendra Démo" --version-info CompanyName=Example "$src"
check "a branded build succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]
run verify "$work/brand.exe"
check "a branded installer verifies" [ "$status" -eq 0 ]
wrestool -x --raw --type=24 --name="$manifest_id" "$work/brand.exe" >"$work/manifest-out.xml"
check "the manifest is the one given" cmp -s "$work/brand.manifest" "$work/manifest-out.xml"
wrestool -x --raw --type=14 --name="$icon_id" "$work/brand.exe" >"$work/group.bin"
wrestool -l "$work/brand.exe" | grep -- '--type=3 ' | sed 's/.*--name=\([0-9]*\).*/\1/' >"$work/icon-ids.txt"
for id in $(cat "$work/icon-ids.txt"); do
  wrestool -x --raw --type=3 --name="$id" "$work/brand.exe" >"$work/icon-$id.bin"
done
python3 - "$work/brand.ico" "$work/group.bin" "$work" "$work/icon-ids.txt" <<'PY' || fail "icon group $icon_id is not the .ico's images"
import struct, sys
ico = open(sys.argv[1], "rb").read()
group = open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", ico, 4)[0]
ok = struct.unpack_from("<HHH", group, 0) == (0, 1, count)
listed = []
for i in range(count):
    entry = ico[6 + 16 * i: 6 + 16 * i + 16]
    size, offset = struct.unpack_from("<II", entry, 8)
    gentry = group[6 + 14 * i: 6 + 14 * i + 14]
    ok = ok and gentry[:12] == entry[:12]
    icon_id = struct.unpack_from("<H", gentry, 12)[0]
    listed.append(icon_id)
    ok = ok and open("%s/icon-%d.bin" % (sys.argv[3], icon_id), "rb").read() == ico[offset:offset + size]
present = sorted(int(x) for x in open(sys.argv[4]).read().split())
ok = ok and sorted(listed) == present  # the stub's old images are gone
sys.exit(0 if ok else 1)
PY
wrestool -x --raw --type=16 --name=1 "$work/brand.exe" >"$work/version.bin"
python3 - "$work/version.bin" <<'PY' || fail "the version information does not read back"
import struct, sys
data = open(sys.argv[1], "rb").read()
def block(at):  # (end, key, value bytes, children start)
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    key_end = data.index(b"\0\0", at + 6)
    while (key_end - at - 6) % 2: key_end = data.index(b"\0\0", key_end + 1)
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    return at + length, key, data[value_at:value_at + size], (value_at + size + 3) & ~3
end, key, fixed, child = block(0)
assert key == "VS_VERSION_INFO" and end == len(data)
sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed)
assert sig == 0xFEEF04BD and (fms, fls) == (0x00010002, 0x00030004) and (pms, pls) == (0x00050006, 0), fixed
strings = {}
_, key, _, table_at = block(child)
assert key == "StringFileInfo"
table_end, table_key, _, at = block(table_at)
assert table_key == "040904b0"
while at < table_end:
    next_at, key, value, _ = block(at)
    strings[key] = value.decode("utf-16-le").rstrip("\0")
    at = (next_at + 3) & ~3
want = {"FileVersion": "1.2.3.4", "ProductVersion": "5.6", "ProductName": "Quendra Démo", "CompanyName": "Example"}
assert strings == want, strings
PY

# Refusals name the file.
printf 'not an icon' >"$work/bad.ico"
printf '<html/>' >"$work/bad.manifest"
run build -o "$work/x.exe" --launch setup.txt --stub "$stub" --icon "$work/bad.ico" --manifest "$work/bad.manifest" \
  --version-info=NoEquals "$src"
check "a bad --version-info is a usage error" [ "$status" -eq 2 ]
run build -o "$work/x.exe" --launch setup.txt --stub "$stub" --icon "$work/bad.ico" --manifest "$work/bad.manifest" "$src"
check "a bad icon is refused, naming it" grep -q "$work/bad.ico: is not an icon file" "$work/err"
check "a bad manifest is refused in the same run" grep -q "$work/bad.manifest: is not an application manifest" "$work/err"
check "nothing is written" [ ! -e "$work/x.exe" ]

finish "signing and branding"
