#!/usr/bin/env python3
"""Runs prerq-check over the table of faulty files in cases.txt and compares its findings.

    run_cases.py [--json-once] CASES -- CHECKER-COMMAND...

The checker command may start with an emulator (wine64 prerq-check.exe). Each case's file is
written into a scratch directory with the media files it names, the checker runs there as
`CHECKER --media . _prerq.conf` (relative names, so that Wine needs no path mapping), and its
findings must be exactly the expected ones: the same lines and severities, each message holding
every expected fragment, and the expected exit code. A --json run of the same file must be one
JSON document with the same findings and exit code, and a --sarif run one SARIF log whose results
are those findings, each with its rule (with --json-once, of the first case only:
under Wine each run costs seconds, and the JSON is made by the same code on every system).

Table format, one case after the other:
    === name
    exit: N                  the exit code
    encoding: E              utf-8 (default, no byte-order mark), utf-8-bom, utf-16le-bom, utf-16le,
                             utf-16be-bom
    media: a.msi dir/b.exe   empty files put beside the file (optional)
    package: a.msi {PRODUCT} {UPGRADE} ALLUSERS [NAME=VALUE...]
                             a real Windows Installer package beside the file, built with wixl;
                             ALLUSERS 1 (per machine), - (not set: per user) or another value,
                             then more properties of its Property table; one line a package
    registry: a.msi | ROOT | KEY | NAME [| 64]
                             a value that package a.msi (given by a package line) writes, in wixl's
                             roots (HKLM, HKCU, HKMU for -1, ...), its component 64-bit with "64";
                             one line a value, in table order
    program: Setup.exe 64    a program's PE headers (32 or 64 bit) beside the file
    allowed: LINE rule | fragment
                             a finding that an allowance silences: the text run names it as
                             allowed, the --json run lists it under "suppressed" with its reason
                             (holding the fragment), and the --sarif run as a result with an
                             inSource suppression; it counts for nothing
    damaged: a.msi           a package built as above and then cut short (optional)
    shows: text              a line the text run must print, beyond its findings (optional; one a line)
    nofile                   no _prerq.conf at all (optional)
    --- file                 the file's lines follow, up to "--- expect"; <TAB> is a tab
    --- expect               then one finding a line: LINE SEVERITY fragment | fragment ...
    > LINE SEVERITY fragment ...
                             a finding that follows from the one above it: the text run gives
                             only their count, the --json run lists them under it ("follows"),
                             exactly these, and the --sarif run as its related locations
"""
import json
import os
import struct
from xml.sax.saxutils import escape
import re
import subprocess
import sys
import tempfile

FINDING = re.compile(r"^_prerq\.conf(?::(\d+))?: (error|warning|note): (.*)$")
ALLOWED = re.compile(r"^_prerq\.conf:(\d+): allowed (?:error|warning|note) (\S+) \(because (.*?)\): ")


def check_allowed(where, allowed, expected):
    """The allowed findings of one form of the report, (line, rule, reason) each: exactly the
    expected ones, each reason holding its fragment."""
    unmatched = list(allowed)
    problems = []
    for number, rule, fragment in expected:
        hit = next((a for a in unmatched if a[0] == number and a[1] == rule and fragment in a[2]), None)
        if hit:
            unmatched.remove(hit)
        else:
            problems.append(f"{where}: not allowed: {number} {rule} | {fragment}")
    return problems + [f"{where}: unexpectedly allowed: {a}" for a in unmatched]


def parse_cases(path):
    cases, case, mode = [], None, None
    with open(path, encoding="utf-8") as table:
        for raw in table:
            line = raw.rstrip("\n")
            if line.startswith("=== "):
                case = {"name": line[4:], "exit": None, "encoding": "utf-8", "media": [], "nofile": False,
                        "packages": [], "damaged": [], "shows": [], "lines": [], "expect": [],
                        "registry": {}, "programs": [], "allowed": []}
                cases.append(case)
                mode = "head"
            elif line == "--- file":
                mode = "file"
            elif line == "--- expect":
                mode = "expect"
            elif mode == "file":
                case["lines"].append(line.replace("<TAB>", "\t"))
            elif mode == "expect":
                follows = line.startswith("> ")
                if follows:
                    line = line[2:]
                if line.strip():
                    number, severity, fragments = line.split(" ", 2)
                    expected = (int(number), severity, [f.strip() for f in fragments.split("|")], [])
                    if follows:
                        case["expect"][-1][3].append(expected)
                    else:
                        case["expect"].append(expected)
            elif mode == "head" and line.strip():
                key, _, value = line.partition(":")
                if key == "exit":
                    case["exit"] = int(value)
                elif key == "encoding":
                    case["encoding"] = value.strip()
                elif key == "media":
                    case["media"] = value.split()
                elif key == "package":
                    case["packages"].append(value.split())
                elif key == "shows":
                    case["shows"].append(value.strip())
                elif key == "registry":
                    package, *fields = [f.strip() for f in value.split("|")]
                    case["registry"].setdefault(package, []).append(fields)
                elif key == "program":
                    case["programs"].append(value.split())
                elif key == "allowed":
                    head, fragment = value.split("|", 1)
                    number, rule = head.split()
                    case["allowed"].append((int(number), rule, fragment.strip()))
                elif key == "damaged":
                    case["damaged"] += value.split()
                elif key == "nofile":
                    case["nofile"] = True
    return cases


def encoded(case):
    text = "\r\n".join(case["lines"]) + "\r\n"
    encoding = case["encoding"]
    if encoding == "utf-8":
        return text.encode("utf-8")
    if encoding == "utf-8-bom":
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    if encoding == "utf-16le-bom":
        return b"\xff\xfe" + text.encode("utf-16-le")
    if encoding == "utf-16be-bom":
        return b"\xfe\xff" + text.encode("utf-16-be")
    if encoding == "utf-16le":
        return text.encode("utf-16-le")
    raise ValueError(encoding)


PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product}" Name="Case {name}" Language="1033" Version="1.0.0" Manufacturer="Case Vendor"
           UpgradeCode="{upgrade}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="{scope}"/>
{properties}    <Directory Id="TARGETDIR" Name="SourceDir">{components}</Directory>
    <Feature Id="Main" Level="1">{references}</Feature>
  </Product>
</Wix>
"""


COMPONENT = """
      <Component Id="Value{n}" Guid="{guid}" Win64="{win64}">
        <RegistryValue Root="{root}" Key="{key}" Name="{name}" Type="string" Value="1" KeyPath="yes"/>
      </Component>"""


def build_package(path, product, upgrade, all_users, *properties, registry=()):
    """A package with no files: the checker reads its Property table, and its Registry and
    Component tables, whose rows are the registry values given, one component each. wixl writes
    ALLUSERS 1 for a per-machine scope and none for a per-user one; any other value is a property
    of its own."""
    scope = "perMachine" if all_users == "1" else "perUser"
    if all_users not in ("1", "-"):
        properties = ("ALLUSERS=" + all_users,) + properties
    source = path + ".wxs"
    rows = "".join('    <Property Id="{}" Value="{}"/>\n'.format(*p.split("=", 1)) for p in properties)
    components = "".join(
        COMPONENT.format(n=n, guid="{00000000-0000-4000-8000-%012d}" % (n + 1), root=root, key=escape(key),
                         name=escape(name), win64="yes" if wide == ["64"] else "no")
        for n, (root, key, name, *wide) in enumerate(registry))
    references = "".join(f'<ComponentRef Id="Value{n}"/>' for n in range(len(registry)))
    with open(source, "w", encoding="utf-8") as wxs:
        wxs.write(PACKAGE.format(product=product, upgrade=upgrade, scope=scope, properties=rows,
                                 components=components, references=references,
                                 name=os.path.splitext(os.path.basename(path))[0]))
    subprocess.run(["wixl", "-o", path, source], check=True, capture_output=True)
    os.remove(source)
    # wixl writes the root HKMU as 4; Windows Installer's is -1 (HKLM per machine, HKCU per user).
    if any(root == "HKMU" for root, *_ in registry):
        subprocess.run(["msibuild", path, "-q", "UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4"], check=True,
                       capture_output=True)


def program_bytes(bits):
    """The headers of a Windows program, all that the checker reads of its bitness: a DOS header
    that points at the PE signature, a file header, and the optional header's magic (PE32 or
    PE32+)."""
    machine, magic, optional_size = (0x8664, 0x20B, 0xF0) if bits == "64" else (0x14C, 0x10B, 0xE0)
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, optional_size, 0x0102)
    return dos + b"PE\0\0" + file_header + struct.pack("<H", magic) + b"\0" * (optional_size - 2)


def run(command, directory, extra):
    result = subprocess.run(command + ["--media", "."] + extra + ["_prerq.conf"], cwd=directory,
                            capture_output=True, timeout=120)
    return (result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            result.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def matches(finding, expected):
    number, severity, fragments = expected[:3]
    return finding[0] == number and finding[1] == severity and all(f in finding[2] for f in fragments)


def check_follows(finding, expected):
    """The findings that a --json finding lists under it: exactly the expected ones, and as many
    as its message counts."""
    problems = []
    follows = [(f["line"] or 0, f["severity"], f["message"]) for f in finding["follows"]]
    unmatched = list(follows)
    for consequence in expected:
        hit = next((f for f in unmatched if matches(f, consequence)), None)
        if hit:
            unmatched.remove(hit)
        else:
            problems.append(f"--json: missing under line {finding['line']}: {consequence[0]} {consequence[1]} "
                            f"{' | '.join(consequence[2])}")
    problems += [f"--json: unexpected under line {finding['line']}: {f}" for f in unmatched]
    n = len(follows)
    count = f"(and {n} finding that follows from it)" if n == 1 else f"(and {n} findings that follow from it)"
    if n and not finding["message"].endswith(count):
        problems.append(f"--json: {n} findings under a message that does not count them: {finding['message']}")
    return problems


def related_of(finding):
    """What a --sarif result must give as related locations for this --json finding: the further
    lines of its fact, then the findings that follow from it."""
    return ([(line, None) for line in finding["alsoLines"]] +
            [(f["line"] or 0, f["severity"] + ": " + f["message"]) for f in finding["follows"]])


def check_sarif(command, directory, code, found, related, allowed):
    """The --sarif log of the same file: one run whose results are the findings, each with a rule
    the log describes, and the related locations that the --json run gives."""
    sarif_code, sarif_output, _ = run(command, directory, ["--sarif"])
    try:
        log = json.loads(sarif_output)
        if log["version"] != "2.1.0" or len(log["runs"]) != 1:
            return [f"--sarif: version {log['version']!r} with {len(log['runs'])} runs"]
        run_log = log["runs"][0]
        rules = [rule["id"] for rule in run_log["tool"]["driver"]["rules"]]
        results, suppressed, problems = [], [], []
        for result in run_log["results"]:
            if not result["ruleId"] or rules[result["ruleIndex"]] != result["ruleId"]:
                return [f"--sarif: a result without its rule: {result}"]
            region = result["locations"][0]["physicalLocation"].get("region")
            line = region["startLine"] if region else 0
            if "suppressions" in result:
                (suppression,) = result["suppressions"]
                if suppression["kind"] != "inSource":
                    problems.append(f"--sarif: a suppression not in the source: {suppression}")
                suppressed.append((line, result["ruleId"], suppression["justification"]))
            else:
                results.append((line, result["level"], result["message"]["text"]))
        problems += check_allowed("--sarif", suppressed, allowed)
        if problems:
            return problems
        if sarif_code != code:
            return [f"--sarif: exit code {sarif_code}, text run {code}"]
        if results != found:
            return [f"--sarif results differ from the text run: {results}"]
        sarif_related = [[(location["physicalLocation"].get("region", {}).get("startLine", 0),
                           location.get("message", {}).get("text")) for location in result.get("relatedLocations", [])]
                         for result in run_log["results"] if "suppressions" not in result]
        if related is not None and sarif_related != related:
            return [f"--sarif related locations differ from the --json run: {sarif_related}"]
    except (ValueError, KeyError, IndexError, TypeError) as error:
        return [f"--sarif is no SARIF log: {error}: {sarif_output[:200]!r}"]
    return []


def check_case(case, command, with_json):
    problems = []
    with tempfile.TemporaryDirectory() as directory:
        if not case["nofile"]:
            with open(os.path.join(directory, "_prerq.conf"), "wb") as conf:
                conf.write(encoded(case))
        for name in case["media"]:
            path = os.path.join(directory, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()
        for name, *facts in case["packages"]:
            path = os.path.join(directory, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            build_package(path, *facts, registry=case["registry"].get(name, ()))
        for name, bits in case["programs"]:
            path = os.path.join(directory, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as program:
                program.write(program_bytes(bits))
        for name in case["damaged"]:
            path = os.path.join(directory, name)
            build_package(path, "{00000000-0000-0000-0000-0000000000D1}", "{00000000-0000-0000-0000-0000000000D2}", "1")
            with open(path, "r+b") as package:
                package.truncate(os.path.getsize(path) // 3)
        code, output, errors = run(command, directory, [])
        if code != case["exit"]:
            problems.append(f"exit code {code}, expected {case['exit']}")
        found = []
        for line in output.splitlines():
            match = FINDING.match(line)
            if match:
                found.append((int(match.group(1) or 0), match.group(2), match.group(3)))
        unmatched = list(found)
        consequences = {}  # index in found: the findings expected under it
        for expected in case["expect"]:
            number, severity, fragments, follows = expected
            hit = next((i for i, f in enumerate(found) if f in unmatched and matches(f, expected)), None)
            if hit is not None:
                unmatched.remove(found[hit])
                consequences[hit] = follows
            else:
                problems.append(f"missing: {number} {severity} {' | '.join(fragments)}")
        problems += [f"unexpected: {f[0]} {f[1]}: {f[2]}" for f in unmatched]
        problems += check_allowed("text", [(int(m.group(1)), m.group(2), m.group(3))
                                           for m in map(ALLOWED.match, output.splitlines()) if m], case["allowed"])
        lines = [line.strip() for line in output.splitlines()]
        problems += [f"not shown: {text}" for text in case["shows"] if text not in lines]
        if with_json and not case["nofile"]:
            json_code, json_output, _ = run(command, directory, ["--json"])
            try:
                document = json.loads(json_output)
                if json_code != code or document["exitCode"] != code:
                    problems.append(f"--json: exit code {json_code}, exitCode {document['exitCode']}, text run {code}")
                json_found = [(f["line"] or 0, f["severity"], f["message"]) for f in document["findings"]]
                if json_found != found:
                    problems.append(f"--json findings differ from the text run: {json_found}")
                for i, finding in enumerate(document["findings"]):
                    problems += check_follows(finding, consequences.get(i, []))
                related = [related_of(f) for f in document["findings"]]
                problems += check_allowed("--json", [(f["line"], f["rule"], f["allowed"]["justification"])
                                                     for f in document["suppressed"]], case["allowed"])
            except (ValueError, KeyError) as error:
                problems.append(f"--json is no report: {error}: {json_output[:200]!r}")
                related = None
            problems += check_sarif(command, directory, code, found, related, case["allowed"])
        if problems:
            problems.append("output was:\n" + output)
            # What the checker, or the emulator that runs it, said when the findings are not there.
            if errors:
                problems.append("standard error was:\n" + errors)
    return problems


def main():
    separator = sys.argv.index("--")
    options = sys.argv[1:separator]
    json_once = "--json-once" in options
    cases = parse_cases([o for o in options if o != "--json-once"][0])
    command = sys.argv[separator + 1:]
    failed = 0
    for number, case in enumerate(cases):
        problems = check_case(case, command, with_json=not json_once or number == 0)
        if problems:
            failed += 1
            print(f"FAIL {case['name']}")
            for problem in problems:
                print("  " + problem.replace("\n", "\n  "))
        else:
            print(f"ok   {case['name']}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
