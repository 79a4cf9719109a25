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
        # One package, named unlike the folder: it may be a prerequisite as well as the product.
        if not any(line.startswith("; Is one of the packages above the product itself?") for line in lines):
            problems.append(f"--init did not ask which package is the product:\n{text}")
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


def make_named_package(path, product, name, payload=0):
    """A package of its own product code and name, carrying a file of payload random bytes (which
    its cabinet cannot shrink) when payload is given."""
    source = PACKAGE.format(product=product, name=name)
    if payload:
        with open(path + ".bin", "wb") as data:
            data.write(os.urandom(payload))
        source = source.replace(
            '<Directory Id="TARGETDIR" Name="SourceDir"/>',
            '<Media Id="1" Cabinet="p.cab" EmbedCab="yes"/><Directory Id="TARGETDIR" Name="SourceDir">'
            '<Directory Id="ProgramFilesFolder"><Directory Id="D" Name="P"><Component Id="C" '
            'Guid="{0D1E2F30-4152-4637-8899-AABBCCDDEEFF}"><File Id="F" Name="payload.bin" Source="'
            + os.path.basename(path) + '.bin" KeyPath="yes"/></Component></Directory></Directory></Directory>')
        source = source.replace('<Feature Id="Main" Level="1"/>',
                                '<Feature Id="Main" Level="1"><ComponentRef Id="C"/></Feature>')
    with open(path + ".wxs", "w", encoding="utf-8") as wxs:
        wxs.write(source)
    subprocess.run(["wixl", "-o", path, path + ".wxs"], check=True, capture_output=True,
                   cwd=os.path.dirname(path))
    os.remove(path + ".wxs")
    if payload:
        os.remove(path + ".bin")


# The media's own product among its packages, as --init tells it: (folder, packages as
# (file, name, payload bytes), the file that becomes [Setup]'s Cmd_0).
OWN_PRODUCT = [
    ("Example Product", [("Runtime.msi", "Example Runtime", 0), ("example-product.msi", "Something Else", 0)],
     "example-product.msi"),
    ("Example Suite", [("Runtime.msi", "Example Runtime", 0), ("suite-2.0.msi", "Example Suite", 0)],
     "suite-2.0.msi"),
    ("media", [("Runtime.msi", "Example Runtime", 0), ("Big.msi", "Big", 400000)], "Big.msi"),
]


def check_own_product(command):
    problems = []
    for folder, packages, product in OWN_PRODUCT:
        with tempfile.TemporaryDirectory() as scratch:
            media = os.path.join(scratch, folder)
            os.makedirs(media)
            for n, (file, name, payload) in enumerate(packages):
                make_named_package(os.path.join(media, file), "{3C5E7A91-0B2D-4F46-8A1C-5D7E9F0B1C%02d}" % (n + 10),
                                   name, payload)
            code, output, errors = run(command, scratch, ["--init", folder])
            with open(os.path.join(media, "_prerq.conf"), "rb") as written:
                lines = written.read().decode("latin-1").split("\r\n")
            setup = lines[lines.index("[Setup]"):] if "[Setup]" in lines else []
            components = lines[:lines.index("[Setup]")] if setup else lines
            if ("Num=1" not in setup or f'Cmd_0=msiexec /i "{product}" /qb' not in setup or
                    "Num=%d" % (len(packages) - 1) not in components or
                    any(product in line for line in components if line.startswith("Cmd_"))):
                problems.append(f"--init in {folder!r}: {product} is not [Setup]'s command alone:\n" + "\n".join(lines))
            if code != 0 or errors:
                problems.append(f"--init in {folder!r}: exit {code}, stderr {errors!r}, expected 0:\n{output}")
    return problems


def main():
    command = sys.argv[sys.argv.index("--") + 1:]
    problems = check_init(command, "Example Runtime", False)
    problems += check_init(command, "Laufzeitumgebung für Käse", True)
    problems += check_own_product(command)
    for problem in problems:
        print("FAIL " + problem)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
