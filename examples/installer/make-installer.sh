#!/usr/bin/env bash
# Builds the example media's NSIS installer: make-installer.sh <out.exe> [x86-unicode|amd64-unicode].
# The default is the 32-bit stub, as beside the shipped 32-bit Setup.exe.
set -euo pipefail
out=$(realpath -m "${1:?usage: make-installer.sh <out.exe> [target]}")
cd "$(dirname "$0")"
makensis -V2 -INPUTCHARSET UTF8 "-XTarget ${2:-x86-unicode}" "-DOUTFILE=$out" example-tools.nsi >/dev/null
