# Sourced by the scripts in tools/: the private Wine prefix and the Wine commands for this host.
# SETUP_WINE runs a Windows program of the build under test; it is the 64-bit loader when this
# host cannot run 32-bit programs, and then the tests use the 64-bit build of the same sources.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${SETUP_WINEPREFIX:-$repo/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
WINE_DIR=/usr/lib/wine
if [ -x "$WINE_DIR/wine" ] && "$WINE_DIR/wine" --version >/dev/null 2>&1; then
  SETUP_CAN_RUN_32BIT=1
  SETUP_WINE=wine
  SETUP_WINDOWS_PRESET=windows
else
  SETUP_CAN_RUN_32BIT=0
  SETUP_WINE="$WINE_DIR/wine64"
  SETUP_WINDOWS_PRESET=windows-x64
fi
# 64-bit tools (reg, msiexec) whichever build runs the tests.
SETUP_WINE64="$WINE_DIR/wine64"
SETUP_WINESERVER="$WINE_DIR/wineserver"
export SETUP_WINE SETUP_WINE64 SETUP_WINDOWS_PRESET SETUP_CAN_RUN_32BIT
