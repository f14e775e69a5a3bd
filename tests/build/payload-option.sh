#!/usr/bin/env bash
# A stub built with -DQUENDRA_PAYLOAD carries that payload as resource
# SETUP 2000, language 1033, and the packer reads back the same files.
#   payload-option.sh SOURCE_DIR WORK_DIR PACKER STUB_FACTS
set -euo pipefail
source_dir=$1 work=$2 packer=$3
# The stub's ids, as the build printed them from its headers.
source "$4"
payload_type=$QUENDRA_PAYLOAD_TYPE payload_id=$QUENDRA_PAYLOAD_ID payload_language=$QUENDRA_PAYLOAD_LANGUAGE
rm -rf "$work" && mkdir -p "$work"
sample=$source_dir/samples/demo
"$packer" payload -o "$work/payload.bin" --launch Welcome.txt "$sample"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDRA_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" -DQUENDRA_PAYLOAD="$work/payload.bin" >/dev/null
cmake --build "$work/build" --target quendra-stub >/dev/null
stub=$work/build/quendra-stub.exe
fail() { echo "FAIL: $*"; exit 1; }
wrestool -l "$stub" | grep -q -- "--type='$payload_type' --name=$payload_id --language=$payload_language" ||
  fail "no $payload_type $payload_id/$payload_language in the stub: $(wrestool -l "$stub")"
wrestool -x --raw --type="$payload_type" --name="$payload_id" "$stub" | cmp - "$work/payload.bin" ||
  fail "the embedded resource differs from the payload file"
"$packer" verify "$stub"
"$packer" extract -C "$work/unpacked" "$stub" >/dev/null
diff -r "$sample" "$work/unpacked" || fail "extracted files differ from the sample"
echo "ok: the build-time payload is $payload_type $payload_id/$payload_language and unpacks to the sample"
