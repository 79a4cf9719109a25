"""The idle watch: an installer that waits for a click is found in --idle seconds, not when the
installer's --timeout runs out.

An installer started quietly that still shows a box ("A newer version of ... is already
installed.") waits for a click that nobody gives. It is told from one that works by what it
does: a top-level window of its processes stays the same, and they use no processor time. The
watch asks installer-windows.exe (installer_windows.cpp), in the prefix, for the processor time
of the installer's processes and their windows with their controls' text, every few seconds, and
says when the same window and the same time have held for the idle limit.
"""

import json
import shutil
import tempfile
import time
from pathlib import Path
from typing import Optional

DEFAULT_IDLE = 60
# Each look starts a Windows program (a tenth of a second with the prefix's wineserver kept).
LOOK_EVERY = 2.0
HELPER = "installer-windows.exe"
# A look that has not ended by then is given up (no evidence either way).
LOOK_LIMIT = 30.0
TICKS_PER_SECOND = 10_000_000  # the helper's processor time is in 100 ns units
# "No processor time": less than 1 % of one processor between two looks. A box that waits still
# gets a clock tick now and then (a timer, a caret), counted in 10 ms steps under Wine.
BUSY_SHARE = 0.01


def find_helper(checker: Path, bitness: int, repo: Path) -> Optional[Path]:
    """Beside the checker, as a bundle holds them, else in the build tree of the bitness."""
    preset = "windows" if bitness == 32 else "windows-x64"
    for candidate in (checker.parent / HELPER, checker.parent / "rehearse" / HELPER,
                      repo / "build" / preset / "checker" / "rehearse" / HELPER):
        if candidate.is_file():
            return candidate
    return None


def window_text(window: dict) -> str:
    """ "Title": "the message" [OK] """
    parts = [f'"{window["title"]}"'] if window.get("title") else []
    texts = [" ".join(t.split()) for t in window.get("texts", [])]
    if texts:
        parts.append(": " + " ".join(f'"{t}"' for t in texts))
    if window.get("buttons"):
        parts.append(" " + " ".join(f"[{b.replace('&', '')}]" for b in window["buttons"]))
    return "".join(parts) or "(a window without text)"


class IdleWatch:
    def __init__(self, session, helper: Path, loader: str, idle: float):
        inside = session.prefix / "drive_c" / "rehearsal" / HELPER
        shutil.copy(helper, inside)
        self.session, self.helper, self.loader, self.idle = session, inside, loader, idle
        self.pid: Optional[int] = None
        self.last_look = 0.0
        # (the windows seen, since when, the processor time at the last look, its time)
        self.same: Optional[tuple] = None
        self.looks = 0
        self.pending: Optional[tuple] = None  # (the helper's process, its output file, when it started)

    def start_look(self, pid: int):
        """Starts the helper and returns at once: the rehearsal's loop keeps following the trace
        and the prefix's processes while it runs (a start can take seconds on a busy host, long
        enough for a hand-off's child to come and go unseen)."""
        out = tempfile.TemporaryFile()
        try:
            process = self.session.spawn([self.loader, str(self.helper), str(pid)], stdout=out)
        except OSError:
            out.close()
            return
        self.pending = (process, out, time.monotonic())

    def finished_look(self) -> tuple:
        """(True, what the helper saw or None) once the pending look has ended, else (False, None)."""
        process, out, began = self.pending
        if process.poll() is None:
            if time.monotonic() - began < LOOK_LIMIT:
                return False, None
            process.kill()
            process.wait()
        self.pending = None
        if process in self.session.processes:
            self.session.processes.remove(process)  # ended: nothing left to stop
        with out:
            out.seek(0)
            said = out.read()
        if process.returncode != 0:
            return True, None  # a look that fails is no evidence either way
        self.looks += 1
        try:
            return True, json.loads(said.decode("utf-8", "replace"))
        except json.JSONDecodeError:
            return True, None

    def waiting(self, pid: int, now: float) -> Optional[dict]:
        """The window that has waited for the idle limit, with its text and the seconds; else None."""
        if pid != self.pid:
            self.pid, self.same = pid, None
            if self.pending:
                self.pending[0].kill()
                self.finished_look()
        if self.pending is None:
            if now - self.last_look >= LOOK_EVERY:
                self.last_look = now
                self.start_look(pid)
            return None
        done, seen = self.finished_look()
        if not done:
            return None
        if not seen or not seen.get("windows") or not seen.get("alive"):
            self.same = None
            return None
        windows = json.dumps(seen["windows"], sort_keys=True)
        if (self.same is None or self.same[0] != windows
                or seen["cpu"] - self.same[2] > (now - self.same[3]) * TICKS_PER_SECOND * BUSY_SHARE):
            self.same = (windows, now, seen["cpu"], now)
            return None
        self.same = (windows, self.same[1], seen["cpu"], now)
        if now - self.same[1] < self.idle:
            return None
        window = seen["windows"][0]
        return {"title": window.get("title", ""), "texts": window.get("texts", []),
                "buttons": window.get("buttons", []), "text": window_text(window),
                "idleSeconds": round(now - self.same[1], 1), "cpu100ns": seen["cpu"]}
