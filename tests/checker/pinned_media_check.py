#!/usr/bin/env python3
"""prerq-check on a media whose Setup.exe is pinned: the media as released passes, and every
change that makes Setup.exe refuse to run is reported by its path, with what was expected and
what was found, and an exit code that stops a release pipeline.

  pinned_media_check.py PINNED_EXE UNPINNED_EXE MEDIA -- CHECKER...

MEDIA is the folder that PINNED_EXE was pinned to; each case runs on a fresh copy of it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

EXIT_CLEAN, EXIT_ERRORS = 0, 2


def run_checker(checker, media):
    # Started in the media, as a vendor runs it; the media is named too, as --media is the option.
    result = subprocess.run(checker + ["--media", "."], cwd=media, capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def change_config_byte(media):
    path = os.path.join(media, "_prerq.conf")
    data = bytearray(open(path, "rb").read())
    data[-2] = ord("1") if data[-2] != ord("1") else ord("2")  # same size, other hash
    open(path, "wb").write(data)


def append_to_readme(media):
    with open(os.path.join(media, "installers", "readme.txt"), "ab") as f:
        f.write(b"x")


def remove_installer(media):
    os.remove(os.path.join(media, "installers", "stub_installer.exe"))


def plant_dll(media):
    open(os.path.join(media, "installers", "version.dll"), "wb").write(b"MZ planted")


def rename_in_other_case(media):
    # Windows finds a file whatever its letter case; so does the check, on every system.
    os.rename(os.path.join(media, "installers", "readme.txt"), os.path.join(media, "installers", "README.TXT"))


def plain_file_beside(media):
    # Only executable modules count: a log or a text file beside an installer changes nothing.
    open(os.path.join(media, "installers", "notes.txt"), "wb").write(b"notes")


# name, change, exit code, text that the output must hold
CASES = [
    ("as released", None, EXIT_CLEAN, ["note: Setup.exe is pinned to 3 files, and the media holds them"]),
    ("another letter case", rename_in_other_case, EXIT_CLEAN, ["holds them as they were released"]),
    ("a text file added", plain_file_beside, EXIT_CLEAN, ["holds them as they were released"]),
    ("one byte of _prerq.conf", change_config_byte, EXIT_ERRORS,
     ["error: _prerq.conf: released with ", "; found ", "Setup.exe will refuse to run on this media"]),
    ("a file grown", append_to_readme, EXIT_ERRORS, ["error: installers\\readme.txt: released with 56 bytes",
                                                     "found 57 bytes, SHA-256 "]),
    ("a listed file removed", remove_installer, EXIT_ERRORS,
     ["error: installers\\stub_installer.exe: released with ", "; not on the media"]),
    ("an unlisted DLL beside an installer", plant_dll, EXIT_ERRORS,
     ["error: installers\\version.dll: an executable module that the list does not name"]),
]


def main():
    split = sys.argv.index("--")
    pinned, unpinned, media = sys.argv[1:split]
    checker = sys.argv[split + 1:]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        def fresh(name, program):
            copy = os.path.join(scratch, name.replace(" ", "_"))
            shutil.copytree(media, copy)
            shutil.copyfile(program, os.path.join(copy, "Setup.exe"))
            return copy

        for name, change, expected_code, expected_texts in CASES:
            copy = fresh(name, pinned)
            if change:
                change(copy)
            code, output = run_checker(checker, copy)
            missing = [t for t in expected_texts if t not in output]
            if code != expected_code or missing:
                failures.append(f"{name}: exit code {code} (expected {expected_code}), missing {missing}\n{output}")
            if expected_code == EXIT_CLEAN and "pinned-media-changed" in output:
                failures.append(f"{name}: a change reported\n{output}")

        # An unpinned Setup.exe is said to be one, and changes nothing of the exit code.
        code, output = run_checker(checker, fresh("unpinned", unpinned))
        if code != EXIT_CLEAN or "note: Setup.exe on the media carries no list of its files" not in output:
            failures.append(f"unpinned: exit code {code}\n{output}")

    for failure in failures:
        print("FAILED", failure)
    print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
