#!/usr/bin/env python3
"""A vendor's build: Setup.exe configured with another company, product, description, copyright,
product version and icon (an .ico in a folder whose name has a space) is built in a fresh folder,
and its resources are read back from the file by tests/resources/check_resources.py: the
vendor's entries and icon are there, the file version, the file's names and the dialogs are the
program's own.

Usage: vendor_build.py SOURCE_DIR [PRESET] [--keep DIR]   (--keep: build there and keep it)
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

VENDOR = {
    "CompanyName": "Contoso Ltd. & Söhne",
    "ProductName": 'Contoso "Fabrikam" Suite',
    "FileDescription": "Contoso Suite Setup",
    "LegalCopyright": "© 2026 Contoso Ltd. All rights reserved.",
    "ProductVersion": "7.2.15",
}
CACHE = {"CompanyName": "SETUP_COMPANY_NAME", "ProductName": "SETUP_PRODUCT_NAME",
         "FileDescription": "SETUP_FILE_DESCRIPTION", "LegalCopyright": "SETUP_LEGAL_COPYRIGHT",
         "ProductVersion": "SETUP_PRODUCT_VERSION"}


def vendor_icon(path):
    """A two-image icon unlike the drawn one: a blue disc on orange, 32 and 16 pixels, 32 bpp."""
    images = []
    for size in (32, 16):
        rows = []
        for y in reversed(range(size)):  # bottom-up
            row = b""
            for x in range(size):
                dx, dy = x - size / 2 + 0.5, y - size / 2 + 0.5
                inside = dx * dx + dy * dy < (size * 0.35) ** 2
                row += struct.pack("<4B", *((200, 80, 20, 255) if inside else (20, 140, 250, 255)))
            rows.append(row)
        mask = bytes((size + 31) // 32 * 4 * size)
        pixels = b"".join(rows) + mask
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels), 0, 0, 0, 0)
        images.append((size, header + pixels))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(data for _, data in images))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("preset", nargs="?", default="windows")
    parser.add_argument("--keep")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    work = args.keep or tempfile.mkdtemp(prefix="setup-vendor-")
    try:
        os.makedirs(os.path.join(work, "vendor art"), exist_ok=True)
        icon = os.path.join(work, "vendor art", "contoso.ico")
        vendor_icon(icon)
        build = os.path.join(work, "build")
        configure = ["cmake", "-S", source, "--preset", args.preset, "-B", build, f"-DSETUP_ICON={icon}"]
        configure += [f"-D{CACHE[key]}={value}" for key, value in VENDOR.items()]
        env = {k: v for k, v in os.environ.items() if not k.startswith("SETUP_SIGN_")}
        for command in (configure, ["cmake", "--build", build, "--target", "Setup"]):
            result = subprocess.run(command, env=env, capture_output=True, text=True)
            if result.returncode != 0:
                print(result.stdout + result.stderr)
                print("FAIL: " + " ".join(command))
                return 1
        exe = os.path.join(build, "ui", "Setup.exe")
        check = [sys.executable, os.path.join(source, "tests", "resources", "check_resources.py"), exe,
                 "--icon", icon, "--vendor-icon"]
        for key, value in VENDOR.items():
            check += ["--" + key, value if key != "ProductVersion" else value + ".0"]
        return subprocess.run(check).returncode
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
