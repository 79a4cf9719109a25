"""Reading Setup.exe's decision trace, as prerq-check.exe --listen prints it, into what a
rehearsal reports: each component's state before the run, each installer's start and end, and
the setup commands. Pure functions over text, so that they are tested without Wine.

A listener line is "HH:MM:SS.mmm <pid> <text>"; Setup.exe's own texts start with "Setup: "
(docs/trace.md lists them all).
"""

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

TRACE_PREFIX = "Setup: "

LISTENER_LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d\d\d) (\d+) (.*)$")
# The probe's verdict ends the component's line; what comes before it is the probe's reasoning,
# which may itself hold colons and quotes.
COMPONENT = re.compile(r'^component (\d+): ID "(.*?)": (.*): (installed|missing) \(state (-?\d+)\)$')
VERDICT = re.compile(r"(installed|missing) \(state -?\d+\)")
INSTALLING = re.compile(r'^installing (\d+) of (\d+): component (\d+) "(.*)"$')
# "<what>: ..." where what is "installer of component <i>" or "setup command <i>".
WHAT = r"(installer of component|setup command) (\d+)"
STARTED = re.compile(r"^" + WHAT + r": started process (\d+): (.*)$")
# prerq-check --listen adds the code's meaning, when the table has one: " (restart requested)".
ENDED = re.compile(r"^" + WHAT + r": process (\d+) ended with exit code (0x[0-9A-Fa-f]+|\d+)(?: \(.*\))?$")
ENDED_UNKNOWN = re.compile(r"^" + WHAT + r": process (\d+) ended, its exit code unknown$")
NOT_STARTED = re.compile(r"^" + WHAT + r": not started, (.*)$")
SURVEY_DONE = re.compile(r"^(\d+) of \d+ components? missing$|^no components: nothing missing$")
PIN_CHANGED = re.compile(r"^pinned media changed: (.*)$")

# Exit codes that installers share by convention, with their meanings: the checker's one table,
# which prerq-check --listen names them from as well (read here, as the rehearsal runs from the
# source tree without a build).
EXIT_CODES_FILE = Path(__file__).resolve().parent.parent / "machine" / "exit_codes.txt"
EXIT_MEANINGS = {int(code, 0): meaning for code, meaning in
                 (line.split(" ", 1) for line in EXIT_CODES_FILE.read_text(encoding="utf-8").splitlines()
                  if line and not line.startswith("#"))}


def exit_meaning(code: Optional[int]) -> Optional[str]:
    return None if code is None else EXIT_MEANINGS.get(code)


@dataclass
class Run:
    """One command line that Setup.exe started or tried to: an installer or a setup command."""
    index: int
    command: str = ""
    pid: Optional[int] = None
    started_at: Optional[float] = None  # monotonic seconds of the rehearsal, when the line arrived
    ended: bool = False
    exit_code: Optional[int] = None
    not_started: Optional[str] = None  # why, as the trace says it


@dataclass
class Trace:
    config_file: Optional[str] = None  # the line as it stands ("configuration file C:\...")
    before: Dict[int, dict] = field(default_factory=dict)  # component -> {"id", "probe", "installed", "state"}
    survey_done: bool = False
    user_choice: Optional[str] = None  # "Install" or "Cancel"
    names: Dict[int, str] = field(default_factory=dict)  # component -> name, from "installing k of n"
    installers: Dict[int, Run] = field(default_factory=dict)
    setup_commands: Dict[int, Run] = field(default_factory=dict)
    setup_count: Optional[int] = None
    pin_changed: Optional[str] = None
    dropped: List[str] = field(default_factory=list)
    lines: List[str] = field(default_factory=list)  # Setup.exe's own lines, without the prefix

    def running(self) -> Optional[tuple]:
        """The command line started and not yet ended: ("installer"|"setup", Run), or None."""
        for kind, runs in (("installer", self.installers), ("setup", self.setup_commands)):
            for run in runs.values():
                if run.pid is not None and not run.ended:
                    return kind, run
        return None


def probe_says_installed(probe: str) -> bool:
    """The probe's verdict: its text (DescribeProbe's, as in the survey line) holds
    "installed (state 5)" or "missing (state N)"; anything after it is commentary."""
    verdict = VERDICT.search(probe)
    return bool(verdict) and verdict.group(1) == "installed"


def parse_listener_line(line: str) -> Optional[str]:
    """Setup.exe's text of one listener line, without "Setup: "; None for other processes' lines."""
    match = LISTENER_LINE.match(line.rstrip("\r\n"))
    if not match or not match.group(3).startswith(TRACE_PREFIX):
        return None
    return match.group(3)[len(TRACE_PREFIX):]


def _number(text: str) -> int:
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def apply(trace: Trace, text: str, now: float = 0.0) -> Optional[str]:
    """Adds one of Setup.exe's trace texts to what is known; returns a line to show as it happens
    (an installer's or a setup command's start and end), or None."""
    trace.lines.append(text)
    if text.startswith("configuration file ") or text.startswith("no configuration file: "):
        trace.config_file = text
        return None
    match = COMPONENT.match(text)
    if match:
        index = int(match.group(1))
        trace.before[index] = {"id": match.group(2), "probe": match.group(3),
                               "installed": match.group(4) == "installed", "state": int(match.group(5))}
        return None
    if SURVEY_DONE.match(text):
        trace.survey_done = True
        return None
    if text in ("user chose Install", "user chose Cancel"):
        trace.user_choice = text.split()[-1]
        return text
    match = INSTALLING.match(text)
    if match:
        trace.names[int(match.group(3))] = match.group(4)
        return None
    match = re.match(r"^\[Setup\] Num gives (\d+) setup commands?$", text)
    if match:
        trace.setup_count = int(match.group(1))
        return None
    match = PIN_CHANGED.match(text)
    if match:
        trace.pin_changed = match.group(1)
        return text
    if text.endswith("trace lines dropped: the viewer did not keep up"):
        trace.dropped.append(text)
        return text

    for pattern in (STARTED, ENDED, ENDED_UNKNOWN, NOT_STARTED):
        match = pattern.match(text)
        if not match:
            continue
        runs = trace.installers if match.group(1) == "installer of component" else trace.setup_commands
        index = int(match.group(2))
        run = runs.setdefault(index, Run(index))
        if pattern is STARTED:
            run.pid, run.command, run.started_at = int(match.group(3)), match.group(4), now
            return f"{_label(trace, match.group(1), index)}: started: {run.command}"
        if pattern is NOT_STARTED:
            run.not_started = match.group(3)
            run.ended = True
            return f"{_label(trace, match.group(1), index)}: not started, {run.not_started}"
        run.ended = True
        run.exit_code = _number(match.group(4)) if pattern is ENDED else None
        return f"{_label(trace, match.group(1), index)}: ended, {exit_text(run.exit_code)}"
    return None


def _label(trace: Trace, what: str, index: int) -> str:
    if what == "setup command":
        return f"setup command {index}"
    name = trace.names.get(index)
    return f'installer of component {index} "{name}"' if name is not None else f"installer of component {index}"


def exit_text(code: Optional[int]) -> str:
    """"exit code 3010 (restart requested)", as the report and the live lines say it."""
    if code is None:
        return "exit code unknown"
    shown = str(code) if code <= 0xFFFF else f"0x{code:08X}"
    meaning = exit_meaning(code)
    return f"exit code {shown}" + (f" ({meaning})" if meaning and code != 0 else "")
