#!/usr/bin/env python3
"""prerq-check's command line: a wrong one is refused with exit code 3 and one line on stderr,
before any file is read or any listening starts; off Windows --self-test and --listen say that
they need Windows. --report never writes over a file. --version prints the project's version, which the JSON report and the SARIF
log carry too.

    check_options.py (windows|other) VERSION -- CHECKER-COMMAND...
"""
import json
import subprocess
import sys
import tempfile

REFUSED = [
    ["--bogus"],
    ["--media"],
    ["--media", ".", "--media", "."],
    ["a.conf", "b.conf"],
    ["no-such.conf"],
    ["--json", "--sarif"],
    ["--sarif", "--json", "_prerq.conf"],
    ["--init", ".", "_prerq.conf"],
    ["--self-test", "--init"],
    ["--self-test", "--json"],
    ["--self-test", "--media", "."],
    ["--self-test", "_prerq.conf"],
    ["--report", "report.txt"],
    ["--report", "report.txt", "--json"],
    ["--probe", "--report"],
    ["--probe", "--report", "a.txt", "--report", "b.txt"],
    ["--for", "5"],
    ["--pid", "4", "--output", "trace.txt"],
    ["--listen", "--json"],
    ["--listen", "--probe"],
    ["--listen", "_prerq.conf"],
    ["--listen", "--self-test"],
    ["--listen", "--for"],
    ["--listen", "--for", "0"],
    ["--listen", "--for", "1.5"],
    ["--listen", "--for", "99999999999"],
    ["--listen", "--for", "2", "--for", "3"],
    ["--listen", "--pid", "-1"],
    ["--listen", "--pid", "4294967296"],
    ["--listen", "--output"],
    ["--listen", "--output", "a.txt", "--output", "b.txt"],
    ["--version", "--json"],
    ["_prerq.conf", "--version"],
]


def check_version(command, directory, version):
    """--version alone, and the version in --json and --sarif, as the build's project version."""
    problems = []
    result = subprocess.run(command + ["--version"], cwd=directory, capture_output=True, timeout=120)
    printed = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    if result.returncode != 0 or printed != f"prerq-check {version}\n" or result.stderr:
        problems.append(f"--version: exit {result.returncode}, printed {printed!r}, expected 'prerq-check {version}'")
    with open(f"{directory}/_prerq.conf", "w") as conf:
        conf.write("[Setup]\nNum=1\nCmd_0=cmd /c exit 0\n")
    for form, find in (("--json", lambda log: log["version"]),
                       ("--sarif", lambda log: log["runs"][0]["tool"]["driver"]["version"])):
        result = subprocess.run(command + [form, "_prerq.conf"], cwd=directory, capture_output=True, timeout=120)
        try:
            carried = find(json.loads(result.stdout))
        except (ValueError, KeyError, IndexError) as error:
            carried = f"none ({error})"
        if carried != version:
            problems.append(f"{form}: version {carried!r}, expected {version!r}")
    return problems


def check_report_writes_no_file_over(command, directory):
    """--report names a new file: the file checked, or any other that is there, is refused before
    the probe, on every system, and keeps its bytes."""
    problems = []
    conf = "[Components]\nNum=1\nID_0=HKCU\\Software\\Vendor\\Runtime,Version\nName_0=Runtime\nCmd_0=cmd /c exit 0\n"
    for report, checked in (("_prerq.conf", "_prerq.conf"), ("./_prerq.conf", "_prerq.conf"),
                            ("earlier-report.txt", "_prerq.conf")):
        files = {"_prerq.conf": conf.encode(), "earlier-report.txt": b"the customer's first report\r\n"}
        for name, data in files.items():
            with open(f"{directory}/{name}", "wb") as file:
                file.write(data)
        arguments = ["--probe", "--report", report, checked]
        result = subprocess.run(command + arguments, cwd=directory, capture_output=True, timeout=120)
        errors = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        if result.returncode != 3 or len(errors) != 1 or "exists already" not in errors[0]:
            problems.append(f"{' '.join(arguments)}: exit {result.returncode}, stderr {errors!r}")
        for name, data in files.items():
            with open(f"{directory}/{name}", "rb") as file:
                if file.read() != data:
                    problems.append(f"{' '.join(arguments)}: {name} was written over")
    return problems


def main():
    system, version, separator, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    assert separator == "--" and system in ("windows", "other")
    cases = REFUSED + ([] if system == "windows" else [["--self-test"], ["--listen"], ["--listen", "--for", "1"]])
    problems = []
    with tempfile.TemporaryDirectory() as directory:
        for arguments in cases:
            result = subprocess.run(command + arguments, cwd=directory, capture_output=True, timeout=120)
            errors = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
            if result.returncode != 3 or len(errors) != 1 or not errors[0].startswith("prerq-check: "):
                problems.append(f"{' '.join(arguments)}: exit {result.returncode}, stderr {errors!r}")
            elif result.stdout.strip():
                problems.append(f"{' '.join(arguments)}: wrote to stdout: {result.stdout!r}")
            else:
                print(f"PASS: {' '.join(arguments)}: {errors[0]}")
        problems += check_version(command, directory, version)
        problems += check_report_writes_no_file_over(command, directory)
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
