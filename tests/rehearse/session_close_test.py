"""The rehearsal's clean-up (checker/rehearse/rehearsal.py, Session.close), natively: whatever
the prefix's wineserver does, every process that the session started, and those that left its
process groups, end, and the work folder goes."""

import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "checker" / "rehearse"))
import rehearsal  # noqa: E402


class SessionCloseTest(unittest.TestCase):
    def setUp(self):
        self.outside = Path(tempfile.mkdtemp(prefix="session-close-"))
        self.addCleanup(shutil.rmtree, self.outside, True)
        # A Wine whose wineserver -k never answers.
        wine = self.outside / "wine"
        wine.mkdir()
        (wine / "wineserver").write_text("#!/bin/sh\nexec sleep 600\n")
        (wine / "wineserver").chmod(0o755)
        for name, value in (("WINE_DIR", wine), ("WINESERVER_STOP_LIMIT", 1)):
            self.addCleanup(setattr, rehearsal, name, getattr(rehearsal, name))
            setattr(rehearsal, name, value)

    def test_a_wineserver_that_does_not_end_and_processes_of_other_sessions(self):
        work = self.outside / "work"
        work.mkdir()
        session = rehearsal.Session(work, 64, "en")
        session.prefix.mkdir()
        session.spawn(["sleep", "600.0417"])
        # As the wineserver does: a process of a session of its own, no child of ours.
        session.spawn(["setsid", "-f", "sleep", "601.0417"]).wait()
        time.sleep(0.3)
        self.assertEqual(len(rehearsal.processes_of(work)), 2, "the processes to end are not there")
        began = time.monotonic()
        session.close()
        # The wineserver's 1 s, then the kills: 1.5 to 1.8 s on a loaded 2-core machine. A close
        # that waited for a process of its own instead of ending it would wait 30 s for it.
        self.assertLess(time.monotonic() - began, 15)
        self.assertEqual(rehearsal.processes_of(work), [])
        self.assertFalse(work.exists(), "the work folder is left")
        self.assertEqual(subprocess.run(["pgrep", "-f", r"^sleep 60[01]\.0417$"], capture_output=True).stdout, b"",
                         "a process outlived the session")


if __name__ == "__main__":
    unittest.main()
