#!/usr/bin/env bash
# Runs shell commands in the emulated 32-bit-capable machine (qemu, no hardware acceleration
# needed) and brings back their output and exit status:
#
#   tests/vm32/run.sh 'ctest --preset windows -R Registry' ['another command' ...]
#
# Each command runs with bash in the project folder, which the guest sees at the same absolute
# path as the host (so build trees with absolute paths work unchanged), under 32-bit Wine with a
# private X display, a persistent wineserver and SETUP_TEST_TIME_SCALE set to the measured
# slowdown. Builds the guest image first when needed (tests/vm32/build-image.sh). Exits 0 when
# every command did. SETUP_VM32_TIMEOUT (seconds, default 2700) bounds the whole guest run;
# SETUP_VM32_CACHE_PREFIX=0 does not keep the Wine prefix made in the guest for the next run (a
# minute's writing that a machine running the lane once does not need).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/build/vm32"
job="$out/job"
[ $# -gt 0 ] || { echo "usage: $0 'command' ['command' ...]" >&2; exit 2; }
started=$SECONDS

"$repo/tests/vm32/build-image.sh"
image_s=$((SECONDS - started))

# The host's time for the calibration program: its 64-bit build under the host's Wine when there
# is one (five warm starts, the median), else the figure measured on a 2-core machine of the
# kind this lane was made on.
host_start=0.20
baseline="$repo/build/windows-x64/tests/planting/startup_baseline.exe"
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

# One guest at a time: the job folder is the guest's only way in and out, so it is written only
# once the machine is ours (a lane and a rehearsal may be started side by side).
exec 9>"$out/lock"
flock 9
rm -rf "$job"
mkdir -p "$job"
printf '%s\n' "$@" >"$job/commands"
printf 'vm32_host_start=%s\nvm32_bare=%s\nvm32_cache_prefix=%s\n' \
  "$host_start" "${SETUP_VM32_BARE:-0}" "${SETUP_VM32_CACHE_PREFIX:-1}" >"$job/env"
: >"$job/output.log"

limit=${SETUP_VM32_TIMEOUT:-2700}
timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-smap -smp 2 -m 4G -machine q35 \
  -no-reboot -display none -monitor none -serial "file:$out/serial.log" \
  -kernel "$out/vmlinuz" -initrd "$out/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 loglevel=4 init=/sbin/vm32-init panic=-1 vm32_share=$repo" \
  -drive "file=$out/rootfs.img,format=raw,if=virtio,cache=unsafe" -snapshot \
  -virtfs "local,path=$repo,mount_tag=share,security_model=none" -nic none &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT
# The guest's output as it comes.
tail -n +1 -f --pid=$qemu "$job/output.log" &
tailer=$!
qemu_status=0
wait "$qemu" || qemu_status=$?
wait "$tailer" 2>/dev/null || true
[ "$qemu_status" != 124 ] || echo "vm32: the guest ran longer than $limit s and was stopped"

if [ ! -f "$job/status" ]; then
  echo "vm32: the guest ended without a result; its console:"
  tail -40 "$out/serial.log"
  status=1
else
  status=$(cat "$job/status")
fi
echo "vm32: lane time $((SECONDS - started)) s (image check/build $image_s s)"
exit "$status"
