#!/usr/bin/env bash
# Runs every test: sets up the machine, builds the native and the Windows presets, fuzzes the
# engine for a minute a target, starts what the Windows tests need (a private X display and a
# persistent wineserver), runs the tests, and stops both again. Where the host cannot run 32-bit
# programs, the 32-bit build's Windows tests also run in the emulated machine (vm32;
# SETUP_VM32=0 leaves them out), beside the host's other work, and the host's latency goals
# (ctest label `latency`) are measured on an otherwise idle host: before it, while its image is
# still being made, or else after it. Each phase prints its time (`phase NAME: N s`), and a
# summary of them closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
phases=()
# Runs a phase and records its wall time; its status is the command's.
phase() {
  local name=$1 t0=$SECONDS rc=0
  shift
  "$@" || rc=$?
  phases+=("phase $name: $((SECONDS - t0)) s")
  echo "${phases[-1]}"
  return $rc
}
phase setup-machine tools/setup-machine.sh
source tools/wine-env.sh

lane=0
lane_job=
if [ "$SETUP_CAN_RUN_32BIT" = 0 ] && [ "${SETUP_VM32:-1}" = 1 ]; then
  lane=1
  # The emulated machine's image is downloads and unpacking: it is made beside the host's builds,
  # which it barely slows.
  mkdir -p build
  image_started=$SECONDS
  rm -f build/vm32-image.status
  # Its status in a file: the lane may be started from a subshell, which cannot wait for it.
  { rc=0; vm32/build-image.sh >build/vm32-image.log 2>&1 || rc=$?
    echo "phase vm32-image (in the background): $((SECONDS - image_started)) s" >>build/vm32-image.log
    echo $rc >build/vm32-image.status; } &
  image_job=$!
  # An early end waits for it, so that it is not left with its chroot's mounts.
  trap 'wait' EXIT
fi

status=0
lane_status=0
# Starts the lane in the background once its image and the 32-bit build that it tests are there:
# first the host's time for the calibration program (its 64-bit build, made first) is measured,
# at a quiet moment before anything runs beside the guest. The lane's preparation (the release
# bundle, which builds in build/native and build/windows) is done in the foreground when host
# builds follow, so that no two builds share a folder; after the last build it may wait for the
# image in the background while the host's tests begin.
image_done() { [ -f build/vm32-image.status ]; }
lane_from_image() {
  local image_status
  image_status=$(cat build/vm32-image.status)
  cat build/vm32-image.log
  if [ "$image_status" != 0 ]; then
    echo "FAILED: the emulated machine's image could not be built; the 32-bit build's Windows tests did not run"
    return 1
  fi
  local t0=$SECONDS
  vm32/test.sh prepare
  echo "phase vm32-prepare: $((SECONDS - t0)) s"
  vm32/test.sh run
}
start_lane() {
  [ -f "build/$SETUP_WINDOWS_PRESET/build.ninja" ] || cmake --preset "$SETUP_WINDOWS_PRESET" >/dev/null
  cmake --build --preset "$SETUP_WINDOWS_PRESET" --target startup_baseline >/dev/null
  SETUP_VM32_HOST_START=$(vm32/host-start.sh)
  export SETUP_VM32_HOST_START
  # Up to four guest processors, each one host thread; beside the host's work, half of the machine.
  local cpus=$(($(nproc) / (beside + 1)))
  export SETUP_VM32_CPUS=${SETUP_VM32_CPUS:-$((cpus > 4 ? 4 : cpus < 2 ? 2 : cpus))}
  # Beside the host's work, two guests: the first one's e2e suite runs its tests one at a time,
  # and leaves most of its processors idle, while the second runs the other long suites. Once the
  # host's tests are done, the guests have the machine.
  export SETUP_VM32_GUESTS=${SETUP_VM32_GUESTS:-$((beside + 1))}
  lane_started=$SECONDS
  if image_done; then
    wait "$image_job" || true
    if [ "$(cat build/vm32-image.status)" != 0 ]; then lane_from_image; lane_status=1; return; fi
    phase vm32-prepare vm32/test.sh prepare || { lane_status=1; return; }
    cat build/vm32-image.log
    vm32/test.sh run >build/vm32-lane.log 2>&1 &
  else
    echo "vm32: the lane starts once its image is built"
    { while ! image_done; do sleep 2; done; lane_from_image; } >build/vm32-lane.log 2>&1 &
  fi
  lane_job=$!
  echo "vm32: the 32-bit lane runs in the background (its output: build/vm32-lane.log)"
}
lane_ready() { [ "$lane" = 1 ] && [ -z "$lane_job" ] && [ "$lane_status" = 0 ]; }
# Beside the host's work where the machine has processors to spare for both; on a smaller one the
# lane runs after the host's tests that measure no latency, alone.
beside=0
[ "$(nproc)" -lt 6 ] || beside=1

build() {
  local preset
  for preset in "$@"; do
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    if [ -n "$lane_job" ]; then
      # Beside the lane, behind it: its processors are the run's longest path.
      phase "build-$preset" nice -n 10 cmake --build --preset "$preset"
    else
      phase "build-$preset" cmake --build --preset "$preset"
    fi
    if [ "$beside" = 1 ] && lane_ready && image_done; then start_lane; fi
  done
}
latency_done=0
run_latency() {
  phase "ctest-$SETUP_WINDOWS_PRESET-latency" ctest --preset "$SETUP_WINDOWS_PRESET" --timeout 300 -L latency ||
    status=1
  latency_done=1
}

# The Windows builds first: the latency goals need only them, and the lane only them and its image.
build windows $SETUP_WINDOWS_PRESET
source tools/start-display.sh
trap 'stop_display; wait' EXIT
if [ "$beside" = 1 ] && lane_ready; then
  # The image is still being made (downloads and unpacking, the host otherwise idle): the latency
  # goals are measured now, before the lane starts beside the host's other work, so that the
  # lane's own time, the run's longest path, is not added after them.
  run_latency
  if image_done; then start_lane; fi
fi
build native native-sanitize
# After the last build the lane may wait for its image in the background.
if [ "$beside" = 1 ] && lane_ready; then start_lane; fi

# The README's first command, headless: the example media installed through the real dialogs.
phase run-example tools/run-example.sh --headless || status=1

# Each suite's tests side by side; ctest runs the RUN_SERIAL ones alone.
jobs=$(nproc)
[ -z "$lane_job" ] || jobs=$((jobs > SETUP_VM32_CPUS ? jobs - SETUP_VM32_CPUS : 1))
phase ctest-native ctest --preset native --timeout 120 -j "$jobs" || status=1
phase ctest-native-sanitize ctest --preset native-sanitize --timeout 120 -j "$jobs" || status=1
# Bounded fuzzing of the engine; fails on any crash, leak or hang.
phase fuzz tools/fuzz.sh "${SETUP_FUZZ_SECONDS:-60}" || status=1
if [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: this host cannot run 32-bit programs; the Windows tests run the 64-bit build of the same sources"
  # The host-side checks of the 32-bit product run here (its other tests need a 32-bit Wine).
  for dir in static resources; do
    phase "ctest-windows-$dir" ctest --test-dir "build/windows/tests/$dir" --output-on-failure || status=1
  done
fi
# The Windows tests that measure no latency, beside the lane; then those that do, alone on an
# otherwise idle host, once the lane is done.
phase "ctest-$SETUP_WINDOWS_PRESET" ctest --preset "$SETUP_WINDOWS_PRESET" --timeout 300 -j "$jobs" -LE latency ||
  status=1
if lane_ready; then
  # Alone, after the host's other tests: waits here for the image, if it is still being made.
  while ! image_done; do sleep 2; done
  start_lane
fi
if [ -n "$lane_job" ]; then
  rc=0
  wait "$lane_job" || rc=$?
  [ "$rc" = 0 ] || lane_status=1
  phases+=("phase vm32-lane (in the background, from its start): $((SECONDS - lane_started)) s")
  echo "${phases[-1]}"
  # Its own phases, from its logs: the image, and the preparation when it ran in the background.
  while IFS= read -r line; do phases+=("$line"); done < <(sort -u build/vm32-image.log build/vm32-lane.log 2>/dev/null |
                                                             grep '^phase vm32-' || true)
fi
[ "$latency_done" = 1 ] || run_latency
stop_display
trap - EXIT
if [ "$lane" = 1 ]; then
  # The lane's output after the host's, whole, ending with its summary.
  [ ! -f build/vm32-lane.log ] || cat build/vm32-lane.log
  [ "$lane_status" = 0 ] || status=1
elif [ "$SETUP_CAN_RUN_32BIT" = 0 ]; then
  echo "note: SETUP_VM32=0: the 32-bit build's Windows tests did not run (alone: vm32/test.sh)"
fi
echo "== phases =="
printf '  %s\n' "${phases[@]}"
echo "  total: $SECONDS s"
exit $status
