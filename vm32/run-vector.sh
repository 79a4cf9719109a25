#!/usr/bin/env bash
# Runs one program in the emulated machine from an argument vector that the host wrote into a
# work folder, as bytes and never as shell code: the guest runs each command line of a job with
# bash, and an argument such as a file name may hold a line feed, quotes or $(...).
#
#   bash vm32/run-vector.sh WORK
#
# WORK/argv holds the program and its arguments, each ended by a NUL byte. The program's output
# goes to WORK/stdout and WORK/stderr, its exit status to WORK/status.
set -u
work=$1
mapfile -t -d '' argv <"$work/argv" || exit 2
[ ${#argv[@]} -gt 0 ] || { echo "run-vector: $work/argv names no program" >&2; exit 2; }
"${argv[@]}" >"$work/stdout" 2>"$work/stderr" </dev/null
echo $? >"$work/status"
