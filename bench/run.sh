#!/usr/bin/env bash
# Setup.exe's benchmark, in one command: builds what it needs in build/bench-*, starts a private
# X display and a persistent wineserver, runs the driver (medians of several runs, ratios against
# a baseline measured in the same run), adds the executables' sizes and imports, and stops the
# display again. The table goes to standard output and to build/bench/results.md.
#   bench/run.sh [--runs N] [--hold-ms N] [--max-components N] [--part visible|survey|trace|install|peer|pin]
#   bench/run.sh --part rehearsal [--runs N]   prerq-rehearse with and without its template prefix
#                                               (bench/rehearsal.py; a few minutes), into build/bench/rehearsal.md
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-machine.sh
source tools/wine-env.sh

toolchain() { [ "$1" = windows ] && echo cmake/mingw-i686.cmake || echo cmake/mingw-x86_64.cmake; }
build() {  # <preset> <targets...>: the preset's sources and settings, in a folder of the benchmark's own
  local preset=$1 dir=build/bench-$1
  shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$preset")" \
    -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
  cmake --build "$dir" --target "$@" >/dev/null
}
if [ "${1:-}" = --part ] && [ "${2:-}" = rehearsal ]; then
  shift 2
  # The rehearsal starts its own display and Wine prefixes.
  build "$SETUP_WINDOWS_PRESET" Setup prerq-check example_packages example_tools_installer
  mkdir -p build/bench
  python3 bench/rehearsal.py --build "build/bench-$SETUP_WINDOWS_PRESET" "$@" | tee build/bench/rehearsal.md
  exit
fi
build "$SETUP_WINDOWS_PRESET" setup_bench Setup_bench_pinned Setup_bench_pinned_large
# The product is the 32-bit build, whichever build can run here; its NSIS peer is sized beside it.
[ "$SETUP_WINDOWS_PRESET" = windows ] || build windows Setup $(command -v makensis >/dev/null && echo setup_bench_peer)

mkdir -p build/bench
out=build/bench/results.md
source tools/start-display.sh
trap 'stop_display' EXIT
{
  echo "Setup.exe benchmark: $SETUP_WINDOWS_PRESET build under $("$SETUP_WINE64" --version), $(nproc) CPUs"
  echo
  # LC_ALL: the English dialogs, as in the end-to-end tests.
  LC_ALL=C.UTF-8 "$SETUP_WINE" "build/bench-$SETUP_WINDOWS_PRESET/bench/setup_bench.exe" "$@" | sed -u 's/\r$//'
  payload=build/bench-$SETUP_WINDOWS_PRESET/bench/pin-media/installers/payload.bin
  if [ -f "$payload" ]; then
    # The same file through sha256sum, for the pinned build's hash rate above: median of 7.
    rates=$(for _ in 1 2 3 4 5 6 7; do
      start=$(date +%s%N); sha256sum "$payload" >/dev/null; end=$(date +%s%N)
      echo "$(stat -c %s "$payload") $start $end" | awk '{printf "%.1f\n", $1 / 1e6 / (($3 - $2) / 1e9)}'
    done | sort -n | sed -n 4p)
    echo "| sha256sum over the same 100 MiB, MB/s | $rates | | | |"
  fi
  echo
  echo "| program | size, bytes | stripped, bytes | imports |"
  echo "| --- | ---: | ---: | --- |"
  for preset in windows windows-x64; do
    for exe in build/bench-$preset/ui/Setup.exe build/bench-$preset/bench/peer_setup.exe; do
      [ -f "$exe" ] || continue
      prefix=$([ "$preset" = windows ] && echo i686 || echo x86_64)-w64-mingw32
      stripped=$(mktemp)
      # An NSIS installer carries its script and data after the image: stripping would cut them.
      [ "$(basename "$exe")" = Setup.exe ] && "$prefix-strip" -o "$stripped" "$exe" || cp "$exe" "$stripped"
      imports=$("$prefix-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f | paste -sd, - | sed 's/,/, /g')
      echo "| $(basename "$exe"), $preset | $(stat -c %s "$exe") | $(stat -c %s "$stripped") | $imports |"
      rm -f "$stripped"
    done
  done
} | tee "$out"
