"""The hand-over of a rehearsal's command line to the emulated 32-bit machine
(checker/rehearse/emulated_machine.py and vm32/run-vector.sh), natively, without the machine.

The guest runs each line of its job with bash, so the paths of the caller's media, Setup.exe and
screenshots, and the --before command lines, must reach the guest's prerq-rehearse byte for byte and never as shell code. Each case
runs the host side as a rehearsal does, in a project folder of its own whose vm32/run.sh is
a stand-in for the guest's transport (one command line each in the job's commands file, each line
run by bash in the project folder, as run.sh and guest.sh do) and whose prerq-rehearse only keeps
the arguments that it got. The guest's reader is the real one.
"""

import argparse
import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "checker" / "rehearse"))
import emulated_machine  # noqa: E402

GUEST_TRANSPORT = """#!/usr/bin/env bash
cd "$(dirname "$0")/.."
mkdir -p build/vm32/job
printf '%s\\n' "$@" >build/vm32/job/commands
while IFS= read -r command; do
  [ -n "$command" ] || continue
  bash -c "$command" </dev/null
done <build/vm32/job/commands
"""

KEEPS_ITS_ARGUMENTS = """import os, sys
with open(os.environ["HANDOVER_SEEN"], "wb") as seen:
    seen.write(b"".join(os.fsencode(argument) + b"\\0" for argument in sys.argv[1:]))
print("the guest's report")
print("its line on stderr", file=sys.stderr)
sys.exit(1)
"""

# File names that a shell line would split or run: each tries to make the file INJECTED.
NAMES = [
    "media\ntouch INJECTED #",
    "media\n",
    "$(touch INJECTED)",
    "`touch INJECTED`",
    "'; touch INJECTED; echo '",
    "\"; touch INJECTED; echo \"",
    "media & touch INJECTED",
    "Media \\ of\tthe vendor's \"best\" $HOME",
    os.fsdecode(b"media \xff\xfe not UTF-8"),
]


class CannotRehearse(Exception):
    pass


class HandOverTest(unittest.TestCase):
    def setUp(self):
        self.project = Path(tempfile.mkdtemp(prefix="handover-project-"))
        self.addCleanup(shutil.rmtree, self.project, True)
        vm32 = self.project / "vm32"
        vm32.mkdir(parents=True)
        (vm32 / "run.sh").write_text(GUEST_TRANSPORT)
        (vm32 / "run.sh").chmod(0o755)
        shutil.copy(REPO / "vm32" / "run-vector.sh", vm32)
        rehearse = self.project / "checker" / "rehearse"
        rehearse.mkdir(parents=True)
        (rehearse / "prerq-rehearse").write_text(KEEPS_ITS_ARGUMENTS)
        self.seen = self.project / "seen"
        os.environ["HANDOVER_SEEN"] = str(self.seen)
        self.addCleanup(os.environ.pop, "HANDOVER_SEEN", None)

    def hand_over(self, name: str):
        """A rehearsal of a media, Setup.exe and screenshots folder of that name inside the
        project folder (passed to the guest as they are, not copied); what the guest's
        prerq-rehearse got, and what the caller was shown."""
        inside = self.project / "cases" / name
        media = inside / name
        media.mkdir(parents=True)
        setup = inside / (name + ".exe")
        setup.write_bytes(b"MZ")
        shots = inside / (name + " shots")
        before = f'msiexec /i "{name}.msi" /qn'  # a command line of the machine to make, shell words and all
        args = argparse.Namespace(lang="ja", timeout=7.5, idle=4.5, setup_exe=str(setup), checker=None, json=False,
                                  before=[before], no_prefix_cache=False)
        inputs = argparse.Namespace(media=media, setup_exe=setup, checker=None)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = emulated_machine.rehearse(self.project, args, inputs, shots, CannotRehearse)
        expected = [str(media), "--on-this-host", "--lang", "ja", "--timeout", "7.5", "--idle", "4.5",
                    "--screenshots", str(shots), "--setup-exe", str(setup), "--before", before]
        return status, out.getvalue(), err.getvalue(), expected

    def test_names_arrive_byte_for_byte_and_nothing_runs(self):
        for name in NAMES:
            with self.subTest(name=name):
                self.seen.unlink(missing_ok=True)
                try:
                    status, out, err, expected = self.hand_over(name)
                except CannotRehearse as error:
                    self.fail(f"no result from the guest: {error}")
                finally:
                    injected = list(self.project.rglob("INJECTED"))
                    for made in injected:  # the next name starts without it
                        made.unlink()
                self.assertEqual(injected, [], "a part of the name ran as shell code")
                self.assertEqual(status, 1, "the guest's exit status")
                self.assertTrue(self.seen.is_file(), "the guest's prerq-rehearse did not run")
                self.assertEqual(self.seen.read_bytes().split(b"\0")[:-1], [os.fsencode(a) for a in expected])
                self.assertEqual(out, "the guest's report\n")
                self.assertEqual(err, emulated_machine.ANNOUNCEMENT + "\nits line on stderr\n")
                self.assertEqual(list((self.project / "build" / "vm32").glob("rehearse-*")), [],
                                 "the work folder is left")


if __name__ == "__main__":
    unittest.main()
