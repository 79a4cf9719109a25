"""prerq-rehearse: installs a media's prerequisites for real, in a throwaway Windows (Wine), and
tells whether each component's ID finds what its installer wrote.

prerq-check reads _prerq.conf and the packages; only running the installers shows what they
write. A rehearsal makes a fresh Wine prefix, runs the media's Setup.exe on a copy of the media
on a private X display, presses Install, follows the installers through Setup.exe's decision
trace (prerq-check.exe --listen), and afterwards asks, as Setup.exe would (prerq-check.exe
--probe), whether each component is installed now. Everything it starts is ended, and the prefix
removed, however the run ends. The prefix reaches nothing of the machine it runs on: it has a
home folder of its own and no drive but C:, where the media copy and the checker are.

The fresh prefix is a copy of a template kept per Wine version in the user's cache folder
(prefix_cache.py). --before command lines make the machine one that is not bare before Setup.exe
starts (before_setup.py), and after the probe Setup.exe runs a second time in the same prefix,
its own survey read from its trace (second_run.py).

A 32-bit Setup.exe on a host whose Wine cannot run 32-bit programs is rehearsed in the project's
emulated 32-bit machine (emulated_machine.py), unless --on-this-host.

Exit codes: 0 every component is found after its installer ran; 1 a component is still missing
after its installer ran (its ID does not name what the installer writes, or finds only the media's
build where --before put another), or its installer could not be started, or it is found only in
the registry view that the Setup.exe that ships does not read (views.py), or the probe and
Setup.exe's second survey disagree; 2 an installer did not end in time or waited with the same
window and no processor time for --idle seconds (idle_watch.py), a program of the media is 32-bit
where this host runs only 64-bit ones (programs.py), a --before command failed, or the rehearsal
could not run (its own errors too: never 1, which names a component).
"""

import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

import before_setup
import emulated_machine
import idle_watch
import learning_run
import outcomes
import prefix_cache
import programs
import second_run
import trace_reading
import views

PROGRAM = "prerq-rehearse"
REPO = Path(__file__).resolve().parents[2]
WINE_DIR = Path("/usr/lib/wine")
DEFAULT_TIMEOUT = 30 * 60
# Setup.exe shows its prerequisite dialog after the survey, within seconds; a minute and a half
# leaves room for a loaded machine's first Wine start.
DIALOG_LIMIT = 90
# Setup.exe waits at most 500 ms for its last trace lines to reach the listener.
TRACE_DRAIN = 1.5
POLL = 0.2
# wineserver -k ends the prefix's programs within a second or two; a server that does not answer
# is killed with whatever else carries the work folder in its environment.
WINESERVER_STOP_LIMIT = 30
STRAY_LIMIT = 10

PE_MACHINES = {0x014C: 32, 0x8664: 64}


class CannotRehearse(Exception):
    """The rehearsal itself could not run: exit 2 with this one line."""


class Hung(Exception):
    """A program of the run did not end in time: exit 2, with the report so far."""


def pe_bitness(path: Path) -> Optional[int]:
    """32 or 64 from the PE header's machine field; None when the file is no Windows program."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 6 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    return PE_MACHINES.get(struct.unpack_from("<H", head, offset + 4)[0])


# What a rehearsal machine takes from the caller's environment: where its programs are, and the
# name that Wine gives the prefix's user (C:\users\<USER>). Everything else is set by the run.
INHERITED_VARIABLES = ("PATH", "USER", "LOGNAME")


def host_runs_32bit() -> bool:
    loader = WINE_DIR / "wine"
    if not os.access(loader, os.X_OK):
        return False
    try:
        return subprocess.run([str(loader), "--version"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def default_checker(bitness: int) -> Path:
    preset = "windows" if bitness == 32 else "windows-x64"
    return REPO / "build" / preset / "checker" / "prerq-check.exe"


@dataclass
class Component:
    index: int
    name: str
    id: str
    line: Optional[int]
    key: str
    before: Optional[dict] = None  # the trace's survey line
    installer: Optional[trace_reading.Run] = None
    probe: Optional[str] = None  # prerq-check --probe's text afterwards
    installed_after: Optional[bool] = None
    cmd: str = ""  # Cmd_i as Setup.exe reads it
    cmd_line: Optional[int] = None
    handoff: list = field(default_factory=list)  # outcomes.Child: what its installer left running
    learned: Optional[dict] = None  # learning_run.learn(): its installer run alone
    package_file: Optional[str] = None  # the media's package that its command installs
    near_misses: List[dict] = field(default_factory=list)  # the probe's, each {"kind", "text", ...}
    other_view: Optional[views.OtherView] = None  # the other bitness's answer afterwards

    def probe_text(self) -> str:
        """The probe's verdict with what it found close by."""
        return "; ".join([self.probe or ""] + ["near miss: " + m["text"] for m in self.near_misses])

    def fault(self) -> Optional[str]:
        """The compiler-style line of a component that the run did not make present, or None."""
        run = self.installer
        failed = outcomes.installer_fault(self)
        if failed:
            return failed
        if run is None or self.installed_after is not False:
            return None
        where = f"_prerq.conf:{self.line}: " if self.line else "_prerq.conf: "
        subject = f'{self.key} "{self.id}" ({self.name})'
        if run.not_started:
            return f"{where}{subject}: its installer did not start ({run.not_started})"
        return (f"{where}{subject} does not find what its installer wrote: still missing after it ran "
                f"({trace_reading.exit_text(run.exit_code)}); the probe: {self.probe_text()}")


@dataclass
class Rehearsal:
    media: Path
    setup_exe: Path
    bitness: int
    language: str
    screenshots: Path
    timeout: float
    components: List[Component] = field(default_factory=list)
    checker_exit: Optional[int] = None
    checker_findings: List[dict] = field(default_factory=list)
    trace: trace_reading.Trace = field(default_factory=trace_reading.Trace)
    shots: dict = field(default_factory=dict)
    hang: Optional[dict] = None
    seconds: dict = field(default_factory=dict)
    began: float = 0.0  # monotonic seconds at the rehearsal's start: the clock of the learning runs' spans
    work: Optional[Path] = None
    outcome: outcomes.Outcomes = field(default_factory=outcomes.Outcomes)
    written: Optional[str] = None  # what --write wrote

    template: Optional[tuple] = None  # (its folder, made by this rehearsal, kept in no cache)
    before_commands: List[before_setup.BeforeCommand] = field(default_factory=list)
    drift: dict = field(default_factory=dict)  # component index -> (finding, proposals): before_setup
    second: Optional[second_run.SecondRun] = None

    shipped_bitness: int = views.PRODUCT_BITNESS
    commands: List[tuple] = field(default_factory=list)  # (key, line, command line) of every row
    idle: float = idle_watch.DEFAULT_IDLE
    idle_watch: Optional[str] = None  # why there is none, when there is none

    def faults(self) -> List[str]:
        lines = [self.drift[c.index][0] if c.index in self.drift
                 else c.fault() or views.fault(c, self.bitness, self.shipped_bitness) for c in self.components]
        lines += [outcomes.handoff_fault(c, c.handoff, outcomes.what_came_next(self.components, c.index,
                                                                              len(self.trace.setup_commands)))
                  for c in self.components if c.handoff]
        if self.second:
            lines += second_run.disagreements(self.components, self.second)
        if self.trace.pin_changed:
            lines.append(f"Setup.exe ran nothing: pinned media changed: {self.trace.pin_changed}")
        return [line for line in lines if line]

    def second_run_lists(self) -> Optional[List[str]]:
        return self.second.lists(self.components) if self.second else None

    def exit_code(self) -> int:
        if self.hang:
            return 2
        return 1 if self.faults() else 0


class Session:
    """The throwaway machine: a private X display, a fresh Wine prefix in a temporary folder, and
    every process started in it. close() ends them all and removes the folder.

    A new prefix is linked to the machine it runs on: Z: is /, and the user's Desktop, Documents,
    Downloads, Music, Pictures and Videos are links to $HOME (or its folders of those names), and
    wineboot writes its menus and file types into $HOME. So the session has a HOME of its own in
    the work folder, the links become folders of the prefix, and C: is its only drive: the media
    copy and the checker are put in C:\\rehearsal."""

    def __init__(self, work: Path, bitness: int, language: str):
        self.work = work
        self.prefix = self.work / "prefix"
        # The media is copied here first, so that a media that cannot be copied is told before the
        # prefix is made, and moved into C: once the prefix is there.
        self.media = self.work / "media"
        self.checker: Optional[Path] = None
        self.bitness = bitness
        self.loader = str(WINE_DIR / ("wine" if bitness == 32 else "wine64"))
        self.wine64 = str(WINE_DIR / "wine64")
        self.wineserver = str(WINE_DIR / "wineserver")
        self.processes: List[subprocess.Popen] = []
        self.beside: List[Path] = []  # the work folders of machines beside this one (learning runs)
        self.niceness = 0  # what the programs started here yield to others (nice)
        self.template: Optional[Path] = None  # the fresh prefix, for more copies of it
        self.template_built = False
        self.copy_seconds = 0.0
        self.xvfb: Optional[subprocess.Popen] = None
        home = self.work / "home"
        home.mkdir()
        # The media's installers are untrusted: they see only what Wine and the run need, never
        # the caller's secrets (a signing password, an SSH agent, tokens) nor its folders
        # (XDG_*, which Wine reads for user-dirs.dirs).
        self.env = {k: v for k, v in os.environ.items() if k in INHERITED_VARIABLES}
        self.env.update({
            "HOME": str(home),
            "WINEPREFIX": str(self.prefix), "WINEARCH": "win64", "WINEDEBUG": "-all",
            # No dialog offering Wine's Mono and Gecko add-ons: nobody would click it.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LC_ALL": "ja_JP.UTF-8" if language == "ja" else "C.UTF-8",
            # What Wine and the X tools put in the temporary folder goes with the work folder.
            "TMPDIR": str(self.work),
        })

    def start_display(self):
        """Its own Xvfb, never the caller's display: -displayfd lets the server pick a free
        number, so that rehearsals and test displays side by side never meet."""
        if not shutil.which("Xvfb"):
            raise CannotRehearse("no Xvfb on this machine: the rehearsal needs a private X display (apt-get install xvfb)")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            raise CannotRehearse("Xvfb did not start: no private X display")
        self.env["DISPLAY"] = ":" + number

    def make_prefix(self, cache: Optional[Path]):
        """A fresh 64-bit prefix, set up as the project's test prefix is (fonts, no crash dialog,
        unmanaged windows that keep real timings): a copy of the template of this Wine kept in
        `cache`, or, without one, of a template made in the work folder (prefix_cache)."""
        root = cache if cache else self.work / "template"
        try:
            self.template, self.template_built, self.copy_seconds = prefix_cache.fresh_prefix(
                self.prefix, root, self.template_version(), self.build_template)
        except prefix_cache.TemplateError as error:
            raise CannotRehearse(str(error))
        # A wineserver that outlives each program (later starts cost a tenth of a second), and
        # Wine's services started now, holding none of the handles of the programs to come.
        self.spawn([self.wineserver, "-p"], stdout=subprocess.DEVNULL)
        self.run_tool([self.wine64, "cmd", "/c", "exit"], 120)

    def build_template(self, prefix: Path, made: Optional[Path] = None):
        environment = dict(self.env, WINEPREFIX=str(prefix))
        prefix_cache.build_template(prefix, WINE_DIR,
                                    lambda command, limit: self.run_tool(command, limit, env=environment), made)

    def template_version(self) -> str:
        # wineboot fills the 32-bit half of the prefix only where the 32-bit loader is installed.
        loaders = " with its 32-bit loader" if host_runs_32bit() else ""
        return prefix_cache.wine_version(self.wine64) + loaders

    def bring_in(self, checker: Path):
        """The media copy and the checker into C:\\rehearsal, the only place that Windows programs
        of the prefix reach beside the prefix itself."""
        inside = self.prefix / "drive_c" / "rehearsal"
        inside.mkdir()
        os.replace(self.media, inside / "media")
        self.media = inside / "media"
        self.checker = inside / checker.name
        shutil.copy(checker, self.checker)

    def run_tool(self, command, limit, cwd=None, env=None) -> subprocess.CompletedProcess:
        """Runs a program to its end; its output through files, not pipes: Wine's own services,
        started by the first program of a prefix, inherit its handles and would hold a pipe open
        long after the program ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = self.spawn(command, cwd=cwd, stdout=out, stderr=err, env=env)
            try:
                process.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                raise CannotRehearse(f"{Path(command[0]).name} {' '.join(Path(c).name for c in command[1:3])} "
                                     f"did not end within {limit} s")
            self.processes.remove(process)  # ended: nothing left to stop
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())

    def spawn(self, command, cwd=None, stdout=None, stderr=subprocess.DEVNULL, env=None) -> subprocess.Popen:
        if self.niceness:
            command = ["nice", "-n", str(self.niceness), *command]  # nice runs the program in its own process
        process = subprocess.Popen(command, env=env or self.env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=stderr, start_new_session=True)
        self.processes.append(process)
        return process

    def x(self, *command, limit=10) -> str:
        """An X tool on the private display (xdotool, import); its output, or "" when it failed."""
        try:
            done = subprocess.run(list(command), env=self.env, capture_output=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return ""
        return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else ""

    def shoot(self, path: Path) -> Optional[Path]:
        """The screen cut to what is on it: without a window manager the windows sit on black."""
        try:
            shot = subprocess.run(["import", "-window", "root", "png:-"], env=self.env, capture_output=True, timeout=20)
            trimmed = subprocess.run(["convert", "png:-", "-trim", "+repage", str(path)], input=shot.stdout,
                                     capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            return None
        return path if trimmed.returncode == 0 and path.is_file() else None

    def visible_windows(self) -> List[str]:
        names = []
        for window in self.x("xdotool", "search", "--onlyvisible", "--name", "").split():
            name = self.x("xdotool", "getwindowname", window).strip()
            if name:
                names.append(name)
        return names

    def close(self):
        """Ends everything and removes the work folder; never raises, and a second Ctrl+C or
        SIGTERM waits until it is done (it is raised afterwards)."""
        held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, held)
        try:
            if self.prefix.exists():
                # Every Windows process of this prefix, and its wineserver.
                try:
                    subprocess.run([self.wineserver, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=WINESERVER_STOP_LIMIT)
                except (OSError, subprocess.TimeoutExpired):
                    pass
            for process in self.processes + ([self.xvfb] if self.xvfb else []):
                if process.poll() is None:
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    pass
            # The wineserver starts a session of its own, and the programs that it and the Windows
            # programs start are no children of ours: what is left is found by the work folder
            # that everything started here carries in its environment.
            for folder in [self.work] + self.beside:
                end_processes_of(folder)
            shutil.rmtree(self.work, ignore_errors=True)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, held)


def processes_of(work: Path) -> List[int]:
    """The live processes whose environment has TMPDIR set to the work folder."""
    marker = b"TMPDIR=" + os.fsencode(work)
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            state = (entry / "stat").read_bytes().rsplit(b")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state != b"Z":  # ended, waiting for its parent to read its exit status
            found.append(int(entry.name))
    return found


def end_processes_of(work: Path):
    deadline = time.monotonic() + STRAY_LIMIT
    while time.monotonic() < deadline:
        left = processes_of(work)
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        time.sleep(0.1)


def check_media(media: Path):
    if not media.exists():
        raise CannotRehearse(f"the media folder {media} does not exist")
    if not media.is_dir():
        raise CannotRehearse(f"{media} is not a folder: give the media folder, where Setup.exe and _prerq.conf are")
    if not any(media.iterdir()):
        raise CannotRehearse(f"the media folder {media} is empty")
    if not (media / "_prerq.conf").exists():
        raise CannotRehearse(f"the media folder {media} has no _prerq.conf: Setup.exe would find no components")


def read_json(done: subprocess.CompletedProcess, what: str) -> dict:
    try:
        return json.loads(done.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        error = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise CannotRehearse(f"{what} gave no JSON (exit code {done.returncode})" + (f": {error[-1]}" if error else ""))


def read_components(session: Session, rehearsal: Rehearsal):
    """What Setup.exe will read, from prerq-check on the media copy: the components with the
    lines of their IDs, for the report's compiler-style lines."""
    done = session.run_tool([session.loader, str(session.checker), "--json"], 300, cwd=session.media)
    if done.returncode == 3:
        error = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise CannotRehearse("prerq-check cannot use this _prerq.conf" + (f": {error[-1]}" if error else ""))
    report = read_json(done, "prerq-check")
    rehearsal.checker_exit = done.returncode
    rehearsal.checker_findings = report.get("findings", [])
    for entry in report["components"]["entries"]:
        rehearsal.components.append(Component(index=entry["index"], name=entry["name"]["value"],
                                              id=entry["id"]["value"], line=entry["id"]["line"],
                                              key=entry["id"]["key"], cmd=entry["cmd"]["value"],
                                              cmd_line=entry["cmd"]["line"],
                                              package_file=(entry.get("package") or {}).get("file")))
    for entry in report["components"]["entries"] + report.get("setup", {}).get("entries", []):
        cmd = entry.get("cmd") or {}
        rehearsal.commands.append((cmd.get("key"), cmd.get("line"), cmd.get("value")))


def probe_after(session: Session, rehearsal: Rehearsal):
    done = session.run_tool([session.loader, str(session.checker), "--probe", "--json"], 300, cwd=session.media)
    report = read_json(done, "prerq-check --probe")
    entries = {entry["index"]: entry for entry in report["components"]["entries"]}
    for component in rehearsal.components:
        entry = entries.get(component.index, {})
        component.probe = entry.get("probe")
        component.near_misses = entry.get("nearMisses") or []
        if component.probe:
            component.installed_after = trace_reading.probe_says_installed(component.probe)
        if entry:
            component.other_view = views.ask_other_view(session, entry, rehearsal.bitness)


def start_listener(session: Session, trace_file: Path) -> subprocess.Popen:
    """prerq-check.exe --listen in the prefix's session, its lines into trace_file as they come.
    Only one listener can own the session's debug-output buffer; the prefix is ours alone."""
    said = session.work / "listener.err"
    with open(trace_file, "wb") as output, open(said, "wb") as errors:
        listener = session.spawn([session.loader, str(session.checker), "--listen"], stdout=output, stderr=errors)
    # Setup.exe hands its lines over only while a listener's buffer exists, so Setup.exe starts
    # once the listener says that it listens (it says so with its buffers made).
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        text = said.read_text(encoding="utf-8", errors="replace")
        if "prerq-check: listening " in text:
            return listener
        if listener.poll() is not None:
            lines = text.strip().splitlines()
            raise CannotRehearse(f"{session.checker.name} --listen ended at once (exit code {listener.returncode})" +
                                 (f": {lines[-1]}" if lines else "") + "; the rehearsal follows Setup.exe through it")
        time.sleep(0.1)
    raise CannotRehearse(f"{session.checker.name} --listen did not say within 60 s that it listens")


class TraceFollower:
    """Reads the listener's file as it grows and applies each of Setup.exe's lines."""

    def __init__(self, path: Path, trace: trace_reading.Trace, show):
        self.path, self.trace, self.show = path, trace, show
        self.offset = 0
        self.partial = b""

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            text = trace_reading.parse_listener_line(raw.decode("utf-8", "replace"))
            if text is None:
                continue
            live = trace_reading.apply(self.trace, text, time.monotonic())
            if live:
                self.show(live)


def drive(session: Session, rehearsal: Rehearsal, follower: TraceFollower, watch: Optional[idle_watch.IdleWatch] = None):
    """Runs Setup.exe, presses Install, and waits for it to end, each installer within the limit
    and none waiting idle with a window open for longer than the idle limit."""
    setup = session.spawn([session.loader, "Setup.exe"], cwd=session.media, stdout=subprocess.DEVNULL)
    started = time.monotonic()
    dialog = None
    while setup.poll() is None and dialog is None:
        follower.poll()
        found = session.x("xdotool", "search", "--onlyvisible", "--class", r"^setup\.exe$").split()
        if found:
            dialog = found[0]
            break
        if time.monotonic() - started > DIALOG_LIMIT:
            hang(session, rehearsal, "Setup.exe", f"showed no dialog and did not end within {DIALOG_LIMIT} s")
        time.sleep(POLL)
    if dialog:
        time.sleep(0.5)  # the list filled and painted
        rehearsal.shots["prerequisites"] = session.shoot(rehearsal.screenshots / "prerequisites.png")
        session.x("xdotool", "windowfocus", dialog, "key", "Return")

    last_event = time.monotonic()
    seen_lines = 0
    while setup.poll() is None:
        follower.poll()
        now = time.monotonic()
        if len(rehearsal.trace.lines) != seen_lines:
            seen_lines, last_event = len(rehearsal.trace.lines), now
        if "progress" not in rehearsal.shots and session.x("xdotool", "search", "--onlyvisible", "--name",
                                                            r"^Installing\.\.\. [0-9]"):
            time.sleep(0.1)
            rehearsal.shots["progress"] = session.shoot(rehearsal.screenshots / "progress.png")
        running = rehearsal.trace.running()
        if running:
            kind, run = running
            component = next((c for c in rehearsal.components if c.index == run.index), None)
            what = (f'the installer of component {run.index} "{component.name if component else run.index}"'
                    if kind == "installer" else f"setup command {run.index}")
            if now - run.started_at > rehearsal.timeout:
                hang(session, rehearsal, what, f"did not end within {rehearsal.timeout:g} s: {run.command}")
            waiting = watch.waiting(run.pid, now) if watch else None
            if waiting:
                hang(session, rehearsal, what, f"waits for a click: its window {waiting['text']} stayed the same "
                     f"and it used no processor time for {waiting['idleSeconds']:g} s: {run.command}", waiting)
        elif now - last_event > rehearsal.timeout:
            hang(session, rehearsal, "Setup.exe", f"said nothing for {rehearsal.timeout:g} s and did not end")
        time.sleep(POLL)
    time.sleep(TRACE_DRAIN)
    follower.poll()


def hang(session: Session, rehearsal: Rehearsal, what: str, why: str, waiting: Optional[dict] = None):
    shot = session.shoot(rehearsal.screenshots / "hang.png")
    windows = [name for name in session.visible_windows()]
    rehearsal.hang = {"what": what, "why": why, "screenshot": str(shot) if shot else None, "windows": windows,
                      "waitingWindow": waiting}
    raise Hung()


@dataclass
class Inputs:
    """What a rehearsal runs, checked before anything starts."""
    media: Path  # as given: the report names it so
    setup_exe: Path
    bitness: int
    checker: Path


def check_inputs(args) -> Inputs:
    media = Path(args.media)
    check_media(media)
    setup_exe = Path(args.setup_exe).resolve() if args.setup_exe else media / "Setup.exe"
    if not setup_exe.is_file():
        raise CannotRehearse(f"no {setup_exe}: give the Setup.exe to run with --setup-exe FILE")
    bitness = pe_bitness(setup_exe)
    if bitness is None:
        raise CannotRehearse(f"{setup_exe} is not a 32-bit or 64-bit Windows program")
    checker = Path(args.checker).resolve() if args.checker else default_checker(bitness)
    if not checker.is_file():
        raise CannotRehearse(f"no {checker}: build the {'windows' if bitness == 32 else 'windows-x64'} preset or give --checker FILE")
    if pe_bitness(checker) != bitness:
        raise CannotRehearse(f"{checker} is not {bitness}-bit like {setup_exe.name}: the probe must read the registry view that Setup.exe reads")
    return Inputs(media, setup_exe, bitness, checker)


def rehearse(args, inputs: Inputs, show) -> Rehearsal:
    media, setup_exe, bitness, checker = inputs.media, inputs.setup_exe, inputs.bitness, inputs.checker
    if not os.access(WINE_DIR / "wine64", os.X_OK) or not os.access(WINE_DIR / "wineserver", os.X_OK):
        raise CannotRehearse(f"no Wine in {WINE_DIR} (apt-get install wine wine64): the rehearsal runs Setup.exe under Wine")
    for tool in ("xdotool", "import", "convert"):
        if not shutil.which(tool):
            raise CannotRehearse(f"no {tool} on this machine: the rehearsal presses Install and takes screenshots with "
                                 "xdotool and ImageMagick")

    screenshots = Path(args.screenshots).resolve() if args.screenshots else Path(tempfile.mkdtemp(prefix="prerq-rehearsal-"))
    screenshots.mkdir(parents=True, exist_ok=True)
    rehearsal = Rehearsal(media=media, setup_exe=setup_exe, bitness=bitness, language=args.lang,
                          screenshots=screenshots, timeout=args.timeout, idle=args.idle,
                          shipped_bitness=views.shipped_bitness(media, bool(args.setup_exe), bitness, pe_bitness))
    session = None
    learner = None
    began = rehearsal.began = time.monotonic()
    try:
        session = Session(Path(tempfile.mkdtemp(prefix="prerq-rehearse-")), bitness, args.lang)
        rehearsal.work = session.work
        copy_media(media, setup_exe if args.setup_exe else None, session.media)
        session.start_display()
        session.make_prefix(None if args.no_prefix_cache else prefix_cache.cache_folder(os.environ))
        session.bring_in(checker)
        learner = learning_run.Learning(session, rehearsal, inputs, args, sys.modules[__name__])
        if args.learn:
            learner.prepare()
        rehearsal.seconds["prefix"] = round(time.monotonic() - began, 1)
        rehearsal.template = (session.template.parent, session.template_built, bool(args.no_prefix_cache))
        rehearsal.seconds["prefix copy"] = session.copy_seconds
        before_began = time.monotonic()
        rehearsal.before_commands = before_setup.run_commands(session, args.before, CannotRehearse)
        if args.before:
            rehearsal.seconds["before"] = round(time.monotonic() - before_began, 1)
        check_began = time.monotonic()
        read_components(session, rehearsal)
        rehearsal.seconds["check"] = round(time.monotonic() - check_began, 1)
        unrunnable = programs.unrunnable(session.media, rehearsal.commands, pe_bitness, host_runs_32bit)
        if unrunnable:
            raise CannotRehearse(programs.refusal(unrunnable, emulated_machine.available(REPO)))
        idle = start_idle_watch(session, rehearsal, checker)
        learner.start([c for c in rehearsal.components if learning_run.wanted_before_the_run(c, args.learn)])
        trace_file = screenshots / "trace.txt"
        listener = start_listener(session, trace_file)
        follower = TraceFollower(trace_file, rehearsal.trace, show)
        watch = outcomes.ProcessWatch(session.work, rehearsal.trace,
                                      ignore=[r"C:\rehearsal\media\Setup.exe", "C:\\rehearsal\\" + checker.name,
                                              "C:\\rehearsal\\" + idle_watch.HELPER])
        run_began = time.monotonic()
        try:
            drive(session, rehearsal, outcomes.Watched(follower, watch), idle)
        except Hung:
            follower.poll()
            raise
        finally:
            rehearsal.seconds["run"] = round(time.monotonic() - run_began, 1)
            attach_trace(rehearsal)
        if listener.poll() is not None and not rehearsal.trace.lines:
            raise CannotRehearse("the listener ended before Setup.exe said anything: no trace to follow")
        if not rehearsal.trace.lines:
            raise CannotRehearse("no trace came from Setup.exe: is it this project's Setup.exe?")
        # The probe comes once what the installers left running has ended too.
        rehearsal.outcome.waited = watch.wait_for_all(rehearsal.timeout)
        for index, children in watch.handoffs().items():
            for component in rehearsal.components:
                if component.index == index:
                    component.handoff = children
        probe_began = time.monotonic()
        probe_after(session, rehearsal)
        if args.before:
            rehearsal.drift = before_setup.findings(session, rehearsal)
        rehearsal.seconds["probe"] = round(time.monotonic() - probe_began, 1)
        # The second run needs the first run's prefix and listener; the learning runs still to
        # start remove that prefix.
        second_began = time.monotonic()
        rehearsal.second = second_run.run(session, rehearsal, follower, TraceFollower)
        rehearsal.seconds["second run"] = round(time.monotonic() - second_began, 1)
        learn_began = time.monotonic()
        learner.finish()
        rehearsal.seconds["learning"] = round(time.monotonic() - learn_began, 1)
        if args.write:
            rehearsal.written = learning_run.write_copy(rehearsal, media / "_prerq.conf", Path(args.write))
    except Hung:
        pass
    finally:
        if learner:
            learner.abandon()
        if session:
            session.close()
        rehearsal.seconds["total"] = round(time.monotonic() - began, 1)
    return rehearsal


def start_idle_watch(session: Session, rehearsal: Rehearsal, checker: Path) -> Optional[idle_watch.IdleWatch]:
    helper = idle_watch.find_helper(checker, rehearsal.bitness, REPO)
    if helper is None or pe_bitness(helper) is None:
        rehearsal.idle_watch = f"no {idle_watch.HELPER} beside the checker or in the build tree: only --timeout ends a waiting installer"
        return None
    loader = session.wine64 if pe_bitness(helper) == 64 else str(WINE_DIR / "wine")
    return idle_watch.IdleWatch(session, helper, loader, rehearsal.idle)


def copy_media(media: Path, setup_exe: Optional[Path], copy: Path):
    """The media as Setup.exe will see it, links followed (a media on a disc or in a zip has none);
    a file that cannot be read, such as a link that leads nowhere, stops the rehearsal."""
    try:
        shutil.copytree(media.resolve(), copy, symlinks=False)
    except shutil.Error as error:
        failed = error.args[0]  # (source, copy, why) of each file that it could not copy
        source, _, why = failed[0]
        if os.path.islink(source) and not os.path.exists(source):
            why = "a link that leads nowhere"
        others = f" ({len(failed) - 1} more files could not be copied either)" if len(failed) > 1 else ""
        raise CannotRehearse(f"cannot copy {os.path.relpath(source, media.resolve())} of the media: {why}{others}")
    except OSError as error:
        raise CannotRehearse(f"cannot copy the media: {error}")
    if setup_exe:
        shutil.copy(setup_exe, copy / "Setup.exe")


def attach_trace(rehearsal: Rehearsal):
    for component in rehearsal.components:
        component.before = rehearsal.trace.before.get(component.index)
        component.installer = rehearsal.trace.installers.get(component.index)


def state_before(component: Component) -> str:
    if component.before is None:
        return "unknown (no survey line)"
    return "installed" if component.before["installed"] else "missing"


def installer_text(component: Component) -> str:
    run = component.installer
    if run is None:
        return "not run" if component.before and component.before["installed"] else "not started"
    if run.not_started:
        return "not started: " + run.not_started
    if not run.ended:
        return "still running"
    return "ran, " + trace_reading.exit_text(run.exit_code)


def after_text(component: Component) -> str:
    if component.installed_after is None:
        return "not asked"
    return "installed" if component.installed_after else "still missing"


# Setup.exe's last line says how it ended; a trace without it is not of a whole run.
TRACE_NOT_WHOLE = (f"the trace has no last line ({trace_reading.FORMATS['ending']}): Setup.exe did not end "
                   "whole (it crashed or was ended), or the listener lost its last lines")


def format_text(r: Rehearsal) -> str:
    machine = views.header(r.bitness, r.shipped_bitness)
    language = "Japanese (LC_ALL=ja_JP.UTF-8)" if r.language == "ja" else "English"
    out = [f"Rehearsal of {r.media}: {machine}, {language}, {r.seconds.get('total', 0):g} s "
           f"(prefix {r.seconds.get('prefix', 0):g} s{template_text(r)}, run {r.seconds.get('run', 0):g} s)", ""]
    for step in r.before_commands:
        out.append(f"before Setup.exe: {step.command}: {trace_reading.exit_text(step.exit_code)}, {step.seconds:g} s")
    if r.before_commands:
        out.append("")
    rows = [("component", "before", "installer", "after")]
    for c in r.components:
        rows.append((f"{c.index} {c.name}", state_before(c), installer_text(c), after_text(c)))
    widths = [max(len(row[i]) for row in rows) for i in range(3)]
    for n, row in enumerate(rows):
        out.append("  ".join(cell.ljust(widths[i]) if i < 3 else cell for i, cell in enumerate(row)).rstrip())
        if n == 0:
            continue
        component = r.components[n - 1]
        if component.installed_after is False and component.probe:
            out.append(" " * 4 + "why: " + component.probe_text())
        views_differ = views.remark(component, r.bitness, r.shipped_bitness)
        if views_differ:
            out.append(" " * 4 + "other view: " + views_differ)
    out.append("")
    setup = r.trace.setup_commands
    if setup:
        out.append("setup commands that started:")
        for index in sorted(setup):
            run = setup[index]
            state = ("not started, " + run.not_started) if run.not_started else \
                (trace_reading.exit_text(run.exit_code) if run.ended else "still running")
            out.append(f"  {index} {run.command or ''}: {state}".replace(" :", ":"))
    elif not r.hang:
        out.append("setup commands that started: none")
    if r.second:
        listed = r.second_run_lists()
        if listed is None:
            out.append(f"a second run: Setup.exe started again {r.second.trouble}")
        else:
            out.append("a second run lists: " + (", ".join(listed) if listed else "nothing (every component is found)"))
    if r.checker_exit:
        errors = sum(1 for f in r.checker_findings if f.get("severity") == "error")
        warnings = sum(1 for f in r.checker_findings if f.get("severity") == "warning")
        out.append(f"prerq-check: {errors} errors, {warnings} warnings on this _prerq.conf (run prerq-check for them)")
    out.append("screenshots: prerequisite dialog " + shown_path(r.shots.get("prerequisites"), "none (nothing was missing)")
               + ", progress dialog " + shown_path(r.shots.get("progress"), "none"))
    out.append(f"trace: {r.screenshots / 'trace.txt'}")
    if not r.hang and r.trace.lines and r.trace.ending is None:
        out.append("  " + TRACE_NOT_WHOLE)
    if r.hang:
        out.append("")
        out.append(f"HUNG: {r.hang['what']} {r.hang['why']}")
        if r.hang["windows"]:
            out.append("  windows open: " + ", ".join(f'"{w}"' for w in r.hang["windows"]))
        if r.hang.get("waitingWindow"):
            out.append("  the window says: " + r.hang["waitingWindow"]["text"])
        out.append("  screenshot: " + shown_path(r.hang["screenshot"], "none"))
    if r.idle_watch:
        out.append("idle watch: " + r.idle_watch)
    faults = r.faults()
    if faults:
        out.append("")
        out.extend(faults)
        for _, (_, proposals) in sorted(r.drift.items()):
            out.extend(proposals)
    elif not r.hang:
        out.append("")
        out.append("every component is found after its installer ran")
    suggested = learning_run.proposal_lines(r)
    if suggested:
        out.append("")
        out.append("what the installers wrote, each run alone to its end:")
        out.extend(suggested)
    if r.written:
        out.append("written: " + r.written)
    return "\n".join(out) + "\n"


def template_text(r: Rehearsal) -> str:
    if not r.template:
        return ""
    folder, made, uncached = r.template
    if uncached:
        return ": made with wineboot, no template kept"
    return f": template made in {folder}" if made else ": copied from the template"


def shown_path(path, otherwise: str) -> str:
    return str(path) if path else otherwise


def format_json(r: Rehearsal) -> str:
    def run_json(run: Optional[trace_reading.Run]):
        if run is None:
            return None
        return {"command": run.command or None, "pid": run.pid, "started": run.pid is not None,
                "notStarted": run.not_started, "ended": run.ended, "exitCode": run.exit_code,
                "exitMeaning": trace_reading.exit_meaning(run.exit_code)}

    document = {
        "media": str(r.media), "setupExe": str(r.setup_exe), "bitness": r.bitness, "language": r.language,
        "shippedBitness": r.shipped_bitness, "idleSeconds": r.idle, "idleWatch": r.idle_watch,
        "seconds": r.seconds, "workFolder": str(r.work) if r.work else None,
        "prefixTemplate": None if not r.template else {
            "folder": None if r.template[2] else str(r.template[0]), "madeNow": r.template[1]},
        "components": [{
            "index": c.index, "name": c.name, "id": c.id, "line": c.line, "key": c.key,
            "missingBefore": None if c.before is None else not c.before["installed"],
            "surveyLine": c.before["probe"] if c.before else None,
            "installer": run_json(c.installer),
            "cmd": c.cmd, "cmdLine": c.cmd_line,
            "installerFailed": outcomes.installer_failed(c.installer),
            "handoff": [child.to_json() for child in c.handoff],
            "learning": learning_run.learning_json(c),
            "installedAfter": c.installed_after, "probe": c.probe, "nearMisses": c.near_misses,
            "otherView": views.document(c.other_view),
        } for c in r.components],
        "setupCommands": [dict(index=i, **run_json(run)) for i, run in sorted(r.trace.setup_commands.items())],
        "before": [{"command": b.command, "exitCode": b.exit_code, "exitMeaning": trace_reading.exit_meaning(b.exit_code),
                    "seconds": b.seconds} for b in r.before_commands],
        "drift": [{"index": i, "finding": finding, "proposals": proposals}
                  for i, (finding, proposals) in sorted(r.drift.items())],
        "secondRun": None if not r.second else {
            "lists": r.second_run_lists(), "ended": r.second.ended_how or None, "trouble": r.second.trouble,
            "survey": {str(i): seen["probe"] for i, seen in sorted(r.second.trace.before.items())}},
        "checkerExitCode": r.checker_exit,
        "checkerFindings": r.checker_findings,
        "screenshots": {"prerequisites": shown_path(r.shots.get("prerequisites"), None) and str(r.shots["prerequisites"]),
                        "progress": shown_path(r.shots.get("progress"), None) and str(r.shots["progress"])},
        "trace": str(r.screenshots / "trace.txt"),
        "traceEnded": r.trace.ending is not None,
        "hang": r.hang,
        "faults": r.faults(),
        "suggested": learning_run.proposal_lines(r),
        "written": r.written,
        "exitCode": r.exit_code(),
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Installs a media's prerequisites for real in a "
                                     "throwaway Wine prefix and tells whether each ID finds what its installer wrote.")
    parser.add_argument("media", help="the media folder: Setup.exe, _prerq.conf and the installers")
    parser.add_argument("--setup-exe", metavar="FILE", help="the Setup.exe to run on the media (default: the media's own)")
    parser.add_argument("--checker", metavar="FILE",
                        help="prerq-check.exe of Setup.exe's bitness (default: the build tree's)")
    parser.add_argument("--lang", choices=("en", "ja"), default="en", help="the user interface's language")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, metavar="SECONDS",
                        help=f"the time each installer may take (default {DEFAULT_TIMEOUT} s)")
    parser.add_argument("--idle", type=float, default=idle_watch.DEFAULT_IDLE, metavar="SECONDS",
                        help="how long an installer may show the same window while using no processor time "
                        f"before it counts as waiting for a click, and is ended (default {idle_watch.DEFAULT_IDLE} s)")
    parser.add_argument("--screenshots", metavar="DIR", help="where the screenshots and the trace go "
                        "(default: a new folder in the temporary folder)")
    parser.add_argument("--json", action="store_true", help="one JSON document instead of the table")
    parser.add_argument("--learn", action="store_true", help="run every component's installer alone too, and "
                        "say what it wrote as IDs (by default only for the IDs that fail or are placeholders)")
    parser.add_argument("--write", metavar="FILE", help="a copy of _prerq.conf with the best suggested ID in "
                        "place of each failing or placeholder one (never over an existing file)")
    parser.add_argument("--before", action="append", default=[], metavar="COMMAND",
                        help="a command line run in the prefix, from the media copy's folder, before Setup.exe "
                        "starts (repeatable), such as \"msiexec /i newer.msi /qn\" for a machine that has another build")
    parser.add_argument("--no-prefix-cache", action="store_true",
                        help="keep no template prefix in the cache folder: make the fresh prefix with wineboot")
    parser.add_argument("--on-this-host", action="store_true",
                        help="never in the project's emulated 32-bit machine (vm32), where a host that cannot "
                        "run 32-bit programs otherwise rehearses a 32-bit Setup.exe")
    args = parser.parse_args(argv)
    if args.timeout <= 0:
        parser.error("--timeout takes a positive number of seconds")
    if args.idle <= 0:
        parser.error("--idle takes a positive number of seconds")

    try:
        return run(args)
    except Exception as error:  # the program's own fault: never read as a component's (exit 1)
        print(f"{PROGRAM}: internal error, the rehearsal stopped: {one_line(f'{type(error).__name__}: {error}')}",
              file=sys.stderr)
        return 2


def seed_template(made: Path, cache: Path) -> int:
    """The template put in the cache folder from a prefix that wineboot made and nothing has run
    in since (see prefix_cache.build_template), unless one is there. The emulated machine makes
    its test prefix once per boot; a wineboot for the rehearsal tests' template as well took it
    another five minutes, beside the e2e suite."""
    work = Path(tempfile.mkdtemp(prefix="prerq-rehearse-seed-"))
    session = Session(work, 64, "en")
    try:
        prefix_cache.ready_template(cache, prefix_cache.template_name(session.template_version()),
                                    lambda prefix: session.build_template(prefix, made))
    except (prefix_cache.TemplateError, CannotRehearse, OSError) as error:
        print(f"{PROGRAM}: no template seeded from {made}: {one_line(str(error))}", file=sys.stderr)
        return 2
    finally:
        session.close()
    return 0


def one_line(text: str) -> str:
    """stderr's one line, whatever the paths in it hold."""
    return text.replace("\r", "\\r").replace("\n", "\\n")


def run(args) -> int:
    def interrupted(signum, frame):
        raise KeyboardInterrupt()

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    show = (lambda line: None) if args.json else (lambda line: print("  " + line, flush=True))
    try:
        if args.write and os.path.lexists(args.write):
            raise CannotRehearse(f"{args.write} exists: --write makes a new file, never over one")
        inputs = check_inputs(args)
        if inputs.bitness == 32 and not host_runs_32bit():
            if args.on_this_host or not emulated_machine.available(REPO):
                raise CannotRehearse(f"this host cannot run the 32-bit {inputs.setup_exe.name} (its Wine has no working "
                                     "32-bit loader); rehearse the 64-bit build with --setup-exe on this host, or run on "
                                     "a host that runs 32-bit programs")
            target = Path(args.screenshots).resolve() if args.screenshots else \
                Path(tempfile.mkdtemp(prefix="prerq-rehearsal-"))
            target.mkdir(parents=True, exist_ok=True)
            return emulated_machine.rehearse(REPO, args, inputs, target, CannotRehearse)
        rehearsal = rehearse(args, inputs, show)
    except CannotRehearse as error:
        print(f"{PROGRAM}: {one_line(str(error))}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; its processes ended and its prefix removed", file=sys.stderr)
        return 2
    report = format_json(rehearsal) if args.json else format_text(rehearsal)
    sys.stdout.write(report)
    if rehearsal.hang:
        print(f"{PROGRAM}: {rehearsal.hang['what']} {rehearsal.hang['why']}; screenshot: "
              f"{shown_path(rehearsal.hang['screenshot'], 'none')}", file=sys.stderr)
    return rehearsal.exit_code()
