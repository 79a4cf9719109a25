#!/usr/bin/env bash
# Builds Setup.exe and runs it under Wine on the example media in examples/: three prerequisites
# (a Windows Installer package found by its product code, one found by the registry value its
# installer writes, and an NSIS .exe installer found by the value it writes), then the product's
# own package as the setup command.
#
# On a desktop (DISPLAY set) the real dialogs are shown for you to click. Without a display, or
# with --headless, it runs on a private X display, clicks through the dialogs itself, in English
# and then in Japanese, and saves screenshots of both dialogs into the folder it names at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
headless=0
[ "${1:-}" = "--headless" ] && headless=1
[ -n "${DISPLAY:-}" ] || headless=1

tools/setup-machine.sh
source tools/wine-env.sh
for preset in windows $SETUP_WINDOWS_PRESET; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  # prerq-check.exe too: the rehearsal of the media made here (docs/rehearsal.md) runs it in its prefix.
  cmake --build --preset "$preset" --target Setup example_tools_installer prerq-check >/dev/null
done
setup_exe="$PWD/build/$SETUP_WINDOWS_PRESET/ui/Setup.exe"
# The NSIS installer of the same architecture: it writes the registry view that this Setup.exe reads.
tools_installer="$PWD/build/$SETUP_WINDOWS_PRESET/examples/ExampleTools.exe"
[ "$SETUP_CAN_RUN_32BIT" = 1 ] || echo "note: this host cannot run 32-bit programs; running the 64-bit build of Setup.exe"

media="$PWD/build/example/media"
shots="$PWD/build/example/screenshots"
rm -rf "$media" "$shots"
mkdir -p "$media" "$shots"
cp examples/media/_prerq.conf "$setup_exe" "$tools_installer" "$media/"
examples/packages/make-packages.sh "$media" 2>/dev/null

products=('{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A01}' '{7C1A4D2F-3B52-4C8F-8D66-1F2B8E4A6B01}'
          '{8D2B5E3A-4C63-4D9A-9E77-2A3C9F5B7C01}')
reset_machine() {
  for code in "${products[@]}"; do timeout 60 "$SETUP_WINE64" msiexec /x "$code" /qn >/dev/null 2>&1 || true; done
  "$SETUP_WINE64" reg delete 'HKCU\Software\Example Vendor' /f >/dev/null 2>&1 || true
  # The NSIS installer's own uninstaller, in place (_?=): started plainly it hands its work to a
  # copy of itself and exits at once.
  local uninstaller folder
  for uninstaller in "$WINEPREFIX"/drive_c/Program\ Files*/"Example Vendor/Example Tools/uninstall.exe"; do
    [ -f "$uninstaller" ] || continue
    folder=$("$SETUP_WINE64" winepath -w "$(dirname "$uninstaller")" 2>/dev/null)
    timeout 60 "$SETUP_WINE" "$folder\\uninstall.exe" /S "_?=$folder" >/dev/null 2>&1 || true
    rm -rf "$(dirname "$uninstaller")"
  done
}
installed() {  # the readme.txt that each example package installs
  compgen -G "$WINEPREFIX/drive_c/Program Files*/Example Vendor/$1/readme.txt" >/dev/null && echo installed || echo "not installed"
}
report() {
  echo "  Example Framework 4.8 (product code):   $(installed 'Example Framework')"
  echo "  Example Runtime 1.0 (registry value):   $(installed 'Example Runtime')"
  echo "  Example Tools 1.2 (NSIS installer, /S):  $(installed 'Example Tools')"
  echo "  Example Product 2.0 (setup command):    $(installed 'Example Product')"
}

if [ "$headless" = 0 ]; then
  reset_machine
  echo "Running Setup.exe in $media"
  (cd "$media" && "$SETUP_WINE" Setup.exe) || true
  report
  exit 0
fi

source tools/start-display.sh
trap 'stop_display' EXIT

# The screen cut to what is on it (there is no desktop, only the dialogs on black).
shoot() { import -window root png:- | convert png:- -trim +repage "$1"; }

# One run in the given locale: wait for the prerequisite dialog, take its picture, press Enter
# (Install has the focus), take the progress dialog's picture, and wait for the run to end.
run_once() {
  local language=$1 locale=$2
  reset_machine
  (cd "$media" && exec env LC_ALL="$locale" "$SETUP_WINE" Setup.exe) &
  local pid=$! window
  window=$(timeout 60 xdotool search --sync --onlyvisible --class '^setup\.exe$' | head -n 1)
  sleep 0.5
  shoot "$shots/prerequisites-$language.png"
  xdotool windowfocus "$window" key Return
  for _ in $(seq 200); do
    # The caption after the first tick, in either language.
    if xdotool search --onlyvisible --name '^Installing\.\.\. [0-9]' >/dev/null 2>&1; then
      sleep 0.1
      shoot "$shots/progress-$language.png"
      break
    fi
    sleep 0.05
  done
  timeout 300 tail --pid="$pid" -f /dev/null || true
  echo "After the $language run:"
  report | tee "$shots/report-$language.txt"
  ! grep -q "not installed" "$shots/report-$language.txt"
}

run_once english C
run_once japanese ja_JP.UTF-8
echo "Screenshots of both dialogs in English and Japanese: $shots"
