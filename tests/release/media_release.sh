#!/usr/bin/env bash
# tools/make-release.sh --media as a vendor runs it: a media and an output folder that overlap
# are refused before anything is built, written or removed; a media that a pinned Setup.exe would
# refuse fails the build; an error that prerq-check finds in the media's own files refuses the
# release before anything is built; a released media is checked by prerq-check --media, and any
# finding fails the release before it is zipped.
#
#   tests/release/media_release.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
release=$source_dir/tools/make-release.sh
# An unsigned build: a vendor's signing set-up in the environment must not reach these builds.
unset SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD SETUP_SIGN_PASSWORD_FILE

work=$(mktemp -d "${TMPDIR:-/tmp}/setup-media-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_media() {
  mkdir -p "$1/installers"
  sed 's/$/\r/' "$source_dir/examples/release/ascii/_prerq.conf" >"$1/_prerq.conf"
  echo "read me" >"$1/installers/readme.txt"
}
tree_digest() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum); }
# Runs the release; sets $output and $status.
run_release() {
  local out=$1 media=$2
  set +e
  output=$(SETUP_RELEASE_DIR=$out "$release" --media "$media" 2>&1)
  status=$?
  set -e
}

# Overlapping folders, each refused at once with the media untouched and nothing written.
mkdir -p "$work/dist" "$work/dist-again"
make_media "$work/dist/contoso-suite"   # the output of an earlier run given back
make_media "$work/dist-again"           # the output folder itself
make_media "$work/vendor/contoso-suite" # its output folder inside it
ln -s "$work/dist" "$work/dist-link"    # the output of an earlier run, through a link
while read -r what media out; do
  before=$(tree_digest "$media")
  run_release "$out" "$media"
  if [ "$status" != 2 ] || [[ $output != *"must lie apart"* ]]; then
    fail "$what: exit code $status, expected 2 and the refusal: $output"
  fi
  [ -d "$media" ] && [ "$(tree_digest "$media")" = "$before" ] || fail "$what: the media was changed"
  [ ! -e "$work/vendor/contoso-suite/dist" ] || fail "$what: the output folder was made inside the media"
  [ "$status" != 2 ] || echo "PASS: $what refused"
done <<LIST
earlier-output $work/dist/contoso-suite $work/dist
output-itself $work/dist-again $work/dist-again
output-inside-media $work/vendor/contoso-suite $work/vendor/contoso-suite/dist
through-a-link $work/dist-link/contoso-suite $work/dist
LIST

# Pinned builds (the windows preset in build/windows-pinned). A name that Setup.exe refuses stops
# the build, naming the file; a finding of prerq-check stops the release before its zip; a
# media without either is released with prerq-check's note.
out=$work/releases
make_media "$work/refused-name"
echo x >"$work/refused-name/installers/data:stream.txt"
make_media "$work/with-finding"
printf 'Cmd_7=never read\r\n' >>"$work/with-finding/_prerq.conf"
make_media "$work/as-released"
make_media "$work/with-error"
sed -i 's/^Cmd_0=cmd \/c echo .*/Cmd_0=installers\\setup-missing.exe \/q\r/' "$work/with-error/_prerq.conf"
while read -r media expected_status expected; do
  run_release "$out" "$work/$media"
  if [ "$status" != "$expected_status" ] || [[ $output != *"$expected"* ]]; then
    fail "$media: exit code $status (expected $expected_status), expected \"$expected\" in: $output"
  elif [ "$expected_status" != 0 ] && [ -e "$out/$media.zip" ]; then
    fail "$media: the refused media was zipped"
  else
    echo "PASS: $media: exit code $status, \"$expected\""
  fi
done <<LIST
refused-name 1 installers\\data:stream.txt: a name that Setup.exe refuses
with-error 1 prerq-check --media found errors in the media above; nothing was built
with-finding 1 prerq-check --media $out/with-finding found the media above unfit to ship
as-released 0 and the media holds them as they were released
LIST

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "PASS: every case"
