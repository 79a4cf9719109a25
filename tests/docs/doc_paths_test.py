"""The documents' path check (doc_paths.py) over a small repository of its own: what it must
report, with its file and line, and what it must let pass."""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import doc_paths  # noqa: E402

# (what, the text of docs/guide.md, the problems expected: each one's text after "docs/guide.md:")
CASES = [
    ("a link to a file that is there", "See [it](../tools/run.sh).", []),
    ("a link to a file that is not", "intro\nSee [it](../tools/gone.sh).",
     ["2: link ../tools/gone.sh does not exist"]),
    ("an image that is not there", "![](screenshots/gone.png)", ["1: link screenshots/gone.png does not exist"]),
    ("a link to a heading that is there", "[x](other.md#the-pin-list)", []),
    ("a link to a heading that is not", "[x](other.md#nowhere)",
     ["1: link other.md#nowhere: no heading #nowhere in docs/other.md"]),
    ("a heading of the same document", "# Top part\n[x](#top-part) [y](#gone)",
     ["2: link #gone: no heading #gone in docs/guide.md"]),
    ("a web link", "[x](https://example.com/tools/gone.sh)", []),
    ("a backticked path that is there", "Run `tools/run.sh --fast`.", []),
    ("a backticked path that is not", "Run `tools/gone.sh`, then `engine/`.", ["1: tools/gone.sh does not exist"]),
    ("a backticked folder that is not", "In `engine/win32/`.", ["1: engine/win32 does not exist"]),
    ("a diagnostic's place", "`engine/trace.h:12: warning` and `engine/gone.h:3:`",
     ["1: engine/gone.h does not exist"]),
    ("what the build makes", "`build/windows/ui/Setup.exe` and `dist/x.zip`", []),
    ("a placeholder and another machine's path", "`tools/<name>.sh`, `/secure/vendor.p12`, `C:\\media`", []),
    ("a word that is no room of the repository", "`include/gone.h` and `a/b`", []),
    ("a top-level file", "`CMakeLists.txt` and `Gone.txt`", []),
    ("a path in a code block", "```\nengine/gone.cpp here\n```", ["2: engine/gone.cpp does not exist"]),
    ("a script run in a shell block that can be run", "```sh\nX=1 tools/run.sh --fast  # runs\n```", []),
    ("a script run in a shell block that cannot be run",
     "```sh\ncd x && SETUP_A=1 tools/plain.sh | tools/run.sh\n```",
     ["2: tools/plain.sh is run as a command but is not executable"]),
    ("a script only named in a shell block", "```sh\ntools/run.sh tools/plain.sh\n```", []),
]


class DocPathsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = Path(self.work.name)
        for folder in ("tools", "engine", "docs/screenshots"):
            (self.root / folder).mkdir(parents=True)
        (self.root / "tools/run.sh").write_text("#!/bin/sh\n")
        os.chmod(self.root / "tools/run.sh", 0o755)
        (self.root / "tools/plain.sh").write_text("#!/bin/sh\n")
        os.chmod(self.root / "tools/plain.sh", 0o644)
        (self.root / "engine/trace.h").write_text("")
        (self.root / "CMakeLists.txt").write_text("")
        (self.root / "docs/other.md").write_text("# Formats\n\n## The pin list\n\n```\n# not a heading\n```\n")

    def tearDown(self):
        self.work.cleanup()

    def test_cases(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                (self.root / "docs/guide.md").write_text(text + "\n")
                found = [p for p in doc_paths.check(self.root) if p.startswith("docs/guide.md:")]
                self.assertEqual(found, ["docs/guide.md:" + e for e in expected])

    def test_every_document_is_read(self):
        for document in ("README.md", "bench/README.md", "tests/README.md", "docs/guide.md"):
            with self.subTest(document):
                path = self.root / document
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("`tools/gone.sh`\n")
                self.assertIn(f"{document}:1: tools/gone.sh does not exist", doc_paths.check(self.root))
                path.unlink()

    def test_exit_code(self):
        (self.root / "README.md").write_text("`tools/run.sh`\n")
        self.assertEqual(doc_paths.main(["doc_paths.py", str(self.root)]), 0)
        (self.root / "README.md").write_text("`tools/gone.sh`\n")
        self.assertEqual(doc_paths.main(["doc_paths.py", str(self.root)]), 1)


if __name__ == "__main__":
    unittest.main()
