#!/usr/bin/env bash
# The packer installed: cmake --install into a temporary prefix, then an
# installer built and verified with the installed tool and its default stub,
# found relative to the tool (also after moving the prefix); the man page;
# the Debian package that cpack makes from the same rules, unpacked and run.
# Usage: install.sh BUILD_DIR X86_64_STUB. Exit 77 when the stubs are not built.
set -uo pipefail
build=$1
stub64=$2
source "$(dirname "$0")/checks.sh"
pack=$work/prefix/bin/quendra-pack

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
shared=$work/prefix/share/quendra
if [ ! -f "$shared/quendra-stub.exe" ] || [ ! -f "$shared/quendra-stub-x86_64.exe" ]; then
  echo "SKIP: the stubs are not built (tools/build-all.sh), so the install carries none"
  exit 77
fi
check "the packer is installed in bin/" [ -x "$pack" ]
check "the man page is installed" [ -f "$work/prefix/share/man/man1/quendra-pack.1" ]
man --warnings -l "$work/prefix/share/man/man1/quendra-pack.1" >"$work/man.txt" 2>"$work/man-warnings.txt"
check "the man page renders without warnings: $(cat "$work/man-warnings.txt")" [ ! -s "$work/man-warnings.txt" ]
for section in NAME SYNOPSIS OPTIONS ENVIRONMENT FILES "EXIT STATUS"; do
  grep -q "^$section" "$work/man.txt" || fail "the man page has no $section section"
done

# smoke's harness, laid out as in the source tree, and the driver.
for file in tools/smoke.py tests/e2e/winehost.py tests/e2e/relaylog.py tests/e2e/stubfacts.py \
  resources/stub_ids.h resources/messages.h quendra-wine-driver.exe; do
  [ -f "$shared/$file" ] || fail "smoke's $file is not installed in share/quendra/"
done
python3 "$shared/tools/smoke.py" --help >/dev/null 2>"$work/smoke-err"
check "the installed smoke harness loads its modules and headers: $(cat "$work/smoke-err")" [ ! -s "$work/smoke-err" ]

src=$work/src
mkdir "$src"
seq 1 1000 >"$src/setup.txt"
run build -o "$work/default.exe" --launch setup.txt "$src"
check "the installed packer builds without --stub ($(cat "$work/err"))" [ "$status" -eq 0 ]
run verify "$work/default.exe"
check "and the installer verifies" [ "$status" -eq 0 ]
run build -o "$work/explicit.exe" --launch setup.txt --stub "$shared/quendra-stub.exe" "$src"
check "its default stub is share/quendra/quendra-stub.exe" cmp -s "$work/default.exe" "$work/explicit.exe"

# Moved elsewhere, with another stub in its share/quendra/: found relative to the tool.
mv "$work/prefix" "$work/moved"
pack=$work/moved/bin/quendra-pack
cp "$stub64" "$work/moved/share/quendra/quendra-stub.exe"
run build -o "$work/moved.exe" --launch setup.txt "$src"
run build -o "$work/moved-explicit.exe" --launch setup.txt --stub "$stub64" "$src"
check "a moved prefix finds the stub beside it" cmp -s "$work/moved.exe" "$work/moved-explicit.exe"

# The Debian package.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 || fail "cpack: $(tail -3 "$work/cpack.log")"
  deb=$(ls "$work"/deb/quendra-pack_*.deb 2>/dev/null | head -1)
  check "cpack makes quendra-pack_VERSION_ARCH.deb" [ -n "$deb" ]
  dpkg-deb -c "$deb" | awk '{ print $NF }' >"$work/contents.txt"
  for path in ./usr/bin/quendra-pack ./usr/share/quendra/quendra-stub.exe ./usr/share/quendra/quendra-stub-x86_64.exe \
    ./usr/share/man/man1/quendra-pack.1 ./usr/share/quendra/tools/smoke.py ./usr/share/quendra/quendra-wine-driver.exe; do
    grep -qx -- "$path" "$work/contents.txt" || fail "the package lacks $path"
  done
  check "the package depends on zlib" bash -c "dpkg-deb -f '$deb' Depends | grep -q zlib1g"
  dpkg-deb -x "$deb" "$work/root"
  pack=$work/root/usr/bin/quendra-pack
  run build -o "$work/deb.exe" --launch setup.txt "$src"
  check "the packaged packer builds with its packaged stub ($(cat "$work/err"))" [ "$status" -eq 0 ]
  run verify "$work/deb.exe"
  check "and that installer verifies" [ "$status" -eq 0 ]
else
  echo "note: cpack or dpkg-deb missing, the package case was not run"
fi

finish "quendra-pack installed"
