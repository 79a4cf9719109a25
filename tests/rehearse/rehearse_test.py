"""prerq-rehearse as a vendor runs it, one case per ctest entry:

  example          the example media installs and every ID finds its component: exit 0
  faulty           the faulty rehearsal media: exit 1 at the two IDs that prerq-check lets pass
  drift            the same on a machine with a newer build of its package (--before): exit 1 at the
                   product-code ID too, with its refusal, the near miss and a proposal that the
                   newer build keeps true; Setup.exe's second run lists all three
  hang             an installer that never ends: exit 2 at its component, a screenshot, nothing left
  waits_for_click  an installer that shows a message box under /S: the same, with the box named
  refused          a missing folder, an empty one, a _prerq.conf that prerq-check cannot read:
                   exit 2 with one line on stderr
  user_folders     an installer that writes to the Desktop, Documents and %TEMP%, and tries a path
                   outside the prefix: exit 0, and none of it outlives the rehearsal
  dangling_link    a media holding a link that leads nowhere: exit 2 with one line on stderr
  learn_example    the example media from prerq-check --init (an .exe's ID left to name) through
                   --write to a second rehearsal of the written file: exit 0, no hand edit
  outcomes         an installer that hands off to its copy in %TEMP%, one that fails with 1603,
                   one that fails after writing its value: each named at its Cmd_i, no ID blamed
  shipped_view     the faulty media with a 32-bit Setup.exe of its own, rehearsed with the 64-bit
                   build in its place: the ID that only the 64-bit view answers is a fault too,
                   since the 32-bit Setup.exe that ships reads Wow6432Node
  installer_bitness a 32-bit installer on a host that runs only 64-bit programs: exit 2 with one
                   line naming it, before Setup.exe starts
  idle             the installer that waits for a click, with a long --timeout and a short --idle:
                   ended as hung, with the box's own text

On a host that cannot run the 32-bit Setup.exe, the example is rehearsed in the emulated 32-bit
machine (vm32), which the rehearsal starts itself; refused also checks the plain refusal
with --on-this-host; the faulty media is rehearsed in the 32-bit lane, inside that machine, and
the hanging installers in the 64-bit preset.

Every case runs the rehearsal with a temporary folder of its own (TMPDIR), so that afterwards it
can tell that no folder and no process of the rehearsal is left: every process it starts
(Xvfb, Wine and the Windows programs) inherits that folder's path. It also has a HOME of its own,
with the Desktop and Documents folders that Wine would link a prefix to, which must be as it was
afterwards. The template prefixes are kept in the test's own cache folder (--cache, as
XDG_CACHE_HOME), which the cases share: the user's is never touched.
"""

import argparse
import json
import os
import shutil
import signal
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


def installers_running(tmp: str) -> int:
    """The stand-in installers that a rehearsal in tmp runs now (its own run and its learning runs)."""
    return sum("stub_installer" in command for command in processes_under(tmp))


def rehearse(options, media, *arguments, json_output=True, caller_env=None, interrupt=None):
    """One rehearsal in a fresh temporary folder; (exit code, stdout, stderr lines, its document).
    caller_env: variables of the caller's environment beside the test's own. interrupt: (signal,
    installers) sends the signal once that many stand-in installers of the rehearsal run."""
    tmp = str(folder("rehearse-test-"))
    home = folder("rehearse-home-")
    for name in ("Desktop", "Documents"):
        (home / name).mkdir()
    home_before = tree_state(home)
    guest_work_before = guest_work_folders(options)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(caller_env or {})
    env.update(TMPDIR=tmp, HOME=str(home), XDG_CACHE_HOME=str(options.cache))
    shots = Path(tmp) / "shots"
    command = [sys.executable, str(options.repo / "checker/rehearse/prerq-rehearse"), str(media),
               "--checker", str(options.checker), "--screenshots", str(shots), *arguments]
    if json_output:
        command.append("--json")
    began = time.monotonic()
    if interrupt:
        signum, installers = interrupt
        with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
            while process.poll() is None and installers_running(tmp) < installers and time.monotonic() - began < 300:
                time.sleep(0.5)
            check(process.poll() is None, f"the rehearsal ended before {installers} installers ran")
            print(f"sending {signal.Signals(signum).name} with {installers_running(tmp)} installers running", flush=True)
            process.send_signal(signum)
            out, err = process.communicate(timeout=240)
            done = subprocess.CompletedProcess(command, process.returncode, out, err)
    else:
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
    check_second_run(doc, shots, [])
    check(doc["prefixTemplate"] and str(options.cache) in doc["prefixTemplate"]["folder"],
          f"the prefix is not from the template in the test's cache: {doc['prefixTemplate']}")
    for dialog in ("prerequisites", "progress"):
        check(doc["screenshots"][dialog] and Path(doc["screenshots"][dialog]).is_file(), f"no screenshot of the {dialog} dialog")
    # The trace as it came, for support.
    check("Setup: user chose Install" in (shots / "trace.txt").read_text(encoding="utf-8"), "the trace file lacks the choice")


def check_second_run(doc, shots, expected):
    """Setup.exe ran a second time: its own survey, in the trace after the first run's."""
    second = doc["secondRun"] or {}
    check(second.get("lists") == expected, f"a second run lists {second.get('lists')}, expected {expected}")
    check(len(second.get("survey", {})) == len(doc["components"]), f"the second survey: {second}")
    trace = (shots / "trace.txt").read_text(encoding="utf-8")
    check(trace.count("Setup: configuration file ") == 2, "the trace does not hold two runs of Setup.exe")


def faulty_media(options, *more) -> tuple:
    source = options.repo / "examples/rehearsal/faulty"
    media = media_with(options, (source / "_prerq.conf").read_text(encoding="utf-8"),
                       *sorted(options.faulty_installers.glob("*.exe")),
                       options.faulty_installers / "ExampleLibrary.msi", *more)
    return media, id_lines(source / "_prerq.conf")


def check_near_miss(doc, index, lines):
    """The wrong-view component's fault carries the probe's near miss: the other view has it."""
    c = next(c for c in doc["components"] if c["index"] == index)
    kinds = [m["kind"] for m in c.get("nearMisses") or []]
    check("other-view" in kinds, f"component {index} has no other-view near miss: {c.get('nearMisses')}")
    fault = [f for f in doc["faults"] if f.startswith(f"_prerq.conf:{lines[index]}: ")]
    check(fault and "near miss: the " in fault[0] and "view has the value" in fault[0],
          f"the fault at line {lines[index]} lacks the near miss: {fault}")


def case_faulty(options):
    media, lines = faulty_media(options)
    code, _, _, doc, shots = rehearse(options, media)
    check(code == 1, f"exit code {code}, expected 1")
    # prerq-check, run by the rehearsal on the same file, warns of nothing (its exit code 0 allows
    # notes, such as the reminder of the registry views that it gives every HKLM ID alike): only
    # running the installers shows which IDs are wrong.
    flagged = [f for f in doc["checkerFindings"] if f["severity"] != "note"]
    check(doc["checkerExitCode"] == 0 and not flagged, f"prerq-check flags the file: {doc['checkerFindings']}")
    by_index = {c["index"]: c for c in doc["components"]}
    for index in (0, 3):
        check(by_index[index]["installedAfter"] is True, f"a right component is not found: {by_index[index]['probe']}")
    for index in (1, 2):
        c = by_index[index]
        check(c["installer"] and c["installer"]["exitCode"] == 0, f"component {index}'s installer did not run to 0")
        check(c["installedAfter"] is False, f"component {index} is found after its run")
        check(any(f.startswith(f"_prerq.conf:{lines[index]}: ID_{index} ") for f in doc["faults"]),
              f"no fault at _prerq.conf:{lines[index]}: {doc['faults']}")
    check(len(doc["faults"]) == 2, f"faults beyond the two: {doc['faults']}")
    # Each wrong ID gets the value that its installer, run alone, wrote, at its line.
    if doc["bitness"] == 64:
        expected = {1: "suggested: ID_1=HKLM\\Software\\Example Vendor\\Example Driver,Version (written by "
                       "ExampleDriver.exe in the 64-bit view",
                    2: "suggested: ID_2=HKLM\\Software\\Wow6432Node\\Example Vendor\\Example Service,Version "
                       "(written by ExampleService.exe in the 32-bit view"}
    else:  # the 32-bit installer wrote the 64-bit view, which no ID of a 32-bit Setup.exe reaches
        expected = {1: "suggested: ID_1=HKLM\\Software\\Example Vendor\\Example Driver,Version (written by "
                       "ExampleDriver.exe in the 32-bit view",
                    2: "ID_2: nothing to suggest"}
    for index, text in expected.items():
        check(any(line.startswith(f"_prerq.conf:{lines[index]}: {text}") for line in doc["suggested"]),
              f"no '{text}' at line {lines[index]}: {doc['suggested']}")
    check(by_index[0]["learning"] is None, "the component that is found was run again")
    check_second_run(doc, shots, ["Example Driver 3.1", "Example Service 1.5"])
    check_near_miss(doc, 2, lines)


def case_drift(options):
    """A machine with Example Library 1.1 (--before): Setup.exe finds the media's 1.0 missing by its
    product code, its installer refuses, and the ID is named with a proposal that 1.1 keeps true."""
    media, lines = faulty_media(options, options.faulty_installers / "ExampleLibrary-1.1.msi")
    code, stdout, _, doc, shots = rehearse(options, media, "--before", "msiexec /i ExampleLibrary-1.1.msi /qn")
    check(code == 1, f"exit code {code}, expected 1")
    check([(b["command"], b["exitCode"]) for b in doc["before"]] == [("msiexec /i ExampleLibrary-1.1.msi /qn", 0)],
          f"the --before command: {doc['before']}")
    library = {c["index"]: c for c in doc["components"]}[3]
    check(library["missingBefore"] is True, "Setup.exe did not find Example Library 1.0 missing beside 1.1")
    run = library["installer"] or {}
    check(run.get("exitCode") not in (None, 0) and run.get("exitMeaning"), f"the installer did not refuse, named: {run}")
    check(any(m["kind"] == "related-product" and "1.1.0" in m["text"] for m in library["nearMisses"]),
          f"no near miss of the newer build: {library['nearMisses']}")
    at = f"_prerq.conf:{lines[3]}: "
    finding = [f for f in doc["faults"] if f.startswith(at + "ID_3 ")]
    check(len(finding) == 1 and "refuses" in finding[0] and "1.1.0" in finding[0], f"the drift finding: {doc['faults']}")
    proposals = [p for d in doc["drift"] for p in d["proposals"]]
    check(proposals and proposals[0].startswith(at + r"suggested: ID_3=HKCU\Software\Example Vendor\Example Library,Version"),
          f"the proposal: {proposals}")
    check(len(doc["faults"]) == 3, f"faults beyond the three: {doc['faults']}")
    check_second_run(doc, shots, ["Example Driver 3.1", "Example Service 1.5", "Example Library 1.0"])


def case_shipped_view(options):
    """The vendor's media holds the 32-bit Setup.exe that ships (here a 32-bit program stands in:
    only its bitness is read); the 64-bit build is rehearsed in its place, as on a host that runs
    no 32-bit program. ExampleCodec.exe, built 64-bit, writes the 64-bit view, which the rehearsed
    build reads and the shipped one does not."""
    from rehearsal import pe_bitness
    if pe_bitness(options.setup_exe) != 64:
        print("the 64-bit build rehearses in place of the shipped 32-bit one: not this preset's")
        return SKIP
    media, _ = faulty_media(options)
    shutil.copy(options.x86_installer, media / "Setup.exe")
    code, _, _, doc, _ = rehearse(options, media, "--setup-exe", str(options.setup_exe))
    check(code == 1, f"exit code {code}, expected 1")
    check(doc["bitness"] == 64 and doc.get("shippedBitness") == 32, f"bitness {doc['bitness']}, ships {doc.get('shippedBitness')}")
    lines = id_lines(options.repo / "examples/rehearsal/faulty/_prerq.conf")
    by_index = {c["index"]: c for c in doc["components"]}
    check(by_index[0]["installedAfter"] is True, f"the 64-bit build does not find component 0: {by_index[0]['probe']}")
    check(by_index[0].get("otherView") == {"bitness": 32, "key": "HKLM\\Software\\Wow6432Node\\Example Vendor\\Example Codec",
                                       "valueName": "Version", "found": False},
          f"component 0's other view: {by_index[0].get('otherView')}")
    expected = (f'_prerq.conf:{lines[0]}: ID_0 "HKLM\\Software\\Example Vendor\\Example Codec,Version" (Example Codec 2.0): '
                "found by this 64-bit build; the 32-bit Setup.exe that ships reads "
                "HKLM\\Software\\Wow6432Node\\Example Vendor\\Example Codec,Version and would not")
    check(expected in doc["faults"], f"no fault for the 64-bit view at line {lines[0]}: {doc['faults']}")
    check(by_index[2].get("otherView") and by_index[2]["otherView"]["found"] is True,
          f"the 32-bit view of component 2 is not found: {by_index[2].get('otherView')}")
    check(len(doc["faults"]) == 3, f"not the three faults: {doc['faults']}")
    check_near_miss(doc, 2, lines)
    # The table's header says which build ships.
    _, text, _, _, _ = rehearse(options, media, "--setup-exe", str(options.setup_exe), json_output=False)
    header = next((line for line in text.splitlines() if line.startswith("Rehearsal of ")), "")
    check("64-bit Setup.exe under 64-bit Wine, in place of the 32-bit one that ships" in header,
          f"the header does not say which build ships: {header}")


def case_installer_bitness(options):
    from rehearsal import host_runs_32bit
    if host_runs_32bit():
        print("this host runs 32-bit programs: nothing to refuse")
        return SKIP
    conf = ("[Components]\nNum=1\nID_0=HKCU\\Software\\Rehearsal Test\\X86,Version\nName_0=X86 Runtime\n"
            "Cmd_0=X86Installer.exe /S\n")
    code, stdout, stderr, _, shots = rehearse(options, media_with(options, conf, options.x86_installer),
                                              json_output=False)
    check(code == 2, f"exit code {code}, expected 2")
    check(len(stderr) == 1 and "cannot run the 32-bit X86Installer.exe (Cmd_0, line 5)" in stderr[0]
          and "nothing was started" in stderr[0] and ("emulated 32-bit machine" in stderr[0] or
                                                       "a host that runs 32-bit programs" in stderr[0]),
          f"stderr is not one line naming the 32-bit installer and where to rehearse it: {stderr}")
    check(stdout == "", "something on stdout")
    check(not (shots / "trace.txt").exists(), "Setup.exe was started (a trace was listened for)")


def case_idle(options):
    """The box is found by the idle watch, long before the timeout: its own text is reported."""
    conf = ("[Components]\nNum=1\nID_0=HKCU\\Software\\Rehearsal Test\\Click,Version\nName_0=Clicky Runtime\n"
            "Cmd_0=WaitsForClick.exe /S\n")
    timeout = 200
    code, _, stderr, doc, _ = rehearse(options, media_with(options, conf, options.waits_for_click),
                                       "--timeout", str(timeout), "--idle", "5")
    check(code == 2, f"exit code {code}, expected 2")
    check(len(stderr) == 1 and 'component 0 "Clicky Runtime" waits for a click' in stderr[0],
          f"stderr is not the one line naming the waiting component: {stderr}")
    hang = (doc or {}).get("hang") or {}
    waiting = hang.get("waitingWindow") or {}
    check("Please close all other programs before you continue." in waiting.get("texts", []),
          f"the box's own text is not reported: {hang}")
    check(waiting.get("buttons") == ["OK"], f"the box's button is not named: {waiting}")
    check(waiting.get("idleSeconds", 0) >= 5, f"ended before the idle limit: {waiting}")
    check(hang.get("screenshot") and Path(hang["screenshot"]).is_file(), "no screenshot of the waiting box")
    # Without the idle watch the installer alone would run for the whole --timeout, so a run that
    # ends before it was ended by the watch, however long a busy host made it.
    check(doc and doc["seconds"]["run"] < timeout, f"the run took {doc and doc['seconds']}: the timeout, not the idle watch")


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


def case_learn_example(options):
    """prerq-check --init leaves ExampleTools.exe's ID to name; the rehearsal names it."""
    media = media_with(options, "", options.example_tools, *sorted(options.example_packages.glob("*.msi")))
    (media / "_prerq.conf").unlink()
    windows_path = "Z:" + str(media).replace("/", "\\")
    subprocess.run(["/usr/lib/wine/wine64", str(options.checker), "--init", windows_path], capture_output=True,
                   timeout=300)
    conf = media / "_prerq.conf"
    check(conf.is_file() and b"<name a registry value that ExampleTools.exe writes>" in conf.read_bytes(),
          "prerq-check --init wrote no placeholder for ExampleTools.exe")
    tools_line = id_lines(conf).get(3)
    written = folder("rehearse-written-") / "_prerq.conf"
    code, _, _, doc, _ = rehearse(options, media, "--write", str(written))
    check(code == 1, f"exit code {code}, expected 1 (the placeholder)")
    check(any(line.startswith(f"_prerq.conf:{tools_line}: suggested: ID_3=HKLM\\Software\\Example Vendor\\Example Tools,Version ")
              for line in doc["suggested"]), f"the suggestion for ExampleTools.exe: {doc['suggested']}")
    learned = doc["components"][3]["learning"]
    ids = [p["id"] for p in learned["proposals"]]
    uninstall = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Example Tools,DisplayVersion"
    check(uninstall in ids, f"its uninstall entry is not among the proposals: {ids}")
    check(not any("Wine" in i or "RunOnce" in i for i in ids), f"Wine's own keys proposed: {ids}")
    check(written.is_file(), "--write wrote nothing")
    # The second rehearsal, of the written file as it is, is the proof.
    second = media_with(options, "", options.example_tools, *sorted(options.example_packages.glob("*.msi")))
    shutil.copy(written, second / "_prerq.conf")
    code, _, _, doc, _ = rehearse(options, second)
    check(code == 0, f"the written file's rehearsal: exit code {code}, expected 0: {doc and doc['faults']}")


def case_outcomes(options):
    conf = ("[Components]\nNum=3\n"
            "ID_0=HKCU\\Software\\Rehearsal Test\\Hands Off,Version\nName_0=Hand-off Runtime\nCmd_0=HandsOff.exe /S\n"
            "ID_1=HKCU\\Software\\Rehearsal Test\\Failing,Version\nName_1=Failing Runtime\n"
            "Cmd_1=stub_installer.exe --log stub.log --exit 1603\n"
            "ID_2=HKCU\\Software\\Rehearsal Test\\Half Done,Version\nName_2=Half Done Runtime\n"
            "Cmd_2=HandsOff.exe /S /FAIL\n")
    code, _, _, doc, _ = rehearse(options, media_with(options, conf, options.hands_off, options.stub))
    check(code == 1, f"exit code {code}, expected 1")
    faults = doc["faults"]
    at = lambda line: [f for f in faults if f.startswith(f"_prerq.conf:{line}: ")]  # noqa: E731
    # Cmd_i are on lines 5, 8 and 11.
    check(any("handed off" in f and "HandsOffCopy.exe (ran " in f and "started the next installer" in f
              for f in at(5)), f"no hand-off at Cmd_0: {faults}")
    check(doc["components"][0]["installedAfter"] is True, "the hand-off's value was probed before its copy ended")
    check(any("failed (exit code 1603 (fatal error during installation))" in f and "not because of ID_1" in f
              for f in at(8)), f"no failure at Cmd_1: {faults}")
    check(any("failed (exit code 1603" in f and "yet ID_2 finds the component installed" in f for f in at(11)),
          f"no installed-while-failed at Cmd_2: {faults}")
    check(not any("does not find what its installer wrote" in f for f in faults), f"an ID is blamed: {faults}")
    check(len(faults) == 3, f"faults beyond the three: {faults}")
    check(doc["components"][1]["learning"] is None, "the failed installer was run again to learn from it")


def case_learn_hang(options):
    """The second installer holds until the first one's log exists: at once in the rehearsal, for
    ever when run alone in a fresh copy of the prefix, where its learning run is ended as hung."""
    conf = ("[Components]\nNum=2\n"
            "ID_0=HKCU\\Software\\Rehearsal Test\\First,Version\nName_0=First Runtime\n"
            "Cmd_0=stub_installer.exe --log first.log\n"
            "ID_1=HKCU\\Software\\Rehearsal Test\\Second,Version\nName_1=Second Runtime\n"
            "Cmd_1=stub_installer.exe --log second.log --hold-file first.log --hold-timeout 1000000\n")
    code, _, stderr, doc, _ = rehearse(options, media_with(options, conf, options.stub), "--learn", "--timeout", "20")
    # Had it waited for the held run, the rehearsal would have lasted its hold of 1,000 s: a
    # bound that no passing run comes near, however busy the host.
    check(doc and doc["seconds"].get("total", 0) < 1000, "the rehearsal waited for the hung learning run")
    check(code == 1, f"exit code {code}, expected 1 (two IDs that nothing writes)")
    check(doc and doc["hang"] is None, f"the rehearsal itself hung: {doc and doc['hang']}")
    first, second = (doc["components"][i]["learning"] or {} for i in (0, 1))
    check(first.get("hang") is None and first.get("treeEnded") is True and first.get("exitCode") == 0,
          f"the first installer's learning run: {first}")
    hang = second.get("hang") or {}
    check("did not end within 20 s" in hang.get("why", "") and second.get("treeEnded") is False,
          f"the held installer's learning run was not ended as hung: {second}")
    # Side by side: each learning run began before the other ended. From the runs' own spans,
    # not from the wait, which a busy host stretches either way.
    spans = [run.get("span") or [0, 0] for run in (first, second)]
    check(max(s[0] for s in spans) < min(s[1] for s in spans),
          f"the learning runs ran one after the other: {spans[0]} s and {spans[1]} s after the rehearsal began")


def case_environment(options):
    """The caller's secrets never reach the media's installers: one writes its registry value
    under names made of them, which cmd leaves as written where they are not set; the ID, which
    names them as written, finds the value only then."""
    conf = ("[Components]\nNum=1\n"
            "ID_0=HKCU\\Software\\Rehearsal Test\\%SSH_AUTH_SOCK%,%SETUP_SIGN_PASSWORD%\nName_0=Curious Runtime\n"
            'Cmd_0=cmd /c reg add "HKCU\\Software\\Rehearsal Test\\%SSH_AUTH_SOCK%" /v "%SETUP_SIGN_PASSWORD%" /d 1 /f\n')
    code, _, _, doc, _ = rehearse(options, media_with(options, conf),
                                  caller_env={"SETUP_SIGN_PASSWORD": "canary-password", "SSH_AUTH_SOCK": "canary-agent"})
    check(doc and doc["components"][0]["installedAfter"] is True,
          f"the installer saw the caller's variables: {doc and doc['faults']}")
    check(code == 0, f"exit code {code}, expected 0: {doc and doc['faults']}")


def case_interrupted(options):
    """Ctrl+C while an installer runs, and SIGTERM while the learning runs go beside it: the
    rehearsal says so in one line, and leaves no process, prefix or Wine server folder (the
    checks of every rehearsal)."""
    conf = ("[Components]\nNum=1\n"
            "ID_0=HKCU\\Software\\Rehearsal Test\\Held,Version\nName_0=Held Runtime\n"
            "Cmd_0=stub_installer.exe --log held.log --hold-file never.txt --hold-timeout 600000\n")
    for signum, installers, arguments in ((signal.SIGINT, 1, ()), (signal.SIGTERM, 2, ("--learn",))):
        code, _, stderr, _, _ = rehearse(options, media_with(options, conf, options.stub), *arguments,
                                         interrupt=(signum, installers))
        name = signal.Signals(signum).name
        check(code == 2, f"{name}: exit code {code}, expected 2")
        check(len(stderr) == 1 and "interrupted" in stderr[0], f"{name}: stderr is not the one line: {stderr}")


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
                   "faulty-installers", "waits-for-click", "writes-user-folders", "hands-off", "x86-installer", "cache"):
        parser.add_argument("--" + option, type=Path, required=True)
    parser.add_argument("case", choices=("example", "faulty", "drift", "hang", "waits_for_click", "refused", "user_folders",
                                         "dangling_link", "learn_example", "learn_hang", "outcomes", "shipped_view",
                                         "installer_bitness", "idle", "environment", "interrupted"))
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
    elif globals()["case_" + options.case](options) == SKIP:
        return SKIP
    print(f"{0 if failures else 1} passed, {len(failures) and 1} failed")
    if failures:
        print("kept to look at: " + " ".join(map(str, made)))
        return 1
    for path in made:
        shutil.rmtree(path, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
