#!/usr/bin/env bash
# The 32-bit lane: the Windows test suites of the product's own build (the `windows` preset,
# the Setup.exe that ships) under 32-bit Wine in the emulated machine, for hosts that cannot run
# 32-bit programs. Builds what it needs, runs each suite as one ctest run in the guest, and ends
# with a summary: each suite's time and result, the latency goals not checked there, the tests
# left to the 64-bit lane, and the lane's own time.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

# The suites: test folders of build/windows, each run by ctest in the guest. A new folder of
# Windows tests goes here.
suites=(tests/win32 tests/e2e tests/planting tests/ui)
# Tests left to the 64-bit lane (ctest names), with the reason: at about five times native cost
# they alone would take most of the lane's time budget.
left_out=(BadConfig.TenThousandMissingComponentsAreListedInAListThatScrolls  # a 5-minute survey at native speed
          e2e_repeat_tests)                                                 # the main scenario fifty times
left_out_regex="^($(IFS='|'; echo "${left_out[*]}" | sed 's/\./\\./g'))\$"

[ -f build/windows/build.ninja ] || cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null

notes=build/vm32/job/notes
commands=()
for suite in "${suites[@]}"; do
  commands+=("SETUP_TEST_NOTES=Z:$PWD/$notes ctest --test-dir build/windows/$suite --output-on-failure -E '$left_out_regex'")
done
# The engine's unit tests, built for 32-bit Windows too (their folder holds all the others).
commands+=("wine build/windows/tests/engine_tests.exe --gtest_brief=1")
status=0
tools/vm32/run.sh "${commands[@]}" || status=$?

echo
echo "== 32-bit lane: build/windows under 32-bit Wine in the emulated machine =="
if [ -f build/vm32/job/results ]; then
  while read -r rc seconds command; do
    printf '  %-8s %7s s  %s\n' "$([ "$rc" = 0 ] && echo passed || echo "FAILED")" "$seconds" "$command"
  done <build/vm32/job/results
fi
grep -h '^vm32: \(calibration\|boot\|Wine prefix\)' build/vm32/job/output.log 2>/dev/null | sed 's/^/  /' || true
if [ -s "$notes" ]; then
  echo "  latency goals not checked at the guest's speed (checked in the 64-bit lane):"
  sort -u "$notes" | sed 's/^/    /'
fi
echo "  left to the 64-bit lane: ${left_out[*]}"
echo "  lane time: $((SECONDS - started)) s"
exit $status
