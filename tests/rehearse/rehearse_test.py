"""prerq-rehearse as a vendor runs it, one case per ctest entry:

  example          the example media installs and every ID finds its component: exit 0
  faulty           the faulty rehearsal media: exit 1 at the two IDs that prerq-check lets pass
  hang             an installer that never ends: exit 2 at its component, a screenshot, nothing left
  waits_for_click  an installer that shows a message box under /S: the same, with the box named
  refused          a missing folder, an empty one, a _prerq.conf that prerq-check cannot read:
                   exit 2 with one line on stderr
  user_folders     an installer that writes to the Desktop, Documents and %TEMP%, and tries a path
                   outside the prefix: exit 0, and none of it outlives the rehearsal
  dangling_link    a media holding a link that leads nowhere: exit 2 with one line on stderr

On a host that cannot run the 32-bit Setup.exe, the example is rehearsed in the emulated 32-bit
machine (vm32), which the rehearsal starts itself; refused also checks the plain refusal
with --on-this-host; the faulty media is rehearsed in the 32-bit lane, inside that machine, and
the hanging installers in the 64-bit preset.

Every case runs the rehearsal with a temporary folder of its own (TMPDIR), so that afterwards it
can tell that no folder and no process of the rehearsal is left: every process it starts
(Xvfb, Wine and the Windows programs) inherits that folder's path. It also has a HOME of its own,
with the Desktop and Documents folders that Wine would link a prefix to, which must be as it was
afterwards.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
failures = []
made = []  # the folders a case made: removed when it passes, kept to look at when it fails


def folder(prefix: str) -> Path:
    made.append(Path(tempfile.mkdtemp(prefix=prefix)))
    return made[-1]


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def processes_under(folder: str):
    """The processes whose environment names the folder (TMPDIR, WINEPREFIX), with their command."""
    found = []
    needle = folder.encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environment = (entry / "environ").read_bytes()
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if needle in environment and command:
            found.append(f"{entry.name} {command}")
    return found


def tree_state(root: Path) -> dict:
    """Every entry under root with its kind, size and time of change, the root's own included:
    a file made and removed again changes its folder's time."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in [""] + folders + files:
            path = Path(folder) / name
            info = path.lstat()
            state[str(path.relative_to(root))] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def guest_work_folders(options):
    return set((options.repo / "build/vm32").glob("rehearse-*"))


def rehearse(options, media, *arguments, json_output=True):
    """One rehearsal in a fresh temporary folder; (exit code, stdout, stderr lines, its document)."""
    tmp = str(folder("rehearse-test-"))
    home = folder("rehearse-home-")
    for name in ("Desktop", "Documents"):
        (home / name).mkdir()
    home_before = tree_state(home)
    guest_work_before = guest_work_folders(options)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(TMPDIR=tmp, HOME=str(home))
    shots = Path(tmp) / "shots"
    command = [sys.executable, str(options.repo / "checker/rehearse/prerq-rehearse"), str(media),
               "--checker", str(options.checker), "--screenshots", str(shots), *arguments]
    if json_output:
        command.append("--json")
    began = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, timeout=540)
    print(f"rehearsal of {Path(media).name} {' '.join(arguments)}: exit code {done.returncode}, "
          f"{time.monotonic() - began:.1f} s", flush=True)
    stderr = done.stderr.decode(errors="replace").splitlines()
    for line in stderr:
        print("  stderr: " + line)
    document = None
    if json_output and done.stdout.strip():
        document = json.loads(done.stdout)
        print("  seconds: " + json.dumps(document.get("seconds")))
    # Only the screenshots and the trace stay: no work folder, no process of the rehearsal.
    time.sleep(0.5)
    left = [p.name for p in Path(tmp).iterdir() if p.name != "shots"]
    check(not left, f"the rehearsal left {left} in its temporary folder")
    running = processes_under(tmp)
    check(not running, f"the rehearsal left processes running: {running}")
    home_after = tree_state(home)
    changed = sorted(p for p in home_before.keys() | home_after.keys() if home_before.get(p) != home_after.get(p))
    check(not changed, f"the rehearsal changed its caller's HOME: {changed}")
    # A rehearsal in the emulated machine works in a folder of build/vm32, which the guest sees.
    guest_work = guest_work_folders(options) - guest_work_before
    check(not guest_work, f"the rehearsal left its folder for the emulated machine: {guest_work}")
    return done.returncode, done.stdout.decode(errors="replace"), stderr, document, shots


def media_with(options, conf: str, *files) -> Path:
    media = folder("rehearse-media-")
    (media / "_prerq.conf").write_text(conf, encoding="utf-8")
    shutil.copy(options.setup_exe, media / "Setup.exe")
    for file in files:
        shutil.copy(file, media)
    return media


def example_media(options) -> Path:
    media = media_with(options, (options.repo / "examples/media/_prerq.conf").read_text(encoding="utf-8"),
                       options.example_tools, *sorted(options.example_packages.glob("*.msi")))
    return media


def id_lines(conf: Path) -> dict:
    """ID_<i> -> its line number in the file."""
    lines = {}
    for number, line in enumerate(conf.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("ID_"):
            lines[int(line.split("=")[0][3:])] = number
    return lines


def case_example(options, stderr_expected=()):
    code, _, stderr, doc, shots = rehearse(options, example_media(options))
    check(code == 0, f"exit code {code}, expected 0")
    check(stderr == list(stderr_expected), f"stderr is not {list(stderr_expected)}")
    for c in doc["components"]:
        check(c["missingBefore"] is True, f"component {c['index']} was not missing before the run")
        check(c["installer"] and c["installer"]["exitCode"] == 0, f"component {c['index']}'s installer did not end with 0")
        check(c["installedAfter"] is True, f"component {c['index']} is not installed after: {c['probe']}")
    check([s["command"] for s in doc["setupCommands"]] == ["msiexec /i ExampleProduct.msi /qb"],
          f"the setup commands: {doc['setupCommands']}")
    check(doc["secondRunWouldList"] == [], "a second run would list something")
    for dialog in ("prerequisites", "progress"):
        check(doc["screenshots"][dialog] and Path(doc["screenshots"][dialog]).is_file(), f"no screenshot of the {dialog} dialog")
    # The trace as it came, for support.
    check("Setup: user chose Install" in (shots / "trace.txt").read_text(encoding="utf-8"), "the trace file lacks the choice")


def case_faulty(options):
    source = options.repo / "examples/rehearsal/faulty"
    media = media_with(options, (source / "_prerq.conf").read_text(encoding="utf-8"),
                       *sorted(options.faulty_installers.glob("*.exe")))
    code, _, _, doc, _ = rehearse(options, media)
    check(code == 1, f"exit code {code}, expected 1")
    lines = id_lines(source / "_prerq.conf")
    # prerq-check, run by the rehearsal on the same file, warns of nothing (its exit code 0 allows
    # notes, such as the reminder of the registry views that it gives every HKLM ID alike): only
    # running the installers shows which IDs are wrong.
    flagged = [f for f in doc["checkerFindings"] if f["severity"] != "note"]
    check(doc["checkerExitCode"] == 0 and not flagged, f"prerq-check flags the file: {doc['checkerFindings']}")
    by_index = {c["index"]: c for c in doc["components"]}
    check(by_index[0]["installedAfter"] is True, f"the right component is not found: {by_index[0]['probe']}")
    for index in (1, 2):
        c = by_index[index]
        check(c["installer"] and c["installer"]["exitCode"] == 0, f"component {index}'s installer did not run to 0")
        check(c["installedAfter"] is False, f"component {index} is found after its run")
        check(any(f.startswith(f"_prerq.conf:{lines[index]}: ID_{index} ") for f in doc["faults"]),
              f"no fault at _prerq.conf:{lines[index]}: {doc['faults']}")
    check(len(doc["faults"]) == 2, f"faults beyond the two: {doc['faults']}")
    check(doc["secondRunWouldList"] == ["Example Driver 3.1", "Example Service 1.5"],
          f"a second run would list {doc['secondRunWouldList']}")


def check_hang(options, media, name, window_expected):
    code, _, stderr, doc, _ = rehearse(options, media, "--timeout", "6")
    check(code == 2, f"exit code {code}, expected 2")
    check(len(stderr) == 1 and f'component 0 "{name}" did not end within 6 s' in stderr[0],
          f"stderr is not the one line naming the component: {stderr}")
    hang = doc["hang"] or {}
    check(hang.get("screenshot") and Path(hang["screenshot"]).is_file(), "no screenshot of the hang")
    if window_expected:
        check(any(window_expected in w for w in hang.get("windows", [])), f"the waiting window is not named: {hang}")


def case_hang(options):
    conf = ("[Components]\nNum=1\nID_0=HKCU\\Software\\Rehearsal Test\\Hang,Version\nName_0=Hanging Runtime\n"
            "Cmd_0=stub_installer.exe --log stub.log --sleep 600000\n")
    check_hang(options, media_with(options, conf, options.stub), "Hanging Runtime", None)


def case_waits_for_click(options):
    conf = ("[Components]\nNum=1\nID_0=HKCU\\Software\\Rehearsal Test\\Click,Version\nName_0=Clicky Runtime\n"
            "Cmd_0=WaitsForClick.exe /S\n")
    check_hang(options, media_with(options, conf, options.waits_for_click), "Clicky Runtime", "Waits For Click")


def case_user_folders(options):
    """Its ID is written only when the installer's three files are there, so exit 0 shows that
    they were; the rehearsal's HOME and temporary folder are checked by rehearse()."""
    outside = folder("rehearse-outside-") / "escaped.txt"
    through_z = "Z:" + str(outside).replace("/", "\\")  # where a fresh prefix's Z: (/) puts it
    conf = ("[Components]\nNum=1\nID_0=HKCU\\Software\\Rehearsal Test\\User Folders,Version\n"
            f"Name_0=User Folders Runtime\nCmd_0=WritesUserFolders.exe /S /OUTSIDE={through_z}\n")
    code, _, stderr, doc, _ = rehearse(options, media_with(options, conf, options.writes_user_folders))
    check(code == 0, f"exit code {code}, expected 0 (the installer found its files): {doc and doc['faults']}")
    check(stderr == [], f"stderr: {stderr}")
    check(not outside.exists(), f"the installer wrote {outside}, outside the throwaway machine")


def case_dangling_link(options):
    media = example_media(options)
    (media / "Manual.pdf").symlink_to(media / "docs" / "Manual.pdf")
    code, stdout, stderr, _, _ = rehearse(options, media, json_output=False)
    check(code == 2, f"exit code {code}, expected 2")
    check(len(stderr) == 1 and "Manual.pdf" in stderr[0] and "a link that leads nowhere" in stderr[0],
          f"stderr is not one line naming the link: {stderr}")
    check(stdout == "", "something on stdout")


def case_refused(options, runs_setup=True):
    """runs_setup: this host runs the Setup.exe under test; else it refuses to, when asked to
    rehearse on this host only."""
    empty = folder("rehearse-empty-")
    unusable = media_with(options, "")
    (unusable / "_prerq.conf").unlink()
    (unusable / "_prerq.conf").mkdir()  # there, and no file that prerq-check can read
    cases = [(empty / "missing", "does not exist"), (empty, "is empty")]
    if runs_setup:  # prerq-check.exe reads the file in the prefix, under Wine
        cases.append((unusable, "prerq-check cannot use this _prerq.conf"))
    else:
        cases.append((example_media(options), "cannot run the 32-bit", "--on-this-host"))
    for media, words, *arguments in cases:
        code, stdout, stderr, _, _ = rehearse(options, media, *arguments, json_output=False)
        check(code == 2, f"{media}: exit code {code}, expected 2")
        check(len(stderr) == 1 and words in stderr[0], f"{media}: stderr is not one line saying '{words}': {stderr}")
        check(stdout == "", f"{media}: something on stdout")


def main():
    parser = argparse.ArgumentParser()
    for option in ("repo", "setup-exe", "checker", "stub", "example-packages", "example-tools",
                   "faulty-installers", "waits-for-click", "writes-user-folders"):
        parser.add_argument("--" + option, type=Path, required=True)
    parser.add_argument("case", choices=("example", "faulty", "hang", "waits_for_click", "refused", "user_folders",
                                         "dangling_link"))
    options = parser.parse_args()

    sys.path.insert(0, str(options.repo / "checker/rehearse"))
    import emulated_machine
    import rehearsal
    if rehearsal.pe_bitness(options.setup_exe) == 32 and not rehearsal.host_runs_32bit():
        if options.case == "refused":
            case_refused(options, runs_setup=False)
        elif options.case == "example" and emulated_machine.available(options.repo):
            # The same rehearsal in the emulated 32-bit machine, said so first; the report, its
            # screenshots and its exit code as a host that runs 32-bit programs gives them.
            case_example(options, stderr_expected=[emulated_machine.ANNOUNCEMENT])
        else:
            print("this host cannot run 32-bit programs: the 64-bit preset and the 32-bit lane rehearse")
            return SKIP
    else:
        globals()["case_" + options.case](options)
    print(f"{0 if failures else 1} passed, {len(failures) and 1} failed")
    if failures:
        print("kept to look at: " + " ".join(map(str, made)))
        return 1
    for path in made:
        shutil.rmtree(path, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
