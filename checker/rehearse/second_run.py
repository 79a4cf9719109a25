"""The rehearsal's second run: Setup.exe started again in the same prefix after the first run,
as a customer starts it again, and its own survey read from its trace.

The first run's listener still listens, so the second run's lines follow in the same trace
file; they are read into a trace of their own from where the first run's ended. The second run
goes only as far as its survey: with something missing, its prerequisite dialog is cancelled
(Esc, which Setup.exe takes as Cancel and ends on); with nothing missing, Setup.exe goes on to
its setup commands at once, and it is ended as soon as its survey is read, so that a product's
setup does not run a second time. Nothing of either changes what the survey found.

The probe (prerq-check --probe, run before) and this survey read the same machine through the
same probe code, so they agree unless something differs between the two processes: the account,
the elevation, the registry view, the current directory. Where they disagree, that is a
finding at the ID's line.
"""

import subprocess
import time
from dataclasses import dataclass, field
from typing import List, Optional

import trace_reading

SURVEY_LIMIT = 90  # as the first run's dialog: a loaded machine's Wine start
CANCEL_LIMIT = 30


@dataclass
class SecondRun:
    trace: trace_reading.Trace = field(default_factory=trace_reading.Trace)
    ended_how: str = ""  # "cancelled", "ended after its survey", "ended by itself"
    trouble: Optional[str] = None  # why it gave no survey, when it gave none

    def lists(self, components) -> Optional[List[str]]:
        """The names of the components that the second run's survey finds missing, in order; None
        when it gave no survey."""
        if not self.trace.survey_done:
            return None
        return [c.name for c in components
                if c.index in self.trace.before and not self.trace.before[c.index]["installed"]]


def disagreements(components, second: SecondRun) -> List[str]:
    """The compiler-style lines of the components that the probe and the second survey see
    otherwise."""
    lines = []
    for c in components:
        seen = second.trace.before.get(c.index)
        if seen is None or c.installed_after is None or seen["installed"] == c.installed_after:
            continue
        where = f"_prerq.conf:{c.line}: " if c.line else "_prerq.conf: "
        probe_says = "installed" if c.installed_after else "missing"
        survey_says = "installed" if seen["installed"] else "missing"
        lines.append(f'{where}{c.key} "{c.id}" ({c.name}): prerq-check --probe finds it {probe_says}, but Setup.exe '
                     f"started again finds it {survey_says}: {seen['probe']}")
    return lines


def run(session, rehearsal, first_follower, follower_class) -> SecondRun:
    """Starts Setup.exe again in the session's prefix and reads its survey."""
    second = SecondRun()
    follower = follower_class(first_follower.path, second.trace, lambda line: None)
    follower.offset = first_follower.offset
    setup = session.spawn([session.loader, "Setup.exe"], cwd=session.media, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + SURVEY_LIMIT
    while not second.trace.survey_done and setup.poll() is None and time.monotonic() < deadline:
        follower.poll()
        time.sleep(0.1)
    follower.poll()
    if not second.trace.survey_done:
        second.trouble = ("ended before its survey" if setup.poll() is not None
                          else f"gave no survey within {SURVEY_LIMIT} s")
    elif setup.poll() is not None:
        second.ended_how = "ended by itself"
    elif any(not seen["installed"] for seen in second.trace.before.values()):
        second.ended_how = cancel(session, setup)
    else:
        second.ended_how = "ended after its survey, before its setup commands"
    if setup.poll() is None:
        setup.kill()
        setup.wait(timeout=CANCEL_LIMIT)
    follower.poll()
    return second


def cancel(session, setup) -> str:
    """Esc on the prerequisite dialog, once it shows; Setup.exe ends as on Cancel."""
    deadline = time.monotonic() + CANCEL_LIMIT
    while setup.poll() is None and time.monotonic() < deadline:
        found = session.x("xdotool", "search", "--onlyvisible", "--class", r"^setup\.exe$").split()
        if found:
            session.x("xdotool", "windowfocus", found[0], "key", "Escape")
            try:
                setup.wait(timeout=5)
                return "cancelled"
            except subprocess.TimeoutExpired:
                pass
        time.sleep(0.2)
    return "cancelled" if setup.poll() is not None else "ended after its survey (its dialog did not take Esc)"
