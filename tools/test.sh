#!/usr/bin/env bash
# Runs every test: sets up the machine, builds the native and the Windows presets, fuzzes the
# engine for a minute a target, starts what the Windows tests need (a private X display and a persistent wineserver), runs the tests, and stops
# both again. Ends with ctest's summary of the Windows tests.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-machine.sh
source tools/wine-env.sh

for preset in native native-sanitize windows $SETUP_WINDOWS_PRESET; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
# The README's first command, headless: the example media installed through the real dialogs.
tools/run-example.sh --headless || status=1

source tools/start-display.sh
trap 'stop_display' EXIT

ctest --preset native --timeout 120 || status=1
ctest --preset native-sanitize --timeout 120 || status=1
# Bounded fuzzing of the engine; fails on any crash, leak or hang.
tools/fuzz.sh "${SETUP_FUZZ_SECONDS:-60}" || status=1
if [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: this host cannot run 32-bit programs; the Windows tests run the 64-bit build of the same sources"
  # The host-side checks of the 32-bit product run here (its other tests need a 32-bit Wine).
  for dir in static resources; do
    ctest --test-dir "build/windows/tests/$dir" --output-on-failure || status=1
  done
fi
ctest --preset "$SETUP_WINDOWS_PRESET" --timeout 300 || status=1
if [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  # The 32-bit product's own Windows tests, in an emulated machine that runs 32-bit programs. Its
  # image, prefix and suites take longer than this run's budget on a small machine without
  # hardware acceleration, so it runs only when asked for.
  if [ "${SETUP_VM32:-0}" = 1 ]; then
    tools/vm32/test.sh || status=1
  else
    echo "note: the 32-bit build's Windows tests did not run (the emulated 32-bit lane runs with SETUP_VM32=1, or alone: tools/vm32/test.sh)"
  fi
fi
exit $status
