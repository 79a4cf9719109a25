#!/usr/bin/env bash
# Prints the host's time in seconds for the emulated machine's calibration program: its 64-bit
# build under the host's Wine when there is one (five warm starts, the median), else the figure
# measured on a 2-core machine of the kind the 32-bit lane was made on. The guest's own time for
# the program over this one is the lane's time scale, so it is measured while the host is quiet
# (tools/test.sh measures it before its tests and the lane run beside each other).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
host_start=0.20
baseline="$repo/build/windows-x64/vm32/startup_baseline.exe"
if [ -f "$baseline" ]; then
  source "$repo/tools/wine-env.sh"
  if [ -f "$WINEPREFIX/.setup-ready" ]; then
    "$SETUP_WINE64" "$baseline" >/dev/null 2>&1 || true
    host_start=$(for _ in 1 2 3 4 5; do
                   t0=$(date +%s.%N); "$SETUP_WINE64" "$baseline" >/dev/null 2>&1 || true
                   echo "$(date +%s.%N) $t0" | awk '{print $1 - $2}'
                 done | sort -n | sed -n 3p)
  fi
fi
echo "$host_start"
