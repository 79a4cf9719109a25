#!/bin/sh
# Runs inside the emulated machine, started by the image's init once the project folder is
# mounted (at the same absolute path as on the host, in $vm32_share). Prepares Wine (a prefix
# restored from the cache in build/vm32, or made once and cached), a private X display and a
# persistent wineserver, measures the time scale, runs the job's commands and leaves their
# output and exit status in the job folder. The host's vm32/run.sh wrote the job. A command
# written as "& COMMAND" runs in the background beside the ones after it; its output follows at
# the end.
[ -n "$BASH_VERSION" ] || exec /bin/bash "$0" "$@"
repo=$vm32_share
job=$repo/build/vm32/${vm32_job:-job}
. "$job/env"
export HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
exec >>"$job/output.log" 2>&1

now() { cut -d' ' -f1 /proc/uptime; }
lap_start=$(now)
# Prints how long the step since the last lap took, and the time since the kernel started.
lap() {
  t=$(now)
  echo "vm32: $1: $(echo "$t $lap_start" | awk '{printf "%.1f", $1 - $2}') s (guest up $t s)"
  lap_start=$t
}
lap "boot to init"

cd "$repo" || exit 1
# The build trees name the host's Python by its path (it may be one of the host's own, outside
# /usr); the guest's is /usr/bin/python3.
python=$(sed -n 's/^_*Python3_EXECUTABLE:[A-Z]*=//p' build/windows/CMakeCache.txt 2>/dev/null | head -1)
if [ -n "$python" ] && [ ! -e "$python" ]; then
  mkdir -p "$(dirname "$python")" && ln -s /usr/bin/python3 "$python"
fi
export SETUP_WINEPREFIX=/root/wineprefix
. tools/wine-env.sh
[ "$SETUP_CAN_RUN_32BIT" = 1 ] || { echo "vm32: 32-bit Wine does not run in the guest"; echo 1 >"$job/status"; exit 1; }
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${vm32_bare:-0}" = 1 ]; then
  # Only the commands, for looking into the guest itself: no prefix, display or calibration.
  while IFS= read -r command; do echo "vm32: $command"; bash -c "$command" </dev/null; echo "vm32: status $?"; done <"$job/commands"
  echo 0 >"$job/status"
  exit 0
fi

# The prefix is made once per image (wineboot takes a minute and a half here) and cached.
prefix_cache=$repo/build/vm32/prefix.tar
prefix_stamp="$(cat build/vm32/image.stamp) $(sha256sum tools/make-prefix.sh | cut -d' ' -f1)"
if [ -f "$prefix_cache" ] && [ "$(cat "$prefix_cache.stamp" 2>/dev/null)" = "$prefix_stamp" ]; then
  mkdir -p "$WINEPREFIX" && tar -xf "$prefix_cache" -C "$WINEPREFIX"
  lap "Wine prefix restored from the cache"
else
  # With no X display wineboot waits minutes for windows it cannot create.
  Xvfb :89 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  DISPLAY=:89 tools/make-prefix.sh || { echo "vm32: making the Wine prefix failed"; echo 1 >"$job/status"; exit 1; }
  kill $xvfb; wait $xvfb 2>/dev/null
  lap "Wine prefix made (wineboot)"
  # Status 1 is tar's "a file changed as we read it", which Wine's last writes to the prefix's
  # directory times cause; the files themselves are complete once the wineserver has ended.
  if [ "${vm32_cache_prefix:-1}" = 1 ]; then
    # Each guest's own file until the rename: two guests side by side may both be making one.
    tar -cf "$prefix_cache.${vm32_job:-job}.tmp" -C "$WINEPREFIX" .
    [ $? -le 1 ] && mv "$prefix_cache.${vm32_job:-job}.tmp" "$prefix_cache" && echo "$prefix_stamp" >"$prefix_cache.stamp"
    lap "Wine prefix cached"
  fi
fi

# The rehearsal tests' template prefix from this one, before anything runs in it, for the guest
# that runs them: a wineboot of their own would take it minutes beside its other tests. It is kept
# on the guest's own disk, shown to the tests (in this guest only) at their cache folder in the
# build tree: written through the shared folder, its 1.3 GB took five to six minutes under load.
if [ "${vm32_seed_rehearsals:-0}" = 1 ]; then
  tests_cache=build/windows/tests/rehearse/prefix-cache
  mkdir -p /root/rehearse-prefix-cache "$tests_cache" && mount --bind /root/rehearse-prefix-cache "$tests_cache" &&
    vm32/seed-rehearsal-template "$WINEPREFIX" "$tests_cache" &&
    lap "the rehearsal tests' template prefix seeded" || echo "vm32: the rehearsal tests will make their template prefix"
fi

. tools/start-display.sh
# Wine's desktop process (explorer.exe /desktop) ends about a second after the last program that
# uses the desktop, and the next such program starts it again: natively a tenth of a second, here
# two to three seconds, and nearly every test starts such programs one after the other. A
# program that waits for input that never comes keeps the desktop open for the whole run.
sleep infinity | "$SETUP_WINE64" cmd /k >/dev/null 2>&1 &
lap "X display and wineserver started"

# The time scale: a fixed small 32-bit program (Setup.exe's imports and manifest, ending at its
# first line) started five times, the median against the same program's time on the host
# (measured by run.sh on the 64-bit build, or the figure it knows). The first start after the
# wineserver came up is slower and is not counted.
calibration=build/windows/vm32/startup_baseline.exe
"$SETUP_WINE" "$calibration" >/dev/null 2>&1
times=""
for i in 1 2 3 4 5; do
  t0=$(now); "$SETUP_WINE" "$calibration" >/dev/null 2>&1; t1=$(now)
  times="$times $(echo "$t1 $t0" | awk '{print $1 - $2}')"
done
median=$(echo $times | tr ' ' '\n' | sort -n | sed -n 3p)
SETUP_TEST_TIME_SCALE=$(echo "$median $vm32_host_start" |
  awk '{f = $1 / $2; s = int(f); if (s < f) s++; if (s < 2) s = 2; if (s > 20) s = 20; print s}')
export SETUP_TEST_TIME_SCALE
echo "vm32: calibration: 32-bit start here ${median} s (runs:$times), host ${vm32_host_start} s: time scale $SETUP_TEST_TIME_SCALE"
lap "calibration"

# Runs a command and adds its exit status and time to the results.
run_command() {
  local t0 rc
  t0=$(now)
  bash -c "$1" </dev/null
  rc=$?
  echo "$rc $(echo "$(now) $t0" | awk '{printf "%.1f", $1 - $2}') $1" >>"$job/results"
  return $rc
}
status=0
n=0
background=()
while IFS= read -r command; do
  [ -n "$command" ] || continue
  n=$((n + 1))
  case "$command" in
    '& '*)
      # Beside the commands that follow, its output kept apart until it is done.
      command=${command#& }
      echo "vm32: [$n] in the background: $command"
      run_command "$command" >"$job/background-$n.log" 2>&1 &
      background+=("$n:$!")
      ;;
    *)
      echo "vm32: [$n] $command"
      rc=0
      run_command "$command" || rc=$?
      [ $rc = 0 ] || status=1
      lap "[$n] exit status $rc"
      ;;
  esac
done <"$job/commands"
for entry in "${background[@]}"; do
  rc=0
  wait "${entry#*:}" || rc=$?
  [ $rc = 0 ] || status=1
  echo "vm32: [${entry%%:*}] (in the background) exit status $rc; its output:"
  cat "$job/background-${entry%%:*}.log"
done
[ ${#background[@]} = 0 ] || lap "the commands in the background"

stop_display
echo $status >"$job/status"
sync
