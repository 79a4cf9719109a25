#!/usr/bin/env python3
"""Makes the benchmark's pinned media: <folder>/_prerq.conf with one missing component whose
installer is the stand-in installer, and a 100 MiB data file beside it (the same bytes on every
build), so that the pin's hashing shows.

    make_pin_media.py <folder> <stub_installer.exe>
"""
import os
import random
import shutil
import sys

SIZE = 100 * 1024 * 1024

folder, stub = sys.argv[1], sys.argv[2]
installers = os.path.join(folder, "installers")
os.makedirs(installers, exist_ok=True)
with open(os.path.join(folder, "_prerq.conf"), "w", newline="\r\n") as conf:
    conf.write("[Components]\nNum=1\n"
               "ID_0=HKCU\\Software\\SetupBench\\Absent\\Pinned,Version\n"
               "Name_0=Benchmark component\n"
               "Cmd_0=.\\installers\\stub_installer.exe --log installers.log --tag installer0\n")
shutil.copyfile(stub, os.path.join(installers, "stub_installer.exe"))
payload = os.path.join(installers, "payload.bin")
if not os.path.exists(payload) or os.path.getsize(payload) != SIZE:
    with open(payload, "wb") as out:
        out.write(random.Random(1).randbytes(SIZE))
