"""Runs one component's installer alone, as Setup.exe starts it, in a copy of the rehearsal's
fresh prefix, and reads what it wrote (learning.py ranks it as IDs).

Setup.exe itself starts the installer, from a _prerq.conf of that one component with an empty
ID (always missing): the same command line, the same current directory (the media), the same
process creation. Afterwards the rehearsal waits until the prefix's wineserver has ended, which it
does once every process of the prefix has ended, the installer's hand-offs too; the wineserver
then writes the registry files that are compared.
"""

import concurrent.futures
import copy
import os
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Optional

import learning
import outcomes

# A value left by prerq-check --init where the author must name what an .exe installer writes.
PLACEHOLDER = "<name a registry value that "
LEARNING_NICENESS = 10


def is_placeholder(identifier: str) -> bool:
    return identifier.startswith(PLACEHOLDER) and identifier.endswith(">")


def wants_learning(component, learn_all: bool) -> bool:
    """A component whose ID is a placeholder or empty, or whose installer ran well and left it
    missing; every component with a command with --learn. A failed installer teaches nothing."""
    if not component.cmd or outcomes.installer_failed(component.installer):
        return False
    if learn_all or is_placeholder(component.id) or not component.id.strip():
        return True
    return component.installer is not None and component.installed_after is False


def stop_prefix(session):
    """The prefix's programs ended and its wineserver gone, its registry files written."""
    try:
        subprocess.run([session.wineserver, "-k"], env=session.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([session.wineserver, "-w"], env=session.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except subprocess.TimeoutExpired:
        pass


def copy_prefix(source: Path, target: Path):
    if target.exists():
        shutil.rmtree(target)
    # cp keeps the prefix's links (dosdevices) and is quicker than a copy in Python.
    done = subprocess.run(["cp", "-a", "--reflink=auto", str(source), str(target)], capture_output=True)
    if done.returncode != 0:
        raise OSError(done.stderr.decode("utf-8", "replace").strip())


def folder_bytes(folder: Path) -> int:
    done = subprocess.run(["du", "-sk", str(folder)], capture_output=True)
    try:
        return int(done.stdout.split()[0]) * 1024
    except (IndexError, ValueError):
        return 0


def one_component_conf(component) -> bytes:
    """UTF-16LE with its mark: the name and command reach Setup.exe as prerq-check read them."""
    text = ("[Components]\r\nNum=1\r\nID_0=\r\n"
            f"Name_0={component.name}\r\nCmd_0={component.cmd}\r\n[Setup]\r\nNum=0\r\n")
    return b"\xff\xfe" + text.encode("utf-16-le")


def wanted_before_the_run(component, learn_all: bool) -> bool:
    """Known before the rehearsal's own run: every component with a command with --learn, and
    one whose ID is a placeholder or empty."""
    return bool(component.cmd) and (learn_all or is_placeholder(component.id) or not component.id.strip())


class Learning:
    """The learning runs of one rehearsal, side by side up to the processors and beside the
    rehearsal's own run: those whose need is known before that run (wanted_before_the_run) start
    with it, the others once it has shown them (wants_learning).

    Each run has a machine of its own: a folder in the work folder with a copy of the learning
    template as its prefix (so its own wineserver), its own X display, its own home and its own
    TMPDIR, by which the rehearsal's process watch tells its processes from the rehearsal's own
    run's, and the clean-up still finds them. The learning template is the fresh prefix with the
    media copy and the checker in C:\\rehearsal and the --before commands run, made once, beside
    the rehearsal's own run (with --learn from its start). It is not started before it is copied:
    measured, a template started once more (cmd /c exit) cost 4 s and made each run see Wine's font
    list written again, 26 values more to sort out. A run's copy
    waits while the file system lacks room for it with another to spare (an emulated machine's
    /tmp is memory), unless no other run holds one; each run removes its copy when done. The runs'
    programs are niced, so that where the processors are short the rehearsal's own run, whose
    timing the report shows, goes first."""

    def __init__(self, session, rehearsal, inputs, args, rehearsal_module):
        self.session, self.rehearsal, self.inputs, self.args = session, rehearsal, inputs, args
        self.r = rehearsal_module
        self.runs = {}  # component index -> Future of learn()'s result
        self.making_template = None
        self.template_bytes = 0
        self.copies_held = 0
        self.lock = threading.Lock()
        self.registry_before = None
        self.copies_left = 0  # runs submitted that have not copied the template yet
        self.all_copied = threading.Condition(self.lock)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1)
        self.templater = concurrent.futures.ThreadPoolExecutor(max_workers=1)

    def prepare(self):
        """The learning template begun, before the runs are known."""
        if self.making_template is None:
            self.making_template = self.templater.submit(self.make_template)

    def start(self, components):
        for component in components:
            if component.index in self.runs:
                continue
            self.prepare()
            with self.lock:
                self.copies_left += 1
            self.runs[component.index] = self.pool.submit(self.learn_on_own_machine, component)

    def finish(self):
        """The runs that the rehearsal's own run showed to be needed started too, and every run
        waited for; each wanted component gets its learning. An installer that failed in the
        rehearsal's own run teaches nothing, even where it was learnt beside it."""
        chosen = [c for c in self.rehearsal.components if wants_learning(c, self.args.learn)]
        if any(c.index not in self.runs for c in chosen):
            # The rehearsal's own prefix is done with; its room goes to the learning runs.
            stop_prefix(self.session)
            shutil.rmtree(self.session.prefix, ignore_errors=True)
        self.start(chosen)
        if self.runs:
            # No run copies the template any more: its folder goes while they run.
            template = self.making_template.result()
            with self.lock:
                while self.copies_left:
                    self.all_copied.wait()
            shutil.rmtree(template.parent, ignore_errors=True)
        for component in chosen:
            component.learned = self.runs[component.index].result()
        for run in self.runs.values():
            run.result()  # an error of a run not wanted after all is still the rehearsal's

    def abandon(self):
        """No run starts any more; those running end with the session's processes."""
        self.pool.shutdown(wait=False, cancel_futures=True)
        self.templater.shutdown(wait=False, cancel_futures=True)

    def machine(self, name: str):
        """A session of its own in the work folder, sharing the rehearsal's list of processes."""
        s = self.session
        folder = s.work / name
        (folder / "home").mkdir(parents=True)
        m = copy.copy(s)
        m.work = folder
        m.prefix = folder / "prefix"
        m.media = m.prefix / "drive_c" / "rehearsal" / "media"
        m.checker = m.prefix / "drive_c" / "rehearsal" / s.checker.name
        m.env = dict(s.env, WINEPREFIX=str(m.prefix), HOME=str(folder / "home"), TMPDIR=str(folder))
        m.env.pop("DISPLAY", None)
        m.xvfb = None
        # The rehearsal's own run goes first where the processors are short; the wineserver and
        # every Windows program of the machine inherit this from the first program started in it.
        m.niceness = LEARNING_NICENESS
        with self.lock:
            s.beside.append(folder)
        m.start_display()
        s.processes.append(m.xvfb)  # ended by the session's clean-up too
        return m

    def end_machine(self, m):
        stop_prefix(m)
        if m.xvfb.poll() is None:
            m.xvfb.kill()
        m.xvfb.wait()
        shutil.rmtree(m.work, ignore_errors=True)

    def make_template(self) -> Path:
        r, s = self.r, self.session
        m = self.machine("learning-template")
        try:
            copy_prefix(s.template, m.prefix)
            inside = m.prefix / "drive_c" / "rehearsal"
            inside.mkdir()
            r.copy_media(self.inputs.media, self.inputs.setup_exe if self.args.setup_exe else None, m.media)
            shutil.copy(self.inputs.checker, m.checker)
            r.before_setup.run_commands(m, self.args.before, r.CannotRehearse)
            stop_prefix(m)
        finally:
            if m.xvfb.poll() is None:
                m.xvfb.kill()
            m.xvfb.wait()
        self.template_bytes = folder_bytes(m.prefix)
        # Every run starts from this registry: read once.
        self.registry_before = learning.read_prefix_registry(m.prefix)
        return m.prefix

    def take_room(self):
        while True:
            with self.lock:
                free = shutil.disk_usage(self.session.work).free
                if self.copies_held == 0 or free > 2 * self.template_bytes:
                    self.copies_held += 1
                    return
            time.sleep(1)

    def learn_on_own_machine(self, component) -> dict:
        pending = True

        def copied():
            """This run needs the template no more (however it ends), so that finish() may remove it."""
            nonlocal pending
            if pending:
                pending = False
                with self.lock:
                    self.copies_left -= 1
                    self.all_copied.notify_all()

        try:
            template = self.making_template.result()
            self.take_room()
            try:
                m = self.machine(f"learning-{component.index}")
                try:
                    copy_prefix(template, m.prefix)
                    copied()
                    return learn(m, self.rehearsal, component, self.r, self.registry_before)
                finally:
                    self.end_machine(m)
            finally:
                with self.lock:
                    self.copies_held -= 1
        finally:
            copied()


def learn(machine, rehearsal, component, rehearsal_module, before) -> dict:
    """One installer alone, on a machine whose prefix is a fresh copy of the learning template
    (whose registry is `before`); the report's "learning" of the component."""
    r = rehearsal_module
    began = time.monotonic()
    (machine.media / "_prerq.conf").write_bytes(one_component_conf(component))

    shots = rehearsal.screenshots / f"learning-{component.index}"
    shots.mkdir(parents=True, exist_ok=True)
    alone = r.Rehearsal(media=rehearsal.media, setup_exe=rehearsal.setup_exe, bitness=rehearsal.bitness,
                        language=rehearsal.language, screenshots=shots, timeout=rehearsal.timeout)
    alone.components = [r.Component(index=0, name=component.name, id="", line=None, key="ID_0")]
    trace_file = shots / "trace.txt"
    listener = r.start_listener(machine, trace_file)
    follower = r.TraceFollower(trace_file, alone.trace, lambda line: None)
    result = {"command": component.cmd, "exitCode": None, "exitMeaning": None, "hang": None,
              "treeEnded": None, "changes": [], "products": [], "proposals": [], "unusable": []}
    try:
        r.drive(machine, alone, follower)
    except r.Hung:
        result["hang"] = alone.hang
    finally:
        if listener.poll() is None:
            os.killpg(listener.pid, signal.SIGKILL)
            listener.wait()
    run = alone.trace.installers.get(0)
    if run:
        result["exitCode"] = run.exit_code
        result["exitMeaning"] = r.trace_reading.exit_meaning(run.exit_code)
    # Every process that the installer started, and that those started, ends before the server;
    # a run that hung is ended as the rehearsal ends a hung installer, and what it wrote until
    # then is still read.
    if result["hang"]:
        result["treeEnded"] = False
        stop_prefix(machine)
    else:
        try:
            subprocess.run([machine.wineserver, "-w"], env=machine.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=rehearsal.timeout)
            result["treeEnded"] = True
        except subprocess.TimeoutExpired:
            result["treeEnded"] = False
            stop_prefix(machine)
    after = learning.read_prefix_registry(machine.prefix)

    changes = learning.diff(before, after)
    found = learning.products(before, after)
    installer = outcomes.program_image(component.cmd)
    installer = next((p.name for p in machine.media.iterdir() if p.name.lower() == installer), installer)
    proposals, unusable = learning.rank(changes, found, rehearsal.bitness, installer)
    ended = time.monotonic()
    # When it ran, in seconds after the rehearsal began: whether runs went side by side is read
    # from these, which a busy host cannot make overlap or not.
    result.update(changes=changes, products=found, proposals=proposals, unusable=unusable,
                  seconds=round(ended - began, 1),
                  span=[round(began - rehearsal.began, 2), round(ended - rehearsal.began, 2)])
    return result


def proposal_lines(rehearsal) -> list:
    """The best proposal of each learnt component, ready to paste at its ID's line, and the
    next two after it."""
    lines = []
    for c in rehearsal.components:
        learned = getattr(c, "learned", None)
        if not learned:
            continue
        proposals = learned["proposals"]
        if not proposals:
            why = "its installer wrote no value that an ID can name"
            if learned["unusable"]:
                why += f" ({len(learned['unusable'])} that none can: " + "; ".join(
                    f"{u.change.root}\\{u.change.key},{u.change.name}: {u.why}" for u in learned["unusable"][:3]) + ")"
            lines.append(f"_prerq.conf:{c.line}: {c.key}: nothing to suggest: {why}" if c.line else
                         f"_prerq.conf: {c.key}: nothing to suggest: {why}")
            continue
        if any(p.id.lower() == c.id.lower() for p in proposals):
            lines.append(f"_prerq.conf:{c.line}: {c.key} names what its installer writes, run alone to its end")
            continue
        lines.append(learning.proposal_line(c.line, c.key, proposals[0]))
        for p in proposals[1:3]:
            lines.append(f"    also: {c.key}={p.id} ({'; '.join(p.notes)})")
    return lines


def write_copy(rehearsal, source: Path, target: Path) -> Optional[str]:
    """The media's _prerq.conf with the best proposal in place of each failing or placeholder
    ID, in a new file; what was written, or why nothing was."""
    ids = {}
    for c in rehearsal.components:
        learned = getattr(c, "learned", None)
        if not learned or not learned["proposals"]:
            continue
        if c.installed_after and not is_placeholder(c.id) and c.id.strip():
            continue  # found: its ID stays
        ids[c.key] = (c.line, learned["proposals"][0].id)
    raw = source.read_bytes()
    written = learning.rewrite_ids(raw, ids)
    with open(target, "xb") as f:
        f.write(written)
    return f"{target}: {len(ids)} ID{'s' if len(ids) != 1 else ''} replaced" + \
        (": " + ", ".join(f"{k}={v[1]}" for k, v in ids.items()) if ids else "")


def learning_json(component) -> Optional[dict]:
    learned = getattr(component, "learned", None)
    if not learned:
        return None
    return dict(learned, changes=[c.to_json() for c in learned["changes"]],
                products=[p.to_json() for p in learned["products"]],
                proposals=[p.to_json() for p in learned["proposals"]],
                unusable=[u.to_json() for u in learned["unusable"]])
