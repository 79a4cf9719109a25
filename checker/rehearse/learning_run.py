"""Runs one component's installer alone, as Setup.exe starts it, in a copy of the rehearsal's
fresh prefix, and reads what it wrote (learning.py ranks it as IDs).

Setup.exe itself starts the installer, from a _prerq.conf of that one component with an empty
ID (always missing): the same command line, the same current directory (the media), the same
process creation. Afterwards the rehearsal waits until the prefix's wineserver has ended, which it
does once every process of the prefix has ended, the installer's hand-offs too; the wineserver
then writes the registry files that are compared.
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path
from typing import Optional

import learning
import outcomes

# A value left by prerq-check --init where the author must name what an .exe installer writes.
PLACEHOLDER = "<name a registry value that "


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


def keep_template(session, rehearsal_module):
    """The fresh prefix, media and checker in it, kept beside it before Setup.exe runs."""
    stop_prefix(session)
    template = session.work / "template"
    copy_prefix(session.prefix, template)
    # The persistent wineserver and Wine's services again, as make_prefix left them.
    session.spawn([session.wineserver, "-p"], stdout=subprocess.DEVNULL)
    session.run_tool([session.wine64, "cmd", "/c", "exit"], 120)
    return template


def one_component_conf(component) -> bytes:
    """UTF-16LE with its mark: the name and command reach Setup.exe as prerq-check read them."""
    text = ("[Components]\r\nNum=1\r\nID_0=\r\n"
            f"Name_0={component.name}\r\nCmd_0={component.cmd}\r\n[Setup]\r\nNum=0\r\n")
    return b"\xff\xfe" + text.encode("utf-16-le")


def learn(session, rehearsal, component, template: Path, rehearsal_module) -> dict:
    """One installer alone; the report's "learning" of the component."""
    r = rehearsal_module
    began = time.monotonic()
    stop_prefix(session)
    copy_prefix(template, session.prefix)
    media = session.prefix / "drive_c" / "rehearsal" / "media"
    (media / "_prerq.conf").write_bytes(one_component_conf(component))
    before = learning.read_prefix_registry(session.prefix)

    shots = rehearsal.screenshots / f"learning-{component.index}"
    shots.mkdir(parents=True, exist_ok=True)
    alone = r.Rehearsal(media=rehearsal.media, setup_exe=rehearsal.setup_exe, bitness=rehearsal.bitness,
                        language=rehearsal.language, screenshots=shots, timeout=rehearsal.timeout)
    alone.components = [r.Component(index=0, name=component.name, id="", line=None, key="ID_0")]
    trace_file = shots / "trace.txt"
    listener = r.start_listener(session, trace_file)
    follower = r.TraceFollower(trace_file, alone.trace, lambda line: None)
    result = {"command": component.cmd, "exitCode": None, "exitMeaning": None, "hang": None,
              "treeEnded": None, "changes": [], "products": [], "proposals": [], "unusable": []}
    try:
        r.drive(session, alone, follower)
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
        stop_prefix(session)
    else:
        try:
            subprocess.run([session.wineserver, "-w"], env=session.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=rehearsal.timeout)
            result["treeEnded"] = True
        except subprocess.TimeoutExpired:
            result["treeEnded"] = False
            stop_prefix(session)
    after = learning.read_prefix_registry(session.prefix)

    changes = learning.diff(before, after)
    found = learning.products(before, after)
    installer = outcomes.program_image(component.cmd)
    installer = next((p.name for p in media.iterdir() if p.name.lower() == installer), installer)
    proposals, unusable = learning.rank(changes, found, rehearsal.bitness, installer)
    result.update(changes=changes, products=found, proposals=proposals, unusable=unusable,
                  seconds=round(time.monotonic() - began, 1))
    return result


def learn_all(session, rehearsal, template: Optional[Path], inputs, args, rehearsal_module):
    """Each component that needs it learnt; the template made now when none was kept (a fresh
    prefix again, the media copied into it anew)."""
    chosen = [c for c in rehearsal.components if wants_learning(c, args.learn)]
    if not chosen:
        return
    r = rehearsal_module
    if template is None:
        stop_prefix(session)
        shutil.rmtree(session.prefix, ignore_errors=True)
        session.media = session.work / "media"
        r.copy_media(inputs.media, inputs.setup_exe if args.setup_exe else None, session.media)
        session.make_prefix(None if args.no_prefix_cache else r.prefix_cache.cache_folder(os.environ))
        session.bring_in(inputs.checker)
        r.before_setup.run_commands(session, args.before, r.CannotRehearse)
        template = keep_template(session, r)
    for component in chosen:
        component.learned = learn(session, rehearsal, component, template, r)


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
