#!/usr/bin/env bash
# A signed release as docs/releasing.md shows it: its test certificate made by its own lines,
# tools/make-release.sh --media signing with it and writing the vendor's version block from its
# options, prerq-check naming the signer and accepting it as expected; then a second run that
# names no certificate and no version block gives an unsigned Setup.exe with the defaults, even
# though the build folder's cache held the first run's certificate. A release signed by a
# certificate that does not verify is refused by its own check.
#
#   tests/release/signed_media.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
release=$source_dir/tools/make-release.sh
checker=$source_dir/build/native/checker/prerq-check
unset SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD SETUP_SIGN_PASSWORD_FILE SETUP_SIGN_TIMESTAMP_URL \
  SETUP_SIGN_TRUSTED_CERTS

work=$(mktemp -d "${TMPDIR:-/tmp}/setup-signed-media.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The UTF-16LE text of a version block entry, as a pattern for grep -P.
utf16() { printf '%s' "$1" | iconv -t UTF-16LE | od -An -tx1 | tr -d ' \n' | sed 's/\(..\)/\\x\1/g'; }
holds_text() { LC_ALL=C grep -qaP "$(utf16 "$2")" "$1"; }

# The block after docs/releasing.md's marker, run as written, with the release call pointed at the
# test's media and output.
mkdir -p "$work/releases/contoso-suite-7.2/installers" "$work/dist"
sed 's/$/\r/' "$source_dir/examples/release/ascii/_prerq.conf" >"$work/releases/contoso-suite-7.2/_prerq.conf"
echo "read me" >"$work/releases/contoso-suite-7.2/installers/readme.txt"
awk '/^<!-- test-certificate -->$/ { marked = 1; next } marked && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' "$source_dir/docs/releasing.md" >"$work/readme-lines.sh"
grep -q 'openssl pkcs12' "$work/readme-lines.sh" || { cat "$work/readme-lines.sh"; echo "FAIL: no test certificate block in docs/releasing.md"; exit 1; }
sed -i "s|tools/make-release.sh|$release|; s|/releases/|$work/releases/|" "$work/readme-lines.sh"
set +e
(cd "$work" && SETUP_RELEASE_DIR=$work/dist bash -e readme-lines.sh) >"$work/signed.log" 2>&1
status=$?
set -e
signed=$work/dist/contoso-suite-7.2/Setup.exe
if [ "$status" != 0 ] || [ ! -f "$signed" ]; then
  cat "$work/signed.log"
  fail "the lines of docs/releasing.md: exit code $status"
else
  osslsigncode verify -CAfile "$work/test-signer.pem" -ignore-cdp -in "$signed" >"$work/verify.log" 2>&1 &&
    grep -q "Signature verification: ok" "$work/verify.log" || { cat "$work/verify.log"; fail "the release is not signed by the certificate of docs/releasing.md"; }
  grep -q 'Setup.exe: file version [0-9.]*, SHA-256 [0-9a-f]*; signed by "Contoso Test Signing"' "$work/signed.log" ||
    { cat "$work/signed.log"; fail "the release's own check does not name the signer"; }
  holds_text "$signed" "Contoso Ltd." || fail "--company did not reach the version block"
  "$checker" --media "$work/dist/contoso-suite-7.2" --expect-signer "Contoso Test Signing" \
    --trusted-certs "$work/test-signer.pem" >"$work/expected.log" 2>&1 ||
    { cat "$work/expected.log"; fail "prerq-check --expect-signer refuses the release"; }
  [ "$failures" = 0 ] && echo "PASS: the certificate lines of docs/releasing.md give a signed release with the vendor's company"
fi

# Signed by a certificate whose issuer is trusted nowhere: the release's own check requires the
# signature to verify by its certificate's name, and refuses the media before it is zipped; with
# the issuer given as the check's trusted root (SETUP_SIGN_TRUSTED_CERTS) it is released.
(cd "$work" &&
  openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -subj "/CN=Contoso Test Root" -nodes \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign" \
    -keyout root.key -out root.pem &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Contoso Release Signing" -keyout release.key -out release.csr &&
  printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >release.ext &&
  openssl x509 -req -in release.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha256 \
    -extfile release.ext -out release.pem) >"$work/untrusted-certificate.log" 2>&1 ||
  { cat "$work/untrusted-certificate.log"; fail "the certificate of an untrusted issuer was not made"; }
rm -f "$work/dist/contoso-suite-7.2.zip"
while read -r trusted expected_status expected; do
  [ "$trusted" != - ] || trusted=
  set +e
  SETUP_SIGN_CERT=$work/release.pem SETUP_SIGN_KEY=$work/release.key SETUP_SIGN_TRUSTED_CERTS=$trusted \
    SETUP_RELEASE_DIR=$work/dist "$release" --media "$work/releases/contoso-suite-7.2" >"$work/untrusted.log" 2>&1
  status=$?
  set -e
  zipped=no
  [ -f "$work/dist/contoso-suite-7.2.zip" ] && zipped=yes
  if [ "$status" != "$expected_status" ] || ! grep -qF "$expected" "$work/untrusted.log" ||
     { [ "$expected_status" != 0 ] && [ "$zipped" = yes ]; }; then
    cat "$work/untrusted.log"
    fail "trusted roots \"$trusted\": exit code $status (expected $expected_status), zipped: $zipped, expected \"$expected\""
  else
    echo "PASS: trusted roots \"$trusted\": exit code $status, \"$expected\""
  fi
done <<LIST
- 1 error: Setup.exe is not signed by "Contoso Release Signing" with a signature that verifies
$work/root.pem 0 signed by "Contoso Release Signing", and the signature verifies
LIST

# The same media again, no certificate and no version block named: the cache of
# build/windows-pinned still holds the first run's, and neither may reach this Setup.exe.
set +e
SETUP_RELEASE_DIR=$work/dist "$release" --media "$work/releases/contoso-suite-7.2" >"$work/unsigned.log" 2>&1
status=$?
set -e
if [ "$status" != 0 ]; then
  cat "$work/unsigned.log"
  fail "the unsigned release: exit code $status"
else
  osslsigncode verify -in "$signed" >"$work/verify-unsigned.log" 2>&1 || true
  grep -q "No signature found" "$work/verify-unsigned.log" ||
    { cat "$work/verify-unsigned.log"; fail "a run that names no certificate signed Setup.exe"; }
  grep -q "; not signed" "$work/unsigned.log" || fail "the release's own check does not say it is unsigned"
  ! holds_text "$signed" "Contoso Ltd." && holds_text "$signed" "Setup Prerequisites Project" ||
    fail "the version block kept the earlier run's company"
  [ "$failures" = 0 ] && echo "PASS: a later run without them neither signs nor keeps the company"
fi

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "PASS: every case"
