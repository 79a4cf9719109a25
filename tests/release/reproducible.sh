#!/usr/bin/env bash
# Two builds of the same sources, checked out in two folders of different depth and built at
# different times, in different time zones and locales, give bit-identical shipped executables
# (Setup.exe, and prerq-check.exe where the build has it), and, for the windows preset,
# bit-identical release zips (tools/make-release.sh). Each build prints the SHA-256 of what it
# linked; the test checks that the printed hash is the file's.
#
#   tests/release/reproducible.sh SOURCE_DIR [PRESET]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
preset=${2:-windows}
# Copies the project's files (those git tracks and new ones it does not ignore, as they are in
# the working tree; without git, everything but build output), as a fresh checkout has them.
copy_sources() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
       tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$dest"
  else
    tar -C "$source" --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$dest"
  fi
}
# An unsigned build: a vendor's signing set-up in the environment must not reach these builds.
unset SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD SETUP_SIGN_PASSWORD_FILE

# The commit's time, as every clone of it has it: the copies below are no git checkouts.
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/setup-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/second-checkout/of/the/same/commit

# Builds Setup.exe (and the checker where it exists) in build/PRESET of the checkout; the log
# goes to DIR.log.
build() {
  local dir=$1
  copy_sources "$source_dir" "$dir"
  (cd "$dir" &&
   cmake --preset "$preset" >/dev/null &&
   targets=(Setup) &&
   { [[ $'\n'$(ninja -C "build/$preset" -t targets all) != *$'\n'prerq-check:* ]] || targets+=(prerq-check); } &&
   cmake --build --preset "$preset" --target "${targets[@]}" &&
   { [ "$preset" != windows ] || tools/make-release.sh; }) >"$dir.log" 2>&1 ||
    { cat "$dir.log"; echo "FAIL: the build in $dir failed"; exit 1; }
}

build "$first"
sleep 2  # a link time stamp, if there were one, would differ by now
TZ=Asia/Tokyo LC_ALL=C.UTF-8 build "$second"

status=0
for exe in ui/Setup.exe checker/prerq-check.exe; do
  a=$first/build/$preset/$exe
  b=$second/build/$preset/$exe
  if [ ! -e "$a" ]; then
    [ "$exe" = ui/Setup.exe ] && { echo "FAIL: no $exe was built"; status=1; }
    continue
  fi
  hash_a=$(sha256sum "$a" | cut -d' ' -f1)
  hash_b=$(sha256sum "$b" | cut -d' ' -f1)
  echo "$(basename "$exe"): $hash_a  (in $first)"
  echo "$(basename "$exe"): $hash_b  (in $second)"
  if [ "$hash_a" != "$hash_b" ]; then
    echo "FAIL: $(basename "$exe") differs between the two builds; differing bytes (offset, first, second):"
    cmp -l "$a" "$b" | head -20
    status=1
  fi
  for log in "$first.log" "$second.log"; do
    grep -q "$hash_a" "$log" ||
      { echo "FAIL: the build log $log does not show the hash of $(basename "$exe") (setup_release_steps, cmake/release.cmake)"; status=1; }
  done
done
if [ "$preset" = windows ]; then
  zips=("$first"/dist/*.zip)
  zip_b=$second/dist/$(basename "${zips[0]}")
  if [ ! -f "${zips[0]}" ] || [ ! -f "$zip_b" ]; then
    echo "FAIL: tools/make-release.sh made no zip in both checkouts"; status=1
  elif ! cmp -s "${zips[0]}" "$zip_b"; then
    echo "FAIL: the release zips differ:"
    diff <(unzip -Z -l "${zips[0]}" | tail -n +2) <(unzip -Z -l "$zip_b" | tail -n +2) | head -20
    status=1
  else
    echo "$(basename "$zip_b"): $(sha256sum "$zip_b" | cut -d' ' -f1)  (in both)"
  fi
fi
[ $status = 0 ] && echo "PASS: the two builds are bit-identical"
exit $status
