"""The rehearsal's template prefix (checker/rehearse/prefix_cache.py), natively, with a stand-in
for wineboot: rehearsals that start at once build one template and all get it whole; a build
that fails or is interrupted leaves nothing behind; another Wine version makes a new template
and the old one goes; the cache folder follows XDG_CACHE_HOME as the XDG rules have it. And the
second run's disagreements with the probe (second_run.py)."""

import multiprocessing
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "checker" / "rehearse"))
import prefix_cache  # noqa: E402
import second_run  # noqa: E402
import trace_reading  # noqa: E402


def slow_build(prefix: Path, log: Path):
    """A stand-in for wineboot: a prefix of two files and a link, made slowly."""
    with open(log, "a") as f:
        f.write("built\n")
    prefix.mkdir()
    (prefix / "system.reg").write_text("first half\n")
    time.sleep(1.0)
    (prefix / "user.reg").write_text("second half\n")
    (prefix / "c:").symlink_to("drive_c")


def rehearsal_start(root: str, log: str, target: str, results):
    template, built = prefix_cache.ready_template(Path(root), "wine-8.0-abc", lambda p: slow_build(p, Path(log)))
    prefix_cache.copy_prefix(template, Path(target))
    results.put((built, sorted(p.name for p in Path(target).iterdir())))


class PrefixCacheTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="prefix-cache-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = self.folder / "cache"
        self.log = self.folder / "builds.log"

    def builds(self) -> int:
        return len(self.log.read_text().splitlines()) if self.log.exists() else 0

    def test_rehearsals_that_start_at_once_build_one_template_and_each_copies_it_whole(self):
        results = multiprocessing.Queue()
        starts = [multiprocessing.Process(target=rehearsal_start,
                                          args=(str(self.root), str(self.log), str(self.folder / f"prefix{n}"), results))
                  for n in range(3)]
        for start in starts:
            start.start()
        for start in starts:
            start.join(30)
            self.assertEqual(start.exitcode, 0)
        outcomes = [results.get(timeout=5) for _ in starts]
        self.assertEqual(self.builds(), 1)
        self.assertEqual(sorted(built for built, _ in outcomes), [False, False, True])
        for _, names in outcomes:
            self.assertEqual(names, ["c:", "system.reg", "user.reg"])
        self.assertTrue((self.folder / "prefix0" / "c:").is_symlink())
        self.assertEqual(sorted(p.name for p in self.root.iterdir() if not p.name.startswith(".")), ["wine-8.0-abc"])

    def test_a_build_that_fails_leaves_nothing_and_the_next_rehearsal_builds_again(self):
        def failing(prefix: Path):
            prefix.mkdir()
            (prefix / "system.reg").write_text("half")
            raise KeyboardInterrupt()
        with self.assertRaises(KeyboardInterrupt):
            prefix_cache.ready_template(self.root, "wine-8.0-abc", failing)
        self.assertEqual([p.name for p in self.root.iterdir() if not p.name.startswith(".")], [])
        template, built = prefix_cache.ready_template(self.root, "wine-8.0-abc", lambda p: slow_build(p, self.log))
        self.assertTrue(built)
        self.assertTrue((template / "user.reg").is_file())

    def test_another_wine_version_makes_a_new_template_and_the_old_one_goes(self):
        old_name, new_name = (prefix_cache.template_name(v) for v in ("wine-8.0 (Debian 8.0~repack-4)", "wine-9.0"))
        self.assertNotEqual(old_name, new_name)
        self.assertNotIn("/", old_name + new_name)
        prefix_cache.ready_template(self.root, old_name, lambda p: slow_build(p, self.log))
        # What an interrupted build of long ago left, with no rehearsal holding its lock.
        (self.root / (old_name + prefix_cache.BUILDING + "x")).mkdir()
        _, built = prefix_cache.ready_template(self.root, old_name, lambda p: slow_build(p, self.log))
        self.assertFalse(built)
        prefix_cache.ready_template(self.root, new_name, lambda p: slow_build(p, self.log))
        self.assertEqual(sorted(p.name for p in self.root.iterdir() if not p.name.startswith(".")), [new_name])
        self.assertEqual(self.builds(), 2)

    def test_the_cache_folder(self):
        cases = [({"XDG_CACHE_HOME": "/x/cache", "HOME": "/home/u"}, "/x/cache/prerq-rehearse/prefixes"),
                 ({"XDG_CACHE_HOME": "relative/cache", "HOME": "/home/u"}, "/home/u/.cache/prerq-rehearse/prefixes"),
                 ({"XDG_CACHE_HOME": "", "HOME": "/home/u"}, "/home/u/.cache/prerq-rehearse/prefixes"),
                 ({"HOME": "/home/u"}, "/home/u/.cache/prerq-rehearse/prefixes")]
        for environment, expected in cases:
            self.assertEqual(str(prefix_cache.cache_folder(environment)), expected, environment)


class Component:
    def __init__(self, index, installed_after):
        self.index, self.name, self.key, self.id, self.line = index, f"C{index}", f"ID_{index}", "HKCU\\X,V", 5 + index
        self.installed_after = installed_after


class SecondRunTest(unittest.TestCase):
    def test_the_second_survey_against_the_probe(self):
        second = second_run.SecondRun()
        self.assertIsNone(second.lists([]))  # no survey: nothing to list
        for index, verdict in ((0, "installed (state 5)"), (1, "missing (state 2)"), (2, "missing (state 2)")):
            trace_reading.apply(second.trace, f'component {index}: ID "HKCU\\X,V": registry value: {verdict}')
        trace_reading.apply(second.trace, "2 of 3 components missing")
        components = [Component(0, True), Component(1, True), Component(2, False), Component(3, None)]
        self.assertEqual(second.lists(components), ["C1", "C2"])
        lines = second_run.disagreements(components, second)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith('_prerq.conf:6: ID_1 "HKCU\\X,V" (C1): prerq-check --probe finds it '
                                            "installed, but Setup.exe started again finds it missing"), lines[0])


if __name__ == "__main__":
    unittest.main()
