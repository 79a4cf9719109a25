#!/usr/bin/env bash
# Runs every test: sets up the machine, builds the native and the Windows presets, fuzzes the
# engine for a minute a target, starts what the Windows tests need (a private X display and a
# persistent wineserver), runs the tests, and stops both again. Where the host cannot run 32-bit
# programs, the 32-bit build's Windows tests then run in the emulated machine (vm32;
# SETUP_VM32=0 leaves them out), which ends with the lane's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-machine.sh
source tools/wine-env.sh

lane=0
if [ "$SETUP_CAN_RUN_32BIT" = 0 ] && [ "${SETUP_VM32:-1}" = 1 ]; then
  lane=1
  # The emulated machine's image is downloads and unpacking: it is made beside the host's builds
  # and tests, which it barely slows, and is ready long before the lane starts.
  mkdir -p build
  vm32/build-image.sh >build/vm32-image.log 2>&1 &
  image_job=$!
  # An early end waits for it, so that it is not left with its chroot's mounts.
  trap 'wait' EXIT
fi

for preset in native native-sanitize windows $SETUP_WINDOWS_PRESET; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
# The README's first command, headless: the example media installed through the real dialogs.
tools/run-example.sh --headless || status=1

source tools/start-display.sh
trap 'stop_display; wait' EXIT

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
image_status=0
if [ "$lane" = 1 ]; then
  # Done by now as a rule; the latency goals below are measured on an otherwise idle host.
  wait "$image_job" || image_status=$?
  cat build/vm32-image.log
fi
ctest --preset "$SETUP_WINDOWS_PRESET" --timeout 300 || status=1
if [ "$lane" = 1 ]; then
  # The 32-bit product's own Windows tests, in an emulated machine that runs 32-bit programs,
  # alone on the machine: given up to four processors of it.
  stop_display
  trap - EXIT
  [ "$(nproc)" -ge 4 ] && export SETUP_VM32_CPUS=${SETUP_VM32_CPUS:-4}
  if [ "$image_status" = 0 ]; then
    vm32/test.sh || status=1
  else
    echo "FAILED: the emulated machine's image could not be built; the 32-bit build's Windows tests did not run"
    status=1
  fi
elif [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: SETUP_VM32=0: the 32-bit build's Windows tests did not run (alone: vm32/test.sh)"
fi
exit $status
