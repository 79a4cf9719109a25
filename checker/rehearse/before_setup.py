"""A machine that is not bare: the --before command lines, run in the prefix before Setup.exe
starts, and what they change in the report.

A customer's machine often has a build of a runtime already, newer or older than the media's,
or the product itself. `--before "msiexec /i newer.msi /qn"` makes the rehearsal's machine so:
each command line runs through cmd /c from the media copy's folder (only C: is there, so what
the command needs comes with the media), to its end, before the survey. One that fails stops
the rehearsal (exit 2): the machine is not what was asked for.

Afterwards, a component that Setup.exe found missing on that machine, whose installer then
ended otherwise than with success and which is still missing, is named at its ID's line with
the installer's refusal and the probe's near misses (a newer build under the same UpgradeCode):
its ID finds only this build, so the customer with the newer one gets the older installer,
which refuses. Where the media's package of that component writes registry values (its Registry
table), those that are present on that machine too, with the other build, are proposed: an ID
that the newer build keeps true. They are asked of the machine by prerq-check --probe itself.
"""

import json
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

import trace_reading

BEFORE_LIMIT = 600
# Exit codes after which the machine is as asked: done, or done with a restart due.
DONE = (0, 1641, 3010)
ROOTS = {"1": "HKCU", "2": "HKLM"}  # the Registry table's roots that an ID can name


@dataclass
class BeforeCommand:
    command: str
    exit_code: Optional[int] = None
    seconds: float = 0.0


def run_commands(session, commands: List[str], cannot_rehearse) -> List[BeforeCommand]:
    done = []
    for command in commands:
        began = time.monotonic()
        finished = session.run_tool([session.loader, "cmd", "/c", command], BEFORE_LIMIT, cwd=session.media)
        step = BeforeCommand(command, finished.returncode, round(time.monotonic() - began, 1))
        done.append(step)
        if finished.returncode not in DONE:
            raise cannot_rehearse(f"--before {command!r} ended with {trace_reading.exit_text(finished.returncode)}: "
                                  "the machine is not what was asked for")
    return done


def registry_values(package: Path) -> Optional[List[tuple]]:
    """(root, key, value name) of each value that the package's Registry table writes and an ID can
    name as written: no property in it, a value name of its own (not the key's default, not +, -
    or *), under HKCU or HKLM (-1, which follows ALLUSERS, is read as a per-machine install).
    None when the table cannot be read: msitools' msiinfo reads it."""
    if not shutil.which("msiinfo"):
        return None
    try:
        done = subprocess.run(["msiinfo", "export", str(package), "Registry"], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:  # no such table, or no package that it reads: not known
        return None
    values = []
    for line in done.stdout.decode("utf-8", "replace").splitlines()[3:]:
        fields = line.split("\t")
        if len(fields) < 5:
            continue
        root, key, name = ROOTS.get(fields[1], "HKLM" if fields[1] == "-1" else None), fields[2], fields[3]
        if root and name and name not in ("+", "-", "*") and "[" not in key + name and "," not in name:
            values.append((root, key, name))
    return values


def drift_candidates(session, rehearsal, unread: set) -> dict:
    """component index -> the IDs of its package's registry values that this machine has; the
    components whose package's Registry table could not be read go into unread."""
    asked = []  # (component index, ID)
    for c in rehearsal.components:
        if not drifted(c) or not c.package_file:
            continue
        values = registry_values(session.media / c.package_file)
        if values is None:
            unread.add(c.index)
        for root, key, name in values or []:
            asked.append((c.index, f"{root}\\{key},{name}"))
    if not asked:
        return {}
    folder = session.media.parent / "candidates"
    folder.mkdir(exist_ok=True)
    lines = ["[Components]", f"Num={len(asked)}"]
    for n, (_, id_text) in enumerate(asked):
        lines += [f"ID_{n}={id_text}", f"Name_{n}=candidate {n}", f"Cmd_{n}=candidate.exe"]
    (folder / "_prerq.conf").write_text("\r\n".join(lines) + "\r\n", encoding="utf-8")
    done = session.run_tool([session.loader, str(session.checker), "--probe", "--json"], 300, cwd=folder)
    found = {}
    try:
        entries = json.loads(done.stdout.decode("utf-8"))["components"]["entries"]
    except (ValueError, KeyError, UnicodeDecodeError):
        return {}
    for entry in entries:
        if entry.get("probe") and trace_reading.probe_says_installed(entry["probe"]):
            index, id_text = asked[entry["index"]]
            found.setdefault(index, []).append(id_text)
    return found


def drifted(c) -> bool:
    """Missing on this machine, its installer run and not successful, and still missing."""
    run = c.installer
    return (c.before is not None and not c.before["installed"] and run is not None and run.ended
            and not run.not_started and run.exit_code not in DONE and c.installed_after is False)


def findings(session, rehearsal) -> dict:
    """component index -> (its finding, its proposals or why there is none), for the components
    that a machine made by --before turns away."""
    unread = set()
    proposals = drift_candidates(session, rehearsal, unread)
    lines = {}
    for c in rehearsal.components:
        if not drifted(c):
            continue
        where = f"_prerq.conf:{c.line}: " if c.line else "_prerq.conf: "
        misses = "; ".join(m["text"] for m in c.near_misses) or "none"
        text = (f'{where}{c.key} "{c.id}" ({c.name}): on this machine (made by --before) Setup.exe finds it missing '
                f"and runs its installer, which refuses with {trace_reading.exit_text(c.installer.exit_code)}: "
                f"its ID finds only this build; the probe's near misses: {misses}")
        proposed = []
        for id_text in proposals.get(c.index, []):
            proposed.append(f"{where}suggested: {c.key}={id_text} (written by {c.package_file}, and present on this "
                        "machine with the other build)")
        if c.index in unread:
            proposed.append(f"{where}no proposal: the Registry table of {c.package_file} could not be read "
                            "(msitools' msiinfo reads it)")
        elif c.index not in proposals:
            proposed.append(f"{where}no proposal: " + (f"{c.package_file} writes no registry value that this machine has"
                                                   if c.package_file else "its command installs no package of the media"))
        lines[c.index] = (text, proposed)
    return lines
