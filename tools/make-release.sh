#!/usr/bin/env bash
# Makes the release bundle: dist/setup-prerequisites-<version>/ and a .zip of it.
#
#   tools/make-release.sh [OPTIONS]            # SETUP_RELEASE_DIR=<dir> writes there instead of dist/
#   tools/make-release.sh [OPTIONS] --media DIR
#
# Options, the vendor's version block of Setup.exe (cmake/vendor.cmake; each one left out is the
# project's default, whatever an earlier run gave):
#   --company TEXT        CompanyName
#   --product-name TEXT   ProductName (also the signature's description)
#   --copyright TEXT      LegalCopyright
#
# With --media, the product's media instead: a Setup.exe pinned to the files of DIR (built in
# build/windows-pinned, signed when signing is set up, see docs/releasing.md) at the top of a copy of
# DIR, dist/<name of DIR>/, and its zip; nothing else is added to the media.
#
# The bundle holds the 32-bit Setup.exe (the windows preset; signed when that build is configured
# to sign, see docs/releasing.md), prerq-check.exe and the Linux prerq-check when the build has them,
# example media configurations (plain ASCII, and UTF-16LE with a byte-order mark), the authoring
# reference, the licence and SHA256SUMS. Every file and the zip's entries carry the time of the
# last commit (SOURCE_DATE_EPOCH, when set, instead), so the same commit makes the same zip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: $0 [--company TEXT] [--product-name TEXT] [--copyright TEXT] [--media DIR]" >&2
  exit 2
}
media=
declare -A vendor=()
while [ $# != 0 ]; do
  case $1 in
    --media) [ $# -ge 2 ] && [ -d "$2" ] && [ -z "$media" ] || usage; media=$(realpath "$2") ;;
    --company) [ $# -ge 2 ] || usage; vendor[SETUP_COMPANY_NAME]=$2 ;;
    --product-name) [ $# -ge 2 ] || usage; vendor[SETUP_PRODUCT_NAME]=$2 ;;
    --copyright) [ $# -ge 2 ] || usage; vendor[SETUP_LEGAL_COPYRIGHT]=$2 ;;
    *) usage ;;
  esac
  shift 2
done

# Whatever is written goes under $out; it is emptied of the bundle before anything is copied. A
# media inside the output (the bundle of an earlier run given back), or the output inside the
# media (which the copy would then copy into itself), would lose or swallow the vendor's files.
inside() { [ "$1" = "$2" ] || [[ $1 == "$2"/* ]]; }
out=$(realpath -m "${SETUP_RELEASE_DIR:-dist}")
if [ -n "$media" ] && { inside "$media" "$out" || inside "$out" "$media"; }; then
  echo "$0: the media $media and the output folder $out must lie apart: neither may be inside the other" >&2
  exit 2
fi
mkdir -p "$out"

version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=setup-prerequisites-$version
bundle=$out/$name
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

# Builds these targets of the preset, those of them that its build has.
build_targets() {
  local preset=$1; shift
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  local all wanted=()
  all=$'\n'$(ninja -C "build/$preset" -t targets all)
  for target in "$@"; do
    [[ $all == *$'\n'$target:* ]] && wanted+=("$target")
  done
  [ ${#wanted[@]} = 0 ] || cmake --build --preset "$preset" --target "${wanted[@]}"
}
# A vendor's signing set-up given in the environment reaches the windows build (see docs/releasing.md).
# Every variable is given on every configure, empty when this run names none: a build folder's
# cache keeps what an earlier configure gave, and a run that names no certificate must never
# sign with one. The version block likewise: what this run gives, else the default (-U).
release_args=()
for variable in SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD_FILE SETUP_SIGN_TIMESTAMP_URL; do
  release_args+=("-D$variable=${!variable:-}")
done
for variable in SETUP_COMPANY_NAME SETUP_PRODUCT_NAME SETUP_LEGAL_COPYRIGHT; do
  if [ -n "${vendor[$variable]+given}" ]; then
    release_args+=("-D$variable=${vendor[$variable]}")
  else
    release_args+=("-U$variable")
  fi
done

# A release that signs requires its signature of itself: the final check of a media names the
# signer, the common name of the certificate's subject, which Setup.exe must carry with a
# signature that verifies. SETUP_SIGN_TRUSTED_CERTS (PEM) names the roots that the check trusts
# instead of the system's, for a private or a test certificate.
signer_check=()
if [ -n "${SETUP_SIGN_PKCS12:-}${SETUP_SIGN_CERT:-}" ]; then
  if [ -n "${SETUP_SIGN_CERT:-}" ]; then
    certificate=$(openssl x509 -in "$SETUP_SIGN_CERT")
  else
    password=env:SETUP_SIGN_PASSWORD
    [ -z "${SETUP_SIGN_PASSWORD_FILE:-}" ] || password=file:$SETUP_SIGN_PASSWORD_FILE
    certificate=$(openssl pkcs12 -in "$SETUP_SIGN_PKCS12" -nokeys -clcerts -passin "$password" | openssl x509)
  fi
  signer=$(openssl x509 -noout -subject -nameopt multiline,utf8,-esc_msb <<<"$certificate" |
    sed -n 's/^ *commonName *= //p')
  [ -n "$signer" ] || { echo "$0: the signing certificate's subject has no common name to check Setup.exe by" >&2; exit 2; }
  signer_check=(--expect-signer "$signer")
  [ -z "${SETUP_SIGN_TRUSTED_CERTS:-}" ] || signer_check+=(--trusted-certs "$SETUP_SIGN_TRUSTED_CERTS")
fi

if [ -n "$media" ]; then
  # A build folder of its own: the pin stays out of the windows preset's cache, so that a later
  # bundle never ships a Setup.exe pinned to some media.
  pinned_build=build/windows-pinned
  build_targets native prerq-check
  name=$(basename "$media")
  bundle=$out/$name
  rm -rf "$bundle" "$bundle.zip"
  mkdir -p "$bundle"
  cp -R "$media/." "$bundle/"
  # The media's own files first, before anything is built: an error in its _prerq.conf or a
  # command line that names no file of the media refuses the release at once. The copy without a
  # Setup.exe, as an older one left in the folder was pinned to other files.
  rm -f "$bundle/Setup.exe"
  status=0
  build/native/checker/prerq-check --media "$bundle" || status=$?
  if [ "$status" -ge 2 ]; then
    echo "prerq-check --media found errors in the media above; nothing was built" >&2
    rm -rf "$bundle"
    exit 1
  fi
  cmake --preset windows -B "$pinned_build" -DSETUP_TESTS=OFF "-DSETUP_PIN_MEDIA=$media" "${release_args[@]}" >/dev/null
  cmake --build "$pinned_build" --target Setup
  cp "$pinned_build/ui/Setup.exe" "$bundle/Setup.exe"
  # The copy must be what was pinned: its list made again has to be the one in Setup.exe.
  "$pinned_build/pin-list-host/pin-list" "$bundle" "$pinned_build/copied_media.txt"
  cmp -s "$pinned_build/res/pinned/pinned_media.txt" "$pinned_build/copied_media.txt" ||
    { echo "the copy of $media differs from what Setup.exe was pinned to" >&2; exit 1; }
  # Checked as the customer's machine will see it: any finding, on the media or its _prerq.conf,
  # fails the release, before it is zipped; so does, when it signs, a Setup.exe that does not
  # carry the certificate's signature, verifying.
  build/native/checker/prerq-check --media "$bundle" "${signer_check[@]}" ||
    { echo "prerq-check --media $bundle found the media above unfit to ship" >&2; exit 1; }
  find "$bundle" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$out" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$name.zip")
  touch -d "@$SOURCE_DATE_EPOCH" "$bundle.zip"
  echo "$bundle/"
  echo "$bundle/Setup.exe: sha256 $(sha256sum "$bundle/Setup.exe" | cut -d' ' -f1), pinned to $(($(wc -l <"$pinned_build/res/pinned/pinned_media.txt") - 1)) files"
  echo "$bundle.zip: $(stat -c %s "$bundle.zip") bytes, sha256 $(sha256sum "$bundle.zip" | cut -d' ' -f1)"
  exit 0
fi

cmake --preset windows "${release_args[@]}" >/dev/null
build_targets windows Setup prerq-check
[ -d checker ] && build_targets native prerq-check

rm -rf "$bundle" "$bundle.zip"
mkdir -p "$bundle/example/ascii" "$bundle/example/unicode"
cp build/windows/ui/Setup.exe "$bundle/"
for checker in build/windows/checker/prerq-check.exe build/native/checker/prerq-check; do
  if [ "$checker" = build/native/checker/prerq-check ] && [ -f "$checker" ]; then
    # The Linux checker comes from the native preset's debugging build: without its symbols.
    strip -o "$bundle/$(basename "$checker")" "$checker"
  elif [ -f "$checker" ]; then
    # As linked (without symbols), the bytes whose hash the build printed: strip would write
    # the time of the copy into its PE header, and the same commit would make another zip.
    cp "$checker" "$bundle/"
  else
    echo "note: $checker is not built; the bundle goes without it"
  fi
done
# Windows files with Windows line ends; the Unicode example as UTF-16LE with a byte-order mark.
sed 's/$/\r/' examples/release/ascii/_prerq.conf >"$bundle/example/ascii/_prerq.conf"
{ printf '\xff\xfe'; sed 's/$/\r/' examples/release/unicode/_prerq.conf.utf-8 | iconv -f UTF-8 -t UTF-16LE; } \
  >"$bundle/example/unicode/_prerq.conf"
cp docs/authoring.md "$bundle/authoring.md"
cp LICENSE "$bundle/LICENSE"
(cd "$bundle" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)

# Fixed times, sorted entries, no extra attributes: the zip depends on the files alone.
find "$bundle" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$name.zip")
touch -d "@$SOURCE_DATE_EPOCH" "$bundle.zip"

echo "$bundle/"
(cd "$bundle" && cat SHA256SUMS)
echo "$bundle.zip: $(stat -c %s "$bundle.zip") bytes, sha256 $(sha256sum "$bundle.zip" | cut -d' ' -f1)"
