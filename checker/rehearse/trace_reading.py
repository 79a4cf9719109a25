"""Reading Setup.exe's decision trace, as prerq-check.exe --listen prints it, into what a
rehearsal reports: each component's state before the run, each installer's start and end, and
the setup commands. Pure functions over text, so that they are tested without Wine.

A listener line is "HH:MM:SS.mmm <pid> <text>"; Setup.exe's own texts start with "Setup: ".
Their wording is Setup.exe's catalogue (engine/trace_catalogue.h, listed in docs/trace.md), of
which trace_catalogue.json beside this file is a copy that a native test keeps current: the
patterns here are made from it, so that a line reworded there is read here as it is written.
"""

import json
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

_CATALOGUE = json.loads((Path(__file__).resolve().parent / "trace_catalogue.json").read_text(encoding="utf-8"))
TRACE_PREFIX = _CATALOGUE["prefix"]
FORMATS: Dict[str, str] = _CATALOGUE["lines"]  # name -> the line's text, "<placeholder>" where it puts something
PLACEHOLDER = re.compile(r"<([^<>]+)>")

# What a placeholder may hold, where reading the line needs more than "anything".
PLACEHOLDER_PATTERNS = {
    "i": r"\d+", "k": r"\d+", "n": r"\d+", "K": r"\d+", "N": r"\d+", "pid": r"\d+", "error": r"\d+",
    "code": r"0x[0-9A-Fa-f]+|\d+",
    "what": r"(?:installer of component|setup command) \d+",
    "N components": r"\d+ components?", "N setup commands": r"\d+ setup commands?", "N files": r"\d+ files?",
    "ID": r".*?",  # the shortest: the probe's report after it may hold quotes too
}


def group_name(placeholder: str) -> str:
    return placeholder.replace(" ", "_")


def line_pattern(name: str, **fragments: str) -> "re.Pattern":
    """The whole line `name` of the catalogue: its text as written, each placeholder a group named
    after it (spaces as underscores) of PLACEHOLDER_PATTERNS' pattern (".*" otherwise), or the
    fragment given for it, which is put in as it stands."""
    parts, at = ["^"], 0
    for placeholder in PLACEHOLDER.finditer(FORMATS[name]):
        parts.append(re.escape(FORMATS[name][at:placeholder.start()]))
        key = group_name(placeholder.group(1))
        parts.append(fragments.get(key) or f"(?P<{key}>{PLACEHOLDER_PATTERNS.get(placeholder.group(1), '.*')})")
        at = placeholder.end()
    parts.append(re.escape(FORMATS[name][at:]) + "$")
    return re.compile("".join(parts))


LISTENER_LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d\d\d) (\d+) (.*)$")
CONFIG_FILE = [line_pattern(name) for name in
               ("config-file", "config-file-not-found", "config-file-is-directory", "config-file-unreadable")]
# The probe's verdict ends the component's line; what comes before it is the probe's reasoning,
# which may itself hold colons and quotes.
VERDICT_TEXT = r"(?P<verdict>installed|missing) \(state (?P<state>-?\d+)\)"
COMPONENT = line_pattern("component", probe_report=r"(?P<probe>.*): " + VERDICT_TEXT)
VERDICT = re.compile(VERDICT_TEXT)
INSTALLING = line_pattern("installing")
STARTED = line_pattern("process-started")
# prerq-check --listen adds the code's meaning, when the table has one: " (restart requested)".
ENDED = line_pattern("process-ended", code=r"(?P<code>0x[0-9A-Fa-f]+|\d+)(?: \(.*\))?")
ENDED_UNKNOWN = line_pattern("process-ended-code-unknown")
NOT_STARTED = [line_pattern("not-started-create-process"), line_pattern("not-started-key-missing")]
# Both not-started lines say this after "<what>: "; the rest is why, as a run keeps it.
NOT_STARTED_SAYS = "not started, "
SURVEY_DONE = [line_pattern(name) for name in ("survey-missing", "survey-no-components", "survey-no-memory")]
USER_CHOSE = {FORMATS["user-chose-install"]: "Install", FORMATS["user-chose-cancel"]: "Cancel"}
SETUP_COUNT = line_pattern("setup-command-count")
PIN_CHANGED = line_pattern("pinned-changed")
DROPPED = line_pattern("lines-dropped")
ENDING = line_pattern("ending")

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
    pin_changed: Optional[str] = None  # "<file>: <why>"
    ending: Optional[int] = None  # the exit code of the last line; None: the run did not end whole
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
    if any(pattern.match(text) for pattern in CONFIG_FILE):
        trace.config_file = text
        return None
    match = COMPONENT.match(text)
    if match:
        trace.before[int(match["i"])] = {"id": match["ID"], "probe": match["probe"],
                                         "installed": match["verdict"] == "installed", "state": int(match["state"])}
        return None
    if any(pattern.match(text) for pattern in SURVEY_DONE):
        trace.survey_done = True
        return None
    if text in USER_CHOSE:
        trace.user_choice = USER_CHOSE[text]
        return text
    match = INSTALLING.match(text)
    if match:
        trace.names[int(match["i"])] = match["name"]
        return None
    match = SETUP_COUNT.match(text)
    if match:
        trace.setup_count = int(match["N_setup_commands"].split()[0])
        return None
    match = PIN_CHANGED.match(text)
    if match:
        trace.pin_changed = f"{match['file']}: {match['why']}"
        return text
    if DROPPED.match(text):
        trace.dropped.append(text)
        return text
    match = ENDING.match(text)
    if match:
        trace.ending = _number(match["code"])
        return None

    for pattern in (STARTED, ENDED, ENDED_UNKNOWN, *NOT_STARTED):
        match = pattern.match(text)
        if not match:
            continue
        kind, index = match["what"].rsplit(" ", 1)
        runs = trace.installers if kind == "installer of component" else trace.setup_commands
        run = runs.setdefault(int(index), Run(int(index)))
        label = _label(trace, kind, int(index))
        if pattern is STARTED:
            run.pid, run.command, run.started_at = int(match["pid"]), match["command_line"], now
            return f"{label}: started: {run.command}"
        if pattern in NOT_STARTED:
            run.not_started = text[match.end("what") + len(": "):].removeprefix(NOT_STARTED_SAYS)
            run.ended = True
            return f"{label}: not started, {run.not_started}"
        run.ended = True
        run.exit_code = _number(match["code"]) if pattern is ENDED else None
        return f"{label}: ended, {exit_text(run.exit_code)}"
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
