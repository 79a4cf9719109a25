#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where the project builds and its tests run: the packages,
# the i386 architecture, and a private Wine prefix. Quick when there is nothing to do.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"

packages=(cmake ninja-build g++ python3 googletest
          g++-mingw-w64-i686 mingw-w64-i686-dev g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
          wine wine32:i386 wine64 xvfb x11-utils xdotool imagemagick msitools wixl
          fonts-ipafont-gothic fonts-wine locales clang libclang-rt-14-dev binutils-mingw-w64-i686
          nsis osslsigncode openssl zip unzip qemu-system-x86 debootstrap e2fsprogs
          libmsi-dev libglib2.0-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# SETUP_PACKAGES_ONLY=1: the packages alone (tools/without-32bit.sh, before its namespace).
[ "${SETUP_PACKAGES_ONLY:-0}" = 1 ] || "$(dirname "$0")/make-prefix.sh"
