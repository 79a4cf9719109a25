#!/usr/bin/env python3
"""Writes files of zero bytes of the given size, sparse where the file system allows it, so that a
large pinned media costs neither disk nor time to make; one already of that size is left alone.

    make_zero_files.py <size in MiB> <file>...
"""
import os
import sys

size = int(sys.argv[1]) * 1024 * 1024
for path in sys.argv[2:]:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and os.path.getsize(path) == size:
        continue
    with open(path, "wb") as out:
        out.truncate(size)
