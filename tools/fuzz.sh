#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for a bounded time (default 60 s each, as many
# targets at a time as there are processors), from a scratch copy of its seed corpus in
# tests/fuzz/corpus/, so that the repository's corpus does not grow. Fails when any target finds a crash, a sanitizer report, a leak, a hang (one input running
# over 10 s) or runs out of memory. Prints each target's final libFuzzer line (executions,
# coverage, exec/s); the inputs that failed are kept in build/fuzz/artifacts/<target>/.
#
#   tools/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# The targets run side by side, as many at a time as there are processors: each is one process.
jobs=$(nproc)
targets=()
running=0
for corpus in tests/fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  targets+=("$target")
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$scratch/$target" "$artifacts"
  cp -R "$corpus". "$scratch/$target/"
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  echo "== $target: ${seconds} s"
  ( result=0
    "build/fuzz/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch/$target" \
      >"$scratch/$target.log" 2>&1 || result=$?
    echo "$result" >"$scratch/$target.status" ) &
  running=$((running + 1))
done
wait

status=0
summary=()
for target in "${targets[@]}"; do
  log="$scratch/$target.log"
  artifacts="build/fuzz/artifacts/$target/"
  result=$(cat "$scratch/$target.status")
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  if [ "$result" -ne 0 ] || [ -z "$done_line" ]; then
    status=1
    echo "FAIL: $target (exit $result); the end of its log:"
    tail -n 40 "$log"
    echo "failing inputs: $(ls "$artifacts" 2>/dev/null | tr '\n' ' ')"
    summary+=("$target: FAILED (exit $result)")
  else
    summary+=("$target: $done_line")
  fi
done

echo
echo "== fuzzing, ${seconds} s per target"
printf '%s\n' "${summary[@]}"
exit $status
