# Sourced: starts a private Xvfb display and a persistent wineserver for the Windows tests;
# stop_display stops both. Uses the display named by SETUP_DISPLAY, or the first free one.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
display_number=${SETUP_DISPLAY:-}
if [ -z "$display_number" ]; then
  display_number=90
  while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
  done
fi
Xvfb ":$display_number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do xdpyinfo -display ":$display_number" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=":$display_number"
"$SETUP_WINESERVER" -p >/dev/null 2>&1 </dev/null &
# Wine's own services start with the first program and live as long as the wineserver; started
# here, they do not hold on to the output pipes of the tests (which ctest waits to see closed).
"$SETUP_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
stop_display() {
  "$SETUP_WINESERVER" -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
