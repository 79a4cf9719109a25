#!/usr/bin/env bash
# Runs every test: sets up the machine, builds the native and the Windows presets, fuzzes the
# engine for a minute a target, starts what the Windows tests need (a private X display and a
# persistent wineserver), runs the tests, and stops both again. Where the host cannot run 32-bit
# programs, the 32-bit build's Windows tests also run in the emulated machine (tests/vm32;
# SETUP_VM32=0 leaves them out), whose output and summary come at the end. Each phase's time is
# printed as "== time: ...".
#
# The emulated machine is the longest part. On a machine of 4 or more processors it starts as soon
# as its image is ready and runs beside the host's tests on half of the processors, the host's
# tests on the other half, so that the latency goals of the Windows tests are still measured on
# processors that nothing else uses. On a smaller machine it runs after the host's tests, alone.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
phase_started=$SECONDS
# Prints the time of the phase that just ended.
phase_done() {
  echo "== time: $1: $((SECONDS - phase_started)) s (run so far: $((SECONDS - started)) s)"
  phase_started=$SECONDS
}
tools/setup-machine.sh
source tools/wine-env.sh

# The processors this process may use (as the kernel lists them: "0-3,8,10-11"), one a line.
allowed_cpus() {
  local part parts
  IFS=, read -ra parts <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for part in "${parts[@]}"; do seq "${part%-*}" "${part#*-}"; done
}

lane=0
lane_beside=0
guest_pin=()
if [ "$SETUP_CAN_RUN_32BIT" = 0 ] && [ "${SETUP_VM32:-1}" = 1 ]; then
  lane=1
  mapfile -t cpus < <(allowed_cpus)
  if [ ${#cpus[@]} -ge 4 ]; then
    # The guest gets the upper half of the processors (one qemu thread each), the host's tests
    # the rest once the builds are done.
    lane_beside=1
    host_count=$(( ${#cpus[@]} - ${#cpus[@]} / 2 ))
    host_cpus=$(IFS=,; echo "${cpus[*]:0:host_count}")
    guest_cpus=$(IFS=,; echo "${cpus[*]:host_count}")
    guest_pin=(taskset -c "$guest_cpus")
    export SETUP_VM32_CPUS=$(( ${#cpus[@]} - host_count ))
  fi
  # The emulated machine's image is downloads and unpacking: it is made beside the host's builds,
  # which it barely slows, on the guest's processors. Its exit status goes to a file, for the
  # lane that waits for it.
  mkdir -p build
  rm -f build/vm32-image.status
  ( image_status=0
    "${guest_pin[@]}" tests/vm32/build-image.sh >build/vm32-image.log 2>&1 || image_status=$?
    echo "$image_status" >build/vm32-image.status ) &
  # An early end waits for it, so that it is not left with its chroot's mounts.
  trap 'wait' EXIT
fi

# The fuzz targets too, while every processor is the builds' (tools/fuzz.sh builds them as well).
for preset in native native-sanitize windows $SETUP_WINDOWS_PRESET fuzz; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
phase_done "builds"

status=0
# The README's first command, headless: the example media installed through the real dialogs.
tools/run-example.sh --headless || status=1
if [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: this host cannot run 32-bit programs; the Windows tests run the 64-bit build of the same sources"
  # The host-side checks of the 32-bit product run here (its other tests need a 32-bit Wine).
  for dir in static resources; do
    ctest --test-dir "build/windows/tests/$dir" --output-on-failure || status=1
  done
fi
phase_done "example and the 32-bit product's host-side checks"

source tools/start-display.sh
trap 'stop_display; wait' EXIT

lane_job=
lane_log=build/vm32-lane.log
# Starts the 32-bit lane in the background once its image is made; its output goes to $lane_log,
# which is printed once it is done.
start_lane() {
  ( while [ ! -s build/vm32-image.status ]; do sleep 5; done
    cat build/vm32-image.log
    if [ "$(cat build/vm32-image.status)" != 0 ]; then
      echo "FAILED: the emulated machine's image could not be built; the 32-bit build's Windows tests did not run"
      exit 1
    fi
    "${guest_pin[@]}" tests/vm32/test.sh ) >"$lane_log" 2>&1 &
  lane_job=$!
}
if [ "$lane" = 1 ]; then
  # The lane's time scale is the guest's time for a program over the host's: the host's is
  # measured now, before anything runs beside it.
  SETUP_VM32_HOST_START=$(tests/vm32/host-start.sh)
  export SETUP_VM32_HOST_START
fi
if [ "$lane_beside" = 1 ]; then
  echo "== the 32-bit lane runs in the background on processors $guest_cpus, the host's tests on $host_cpus"
  start_lane
  # This shell and all it starts from here on.
  taskset -pc "$host_cpus" $$ >/dev/null
fi

ctest --preset native --timeout 120 || status=1
ctest --preset native-sanitize --timeout 120 || status=1
phase_done "native and native-sanitize tests"
# Bounded fuzzing of the engine; fails on any crash, leak or hang.
tools/fuzz.sh "${SETUP_FUZZ_SECONDS:-60}" || status=1
phase_done "fuzzing"
# The latency goals: measured with nothing else on these processors.
ctest --preset "$SETUP_WINDOWS_PRESET" --timeout 300 || status=1
phase_done "$SETUP_WINDOWS_PRESET tests"
stop_display
trap 'wait' EXIT

if [ "$lane" = 1 ]; then
  # The 32-bit product's own Windows tests, in an emulated machine that runs 32-bit programs.
  [ "$lane_beside" = 1 ] || start_lane
  lane_status=0
  wait "$lane_job" || lane_status=$?
  cat "$lane_log"
  [ "$lane_status" = 0 ] || status=1
  phase_done "the rest of the 32-bit lane"
elif [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: SETUP_VM32=0: the 32-bit build's Windows tests did not run (alone: tests/vm32/test.sh)"
fi
echo "== time: all: $((SECONDS - started)) s"
exit $status
