#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
#   install-deps.sh          what the build, the native tests and the 64-bit
#                            Wine tests need
#   install-deps.sh --i386   also 32-bit Wine, run under qemu-user emulation,
#                            for the tests of the shipped 32-bit stub
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config python3
  zlib1g-dev libdeflate-dev libgtest-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  mingw-w64-i686-dev mingw-w64-x86-64-dev
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  clang-14 libclang-rt-14-dev
  wine64 xvfb xauth x11-apps imagemagick icoutils osslsigncode openssl
  dpkg-dev file man-db lintian pigz unicode-data strace locales
)
i386=false
[ "${1:-}" = "--i386" ] && i386=true

if $i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  dpkg --add-architecture i386
fi
$i386 && packages+=(wine32:i386 qemu-user)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

$i386 && bash "$(dirname "$0")/enable-i386-emulation.sh"
exit 0
