#!/usr/bin/env python3
"""What the template prefix saves a rehearsal, and what --learn costs, in one run: prerq-rehearse
on the example media with the template in the cache folder, with an empty cache folder (the
first rehearsal on a machine, which makes the template), with --no-prefix-cache (wineboot for
each rehearsal, as before the template; it also copies the prefix once, which the table shows
apart), and with --learn and the template in place (every installer run alone too). The four
take turns, so that a machine's load falls on each alike; medians of R runs; a Markdown table.

    bench/rehearsal.py --build DIR [--runs R]

DIR is a build of the preset whose Setup.exe this host runs (its ui/Setup.exe, its
checker/prerq-check.exe and its example media's installers).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def example_media(build: Path, folder: Path) -> Path:
    media = folder / "media"
    media.mkdir()
    shutil.copy(REPO / "examples/media/_prerq.conf", media)
    shutil.copy(build / "ui/Setup.exe", media)
    shutil.copy(build / "examples/ExampleTools.exe", media)
    for package in (build / "examples/packages").glob("*.msi"):
        shutil.copy(package, media)
    return media


def rehearsal(build: Path, media: Path, cache: Path, *options) -> dict:
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["XDG_CACHE_HOME"] = str(cache)
    shots = Path(tempfile.mkdtemp(prefix="shots-", dir=media.parent))  # removed with the bench's folder
    done = subprocess.run([sys.executable, str(REPO / "checker/rehearse/prerq-rehearse"), str(media), "--json",
                           "--checker", str(build / "checker/prerq-check.exe"), "--screenshots", str(shots), *options],
                          env=env, capture_output=True, timeout=900)
    if done.returncode != 0:
        sys.exit(f"the rehearsal ended with exit code {done.returncode}: {done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)["seconds"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="rehearsal-bench-"))
    try:
        media = example_media(options.build, folder)
        warm = folder / "warm-cache"
        rehearsal(options.build, media, warm)  # the template in place, not counted
        times = {"template in place": [], "empty cache folder (makes the template)": [], "--no-prefix-cache": [],
                 "--learn, template in place": []}
        for run in range(options.runs):
            times["template in place"].append(rehearsal(options.build, media, warm))
            cold = folder / f"cold-cache-{run}"
            times["empty cache folder (makes the template)"].append(rehearsal(options.build, media, cold))
            shutil.rmtree(cold, ignore_errors=True)
            times["--no-prefix-cache"].append(rehearsal(options.build, media, folder / "unused", "--no-prefix-cache"))
            times["--learn, template in place"].append(rehearsal(options.build, media, warm, "--learn"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    def median(mode, part):
        return statistics.median(s.get(part, 0.0) for s in times[mode])

    base = median("--no-prefix-cache", "total")
    print(f"prerq-rehearse of the example media, medians of {options.runs} runs, {os.cpu_count()} CPUs")
    print()
    print("| prefix | total, s | prefix, s | of which copy, s | second run, s | × --no-prefix-cache |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for mode in times:
        total = median(mode, "total")
        print(f"| {mode} | {total:.1f} | {median(mode, 'prefix'):.1f} | {median(mode, 'prefix copy'):.1f} | "
              f"{median(mode, 'second run'):.1f} | {total / base:.2f} |")
    # Before the template, a rehearsal made its prefix with wineboot and copied nothing.
    before = base - median("--no-prefix-cache", "prefix copy")
    print(f"| wineboot only, as before the template (--no-prefix-cache less its copy) | {before:.1f} | | | | "
          f"{before / base:.2f} |")
    print()
    print(f"template in place × wineboot only: {median('template in place', 'total') / before:.2f}")
    learned = median("--learn, template in place", "total")
    print(f"--learn × no learning, template in place: {learned / median('template in place', 'total'):.2f} "
          f"(of it, waiting for the learning runs after the rehearsal's own: "
          f"{median('--learn, template in place', 'learning'):.1f} s)")


if __name__ == "__main__":
    main()
