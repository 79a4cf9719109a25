#!/usr/bin/env bash
# Builds prerq-check for this machine and checks the example media as tools/run-example.sh lays
# them out in build/example/media (examples/media/_prerq.conf beside the packages and the installer it runs):
# the table of what Setup.exe will read, and no errors or warnings (the notes: docs/authoring.md). Arguments go to prerq-check, so
#   tools/check-example.sh examples/faulty/_prerq.conf
# checks another file against the same media.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/native/build.ninja ] || cmake --preset native >/dev/null
cmake --build --preset native --target prerq-check >/dev/null
media=build/example/media
mkdir -p "$media"
for package in ExampleFramework.msi ExampleRuntime.msi ExampleProduct.msi; do
  [ -f "$media/$package" ] || { examples/packages/make-packages.sh "$media" 2>/dev/null; break; }
done
[ -f "$media/ExampleTools.exe" ] || examples/installer/make-installer.sh "$media/ExampleTools.exe"
cp examples/media/_prerq.conf "$media/"
exec build/native/checker/prerq-check --media "$media" "$@"
