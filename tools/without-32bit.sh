#!/usr/bin/env bash
# Runs a command as it runs on a host whose Wine cannot run 32-bit programs (a kernel without
# 32-bit support), on a host that can: in a private mount namespace, Wine's 32-bit loader is
# replaced by a program that fails, for this command alone. Everything that asks whether the host
# runs 32-bit programs (tools/wine-env.sh, prerq-rehearse) then says no, the tests use the 64-bit
# build, and the 32-bit build's tests go to the emulated machine, whose own Wine is untouched.
#   tools/without-32bit.sh COMMAND [ARGUMENTS...]     e.g. tools/without-32bit.sh bash .ci/run
# Needs root (or sudo) for the namespace; the command runs as the caller.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }
# The packages first, outside: a package manager cannot replace a file that a mount covers. The
# Wine prefix is made inside, by the command's own setup, as such a host makes it.
SETUP_PACKAGES_ONLY=1 "$(dirname "$0")/setup-machine.sh"
loader=/usr/lib/wine/wine
inside='
  set -e
  mount --bind /bin/false "$0"
  if [ -n "${WITHOUT_32BIT_USER:-}" ]; then
    exec setpriv --reuid="$WITHOUT_32BIT_USER" --regid="$WITHOUT_32BIT_GROUP" --init-groups -- "$@"
  fi
  exec "$@"'
if [ "$(id -u)" = 0 ]; then
  exec unshare --mount --propagation private sh -c "$inside" "$loader" "$@"
fi
exec sudo --preserve-env WITHOUT_32BIT_USER="$(id -u)" WITHOUT_32BIT_GROUP="$(id -g)" \
  unshare --mount --propagation private sh -c "$inside" "$loader" "$@"
