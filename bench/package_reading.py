#!/usr/bin/env python3
"""What reading the media's packages costs prerq-check, per package, against `msiinfo export` of
the same Property table, in one run.

    bench/package_reading.py CHECKER [--wine WINE] [--packages N] [--runs R]

A media of N copies of one small package, each named by a component's command; the checker runs
over it with and without the packages there (without them it reads none), and the difference
over N is the cost of one package. msiinfo runs once per package, as a script that reads the
Property tables would run it. Medians of R runs; prints a Markdown table.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A01}" Name="Bench Runtime" Language="1033" Version="1.0.0"
           Manufacturer="Bench Vendor" UpgradeCode="{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A02}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Directory Id="TARGETDIR" Name="SourceDir"/>
    <Feature Id="Main" Level="1"/>
  </Product>
</Wix>
"""


def timed(command, cwd):
    started = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checker")
    parser.add_argument("--wine", default="")
    parser.add_argument("--packages", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    checker = ([options.wine] if options.wine else []) + [os.path.abspath(options.checker)]
    n = options.packages

    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "bench.wxs")
        with open(source, "w") as wxs:
            wxs.write(PACKAGE)
        package = os.path.join(scratch, "bench.msi")
        subprocess.run(["wixl", "-o", package, source], check=True, capture_output=True)
        conf = "[Components]\r\nNum=%d\r\n" % n + "".join(
            "ID_%d={6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A01}\r\nName_%d=P%d\r\nCmd_%d=msiexec /i p%d.msi /qb\r\n"
            % (i, i, i, i, i) for i in range(n))
        media, bare = os.path.join(scratch, "media"), os.path.join(scratch, "bare")
        for folder in (media, bare):
            os.makedirs(folder)
            with open(os.path.join(folder, "_prerq.conf"), "w", newline="") as file:
                file.write(conf)
        for i in range(n):
            shutil.copy(package, os.path.join(media, "p%d.msi" % i))

        arguments = ["--media", ".", "_prerq.conf"]
        with_packages, without = [], []
        msiinfo = []
        for _ in range(options.runs):
            with_packages.append(timed(checker + arguments, media))
            without.append(timed(checker + arguments, bare))
            started = time.perf_counter()
            for i in range(n):
                subprocess.run(["msiinfo", "export", "p%d.msi" % i, "Property"], cwd=media,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            msiinfo.append((time.perf_counter() - started) / n)

    per_package = (statistics.median(with_packages) - statistics.median(without)) / n * 1000
    per_msiinfo = statistics.median(msiinfo) * 1000
    print("| %d packages, median of %d runs | ms |" % (n, options.runs))
    print("| --- | ---: |")
    print("| prerq-check, media with the packages | %.1f |" % (statistics.median(with_packages) * 1000))
    print("| prerq-check, the same file without them | %.1f |" % (statistics.median(without) * 1000))
    print("| prerq-check, per package | %.1f |" % per_package)
    print("| msiinfo export PACKAGE Property, per package | %.1f |" % per_msiinfo)
    print("| ratio prerq-check / msiinfo, per package | %.2f |" % (per_package / per_msiinfo))


if __name__ == "__main__":
    main()
