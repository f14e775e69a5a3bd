#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
# Never adds the i386 architecture: the 64-bit Wine loader is used directly.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config python3
  zlib1g-dev libdeflate-dev libgtest-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  mingw-w64-i686-dev mingw-w64-x86-64-dev
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine64 xvfb xauth x11-apps imagemagick icoutils osslsigncode openssl
)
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
