#!/usr/bin/env python3
"""Makes a pinned media of the benchmark: <folder>/_prerq.conf with one missing component whose
installer is the stand-in installer, and a data file of <MiB> (default 100) beside it (the same
bytes on every build), so that the pin's hashing shows.

    make_pin_media.py <folder> <stub_installer.exe> [<MiB>]
"""
import os
import random
import shutil
import sys

CHUNK = 1024 * 1024

folder, stub = sys.argv[1], sys.argv[2]
SIZE = (int(sys.argv[3]) if len(sys.argv) > 3 else 100) * CHUNK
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
    # In chunks, so that a large file does not have to fit in memory.
    source = random.Random(1)
    with open(payload, "wb") as out:
        for _ in range(SIZE // CHUNK):
            out.write(source.randbytes(CHUNK))
