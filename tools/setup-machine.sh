#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where the project builds and its tests run: the packages,
# the i386 architecture, and a private Wine prefix. Quick when there is nothing to do.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"

packages=(cmake ninja-build g++ python3 googletest
          g++-mingw-w64-i686 mingw-w64-i686-dev g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
          wine wine32:i386 wine64 xvfb x11-utils xdotool imagemagick msitools wixl
          fonts-ipafont-gothic fonts-wine locales clang libclang-rt-14-dev binutils-mingw-w64-i686
          nsis osslsigncode openssl zip unzip qemu-system-x86 debootstrap e2fsprogs)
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

if [ ! -f "$WINEPREFIX/.setup-ready" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  "$SETUP_WINE64" wineboot -i >/dev/null 2>&1
  # Debian's Wine does not find its own fonts; Japanese text needs the IPA font.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  # A crash must not wait for a click, and without a window manager unmanaged windows keep the
  # real timings (a managed window takes seconds to hide).
  "$SETUP_WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$SETUP_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  "$SETUP_WINESERVER" -w
  touch "$WINEPREFIX/.setup-ready"
fi
