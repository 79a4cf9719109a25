#!/usr/bin/env bash
# The 32-bit lane: the Windows test suites of the product's own build (the `windows` preset,
# the Setup.exe that ships) under 32-bit Wine in the emulated machine, for hosts that cannot run
# 32-bit programs. Builds what it needs, runs each suite as one ctest run in the guest, and ends
# with a summary: each suite's time and result, the latency goals not checked there, the tests
# left to the 64-bit lane, and the lane's own time.
#
#   vm32/test.sh [prepare | run]
#
# `prepare` only builds what the lane needs and writes its commands (build/vm32/lane-commands);
# `run` only runs them in the guest and prints the summary; with neither, both. tools/test.sh
# prepares in the foreground and runs the guest beside its own work, which then builds in other
# folders than the lane's preparation does.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
step=${1:-all}
case "$step" in all | prepare | run) ;; *) echo "usage: $0 [prepare | run]" >&2; exit 2 ;; esac
lane_commands=build/vm32/lane-commands

# The suites: test folders of build/windows, each run by ctest in the guest. A new folder of
# Windows tests goes here. (tests/release holds host-side builds; its bundle test runs below.)
suites=(tests/win32 tests/e2e tests/pinned tests/planting tests/ui tests/checker)
# Tests left to the 64-bit lane (ctest names), with the reason. The main scenario fifty times
# over would take about seven minutes here, more than a third of the lane's own time.
left_out=(e2e_repeat_tests)
left_out_regex="^($(IFS='|'; echo "${left_out[*]}" | sed 's/\./\\./g'))\$"

notes=build/vm32/job/notes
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
  # Each rehearsal has a prefix and a display of its own: the two run side by side, and in the
  # background beside the e2e suite, whose tests run one at a time.
  rehearsals="ctest -j 2 --test-dir build/windows/tests/rehearse --output-on-failure -R '^rehearse\\.(example|faulty)\$'"
  commands=()
  for suite in "${suites[@]}"; do
    [ "$suite" != tests/e2e ] || commands+=("& $rehearsals")
    commands+=("SETUP_TEST_NOTES=Z:$PWD/$notes ctest $jobs --test-dir build/windows/$suite --output-on-failure -E '$left_out_regex'")
  done
  # The engine's unit tests, built for 32-bit Windows too (their folder holds all the others).
  commands+=("wine build/windows/tests/engine_tests.exe --gtest_brief=1")
  # The release bundle, made here (the guest has no build tools), with its own 32-bit Setup.exe.
  release=build/vm32/release
  rm -rf "$release"
  SETUP_RELEASE_DIR=$release tools/make-release.sh >/dev/null
  bundle=$(ls "$release"/*.zip)
  commands+=("python3 tests/release/bundle_test.py '$PWD' wine --zip '$bundle'")
  mkdir -p build/vm32
  printf '%s\0' "${commands[@]}" >"$lane_commands"
fi
[ "$step" != prepare ] || exit 0

mapfile -t -d '' commands <"$lane_commands"
status=0
vm32/run.sh "${commands[@]}" || status=$?

echo
echo "== 32-bit lane: build/windows under 32-bit Wine in the emulated machine =="
if [ -f build/vm32/job/results ]; then
  while read -r rc seconds command; do
    # The suite's folder or the command, without the options that every suite has.
    name=$(echo "$command" | sed -e 's/^SETUP_TEST_NOTES=[^ ]* //' -e "s/ --output-on-failure -E '.*'\$//" \
                                 -e 's/ --output-on-failure -R / -R /' -e 's/^ctest -j [^ ]* /ctest /')
    printf '  %-8s %7s s  %s\n' "$([ "$rc" = 0 ] && echo passed || echo "FAILED")" "$seconds" "$name"
  done <build/vm32/job/results
fi
grep -h '^vm32: \(calibration\|boot\|Wine prefix\|X display\)' build/vm32/job/output.log 2>/dev/null | sed 's/^/  /' || true
if [ -s "$notes" ]; then
  echo "  latency goals not checked at the guest's speed (checked in the 64-bit lane):"
  sort -u "$notes" | sed 's/^/    /'
fi
echo "  left to the 64-bit lane: ${left_out[*]}"
echo "  lane time: $((SECONDS - started)) s"
exit $status
