"""How each installer of a rehearsal ended, named for what it is: a failure (its exit code's
meaning, from trace_reading's table), a crash, a start that failed, or a hand-off: an installer
that ended while processes it started ran on, so that Setup.exe went on before the install had
ended.

Setup.exe waits for the process it started and for nothing else. The rehearsal sees the Windows
processes of its prefix in /proc (Wine gives each the Windows path of its program as its first
argument), with the time each started; the processes that started while an installer ran and are
alive after it ended are its hand-off.
"""

import os
import re
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

import trace_reading

# Exit codes that say the install worked: 3010 and 1641 ask for a restart, which follows it.
SUCCESS_CODES = (0, 3010, 1641)
# An NTSTATUS error (0xC...) as a process's exit code: the program ended by an exception.
CRASH_MASK = 0xC0000000
# Wine's own programs, started for the whole prefix whichever program asked first.
WINE_SERVICES = {"services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
                 "conhost.exe", "start.exe", "wineboot.exe", "winemenubuilder.exe", "tabtip.exe", "mscorsvw.exe"}
WINDOWS_PATH = re.compile(r"^(?:[A-Za-z]:|\\\\\?\\|\\\?\?\\)\\")
TICKS = os.sysconf("SC_CLK_TCK")
# The installer's own process may appear in /proc a little before its "started" line reaches the
# rehearsal (the line is written after the start, read on the next poll).
START_LAG = 2.0


def installer_failed(run: Optional[trace_reading.Run]) -> Optional[str]:
    """Why the installer failed, as the report says it, or None when it did not (or is unknown)."""
    if run is None:
        return None
    if run.not_started:
        return f"did not start ({run.not_started})"
    if not run.ended or run.exit_code is None or run.exit_code in SUCCESS_CODES:
        return None
    if run.exit_code & CRASH_MASK == CRASH_MASK:
        return f"crashed ({trace_reading.exit_text(run.exit_code)}, an exception ended it)"
    return f"failed ({trace_reading.exit_text(run.exit_code)})"


def cmd_where(component) -> str:
    line = component.cmd_line or component.line
    return f"_prerq.conf:{line}: " if line else "_prerq.conf: "


def installer_fault(component) -> Optional[str]:
    """The line at Cmd_i for a component whose installer failed: the ID is not blamed."""
    why = installer_failed(component.installer)
    if why is None or component.installed_after is None:
        return None
    subject = f'Cmd_{component.index} "{component.cmd}" ({component.name})'
    if component.installed_after:
        return (f"{cmd_where(component)}{subject}: its installer {why}, yet {component.key} finds the component "
                "installed: the ID may find what was there before, or what the installer wrote before it failed")
    return (f"{cmd_where(component)}{subject}: its installer {why}; the component is missing because its installer "
            f"failed, not because of {component.key}")


# --- Hand-offs -------------------------------------------------------------------------------

@dataclass
class SeenProcess:
    pid: int
    path: str  # the Windows path of its program
    arguments: List[str]
    started: float  # monotonic seconds
    last_seen: float
    gone: Optional[float] = None

    @property
    def image(self) -> str:
        return re.split(r"[\\/]", self.path)[-1]


@dataclass
class Child:
    image: str
    path: str
    ran_on: float  # seconds it ran after the installer ended
    still_running: bool

    def to_json(self) -> dict:
        return {"image": self.image, "path": self.path, "ranOnSeconds": round(self.ran_on, 1),
                "stillRunning": self.still_running}


def _boot_to_monotonic() -> float:
    return time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()


def windows_processes(work: Path) -> Dict[int, tuple]:
    """pid -> (program path, arguments, start in monotonic seconds) of the live Windows programs
    whose environment names the work folder."""
    marker = b"TMPDIR=" + os.fsencode(work)
    offset = _boot_to_monotonic()
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            argv = (entry / "cmdline").read_bytes().decode("utf-8", "replace").split("\0")
            fields = (entry / "stat").read_bytes().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] == b"Z" or not argv or not WINDOWS_PATH.match(argv[0]):
            continue
        found[int(entry.name)] = (argv[0], [a for a in argv[1:] if a], int(fields[19]) / TICKS - offset)
    return found


def program_image(command: str) -> str:
    """The file name of the program that a command line starts, as Windows finds it."""
    command = command.strip()
    program = command[1:].split('"', 1)[0] if command.startswith('"') else command.split(None, 1)[0] if command else ""
    image = re.split(r"[\\/]", program)[-1].lower()
    return image if "." in image else image + ".exe"


class ProcessWatch:
    """Follows the Windows processes of the prefix beside Setup.exe's trace. ignore: the lowered
    Windows paths of the rehearsal's own programs (Setup.exe, prerq-check.exe)."""

    def __init__(self, work: Path, trace: trace_reading.Trace, ignore):
        self.work, self.trace = work, trace
        self.ignore = {path.lower() for path in ignore}
        self.seen: Dict[int, SeenProcess] = {}
        self.ended_at: Dict[int, float] = {}  # installer index -> when its end was read

    def poll(self):
        now = time.monotonic()
        live = windows_processes(self.work)
        for pid, (path, arguments, started) in live.items():
            if path.lower() in self.ignore or re.split(r"[\\/]", path)[-1].lower() in WINE_SERVICES:
                continue
            known = self.seen.get(pid)
            if known is None or abs(known.started - started) > 0.5:  # a pid used again
                self.seen[pid] = SeenProcess(pid, path, arguments, started, now)
            else:
                known.last_seen = now
        for process in self.seen.values():
            if process.gone is None and process.pid not in live:
                process.gone = now
        for index, run in self.trace.installers.items():
            if run.ended and index not in self.ended_at:
                self.ended_at[index] = now

    def running(self) -> List[SeenProcess]:
        return [p for p in self.seen.values() if p.gone is None]

    def wait_for_all(self, limit: float, step: float = 0.2) -> bool:
        """Until every program that Setup.exe's installers started has ended; False past limit."""
        deadline = time.monotonic() + limit
        while True:
            self.poll()
            if not self.running():
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(step)

    def handoffs(self) -> Dict[int, List[Child]]:
        """installer index -> the processes that it started and that outlived it."""
        runs = sorted((run for runs in (self.trace.installers, self.trace.setup_commands) for run in runs.values()
                       if run.started_at is not None), key=lambda run: run.started_at)
        processes = sorted(self.seen.values(), key=lambda p: p.started)
        # Setup.exe runs one program at a time, so each run's own process started after the one
        # before's. The trace's lines reach the rehearsal seconds late on a busy host: a time
        # read from one bounds a process only from above (the next run's line is said after this
        # run ended), never from below.
        own: Dict[int, Optional[SeenProcess]] = {}
        floor: Dict[int, Optional[float]] = {}  # the start of the latest own process before the run's
        taken = set()
        latest = None
        for n, run in enumerate(runs):
            image = program_image(run.command)
            ceiling = runs[n + 1].started_at if n + 1 < len(runs) else None
            floor[id(run)] = latest
            own[id(run)] = next((p for p in processes if p.pid not in taken and p.image.lower() == image and
                                 (latest is None or p.started > latest) and (ceiling is None or p.started < ceiling)),
                                None)
            if own[id(run)]:
                taken.add(own[id(run)].pid)
                latest = own[id(run)].started
        found = {}
        for n, run in enumerate(runs):
            if run not in self.trace.installers.values() or run.index not in self.ended_at:
                continue
            mine = own[id(run)]
            begin = mine.started if mine else run.started_at - START_LAG
            if not mine and floor[id(run)] is not None:
                begin = min(begin, floor[id(run)])
            later = [own[id(r)].started for r in runs[n + 1:] if own[id(r)]]
            end = min(later + [self.ended_at[run.index]])
            ended = mine.gone if mine and mine.gone else self.ended_at[run.index]
            children = []
            for p in processes:
                # A process that outlived an earlier installer is that one's, though it started
                # within the reach of this one's start when its own process went unseen.
                if p is mine or p.pid in taken or not begin < p.started < end:
                    continue
                if p.gone is not None and p.last_seen < ended:
                    continue  # ended with the installer, or before it
                stop = p.gone if p.gone is not None else time.monotonic()
                children.append(Child(p.image, p.path, max(0.0, stop - ended), p.gone is None))
                taken.add(p.pid)
            if children:
                found[run.index] = children
        return found


def handoff_fault(component, children: List[Child], later: str) -> str:
    """The line at Cmd_i for an installer that ended while processes it started ran on."""
    named = ", ".join(f"{c.image} (" + ("still running when the rehearsal stopped waiting" if c.still_running
                                        else f"ran {c.ran_on:.1f} s after it ended") + ")" for c in children)
    run = component.installer
    return (f'{cmd_where(component)}Cmd_{component.index} "{component.cmd}" ({component.name}) handed off: it ended '
            f"({trace_reading.exit_text(run.exit_code if run else None)}) while the processes it started ran on: "
            f"{named}. Setup.exe waits only for the process it starts, so it took the install for done and "
            f"{later} before the install had ended (and may probe its ID too early); start the real installer directly, "
            "or give the installer its own switch that waits for the install to end")


def what_came_next(components, index: int, setup_count: int) -> str:
    if any(c.index > index and c.installer is not None for c in components):
        return "started the next installer"
    return "ran the setup commands" if setup_count else "ended"


@dataclass
class Outcomes:
    """What a rehearsal learnt about its installers beyond their exit codes."""
    handoffs: Dict[int, List[Child]] = field(default_factory=dict)
    waited: Optional[bool] = None  # every started program ended before the probe


class Watched:
    """A trace follower that also looks at the prefix's processes on each of its polls."""

    def __init__(self, follower, watch: ProcessWatch):
        self.follower, self.watch = follower, watch

    def poll(self):
        self.follower.poll()
        self.watch.poll()
