#!/usr/bin/env bash
# The optional signing step, with a throwaway code-signing certificate made here: a build
# configured with a PKCS#12 file (password from the environment at build time) and one with PEM
# certificate and key (password from a file) both give a Setup.exe whose Authenticode signature
# verifies against that certificate; a copy with one byte changed does not verify; the password
# is in no build log and not in the cache, and is refused as a cache variable; the signed
# Setup.exe still runs the main end-to-end scenarios.
#
#   tests/release/signing.sh SOURCE_DIR TOOLCHAIN_FILE BUILD_TYPE WINE E2E_TESTS_EXE
set -euo pipefail
source_dir=$1 toolchain=$2 build_type=$3 wine=$4 e2e_tests=$5
unset SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD SETUP_SIGN_PASSWORD_FILE SETUP_SIGN_TIMESTAMP_URL

work=$(mktemp -d "${TMPDIR:-/tmp}/setup-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

# The throwaway signer: self-signed, code signing only, its key under a random password.
password=$(openssl rand -hex 16)
(umask 077; printf '%s\n' "$password" >password.txt)
export SIGNING_TEST_PASSWORD=$password  # openssl's own, for making the key; unset below
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Setup Signing Test $$" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout key.pem -out cert.pem -passout env:SIGNING_TEST_PASSWORD 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 \
  -passin env:SIGNING_TEST_PASSWORD -passout env:SIGNING_TEST_PASSWORD
unset SIGNING_TEST_PASSWORD

build=$work/build
configure() {
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE="$build_type" -DSETUP_TESTS=OFF "$@"
}
no_password_in() {
  ! grep -qF "$password" "$@" || fail "the password is in $*"
}

# A password on the command line is refused and not stored.
if configure -DSETUP_SIGN_PASSWORD="$password" >configure-refused.log 2>&1; then
  fail "configuring with SETUP_SIGN_PASSWORD as a cache variable was accepted"
fi
grep -q "not taken as a cache variable" configure-refused.log || { cat configure-refused.log; fail "no reason given"; }
no_password_in "$build/CMakeCache.txt"

verify() {
  osslsigncode verify -CAfile cert.pem -in "$1" >"$1.verify.log" 2>&1
}

# Case: PKCS#12, password from the environment at build time.
configure -DSETUP_SIGN_PKCS12="$work/signer.p12" >configure-p12.log 2>&1 || { cat configure-p12.log; fail "configure"; }
SETUP_SIGN_PASSWORD=$password cmake --build "$build" --target Setup -v >build-p12.log 2>&1 ||
  { cat build-p12.log; fail "the signed build (PKCS#12) failed"; }
cp "$build/ui/Setup.exe" signed-p12.exe
verify signed-p12.exe || { cat signed-p12.exe.verify.log; fail "the PKCS#12-signed Setup.exe does not verify"; }
grep -q "Signature verification: ok" signed-p12.exe.verify.log || fail "no verified signature"
grep -q "$(sha256sum signed-p12.exe | cut -d' ' -f1)" build-p12.log || fail "the build did not print the signed file's hash"
echo "PASS: signed with PKCS#12: $(grep -m1 'Message digest algorithm' signed-p12.exe.verify.log || true)"

# One byte changed after signing (in the middle of the code): the signature no longer holds.
cp signed-p12.exe tampered.exe
size=$(stat -c %s tampered.exe)
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
if verify tampered.exe; then
  cat tampered.exe.verify.log
  fail "a copy with one byte changed at offset $offset still verifies"
fi
echo "PASS: the copy with byte $offset changed does not verify"

# Case: PEM certificate and key, password from a file.
configure -DSETUP_SIGN_PKCS12= -DSETUP_SIGN_CERT="$work/cert.pem" -DSETUP_SIGN_KEY="$work/key.pem" \
          -DSETUP_SIGN_PASSWORD_FILE="$work/password.txt" >configure-pem.log 2>&1 || { cat configure-pem.log; fail "configure"; }
cmake --build "$build" --target Setup -v >build-pem.log 2>&1 || { cat build-pem.log; fail "the signed build (PEM) failed"; }
cp "$build/ui/Setup.exe" signed-pem.exe
verify signed-pem.exe || { cat signed-pem.exe.verify.log; fail "the PEM-signed Setup.exe does not verify"; }
echo "PASS: signed with PEM certificate and key"

no_password_in ./*.log "$build/CMakeCache.txt"
echo "PASS: the password is in no build log and not in the cache"

# The signed program still does its job: the main scenarios, run by the end-to-end driver on it.
SETUP_E2E_SETUP_EXE=$work/signed-p12.exe "$wine" "$e2e_tests" \
  --gtest_filter='E2E/NothingMissing.*:E2E/SomeMissing.*' || fail "the signed Setup.exe fails the main scenarios"
echo "PASS: the signed Setup.exe runs the main scenarios"
