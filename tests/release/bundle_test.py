#!/usr/bin/env python3
"""The release bundle as a vendor gets it: tools/make-release.sh makes it, its zip is unpacked
in a fresh folder, every file matches SHA256SUMS (and every file is listed), the examples are in
the encodings they promise, and Setup.exe run under Wine on each bundled example finds nothing
missing: it starts no installer, runs the setup command and exits. The bundled checker, when the
build has one, finds nothing in either example, and the Windows checker's --self-test passes
under Wine.

Usage: bundle_test.py SOURCE_DIR WINE [--zip ZIP] [--run-instead SETUP_EXE] [--checker-instead PRERQ_CHECK_EXE]

--zip: a bundle that tools/make-release.sh made already (the 32-bit lane's machine has no build
tools), in place of making one.

--run-instead: this host cannot run the 32-bit Setup.exe of the bundle, so this build of the
same sources (64-bit) is run in its place, from the bundle's folder, on the bundle's examples.
"""
import argparse
import configparser
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_example(path):
    """(component commands, setup commands) of a _prerq.conf, read as Windows reads it."""
    with open(path, "rb") as f:
        data = f.read()
    text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode("ascii")
    config = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",))
    config.optionxform = str.lower
    config.read_string(text)
    components = [config["Components"][f"cmd_{i}"] for i in range(int(config["Components"]["num"]))]
    setup = [config["Setup"][f"cmd_{i}"] for i in range(int(config["Setup"]["num"]))]
    return components, setup


def started_commands(trace):
    """Command lines that processes of the run started, from Wine's process trace."""
    found = []
    for line in trace.splitlines():
        m = re.search(r'CreateProcessInternalW app \(null\) cmdline L"(.*)"$', line)
        if m:
            found.append(m.group(1).replace('\\"', '"').replace("\\\\", "\\"))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("wine")
    parser.add_argument("--zip")
    parser.add_argument("--run-instead")
    parser.add_argument("--checker-instead")
    args = parser.parse_args()
    # The slow-down of an emulated machine, which only the time-outs follow.
    scale = int(os.environ.get("SETUP_TEST_TIME_SCALE", "1"))
    work = tempfile.mkdtemp(prefix="setup-bundle-")
    try:
        if args.zip:
            archive = args.zip
        else:
            env = dict(os.environ, SETUP_RELEASE_DIR=os.path.join(work, "dist"))
            made = subprocess.run([os.path.join(args.source, "tools", "make-release.sh")], env=env,
                                  capture_output=True, text=True)
            print(made.stdout, end="")
            if made.returncode != 0:
                fail("tools/make-release.sh failed:\n" + made.stderr)
            zips = [n for n in os.listdir(env["SETUP_RELEASE_DIR"]) if n.endswith(".zip")]
            if len(zips) != 1:
                fail(f"expected one zip, found {zips}")
            archive = os.path.join(env["SETUP_RELEASE_DIR"], zips[0])
        name = os.path.basename(archive)
        print(f"{name}: {os.path.getsize(archive)} bytes")

        fresh = os.path.join(work, "unpacked here")
        os.makedirs(fresh)
        with zipfile.ZipFile(archive) as z:
            if z.testzip() is not None:
                fail(f"{name}: an entry does not match its CRC")
            z.extractall(fresh)
            # zipfile does not restore the permission bits: the Linux checker must run.
            for info in z.infolist():
                mode = info.external_attr >> 16
                if mode:
                    os.chmod(os.path.join(fresh, info.filename), mode & 0o777)
        bundle = os.path.join(fresh, name[:-4])

        # SHA256SUMS: every file listed, every sum right.
        listed = {}
        with open(os.path.join(bundle, "SHA256SUMS"), encoding="ascii") as f:
            for line in f:
                digest, name = line.rstrip("\n").split("  ", 1)
                listed[name] = digest
        present = {os.path.relpath(os.path.join(d, n), bundle)
                   for d, _, names in os.walk(bundle) for n in names} - {"SHA256SUMS"}
        if set(listed) != present:
            fail(f"SHA256SUMS lists {sorted(listed)}, the bundle has {sorted(present)}")
        for name, digest in listed.items():
            with open(os.path.join(bundle, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    fail(f"{name} does not match SHA256SUMS")
        print(f"PASS: {len(listed)} files, all match SHA256SUMS")

        for name in ("Setup.exe", "LICENSE", "authoring.md", "example/ascii/_prerq.conf", "example/unicode/_prerq.conf"):
            if name not in present:
                fail(f"{name} is not in the bundle")
        with open(os.path.join(bundle, "Setup.exe"), "rb") as f:
            exe = f.read()
        pe = int.from_bytes(exe[0x3C:0x40], "little")
        if exe[pe:pe + 4] != b"PE\0\0" or int.from_bytes(exe[pe + 4:pe + 6], "little") != 0x14C:
            fail("the bundled Setup.exe is not a 32-bit (i386) Windows program")
        with open(os.path.join(bundle, "example/ascii/_prerq.conf"), "rb") as f:
            ascii_bytes = f.read()
        if any(b > 0x7E and b not in (0x0D, 0x0A) for b in ascii_bytes) or ascii_bytes.startswith(b"\xef\xbb\xbf"):
            fail("example/ascii/_prerq.conf is not plain ASCII")
        with open(os.path.join(bundle, "example/unicode/_prerq.conf"), "rb") as f:
            unicode_bytes = f.read()
        if not unicode_bytes.startswith(b"\xff\xfe") or unicode_bytes[2:].decode("utf-16-le").isascii():
            fail("example/unicode/_prerq.conf is not UTF-16LE with a byte-order mark and non-ASCII names")
        with open(os.path.join(bundle, "LICENSE"), encoding="utf-8") as f:
            if "MIT License" not in f.read():
                fail("LICENSE is not the MIT licence")

        # Setup.exe on each example: no installer starts, the setup commands run, it exits.
        setup = "Setup.exe"
        if args.run_instead:
            print("note: this host cannot run the bundled 32-bit Setup.exe; the 64-bit build of the same sources "
                  "runs in its place, from the bundle's folder")
            setup = "Setup-x64.exe"
            shutil.copy(args.run_instead, os.path.join(bundle, setup))
        for example in ("ascii", "unicode"):
            folder = os.path.join(bundle, "example", example)
            components, setup_commands = read_example(os.path.join(folder, "_prerq.conf"))
            run_env = dict(os.environ, WINEDEBUG="-all,+process")
            try:
                run = subprocess.run([args.wine, os.path.join("..", "..", setup)], cwd=folder, env=run_env,
                                     capture_output=True, text=True, errors="replace", timeout=120 * scale)
            except subprocess.TimeoutExpired:
                fail(f"Setup.exe on example/{example} did not exit: a component was found missing?")
            started = started_commands(run.stderr)
            for command in components:
                if command in started:
                    fail(f"example/{example}: the installer {command!r} ran, so a component was found missing")
            if [c for c in started if c in setup_commands] != setup_commands:
                fail(f"example/{example}: the setup commands {setup_commands} did not run in order; started: {started}")
            print(f"PASS: example/{example}: nothing missing, setup commands run ({setup_commands}), exited")

        # The checker on each example: no findings.
        checkers = [(os.path.join(bundle, "prerq-check"), None)]
        windows_checker = args.checker_instead or os.path.join(bundle, "prerq-check.exe")
        checkers.append((windows_checker, args.wine))
        for checker, wine in checkers:
            if not os.path.exists(checker):
                print(f"SKIP: {os.path.basename(checker)} is not built yet; the bundle goes without it")
                continue
            for example in ("ascii", "unicode"):
                folder = os.path.join(bundle, "example", example)
                command = ([wine] if wine else []) + [checker, "--media", folder]
                checked = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                         env=dict(os.environ, WINEDEBUG="-all"), timeout=120 * scale)
                findings = [l for l in checked.stdout.splitlines() if re.search(r":\s*(error|warning|note):", l)]
                if checked.returncode != 0 or findings:
                    fail(f"{os.path.basename(checker)} on example/{example}: exit {checked.returncode}\n{checked.stdout}")
                print(f"PASS: {os.path.basename(checker)} finds nothing in example/{example}")
            if wine:
                # What the README asks Windows users to run: under Wine it passes.
                tested = subprocess.run([wine, checker, "--self-test"], capture_output=True, text=True, errors="replace",
                                        env=dict(os.environ, WINEDEBUG="-all"), timeout=120 * scale)
                if tested.returncode != 0 or "disagreement" in tested.stdout:
                    fail(f"{os.path.basename(checker)} --self-test: exit {tested.returncode}\n{tested.stdout}{tested.stderr}")
                print(f"PASS: {os.path.basename(checker)} --self-test: {tested.stdout.splitlines()[-1]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
