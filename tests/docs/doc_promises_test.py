"""The check of the documents' promises (doc_promises.py) over a small repository of its own: the
tags it must refuse, the tests it must find or not find in the sources, and the table that must
follow the tags."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import doc_promises  # noqa: E402

CMAKE = """\
add_test(NAME tool.plain COMMAND x)
# add_test(NAME tool.commented COMMAND x)
foreach(case alpha beta
             "gamma")
  add_test(NAME tool.${case} COMMAND y ${case})
endforeach()
set(more delta epsilon)
foreach(case IN LISTS more)
  add_test(NAME more.${case} COMMAND y)
endforeach()
foreach(machine ${found_machines})
  add_test(NAME tool.pinned_${machine} COMMAND z)
endforeach()
add_executable(unit_tests WIN32 unit_test.cpp)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-Hidden.*:Inst/Param.Case/Japanese"
  PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
add_executable(prefixed_tests prefixed_test.cpp)
gtest_discover_tests(prefixed_tests TEST_PREFIX prefixed. PROPERTIES TIMEOUT 60)
add_executable(unlisted_tests unlisted_test.cpp)
"""

UNIT_TEST = """\
TEST(Suite, Plain) {}
TEST_F(Fixture, Method) {}
TEST_P(Param, Case) {}
INSTANTIATE_TEST_SUITE_P(
    Inst, Param, ::testing::Values(Case{"English"}, Case{"Japanese"}));
TEST(Hidden, Filtered) {}
"""

TAG = "<!-- promise: it holds; proven by: {} -->"

# (what, the text of docs/guide.md, the problems expected: each one's text after "docs/guide.md:")
CASES = [
    ("an add_test name", "It holds. " + TAG.format("tool.plain"), []),
    ("a name that no test has", "intro\nIt holds. " + TAG.format("tool.gone"),
     ["2: tool.gone names no test of the sources (promise: it holds)"]),
    ("a commented add_test", TAG.format("tool.commented"), ["1: tool.commented names no test of the sources (promise: it holds)"]),
    ("the items of a foreach", TAG.format("tool.alpha, tool.beta, tool.gamma"), []),
    ("a name that the foreach does not make", TAG.format("tool.zeta"),
     ["1: tool.zeta names no test of the sources (promise: it holds)"]),
    ("the items of a list that the file sets", TAG.format("more.epsilon"), []),
    ("a value that the file does not give", TAG.format("tool.pinned_x86_64"), []),
    ("TEST and TEST_F", TAG.format("Suite.Plain, Fixture.Method"), []),
    ("TEST_P, every parameter and one", TAG.format("Inst/Param.Case, Inst/Param.Case/English"), []),
    ("TEST_P without its instance", TAG.format("Param.Case"), ["1: Param.Case names no test of the sources (promise: it holds)"]),
    ("TEST_P with a parameter that its source does not name", TAG.format("Inst/Param.Case/French"),
     ["1: Inst/Param.Case/French names no test of the sources (promise: it holds)"]),
    ("a test that the discovery's filter leaves out", TAG.format("Hidden.Filtered, Inst/Param.Case/Japanese"),
     ["1: Hidden.Filtered names no test of the sources (promise: it holds)",
      "1: Inst/Param.Case/Japanese names no test of the sources (promise: it holds)"]),
    ("a discovery's prefix", TAG.format("prefixed.Other.Test, Other.Test"),
     ["1: Other.Test names no test of the sources (promise: it holds)"]),
    ("a program that no discovery runs", TAG.format("Unlisted.Test"),
     ["1: Unlisted.Test names no test of the sources (promise: it holds)"]),
    ("a source that no program builds", TAG.format("Orphan.NotBuilt"),
     ["1: Orphan.NotBuilt names no test of the sources (promise: it holds)"]),
    ("an unproven promise", "It holds. <!-- promise: it holds; unproven: nobody has broken it yet -->", []),
    ("two tags after one sentence",
     "It holds and stays. " + TAG.format("tool.plain") + " <!-- promise: it stays; unproven: no test yet -->", []),
    ("a remark that is no tag", "<!-- prerq-check run, compared with a real run -->", []),
    ("a tag without proof or reason", "<!-- promise: it holds -->",
     ["1: not a promise's tag (<!-- promise: TEXT; proven by: TEST, ... --> or <!-- promise: TEXT; unproven: WHY -->): "
      "<!-- promise: it holds -->"]),
    ("a proof without its promise", "<!-- proven by: tool.plain -->",
     ["1: not a promise's tag (<!-- promise: TEXT; proven by: TEST, ... --> or <!-- promise: TEXT; unproven: WHY -->): "
      "<!-- proven by: tool.plain -->"]),
    ("a tag without its text", "<!-- promise: ; proven by: tool.plain -->",
     ["1: a promise's tag without its text: <!-- promise: ; proven by: tool.plain -->"]),
    ("no tests named", "<!-- promise: it holds; proven by: -->",
     ["1: a promise's tag whose tests are not names separated by commas: <!-- promise: it holds; proven by: -->"]),
    ("tests not separated by commas", TAG.format("tool.plain tool.alpha"),
     ["1: a promise's tag whose tests are not names separated by commas: " + TAG.format("tool.plain tool.alpha")]),
    ("a test named twice", TAG.format("tool.plain, tool.plain"),
     ["1: a promise's tag that names a test twice: " + TAG.format("tool.plain, tool.plain")]),
    ("an unproven promise without its reason", "<!-- promise: it holds; unproven:  -->",
     ["1: an unproven promise's tag without why no test tries it: <!-- promise: it holds; unproven:  -->"]),
    ("a bar, which would break the table", "<!-- promise: a | b; proven by: tool.plain -->",
     ["1: not a promise's tag (<!-- promise: TEXT; proven by: TEST, ... --> or <!-- promise: TEXT; unproven: WHY -->): "
      "<!-- promise: a | b; proven by: tool.plain -->"]),
    ("a tag over two lines", "It holds. <!-- promise: it holds;\nproven by: tool.plain -->",
     ["1: a promise's tag ends on the line it starts on: <!-- promise: it holds;"]),
    ("a tag in a code block", "```\n" + TAG.format("tool.plain") + "\n```",
     ["2: a promise's tag inside a code block, where it shows: " + TAG.format("tool.plain")]),
    ("one promise tagged twice", TAG.format("tool.plain") + "\nAgain. " + TAG.format("tool.alpha"),
     ["2: the promise \"it holds\" is tagged already at docs/guide.md:1: tag it once, where it is stated, "
      "and let the other place link there"]),
]


class DocPromisesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = Path(self.work.name)
        for folder in ("tests/unit", "docs"):
            (self.root / folder).mkdir(parents=True)
        (self.root / "tests/CMakeLists.txt").write_text(CMAKE)
        (self.root / "tests/unit_test.cpp").write_text(UNIT_TEST)
        (self.root / "tests/prefixed_test.cpp").write_text("TEST(Other, Test) {}\n")
        (self.root / "tests/unlisted_test.cpp").write_text("TEST(Unlisted, Test) {}\n")
        (self.root / "tests/unit/CMakeLists.txt").write_text("# no tests here\n")
        (self.root / "tests/unit/orphan_test.cpp").write_text("TEST(Orphan, NotBuilt) {}\n")
        self.readme = self.root / "tests/README.md"
        self.readme.write_text(f"# Tests\n\n{doc_promises.BEGIN}\n{doc_promises.END}\n\nAfter.\n")

    def tearDown(self):
        self.work.cleanup()

    def problems(self):
        return doc_promises.check(self.root)

    def test_cases(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                (self.root / "docs/guide.md").write_text(text + "\n")
                found = [p for p in self.problems() if p.startswith("docs/guide.md:")]
                self.assertEqual(found, ["docs/guide.md:" + e for e in expected])

    def test_every_document_is_read(self):
        for document in ("README.md", "docs/guide.md", "checker/README.md", "vm32/README.md", "bench/README.md"):
            with self.subTest(document):
                path = self.root / document
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("intro\n" + TAG.format("tool.gone") + "\n")
                self.assertIn(f"{document}:2: tool.gone names no test of the sources (promise: it holds)", self.problems())
                path.unlink()

    def test_the_table_follows_the_tags(self):
        guide = self.root / "docs/guide.md"
        guide.write_text("# Guide\n\n## The part\n\nIt holds. " + TAG.format("tool.plain, Suite.Plain") +
                         "\nIt stays. <!-- promise: it stays; unproven: no test yet -->\n")
        self.assertTrue(any("the table of promises is not what the documents' tags make" in p for p in self.problems()))
        self.assertTrue(doc_promises.write(self.root))
        self.assertEqual(self.problems(), [])
        text = self.readme.read_text()
        self.assertIn("| it holds | [docs/guide.md](../docs/guide.md#the-part) | `tool.plain`, `Suite.Plain` |", text)
        self.assertIn("| it stays | [docs/guide.md](../docs/guide.md#the-part) | no test yet |", text)
        self.assertIn("2 promises; 1 of them not yet tried by any test.", text)
        self.assertTrue(text.startswith("# Tests\n\n") and text.endswith(doc_promises.END + "\n\nAfter.\n"))

        for what, change in (
                ("a row edited by hand", lambda t: t.replace("`tool.plain`, `Suite.Plain`", "`tool.plain`")),
                ("a row removed", lambda t: t.replace("| it stays | [docs/guide.md](../docs/guide.md#the-part) | no test yet |\n", ""))):
            with self.subTest(what):
                self.readme.write_text(change(text))
                problems = self.problems()
                self.assertEqual(len(problems), 1, problems)
                self.assertRegex(problems[0], r"^tests/README\.md:\d+: the table of promises is not what the documents' tags make")
        self.readme.write_text(text)
        with self.subTest("a tag that the table does not have yet"):
            guide.write_text(guide.read_text() + "It goes on. <!-- promise: it goes on; proven by: tool.beta -->\n")
            self.assertEqual(len(self.problems()), 1)
        with self.subTest("no markers"):
            self.readme.write_text("# Tests\n")
            self.assertEqual(self.problems(), [f"tests/README.md: no table of promises between the lines "
                                               f"{doc_promises.BEGIN} and {doc_promises.END}"])
            self.assertFalse(doc_promises.write(self.root))

    def test_exit_code(self):
        (self.root / "docs/guide.md").write_text(TAG.format("tool.plain") + "\n")
        self.assertEqual(doc_promises.main(["doc_promises.py", str(self.root)]), 1)  # the table is not there yet
        self.assertEqual(doc_promises.main(["doc_promises.py", str(self.root), "--write"]), 0)
        self.assertEqual(doc_promises.main(["doc_promises.py", str(self.root)]), 0)
        (self.root / "docs/guide.md").write_text(TAG.format("tool.gone") + "\n")
        self.assertEqual(doc_promises.main(["doc_promises.py", str(self.root), "--write"]), 1)


if __name__ == "__main__":
    unittest.main()
