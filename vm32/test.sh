#!/usr/bin/env bash
# The 32-bit lane: the Windows test suites of the product's own build (the `windows` preset,
# the Setup.exe that ships) under 32-bit Wine in the emulated machine, for hosts that cannot run
# 32-bit programs. Builds what it needs, runs each suite as one ctest run in a guest, and ends
# with a summary: each suite's time and result, the latency goals not checked there, the tests
# left to the 64-bit lane, and the lane's own time.
#
#   vm32/test.sh [prepare | run]
#
# `prepare` only builds what the lane needs and writes its commands (build/vm32/lane-commands-N,
# one list for each guest); `run` only runs them and prints the summary; with neither, both.
# tools/test.sh prepares in the foreground and runs the guests beside its own work, which then
# builds in other folders than the lane's preparation does. SETUP_VM32_GUESTS=2 (at prepare)
# splits the suites between two guests side by side, each with SETUP_VM32_CPUS processors: the
# e2e suite, whose tests run one at a time, is the lane's longest path, and a second machine runs
# the other suites beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
step=${1:-all}
case "$step" in all | prepare | run) ;; *) echo "usage: $0 [prepare | run]" >&2; exit 2 ;; esac
lane_commands=build/vm32/lane-commands
guests=${SETUP_VM32_GUESTS:-1}
case "$guests" in 1 | 2) ;; *) echo "vm32: SETUP_VM32_GUESTS must be 1 or 2" >&2; exit 2 ;; esac

# The suites: test folders of build/windows, each run by ctest in a guest. A new folder of
# Windows tests goes here. (tests/release holds host-side builds; its bundle test runs below.)
# With two guests, the first runs the e2e suite alone (its tests run one at a time, and under
# load it takes about as long as all the others together) and the second everything else.
first_guest_suites=(tests/e2e)
suites=(tests/win32 tests/e2e tests/pinned tests/planting tests/ui tests/checker)
# Tests left to the 64-bit lane (ctest names), with the reason. The main scenario fifty times
# over would take about seven minutes here, more than a third of the lane's own time.
left_out=(e2e_repeat_tests)
left_out_regex="^($(IFS='|'; echo "${left_out[*]}" | sed 's/\./\\./g'))\$"

if [ "$step" != run ]; then
  [ -f build/windows/build.ninja ] || cmake --preset windows >/dev/null
  cmake --build --preset windows >/dev/null

  # Each suite's tests side by side, as many as the guest has processors: the guest checks no
  # latency goal, and ctest still runs the RUN_SERIAL tests alone (the listener that owns the debug
  # output, the checker's probes that install packages, and all of e2e).
  jobs='-j "$(nproc)"'
  # The shipped Setup.exe's rehearsals, each a fresh prefix made and the media installed for real:
  # the example media, and the faulty one that must fail at its two wrong IDs. The other cases
  # (installers that hang or wait for a click) are the rehearsal's own, rehearsed in the 64-bit lane.
  # Each rehearsal has a prefix and a display of its own: the two run side by side, in the
  # background beside the suites that follow (with one guest, the e2e suite, whose tests run one
  # at a time; with two, the second guest's suites).
  rehearsals="ctest -j 2 --test-dir build/windows/tests/rehearse --output-on-failure -R '^rehearse\\.(example|faulty)\$'"
  first=() second=()
  # Appends a command to the list of guest $1 (1 or 2); with one guest, to the only list.
  add() {
    if [ "$guests" = 2 ] && [ "$1" = 2 ]; then second+=("$2"); else first+=("$2"); fi
  }
  [ "$guests" = 1 ] || add 2 "& $rehearsals"
  for suite in "${suites[@]}"; do
    guest=2
    [[ " ${first_guest_suites[*]} " != *" $suite "* ]] || guest=1
    [ "$guests" = 2 ] || guest=1
    [ "$suite" != tests/e2e ] || [ "$guests" = 2 ] || add 1 "& $rehearsals"
    # Each guest's notes in its own job folder, which only that guest writes.
    add $guest "SETUP_TEST_NOTES=Z:$PWD/build/vm32/lane-$guest/notes ctest $jobs --test-dir build/windows/$suite --output-on-failure -E '$left_out_regex'"
  done
  # The engine's unit tests, built for 32-bit Windows too (their folder holds all the others).
  add 2 "wine build/windows/tests/engine_tests.exe --gtest_brief=1"
  # The release bundle, made here (the guest has no build tools), with its own 32-bit Setup.exe.
  release=build/vm32/release
  rm -rf "$release"
  SETUP_RELEASE_DIR=$release tools/make-release.sh >/dev/null
  bundle=$(ls "$release"/*.zip)
  add 2 "python3 tests/release/bundle_test.py '$PWD' wine --zip '$bundle'"
  mkdir -p build/vm32
  rm -f "$lane_commands"-*
  printf '%s\0' "${first[@]}" >"$lane_commands-1"
  [ ${#second[@]} = 0 ] || printf '%s\0' "${second[@]}" >"$lane_commands-2"
fi
[ "$step" != prepare ] || exit 0

# Each list in a guest of its own, side by side: the first one's output as it comes, the
# others' in their logs, shown whole when they are done.
status=0
pids=()
lists=("$lane_commands"-*)
[ -f "${lists[0]}" ] || { echo "vm32: no lane commands: run $0 prepare first" >&2; exit 2; }
for list in "${lists[@]}"; do
  n=${list##*-}
  mapfile -t -d '' commands <"$list"
  seed=0
  [[ "${commands[*]}" != *tests/rehearse* ]] || seed=1
  rm -f "build/vm32/lane-$n.log"
  if [ "$n" = 1 ]; then
    SETUP_VM32_JOB=lane-$n SETUP_VM32_SEED_REHEARSALS=$seed vm32/run.sh "${commands[@]}" &
  else
    echo "vm32: guest $n runs beside it (its output: build/vm32/lane-$n.log)"
    SETUP_VM32_JOB=lane-$n SETUP_VM32_SEED_REHEARSALS=$seed vm32/run.sh "${commands[@]}" >"build/vm32/lane-$n.log" 2>&1 &
  fi
  pids+=($!)
done
# Stopped, it stops its guests (run.sh ends its qemu on SIGTERM).
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for list in "${lists[@]:1}"; do
  echo
  echo "== guest ${list##*-} =="
  cat "build/vm32/lane-${list##*-}.log"
done

echo
echo "== 32-bit lane: build/windows under 32-bit Wine in the emulated machine =="
for list in "${lists[@]}"; do
  job=build/vm32/lane-${list##*-}
  [ ${#lists[@]} = 1 ] || echo "  guest ${list##*-}:"
  if [ -f "$job/results" ]; then
    while read -r rc seconds command; do
      # The suite's folder or the command, without the options that every suite has.
      name=$(echo "$command" | sed -e 's/^SETUP_TEST_NOTES=[^ ]* //' -e "s/ --output-on-failure -E '.*'\$//" \
                                   -e 's/ --output-on-failure -R / -R /' -e 's/^ctest -j [^ ]* /ctest /')
      printf '  %-8s %7s s  %s\n' "$([ "$rc" = 0 ] && echo passed || echo "FAILED")" "$seconds" "$name"
    done <"$job/results"
  fi
  grep -h '^vm32: \(calibration\|boot\|Wine prefix\|X display\|the rehearsal\)' "$job/output.log" 2>/dev/null | sed 's/^/  /' || true
done
notes=$(for list in "${lists[@]}"; do cat "build/vm32/lane-${list##*-}/notes" 2>/dev/null || true; done | sort -u)
if [ -n "$notes" ]; then
  echo "  latency goals not checked at the guest's speed (checked in the 64-bit lane):"
  echo "$notes" | sed 's/^/    /'
fi
echo "  left to the 64-bit lane: ${left_out[*]}"
echo "  lane time: $((SECONDS - started)) s"
exit $status
