"""A rehearsal of a 32-bit Setup.exe in the project's emulated 32-bit machine (vm32), for
hosts whose Wine cannot run 32-bit programs.

The guest sees only the project folder, at the same absolute path as the host (vm32/run.sh
shares it), so everything the guest reads or writes goes through a work folder in the project's
build/vm32: the media, Setup.exe and the checker when they are elsewhere, the screenshots, and
the guest's report. The guest runs the same rehearsal with --on-this-host, which never looks for
an emulated machine of its own; its report is shown here as it comes, with the work folder's
paths turned back into the ones the caller gave, and its screenshots copied to where the caller
asked for them. The guest gets its command line as a vector of bytes (hand_over), since it runs
each line of its job as shell code and the caller's paths may hold anything. Everything is
removed afterwards, however the run ends: the guest's prefix and processes end with the guest,
and run.sh ends the guest when it is stopped.
"""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Optional

ANNOUNCEMENT = ("this host cannot run 32-bit programs: rehearsing in the emulated 32-bit machine (vm32), "
                "which takes a few minutes")
POLL = 0.5
# run.sh ends the guest on SIGTERM (its exit trap stops qemu); this long before it is killed outright.
STOP_GRACE = 30


def run_script(repo: Path) -> Path:
    return repo / "vm32" / "run.sh"


def available(repo: Path) -> bool:
    return os.access(run_script(repo), os.X_OK) and shutil.which("qemu-system-x86_64") is not None


class GuestRun:
    """One rehearsal in the guest: the work folder, the paths as the guest sees them, and the
    replacements that turn the guest's report back into the caller's paths."""

    def __init__(self, repo: Path):
        self.repo = repo
        work_root = repo / "build" / "vm32"
        work_root.mkdir(parents=True, exist_ok=True)
        self.work = Path(tempfile.mkdtemp(prefix="rehearse-", dir=work_root))
        self.replacements: List[tuple] = []  # (the guest's path, the caller's)

    def shared(self, path: Path, name: str, shown: str) -> Path:
        """The path itself when the guest sees it, else a copy in the work folder; the report names
        it as `shown` either way."""
        resolved = path.resolve()
        if resolved.is_relative_to(self.repo):
            inside = resolved
        else:
            inside = self.work / name
            if resolved.is_dir():
                shutil.copytree(resolved, inside, symlinks=False)
            else:
                inside.mkdir()
                inside = inside / resolved.name
                shutil.copy(resolved, inside)
        if str(inside) != shown:
            self.replacements.append((str(inside), shown))
        return inside

    def hand_over(self, command: List[str]) -> str:
        """The guest's shell line that runs `command` with its output and exit status in the work
        folder. The arguments go in a file, each ended by a NUL byte (which no argument holds),
        read by vm32/run-vector.sh; the line names only that script and the work folder,
        relative to the project folder, where the guest runs its lines: mkdtemp's letters, digits
        and underscores, nothing that a shell reads otherwise."""
        with open(self.work / "argv", "wb") as vector:
            for argument in command:
                vector.write(os.fsencode(argument) + b"\0")
        return shlex.join(["bash", "vm32/run-vector.sh", str(self.work.relative_to(self.repo))])

    def screenshots(self, target: Path) -> Path:
        """Where the guest puts the screenshots and the trace: the target itself when shared."""
        if target.is_relative_to(self.repo):
            return target
        inside = self.work / "screenshots"
        self.replacements.append((str(inside), str(target)))
        return inside

    def as_caller_gave(self, text: str, json_output=False) -> str:
        # The longest first: one path may hold another (Setup.exe in the media folder).
        for inside, shown in sorted(self.replacements, key=lambda r: -len(r[0])):
            if json_output:
                inside, shown = (json.dumps(p, ensure_ascii=False)[1:-1] for p in (inside, shown))
            text = text.replace(inside, shown)
        return text


class Follower:
    """Shows the complete lines of a file that the guest writes, as they come."""

    def __init__(self, path: Path, out, rewrite):
        self.path, self.out, self.rewrite = path, out, rewrite
        self.offset = 0
        self.partial = b""

    def poll(self, final=False):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            data = b""
        self.offset += len(data)
        data = self.partial + data
        complete, _, self.partial = data.rpartition(b"\n") if not final else (data, b"", b"")
        if complete:
            self.out.write(self.rewrite(complete.decode("utf-8", "replace") + ("\n" if not final else "")))
            self.out.flush()


def stop(process: subprocess.Popen):
    if process.poll() is not None:
        return
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=STOP_GRACE)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def rehearse(repo: Path, args, inputs, screenshots_target: Path, cannot_rehearse) -> int:
    """Runs the rehearsal in the guest and returns its exit code; its report on stdout and its
    lines on stderr, as a rehearsal on this host gives them."""
    if getattr(args, "write", None):
        raise cannot_rehearse("--write is not handed to the emulated 32-bit machine: rehearse the 64-bit build with "
                              "--setup-exe on this host, or run on a host that runs 32-bit programs")
    print(ANNOUNCEMENT, file=sys.stderr, flush=True)
    run = GuestRun(repo)
    runner: Optional[subprocess.Popen] = None
    try:
        guest_shots = run.screenshots(screenshots_target)
        # The guest's own folders go with the guest; its template prefix is kept beside the work
        # folders, where the guest's next rehearsals find it.
        cache = [] if args.no_prefix_cache else ["env", f"XDG_CACHE_HOME={repo / 'build' / 'vm32' / 'rehearse-cache'}"]
        command = cache + ["python3", str(repo / "checker" / "rehearse" / "prerq-rehearse"),
                   str(run.shared(inputs.media, "media", str(inputs.media))), "--on-this-host",
                   "--lang", args.lang, "--timeout", f"{args.timeout:g}", "--idle", f"{args.idle:g}",
                   "--screenshots", str(guest_shots)]
        if args.setup_exe:
            command += ["--setup-exe", str(run.shared(inputs.setup_exe, "setup", str(inputs.setup_exe)))]
        if args.checker:
            command += ["--checker", str(run.shared(inputs.checker, "checker", str(inputs.checker)))]
        if args.json:
            command.append("--json")
        if getattr(args, "learn", False):
            command.append("--learn")
        for before in args.before:
            command += ["--before", before]
        if args.no_prefix_cache:
            command.append("--no-prefix-cache")
        out, err, status = (run.work / name for name in ("stdout", "stderr", "status"))
        guest_command = run.hand_over(command)
        log = run.work / "run.log"
        with open(log, "wb") as log_file:
            runner = subprocess.Popen([str(run_script(repo)), guest_command], stdin=subprocess.DEVNULL,
                                      stdout=log_file, stderr=subprocess.STDOUT, start_new_session=True)
        report = Follower(out, sys.stdout, lambda text: run.as_caller_gave(text, args.json))
        while runner.poll() is None:
            report.poll()
            time.sleep(POLL)
        report.poll(final=True)
        if not status.is_file():
            said = [line for line in log.read_text(encoding="utf-8", errors="replace").splitlines() if line.strip()]
            raise cannot_rehearse(f"the emulated 32-bit machine gave no result (vm32/run.sh exit code "
                                  f"{runner.returncode})" + (f": {said[-1]}" if said else ""))
        if err.is_file():
            sys.stderr.write(run.as_caller_gave(err.read_text(encoding="utf-8", errors="replace")))
        if guest_shots != screenshots_target and guest_shots.is_dir():
            shutil.copytree(guest_shots, screenshots_target, dirs_exist_ok=True)
        return int(status.read_text().strip() or 2)
    finally:
        if runner is not None:
            stop(runner)
        shutil.rmtree(run.work, ignore_errors=True)
