#!/usr/bin/env bash
# Makes the private Wine prefix of the tests ($WINEPREFIX from tools/wine-env.sh) unless it is
# there already: a 64-bit prefix (which runs 32-bit programs too where the host can).
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
[ -f "$WINEPREFIX/.setup-ready" ] && exit 0
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
# On a machine slowed far beyond its processors (an emulated guest on a loaded host) wineboot can
# give up waiting for Wine's services before they are up: once they have settled, a second
# wineboot finds the prefix half made and finishes it. Its output is shown only if that fails too.
if ! "$SETUP_WINE64" wineboot -i >/dev/null 2>&1; then
  "$SETUP_WINESERVER" -w
  log="$(mktemp)"
  if ! "$SETUP_WINE64" wineboot -u >"$log" 2>&1; then
    echo "wineboot failed twice making $WINEPREFIX:" >&2
    tail -n 20 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
# Debian's Wine does not find its own fonts; Japanese text needs the IPA font.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
# A crash must not wait for a click, and without a window manager unmanaged windows keep the
# real timings (a managed window takes seconds to hide).
"$SETUP_WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$SETUP_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
"$SETUP_WINESERVER" -w
touch "$WINEPREFIX/.setup-ready"
