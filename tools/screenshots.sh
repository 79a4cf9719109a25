#!/usr/bin/env bash
# Saves pictures of Setup.exe's two dialogs in English and in Japanese into <out-dir>:
# en-prerequisites.png, en-progress.png, ja-prerequisites.png and ja-progress.png.
#
#   tools/screenshots.sh <out-dir>
#
# Setup.exe runs on a small media folder whose installers are stand-ins held until each picture
# is taken (tests/e2e/screenshot_tour.cpp). Everything runs inside a Wine virtual desktop, which
# draws the dialogs' captions even without a window manager; the pictures are of that desktop.
# Uses the current X display, or a private Xvfb when there is none.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <out-dir>" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
source tools/wine-env.sh

build=${SETUP_BUILD_DIR:-build/$SETUP_WINDOWS_PRESET}
[ -f "$build/build.ninja" ] || cmake --preset "$SETUP_WINDOWS_PRESET" >/dev/null
cmake --build "$build" --target screenshot_tour >/dev/null

if [ -z "${DISPLAY:-}" ]; then
  source tools/start-display.sh
  trap stop_display EXIT
fi

desktop=setup-screenshots
tour=$("$SETUP_WINE" winepath -w "$PWD/$build/tests/e2e/screenshot_tour.exe" 2>/dev/null)

# Waits up to a minute for the file; fails when the tour has ended without it.
wait_for() {
  local file=$1 pid=$2
  for _ in $(seq 600); do
    [ -e "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || { [ -e "$file" ] && return 0; echo "the tour ended before $(basename "$file")" >&2; return 1; }
    sleep 0.1
  done
  echo "timed out waiting for $(basename "$file")" >&2
  return 1
}

for language in en ja; do
  case $language in
    en) locale=C.UTF-8 ;;
    ja) locale=ja_JP.UTF-8 ;;  # Wine takes the user interface language from LC_ALL
  esac
  LC_ALL=$locale "$SETUP_WINE" explorer "/desktop=$desktop,800x600" "$tour" "$out" "$language" &
  tour_pid=$!
  for dialog in prerequisites progress; do
    ready="$out/$language-$dialog.ready"
    wait_for "$ready" "$tour_pid"
    window=$(xwininfo -name "$desktop - Wine desktop" -int 2>/dev/null | awk '/Window id:/ {print $4}')
    import -window "${window:-root}" "$out/$language-$dialog.png"
    rm -f "$ready"
    echo "$out/$language-$dialog.png"
  done
  wait "$tour_pid"
done
