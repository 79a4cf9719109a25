#!/usr/bin/env python3
"""prerq-check --init on a media of real packages and .exe installers: the file it writes, its
form, the check that follows, and that it never writes over a file.

    init_test.py -- CHECKER-COMMAND...

The checker command may start with an emulator (wine64 prerq-check.exe); it runs in a scratch
directory with relative names only, so that Wine needs no path mapping.
"""
import os
import re
import subprocess
import sys
import tempfile

PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product}" Name="{name}" Language="1033" Codepage="1252" Version="2.1.0" Manufacturer="Init Vendor"
           UpgradeCode="{{3C5E7A91-0B2D-4F46-8A1C-5D7E9F0B1C2E}}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" SummaryCodepage="1252"/>
    <Directory Id="TARGETDIR" Name="SourceDir"/>
    <Feature Id="Main" Level="1"/>
  </Product>
</Wix>
"""
RUNTIME_CODE = "{3C5E7A91-0B2D-4F46-8A1C-5D7E9F0B1C01}"
# An .exe that carries NSIS's signature, one that carries none, and the media's own Setup.exe,
# which --init leaves out (so Num is 4).
NSIS_BYTES = b"MZ" + b"\0" * 200 + b"\xef\xbe\xad\xdeNullsoftInst" + b"\0" * 64
PLAIN_BYTES = b"MZ" + b"\0" * 200


def run(command, directory, arguments):
    result = subprocess.run(command + arguments, cwd=directory, capture_output=True, timeout=180)
    return (result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            result.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def make_package(path, name):
    with open(path + ".wxs", "w", encoding="utf-8") as wxs:
        wxs.write(PACKAGE.format(product=RUNTIME_CODE, name=name))
    subprocess.run(["wixl", "-o", path, path + ".wxs"], check=True, capture_output=True)
    os.remove(path + ".wxs")


FINDING = re.compile(r"^media/_prerq\.conf(?::\d+)?: (error|warning|note): (.*)$")


def findings(output):
    """(severity, message) of each finding of a text report."""
    return [match.groups() for match in map(FINDING.match, output.splitlines()) if match]


def check_init(command, name, expect_unicode):
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        media = os.path.join(scratch, "media")
        os.makedirs(os.path.join(media, "tools"))
        make_package(os.path.join(media, "Runtime.msi"), name)
        for file, data in (("tools/Helper Setup.exe", NSIS_BYTES), ("Driver.exe", PLAIN_BYTES),
                           ("Setup.exe", PLAIN_BYTES), ("Spaced Driver.exe", PLAIN_BYTES)):
            with open(os.path.join(media, *file.split("/")), "wb") as exe:
                exe.write(data)

        code, output, errors = run(command, scratch, ["--init", "media"])
        conf = os.path.join(media, "_prerq.conf")
        with open(conf, "rb") as written:
            data = written.read()
        if expect_unicode:
            text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else None
            if text is None:
                problems.append("a name outside ASCII, but the file is not UTF-16LE with a byte-order mark")
                text = data.decode("latin-1")
        else:
            text = data.decode("latin-1")
            if any(b > 0x7F for b in data):
                problems.append("an ASCII media, but the file is not ASCII")
        lines = text.split("\r\n")
        # The package first, then the programs, Setup.exe left out.
        for expected in ("Num=4", "ID_0=" + RUNTIME_CODE, "Name_0=" + name, 'Cmd_0=msiexec /i "Runtime.msi" /qb',
                         "ID_1=<name a registry value that Driver.exe writes>", "Cmd_1=Driver.exe",
                         'Cmd_2=""Spaced Driver.exe""', 'Cmd_3="tools\\Helper Setup.exe" /S', "[Setup]", "Num=0"):
            if expected not in lines:
                problems.append(f"--init wrote no line {expected!r}:\n{text}")
        # Its check follows at once: the two IDs the author must still name fail it.
        placeholders = [f for f in findings(output) if f[0] == "error" and "still the placeholder" in f[1]]
        if code != 2 or len(placeholders) != 3 or errors:
            problems.append(f"--init: exit {code} with {len(placeholders)} placeholder errors, expected 2 and 3; "
                            f"stderr {errors!r}:\n{output}")

        # Never over an existing file.
        code, output, errors = run(command, scratch, ["--init", "media"])
        with open(conf, "rb") as again:
            if again.read() != data:
                problems.append("a second --init changed the file")
        if code != 3 or len(errors.splitlines()) != 1 or "exists" not in errors:
            problems.append(f"a second --init: exit {code}, stderr {errors!r}; expected 3 and one line")

        # Filled in, the file checks clean: notes only.
        filled = text.replace("<name a registry value that Driver.exe writes>", "HKLM\\Software\\Init Vendor\\Driver,Version")
        filled = filled.replace("<name a registry value that tools\\Helper Setup.exe writes>",
                                "HKLM\\Software\\Init Vendor\\Helper,Version")
        filled = filled.replace("<name a registry value that Spaced Driver.exe writes>",
                                "HKLM\\Software\\Init Vendor\\Spaced,Version")
        with open(conf, "wb") as rewritten:
            rewritten.write(b"\xff\xfe" + filled.encode("utf-16-le") if expect_unicode else filled.encode("latin-1"))
        code, output, errors = run(command, scratch, ["--media", "media", "media/_prerq.conf"])
        if code != 0 or any(f[0] != "note" for f in findings(output)):
            problems.append(f"the filled-in file: exit {code}, expected 0 and notes only:\n{output}")
    return problems


def main():
    command = sys.argv[sys.argv.index("--") + 1:]
    problems = check_init(command, "Example Runtime", False)
    problems += check_init(command, "Laufzeitumgebung für Käse", True)
    for problem in problems:
        print("FAIL " + problem)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
