#!/usr/bin/env bash
# Runs shell commands in the emulated 32-bit-capable machine (qemu, no hardware acceleration
# needed) and brings back their output and exit status:
#
#   vm32/run.sh 'ctest --preset windows -R Registry' ['another command' ...]
#
# Each command runs with bash in the project folder, which the guest sees at the same absolute
# path as the host (so build trees with absolute paths work unchanged), under 32-bit Wine with a
# private X display, a persistent wineserver and SETUP_TEST_TIME_SCALE set to the measured
# slowdown; one written as '& command' runs in the background beside the commands after it, its
# output shown when it is done. Builds the guest image first when needed (vm32/build-image.sh). Exits 0 when
# every command did. SETUP_VM32_TIMEOUT (seconds, default 2700) bounds the whole guest run;
# SETUP_VM32_CACHE_PREFIX=0 does not keep the Wine prefix made in the guest for the next run (a
# minute's writing that a machine running the lane once does not need). SETUP_VM32_CPUS (default
# 2) is the guest's processor count: each is one host thread of qemu, so give it only processors
# that the host can spare (tools/test.sh gives it half of a larger machine's and pins it there).
# SETUP_VM32_JOB (default "job") names the job's folder in build/vm32: guests with different
# names run side by side, each a machine of its own. SETUP_VM32_SEED_REHEARSALS=1 seeds the
# rehearsal tests' template prefix from the guest's fresh one before anything runs in it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out="$repo/build/vm32"
[ $# -gt 0 ] || { echo "usage: $0 'command' ['command' ...]" >&2; exit 2; }
name=${SETUP_VM32_JOB:-job}
case "$name" in '' | *[!a-z0-9-]*) echo "vm32: SETUP_VM32_JOB must be a name of a-z, 0-9 and -" >&2; exit 2 ;; esac
job="$out/$name"
cpus=${SETUP_VM32_CPUS:-2}
case "$cpus" in '' | *[!0-9]* | 0) echo "vm32: SETUP_VM32_CPUS must be a processor count" >&2; exit 2 ;; esac
started=$SECONDS

"$repo/vm32/build-image.sh"
image_s=$((SECONDS - started))

# The host's time for the calibration program, unless the caller measured it already
# (SETUP_VM32_HOST_START, in seconds) at a quieter moment than this.
host_start=${SETUP_VM32_HOST_START:-$("$repo/vm32/host-start.sh")}

# One guest at a time for each job: its folder is the guest's only way in and out, so it is
# written only once the machine is ours (a lane and a rehearsal may be started side by side).
exec 9>"$out/$name.lock"
flock 9
rm -rf "$job"
mkdir -p "$job"
printf '%s\n' "$@" >"$job/commands"
printf 'vm32_host_start=%s\nvm32_bare=%s\nvm32_cache_prefix=%s\nvm32_seed_rehearsals=%s\n' \
  "$host_start" "${SETUP_VM32_BARE:-0}" "${SETUP_VM32_CACHE_PREFIX:-1}" "${SETUP_VM32_SEED_REHEARSALS:-0}" >"$job/env"
: >"$job/output.log"

limit=${SETUP_VM32_TIMEOUT:-2700}
# 4 GiB for two processors, and 1 GiB more for each further one: room for the tests that ctest -j
# runs side by side in the guest.
memory=$((2 + cpus))G
timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-smap -smp "$cpus" -m "$memory" -machine q35 \
  -no-reboot -display none -monitor none -serial "file:$job.serial.log" \
  -kernel "$out/vmlinuz" -initrd "$out/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 loglevel=4 init=/sbin/vm32-init panic=-1 vm32_share=$repo vm32_job=$name" \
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
  tail -40 "$job.serial.log"
  status=1
else
  status=$(cat "$job/status")
fi
echo "vm32: lane time $((SECONDS - started)) s (image check/build $image_s s)"
exit "$status"
