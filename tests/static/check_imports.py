#!/usr/bin/env python3
"""Fails when an executable of the build imports a DLL that not every Windows has.

Usage: check_imports.py <objdump> <build directory> [<executable that must be among them>...]

Every .exe under the build directory (outside CMake's own CMakeFiles and the C: drives of Wine
prefixes that tests keep there) is read with objdump -p.
A runtime DLL (libstdc++, libgcc, libwinpthread) would have to be installed before Setup.exe
could run, so only the system DLLs below are accepted, in the import and the delay-import
tables alike. Setup.exe itself must not import msi.dll or version.dll either: a statically
imported DLL that is not a KnownDLL would be loaded from beside a downloaded Setup.exe (bcrypt.dll
is not one on every Windows either), and the
same holds for prerq-check.exe, which lies beside it on the media. The test programs may, as they
ask Windows Installer, read version resources and hash files (BCrypt, a digest of their own
beside the product's) themselves.
"""
import os
import re
import subprocess
import sys

ALLOWED = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll",
    "comdlg32.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll", "msvcrt.dll", "psapi.dll",
    "msi.dll", "version.dll", "bcrypt.dll",
}
ALLOWED_PATTERNS = [re.compile(r"api-ms-win-crt-[a-z0-9-]+\.dll")]
NEVER_IN_SETUP = {"msi.dll", "version.dll", "bcrypt.dll"}


def allowed(dll, executable):
    name = dll.lower()
    if os.path.basename(executable).lower() in ("setup.exe", "prerq-check.exe") and name in NEVER_IN_SETUP:
        return False
    return name in ALLOWED or any(p.fullmatch(name) for p in ALLOWED_PATTERNS)


def executables(root):
    for directory, subdirs, files in os.walk(root):
        # A Wine prefix that a test keeps in the build tree (the rehearsal's template cache) holds
        # Wine's own programs, not the build's.
        subdirs[:] = [d for d in subdirs if d not in ("CMakeFiles", "drive_c")]
        for name in files:
            if name.lower().endswith(".exe"):
                yield os.path.join(directory, name)


def imports(objdump, path):
    result = subprocess.run([objdump, "-p", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{objdump} -p {path} failed: {result.stderr.strip()}")
    return sorted(set(re.findall(r"DLL Name:\s*(\S+)", result.stdout)))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    objdump, root, required = sys.argv[1], sys.argv[2], sys.argv[3:]
    found = sorted(executables(root))
    failures = []
    for path in required:
        if os.path.abspath(path) not in map(os.path.abspath, found):
            failures.append(f"{path}: not found in {root}")
    for path in found:
        dlls = imports(objdump, path)
        bad = [dll for dll in dlls if not allowed(dll, path)]
        print(f"{os.path.relpath(path, root)}: {', '.join(dlls) or '(no imports)'}")
        if not dlls:
            failures.append(f"{path}: objdump found no import table")
        if bad:
            failures.append(f"{path}: imports {', '.join(bad)}")
    if not found:
        failures.append(f"no .exe under {root}")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
