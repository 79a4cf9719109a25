"""The rehearsal's reading of Setup.exe's trace (checker/rehearse/trace_reading.py), over lines
as prerq-check --listen prints them and as engine/trace.cpp writes them."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "checker" / "rehearse"))
import trace_reading  # noqa: E402

RUN = """\
14:02:11.400 4711 some other program's debug output
14:02:11.408 5120 Setup: configuration file C:\\media\\_prerq.conf
14:02:11.409 5120 Setup: [Components] Num gives 3 components
14:02:11.410 5120 Setup: component 0: ID "HKCU\\Software\\Vendor\\Runtime,Version": registry value "Version" of HKEY_CURRENT_USER\\Software\\Vendor\\Runtime in the 32-bit view of 64-bit Windows: value read: installed (state 5)
14:02:11.411 5120 Setup: component 1: ID "HKLM\\Software\\Vendor\\Tool,Install Dir": registry value "Install" of HKEY_LOCAL_MACHINE\\Software\\Vendor\\Tool in the 32-bit view of 64-bit Windows: key not found (error 2): missing (state 2)
14:02:11.412 5120 Setup: component 2: ID "{3F2A8C61-7B0D-4E59-A1C4-9D6E2B8F0A73}": product code: Windows Installer state -1 (unknown product): missing (state -1)
14:02:11.413 5120 Setup: 2 of 3 components missing
14:02:12.000 5120 Setup: user chose Install
14:02:12.001 5120 Setup: installing 1 of 2: component 1 "Tool: the 64-bit one"
14:02:12.002 5120 Setup: installer of component 1: started process 1234: tool-setup.exe /quiet
14:02:15.000 5120 Setup: installer of component 1: process 1234 ended with exit code 3010
14:02:15.001 5120 Setup: installing 2 of 2: component 2 "Package"
14:02:15.002 5120 Setup: installer of component 2: not started, CreateProcessW error 2: packages\\package-setup.exe /q
14:02:15.600 5120 Setup: [Setup] Num gives 2 setup commands
14:02:15.601 5120 Setup: setup command 0: started process 1240: product-setup.exe
14:02:16.000 5120 Setup: setup command 0: process 1240 ended with exit code 0xC0000005
14:02:16.001 5120 Setup: setup command 1: not started, the key is missing: (Unknown)
14:02:16.002 5120 Setup: ending with exit code 0
"""


def read(text, until=None):
    trace, shown = trace_reading.Trace(), []
    for number, line in enumerate(text.splitlines()):
        if until is not None and number > until:
            break
        setup_text = trace_reading.parse_listener_line(line)
        if setup_text is not None:
            live = trace_reading.apply(trace, setup_text, float(number))
            if live:
                shown.append(live)
    return trace, shown


class TraceReadingTest(unittest.TestCase):
    def test_a_whole_run(self):
        trace, shown = read(RUN)
        self.assertEqual(trace.config_file, "configuration file C:\\media\\_prerq.conf")
        self.assertEqual({i: (b["installed"], b["state"]) for i, b in trace.before.items()},
                         {0: (True, 5), 1: (False, 2), 2: (False, -1)})
        self.assertEqual(trace.before[1]["id"], "HKLM\\Software\\Vendor\\Tool,Install Dir")
        self.assertTrue(trace.survey_done)
        self.assertEqual(trace.user_choice, "Install")
        self.assertEqual(trace.installers[1].exit_code, 3010)
        self.assertEqual(trace.installers[1].command, "tool-setup.exe /quiet")
        self.assertEqual(trace.installers[2].not_started, "CreateProcessW error 2: packages\\package-setup.exe /q")
        self.assertEqual(trace.setup_commands[0].exit_code, 0xC0000005)
        self.assertEqual(trace.setup_commands[1].not_started, "the key is missing: (Unknown)")
        self.assertIsNone(trace.running())
        self.assertEqual(trace.ending, 0)
        self.assertEqual(shown, [
            "user chose Install",
            'installer of component 1 "Tool: the 64-bit one": started: tool-setup.exe /quiet',
            'installer of component 1 "Tool: the 64-bit one": ended, exit code 3010 (restart requested)',
            'installer of component 2 "Package": not started, CreateProcessW error 2: packages\\package-setup.exe /q',
            "setup command 0: started: product-setup.exe",
            "setup command 0: ended, exit code 0xC0000005",
            "setup command 1: not started, the key is missing: (Unknown)",
        ])
        # Only Setup.exe's lines are kept.
        self.assertNotIn("some other program's debug output", " ".join(trace.lines))

    def test_the_installer_running_is_the_one_started_and_not_ended(self):
        trace, _ = read(RUN, until=9)
        kind, run = trace.running()
        self.assertEqual((kind, run.index, run.pid, run.started_at), ("installer", 1, 1234, 9.0))

    def test_a_run_that_did_not_end_whole_has_no_ending(self):
        trace, _ = read(RUN, until=len(RUN.splitlines()) - 2)
        self.assertIsNone(trace.ending)

    def test_every_catalogue_line_is_read_by_its_pattern(self):
        # Each catalogue line as Setup.exe writes it, with these in its placeholders, and what
        # the reading keeps of it; the lines that the reading leaves alone only pass by.
        samples = {"full path": "C:\\media\\_prerq.conf", "error": "5", "N components": "1 component",
                   "i": "3", "ID": 'HKLM\\Software\\A "B",Version', "probe report": "registry value \"Version\" of "
                   "HKEY_LOCAL_MACHINE\\Software\\A: value read: installed (state 5)", "K": "1", "k": "2", "n": "4",
                   "name": 'Tool: "x64"', "what": "installer of component 3", "pid": "1234",
                   "command line": "tool.exe /q: all", "code": "0xC0000005", "N setup commands": "2 setup commands",
                   "N files": "1 file", "program": ".\\installers\\tool.exe", "file": "installers\\tool.exe",
                   "why": "missing", "N": "7"}
        kept = {
            "config-file": lambda t: t.config_file == "configuration file C:\\media\\_prerq.conf",
            "config-file-not-found": lambda t: t.config_file is not None,
            "config-file-is-directory": lambda t: t.config_file is not None,
            "config-file-unreadable": lambda t: t.config_file is not None,
            "component": lambda t: t.before == {3: {"id": 'HKLM\\Software\\A "B",Version', "installed": True, "state": 5,
                                                    "probe": samples["probe report"][:-len(": installed (state 5)")]}},
            "survey-missing": lambda t: t.survey_done,
            "survey-no-components": lambda t: t.survey_done,
            "survey-no-memory": lambda t: t.survey_done,
            "user-chose-install": lambda t: t.user_choice == "Install",
            "user-chose-cancel": lambda t: t.user_choice == "Cancel",
            "installing": lambda t: t.names == {3: 'Tool: "x64"'},
            "process-started": lambda t: (t.installers[3].pid, t.installers[3].command) == (1234, "tool.exe /q: all"),
            "process-ended": lambda t: t.installers[3].ended and t.installers[3].exit_code == 0xC0000005,
            "process-ended-code-unknown": lambda t: t.installers[3].ended and t.installers[3].exit_code is None,
            "not-started-create-process": lambda t: t.installers[3].not_started == "CreateProcessW error 5: tool.exe /q: all",
            "not-started-key-missing": lambda t: t.installers[3].not_started == "the key is missing: tool.exe /q: all",
            "setup-command-count": lambda t: t.setup_count == 2,
            "pinned-changed": lambda t: t.pin_changed == "installers\\tool.exe: missing",
            "lines-dropped": lambda t: t.dropped == ["7 trace lines dropped: the viewer did not keep up"],
            "ending": lambda t: t.ending == 0xC0000005,
        }
        self.assertLessEqual(set(kept), set(trace_reading.FORMATS), "the reading names lines the catalogue lacks")
        for name, form in trace_reading.FORMATS.items():
            with self.subTest(name):
                text = trace_reading.PLACEHOLDER.sub(lambda p: samples[p.group(1)], form)
                trace = trace_reading.Trace()
                trace_reading.apply(trace, text)
                if name in kept:
                    self.assertTrue(kept[name](trace), f"{text!r} read as {trace}")
                else:  # read by none of the patterns: nothing but the line itself is kept
                    self.assertEqual(trace, trace_reading.Trace(lines=[text]), text)

    def test_a_not_started_line_keeps_its_why(self):
        for name in ("not-started-create-process", "not-started-key-missing"):
            self.assertTrue(trace_reading.FORMATS[name].startswith("<what>: " + trace_reading.NOT_STARTED_SAYS), name)

    def test_lines_that_are_not_the_listeners_form_are_ignored(self):
        for line in ("Setup: user chose Install", "14:02:11 5120 Setup: user chose Install",
                     "14:02:11.408 x Setup: user chose Install", "14:02:11.408 5120 Setup user chose Install", ""):
            self.assertIsNone(trace_reading.parse_listener_line(line), line)
        self.assertEqual(trace_reading.parse_listener_line("14:02:11.408 5120 Setup: user chose Install\r\n"),
                         "user chose Install")

    def test_exit_codes_named(self):
        cases = [(0, "exit code 0"), (1, "exit code 1"), (3010, "exit code 3010 (restart requested)"),
                 (1641, "exit code 1641 (restart requested (the installer started it))"),
                 (1638, "exit code 1638 (another version of this product is already installed)"),
                 (0x80070666, "exit code 0x80070666 (a newer version is installed)"),
                 (None, "exit code unknown")]
        for code, text in cases:
            self.assertEqual(trace_reading.exit_text(code), text)

    def test_exit_codes_with_the_meaning_that_the_listener_adds(self):
        # prerq-check --listen names a well-known code's meaning at the end of the line.
        for line, code in [("installer of component 1: process 1234 ended with exit code 3010 (restart requested)", 3010),
                           ("setup command 0: process 1240 ended with exit code 0x80070666 (a newer version is installed)",
                            0x80070666),
                           ("setup command 1: process 1241 ended with exit code 1", 1)]:
            trace = trace_reading.Trace()
            trace_reading.apply(trace, line)
            runs = trace.installers if line.startswith("installer") else trace.setup_commands
            self.assertEqual([(run.ended, run.exit_code) for run in runs.values()], [(True, code)], line)

    def test_the_probes_verdict(self):
        cases = [("product code: Windows Installer state 5 (installed): installed (state 5)", True),
                 ("registry value \"V\" of HKEY_LOCAL_MACHINE\\Software\\X: value not found (error 2): missing (state 2)", False),
                 # Commentary after the verdict (near misses) names "installed" too.
                 ("key not found (error 2): missing (state 2); near miss: the 64-bit view holds it, installed there", False),
                 ("", False)]
        for probe, installed in cases:
            self.assertEqual(trace_reading.probe_says_installed(probe), installed, probe)


if __name__ == "__main__":
    unittest.main()
