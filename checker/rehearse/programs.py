"""The programs that a media's command lines start, and whether this host can run them.

A host whose Wine runs only 64-bit programs fails a 32-bit installer with "not started,
CreateProcessW error 1359", which tells the author nothing. The rehearsal reads the bitness of
each command's program on the media before Setup.exe starts, and stops with one line that names
the program where the host cannot run it.
"""

from pathlib import Path
from typing import List, Optional


def program_token(command: str) -> str:
    """The program as CreateProcessW takes it from a command line without an application name:
    up to the closing quote when the line starts with one, else up to the first blank."""
    line = command.lstrip(" \t")
    if line.startswith('"'):
        end = line.find('"', 1)
        return line[1:end] if end >= 0 else line[1:]
    for i, c in enumerate(line):
        if c in " \t":
            return line[:i]
    return line


def media_file(media: Path, relative: str) -> Optional[Path]:
    """The media's file named relative to it, letter case ignored as Windows ignores it."""
    here = media
    for part in [p for p in relative.replace("/", "\\").split("\\") if p not in ("", ".")]:
        if not here.is_dir():
            return None
        match = next((child for child in here.iterdir() if child.name.lower() == part.lower()), None)
        if match is None:
            return None
        here = match
    return here if here.is_file() else None


def program_on_media(media: Path, command: str) -> Optional[Path]:
    """The media's program that the line starts; None for a system program or an absolute path,
    which the media does not hold."""
    token = program_token(command)
    if not token or ":" in token or token.startswith("\\"):
        return None
    names = [token] if Path(token.replace("\\", "/")).suffix else [token + ".exe", token]
    for name in names:
        found = media_file(media, name)
        if found:
            return found
    return None


def unrunnable(media: Path, commands: List[tuple], pe_bitness, host_runs_32bit) -> List[str]:
    """The 32-bit programs of the media that this host cannot run, each as "Name.exe (Cmd_0,
    line 5)"; commands are (key, line, command line) of the components and the setup commands."""
    found = []
    for key, line, command in commands:
        program = program_on_media(media, command or "")
        if program and pe_bitness(program) == 32:
            found.append(f"{program.relative_to(media)} ({key}" + (f", line {line})" if line else ")"))
    if found and host_runs_32bit():
        return []
    return found


def refusal(programs: List[str], emulated_available: bool) -> str:
    where = ("rehearse the media with the 32-bit Setup.exe, which runs in the emulated 32-bit machine (vm32/)"
             if emulated_available else "rehearse on a host that runs 32-bit programs")
    return (f"this host cannot run the 32-bit {', '.join(programs)} (its Wine has no working 32-bit loader), so "
            f"nothing was started: {where}")
