"""The template of a rehearsal's fresh Wine prefix, kept per Wine version in the user's cache
folder, so that a rehearsal starts with a copy (a few seconds) instead of wineboot (about 17 s).

The template is what a fresh prefix is once it is set up for a rehearsal: wineboot's prefix,
confined to C: (no drive but C:, the user folders that wineboot links to $HOME made folders of
the prefix), Wine's fonts, no crash dialog, unmanaged windows. Its wineserver has ended, so that
the registry is on disk, and no program of it runs while it is copied.

Where: $XDG_CACHE_HOME/prerq-rehearse/prefixes, or ~/.cache/prerq-rehearse/prefixes, one folder
per Wine version and recipe (the source of build_template below, so that a change to the set-up
makes a new template). A template is built in a folder of its own beside the others and renamed
into place when complete, so that a reader sees either none or a whole one; a lock file lets one
rehearsal build while others that start at the same time wait for it and then copy. Making a
template removes the templates of other Wine versions and recipes. Removing the folder is always
safe: the next rehearsal builds a new template.
"""

import contextlib
import fcntl
import hashlib
import inspect
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Optional

CACHE_NAME = "prerq-rehearse"
TEMPLATE = "prefix"  # the prefix inside a template's folder, once the folder has its final name
BUILDING = ".building-"
WINEBOOT_LIMIT = 300
TOOL_LIMIT = 120


class TemplateError(Exception):
    """The template could not be built or copied: the rehearsal cannot run."""


def cache_folder(environment) -> Path:
    """The user's cache folder for the templates. XDG_CACHE_HOME counts only when absolute, as
    the XDG base directory rules have it."""
    base = environment.get("XDG_CACHE_HOME", "")
    root = Path(base) if base and os.path.isabs(base) else Path(environment.get("HOME") or Path.home()) / ".cache"
    return root / CACHE_NAME / "prefixes"


def wine_version(wine64: str) -> str:
    try:
        done = subprocess.run([wine64, "--version"], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise TemplateError(f"{wine64} --version did not answer: {error}")
    version = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode != 0 or not version:
        raise TemplateError(f"{wine64} --version gave no version (exit code {done.returncode})")
    return version


def template_name(version: str) -> str:
    """One folder name per Wine version and recipe: readable, and safe as a file name."""
    recipe_text = version + "\0" + inspect.getsource(build_template) + inspect.getsource(confine)
    recipe = hashlib.sha256(recipe_text.encode()).hexdigest()[:12]
    readable = re.sub(r"[^A-Za-z0-9.+~-]+", "_", version).strip("_")[:60]
    return f"{readable}-{recipe}"


def build_template(prefix: Path, wine_dir: Path, run: Callable[[list, float], None], made: Optional[Path] = None):
    """Makes a fresh prefix at `prefix`, set up for a rehearsal, and ends its wineserver.
    `run(command, limit)` runs a program to its end in an environment whose WINEPREFIX is `prefix`.
    `made`: a prefix that wineboot made for this Wine and in which nothing has run since but the
    steps below, copied instead of a wineboot of its own (the emulated machine's test prefix)."""
    wine64, wineserver = str(wine_dir / "wine64"), str(wine_dir / "wineserver")
    if made:
        copy_prefix(made, prefix)
    else:
        run([wine64, "wineboot", "-i"], WINEBOOT_LIMIT)
    confine(prefix)
    fonts = prefix / "drive_c" / "windows" / "Fonts"
    for font in Path("/usr/share/wine/fonts").glob("*.ttf"):
        shutil.copy(font, fonts)
    run([wine64, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
         "/t", "REG_DWORD", "/d", "0", "/f"], TOOL_LIMIT)
    run([wine64, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
         "/t", "REG_SZ", "/d", "N", "/f"], TOOL_LIMIT)
    # The registry reaches the disk when the wineserver ends; -w waits for that.
    run([wineserver, "-w"], TOOL_LIMIT)


def confine(prefix: Path):
    """Every drive but C: removed, and the user folders that wineboot linked out of the prefix
    made folders of it; Wine makes the links only when it makes the prefix, so a copy keeps this."""
    for device in (prefix / "dosdevices").iterdir():
        if device.name.endswith(":") and device.name != "c:":
            device.unlink()
    for user in (prefix / "drive_c" / "users").iterdir():
        for folder in user.iterdir():
            if folder.is_symlink():
                folder.unlink()
                folder.mkdir()


def copy_prefix(template: Path, target: Path):
    """A prefix of its own from the template: cp -a keeps the links (dosdevices\\c: is one) and
    the times (Wine compares .update-timestamp with its wine.inf)."""
    done = subprocess.run(["cp", "-a", "--", str(template), str(target)], capture_output=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        said = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise TemplateError(f"cannot copy the template prefix {template}" + (f": {said[-1]}" if said else ""))


@contextlib.contextmanager
def locked(path: Path):
    """An exclusive lock on the file; a file system without locks (a folder shared with a
    virtual machine may be one) goes without: the rename still keeps each template whole."""
    with open(path, "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
        except OSError:
            yield
            return
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def ready_template(root: Path, name: str, build: Callable[[Path], None]) -> tuple:
    """The template's prefix under root, built by build(prefix) when there is none; (its path,
    whether this call built it). Safe when several rehearsals call it at once."""
    template = root / name / TEMPLATE
    if template.is_dir():
        return template, False
    root.mkdir(parents=True, exist_ok=True)
    with locked(root / f".{name}.lock"):
        if template.is_dir():  # another rehearsal built it while this one waited
            return template, False
        building = Path(tempfile.mkdtemp(prefix=name + BUILDING, dir=root))
        try:
            build(building / TEMPLATE)
            try:
                os.rename(building, root / name)
            except OSError:
                if not template.is_dir():  # not one built beside this one without a lock
                    raise
                shutil.rmtree(building, ignore_errors=True)
                return template, False
        except BaseException:
            shutil.rmtree(building, ignore_errors=True)
            raise
    remove_others(root, name)
    return template, True


def remove_others(root: Path, keep: str):
    """The templates of other Wine versions and recipes, and what interrupted builds left. A
    build in progress holds its lock; its folder is left to it."""
    for entry in root.iterdir():
        if entry.name.startswith(".") or entry.name == keep:
            continue
        name = entry.name.split(BUILDING)[0]
        with open(root / f".{name}.lock", "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:  # held: a build in progress (or no locks here: left alone)
                continue
            try:
                shutil.rmtree(entry, ignore_errors=True)
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)
        if not any(e.name.split(BUILDING)[0] == name for e in root.iterdir()):
            with contextlib.suppress(OSError):
                (root / f".{name}.lock").unlink()


def fresh_prefix(target: Path, root: Path, version: str, build: Callable[[Path], None]) -> tuple:
    """A fresh prefix at `target`, copied from the template under `root` (built first when there
    is none): the user's cache folder, or a folder of the rehearsal's own when it keeps no cache.
    Returns the template, for more fresh copies in the same rehearsal, whether it was built, and
    the seconds that the copy took."""
    template, built = ready_template(root, template_name(version), build)
    began = time.monotonic()
    copy_prefix(template, target)
    return template, built, round(time.monotonic() - began, 1)
