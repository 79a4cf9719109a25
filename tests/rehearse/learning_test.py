"""What an installer wrote, read from small Wine registry files, and its ranking as IDs
(checker/rehearse/learning.py); the attribution of hand-off processes (outcomes.py). Plain
Python, no Wine."""

import sys
import threading
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "checker" / "rehearse"))
import learning  # noqa: E402
import learning_run  # noqa: E402
import outcomes  # noqa: E402
import trace_reading  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


HEAD = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
BEFORE = HEAD + """[Software\\\\Microsoft\\\\Cryptography\\\\RNG] 1797537990
"Seed"=hex:01,02,03

[Software\\\\Shared Vendor] 1797537990
"Other"="1"
"""
# A 64-bit installer's run: its own key in both views, an uninstall entry, a value with a space,
# a default value, a build-numbered key, a value added to a key that was there, Wine's churn.
AFTER = HEAD + """[Software\\\\Microsoft\\\\Cryptography\\\\RNG] 1797537999
"Seed"=hex:04,05,\\
  06,07

[Software\\\\Example Vendor\\\\Example Driver] 1797537999
"Install Dir"="C:\\\\Program Files\\\\Driver"
"Version"="3.1"
@="default"

[Software\\\\Example Vendor\\\\Example Driver\\\\3.1.2205] 1797537999
"Installed"=dword:00000001

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Example Driver] 1797537999
"DisplayVersion"="3.1"

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{12345678-9ABC-DEF0-1234-56789ABCDEF0}] 1797537999
"DisplayVersion"="3.1.0"

[Software\\\\Wow6432Node\\\\Example Vendor\\\\Example Driver] 1797537999
"Version"="3.1"

[Software\\\\Shared Vendor] 1797537990
"Other"="1"
"Driver"="3.1"

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce] 1797537999
"Cleanup"="x"

[Software\\\\Wine\\\\Drivers] 1797537999
"Audio"=""

[Software\\\\Classes\\\\Installer\\\\Products\\\\87654321CBA90FED21436587A9CBED0F] 1797537999
"ProductName"="Example Driver"

[Software\\\\Classes\\\\Installer\\\\UpgradeCodes\\\\89ABCDEF45670123EFCDAB8967452301] 1797537999
"87654321CBA90FED21436587A9CBED0F"=""
"""


def test_diff_and_products():
    before = learning.parse_registry_file(BEFORE, "HKLM")
    after = learning.parse_registry_file(AFTER, "HKLM")
    changes = {(c.key, c.name): c for c in learning.diff(before, after)}
    check(("Software\\Example Vendor\\Example Driver", "Version") in changes, f"the vendor's value is not a change: {list(changes)}")
    check(changes[("Software\\Example Vendor\\Example Driver", "Install Dir")].data == '"C:\\\\Program Files\\\\Driver"',
          "a value's data is not kept as the file has it")
    check(("Software\\Shared Vendor", "Other") not in changes, "an unchanged value is a change")
    check(not changes[("Software\\Shared Vendor", "Driver")].key_created, "a key that was there counts as created")
    check(changes[("Software\\Example Vendor\\Example Driver", "Version")].key_created, "a new key is not created")
    for noise in ("Software\\Microsoft\\Cryptography\\RNG", "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                  "Software\\Wine\\Drivers"):
        check(not any(key == noise for key, _ in changes), f"{noise} is not left out")
    found = learning.products(before, after)
    codes = {p.product_code: p for p in found}
    check("{12345678-9ABC-DEF0-1234-56789ABCDEF0}" in codes, f"the product is not unpacked right: {list(codes)}")
    product = codes.get("{12345678-9ABC-DEF0-1234-56789ABCDEF0}")
    if product:
        check(product.upgrade_code == "{FEDCBA98-7654-3210-FEDC-BA9876543210}", f"upgrade code {product.upgrade_code}")
        check(product.version == "3.1.0" and product.per_machine, f"version or scope: {product}")
    return before, after


def test_ranking(before, after):
    changes = learning.diff(before, after)
    products = learning.products(before, after)
    cases = [
        # bitness, best ID, an ID that comes later, IDs never proposed
        (64, "HKLM\\Software\\Example Vendor\\Example Driver,Version",
         ["HKLM\\Software\\Example Vendor\\Example Driver\\3.1.2205,Installed",
          "{12345678-9ABC-DEF0-1234-56789ABCDEF0}",
          "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Example Driver,DisplayVersion",
          "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-9ABC-DEF0-1234-56789ABCDEF0},DisplayVersion"],
         ["HKLM\\Software\\Example Vendor\\Example Driver,Install", "HKLM\\Software\\Example Vendor\\Example Driver,"]),
        # A 32-bit Setup.exe reads the Wow6432Node value by the plain path, and cannot reach the 64-bit view.
        (32, "HKLM\\Software\\Example Vendor\\Example Driver,Version", ["{12345678-9ABC-DEF0-1234-56789ABCDEF0}"],
         ["HKLM\\Software\\Example Vendor\\Example Driver\\3.1.2205,Installed"]),
    ]
    for bitness, best, later, never in cases:
        proposals, unusable = learning.rank(changes, products, bitness, "ExampleDriver.exe")
        ids = [p.id for p in proposals]
        check(ids and ids[0] == best, f"{bitness}-bit: the best is {ids[:1]}, expected {best}")
        positions = [ids.index(i) if i in ids else None for i in later]
        check(None not in positions and positions == sorted(positions),
              f"{bitness}-bit: not in this order after the best: {later}; the ranking: {ids}")
        for bad in never:
            check(bad not in ids, f"{bitness}-bit: {bad} proposed")
        check(not any("Shared Vendor" in i for i in ids[:1]), "a value in an existing key ranks first")
        product = next(p for p in proposals if p.kind == "product-code")
        check(any("this build only" in n for n in product.notes), f"the product code lacks its note: {product.notes}")
        why = {u.change.name: u.why for u in unusable}
        check('"Install"' in why.get("Install Dir", "") if bitness == 64 else "64-bit view" in why.get("Install Dir", ""),
              f"{bitness}-bit: why the value with a space is not proposed: {why.get('Install Dir')}")
    proposals, _ = learning.rank(changes, products, 64, "ExampleDriver.exe")
    line = learning.proposal_line(14, "ID_1", proposals[0])
    check(line.startswith("_prerq.conf:14: suggested: ID_1=HKLM\\Software\\Example Vendor\\Example Driver,Version "
                          "(written by ExampleDriver.exe in the 64-bit view; the shipped 32-bit Setup.exe reads"),
          f"the line to paste: {line}")
    # Only the other view has the value: the 64-bit build names the Wow6432Node path, and says what
    # the shipped 32-bit one reads.
    only_wow = [c for c in changes if c.key.startswith("Software\\Wow6432Node")]
    proposals, _ = learning.rank(only_wow, [], 64, "ExampleService.exe")
    check([p.id for p in proposals] == ["HKLM\\Software\\Wow6432Node\\Example Vendor\\Example Driver,Version"],
          f"the other view's value: {[p.id for p in proposals]}")
    check(any("reads this value as HKLM\\Software\\Example Vendor\\Example Driver" in n for n in proposals[0].notes),
          f"no word of the shipped 32-bit view: {proposals[0].notes}")


def test_rewrite():
    cases = [
        ("ASCII, CRLF", b"[Components]\r\nNum=1\r\nID_0=<name a registry value that A.exe writes>\r\nCmd_0=A.exe /S\r\n",
         {"ID_0": (3, "HKLM\\Software\\A,Version")},
         b"[Components]\r\nNum=1\r\nID_0=HKLM\\Software\\A,Version\r\nCmd_0=A.exe /S\r\n"),
        ("UTF-16LE with its mark", b"\xff\xfe" + "[Components]\r\nID_0=x\r\nName_0=\u65e5\r\n".encode("utf-16-le"),
         {"ID_0": (2, "HKCU\\Software\\B,Version")},
         b"\xff\xfe" + "[Components]\r\nID_0=HKCU\\Software\\B,Version\r\nName_0=\u65e5\r\n".encode("utf-16-le")),
        ("a key without a line, LF", b"; c\n[Components]\nNum=1\nCmd_0=A.exe\n", {"ID_0": (None, "{G}")},
         b"; c\n[Components]\nID_0={G}\nNum=1\nCmd_0=A.exe\n"),
        ("ANSI bytes kept", b"[Components]\nName_0=\xe9\nID_0 = old\n", {"ID_0": (3, "HKCU\\S,V")},
         b"[Components]\nName_0=\xe9\nID_0 =HKCU\\S,V\n"),
    ]
    for what, raw, ids, expected in cases:
        got = learning.rewrite_ids(raw, ids)
        check(got == expected, f"rewrite, {what}: {got!r}")


def test_outcomes_and_handoffs():
    run = lambda code: trace_reading.Run(0, "x.exe", pid=1, ended=True, exit_code=code)  # noqa: E731
    for code, failed in ((0, False), (3010, False), (1641, False), (1603, True), (1618, True), (1, True),
                         (0xC0000005, True), (None, False)):
        check(bool(outcomes.installer_failed(run(code))) == failed, f"exit code {code}: failed should be {failed}")
    check("crashed" in outcomes.installer_failed(run(0xC0000005)), "a crash is not named")
    check("fatal error" in outcomes.installer_failed(run(1603)), "1603's meaning is not given")
    check(outcomes.program_image('"C:\\A B\\Setup X.exe" /S') == "setup x.exe", "a quoted program")
    check(outcomes.program_image("msiexec /i a.msi") == "msiexec.exe", "a program without extension")

    # Installer 0 (HandsOff.exe) starts its copy and ends; installer 1 starts after it. The copy
    # outlives it; installer 1's own child, and a child that ended with installer 0, are not its.
    trace = trace_reading.Trace()
    trace.installers[0] = trace_reading.Run(0, "HandsOff.exe /S", pid=10, started_at=100.0, ended=True)
    trace.installers[1] = trace_reading.Run(1, "Next.exe /S", pid=20, started_at=103.0, ended=True)
    watch = outcomes.ProcessWatch(Path("/nonexistent"), trace, ignore=[])
    S = outcomes.SeenProcess
    watch.seen = {1: S(1, "C:\\media\\HandsOff.exe", ["/S"], 99.9, 101.0, 101.2),
                  2: S(2, "C:\\users\\u\\Temp\\HandsOffCopy.exe", ["/CHILD"], 100.5, 104.4, 104.6),
                  3: S(3, "C:\\users\\u\\Temp\\Helper.exe", [], 100.6, 100.8, 101.0),
                  4: S(4, "C:\\media\\Next.exe", ["/S"], 102.9, 106.0, 106.2),
                  5: S(5, "C:\\users\\u\\Temp\\NextChild.exe", [], 103.5, 105.0, 105.2)}
    watch.ended_at = {0: 101.3, 1: 106.3}
    found = watch.handoffs()
    check(list(found) == [0], f"hand-offs found at {list(found)}, expected at installer 0 only")
    if 0 in found:
        check([c.image for c in found[0]] == ["HandsOffCopy.exe"], f"installer 0 left {found[0]}")
        check(abs(found[0][0].ran_on - 3.4) < 0.01, f"ran on {found[0][0].ran_on} s, expected 3.4")
    # Installer 1 ended within one look at the processes: its own process was never seen, and the
    # copy that installer 0 left, which started within reach of installer 1's start, stays installer 0's.
    del watch.seen[4], watch.seen[5]
    trace.installers[1].started_at = 101.6
    watch.ended_at[1] = 102.0
    found = watch.handoffs()
    check(list(found) == [0], f"with installer 1 unseen, hand-offs found at {list(found)}, expected at installer 0 only")
    # A busy host: the trace's lines came 4 s after the processes started and ended.
    late = trace_reading.Trace()
    late.installers[0] = trace_reading.Run(0, "HandsOff.exe /S", pid=10, started_at=104.0, ended=True)
    late.installers[1] = trace_reading.Run(1, "Next.exe /S", pid=20, started_at=107.0, ended=True)
    watch = outcomes.ProcessWatch(Path("/nonexistent"), late, ignore=[])
    watch.seen = {1: S(1, "C:\\media\\HandsOff.exe", ["/S"], 99.9, 101.0, 101.2),
                  2: S(2, "C:\\users\\u\\Temp\\HandsOffCopy.exe", ["/CHILD"], 100.5, 104.4, 104.6),
                  4: S(4, "C:\\media\\Next.exe", ["/S"], 102.9, 106.0, 106.2)}
    watch.ended_at = {0: 105.3, 1: 110.3}
    found = watch.handoffs()
    check([c.image for c in found.get(0, [])] == ["HandsOffCopy.exe"] and list(found) == [0],
          f"with the trace 4 s late, hand-offs found: {found}")


def test_learning_run_that_fails_before_its_copy():
    """A learning run that fails before it has copied the template (its machine could not be made)
    is the rehearsal's error, and the wait for the copies to be taken does not wait for it."""
    component = SimpleNamespace(index=0, cmd="Example.exe /S", id="", installer=None, installed_after=None)
    rehearsal = SimpleNamespace(components=[component])
    learner = learning_run.Learning(SimpleNamespace(work=Path("/tmp")), rehearsal, None, SimpleNamespace(learn=True), None)
    learner.make_template = lambda: Path("/nonexistent/template/prefix")

    def no_machine(name):
        raise OSError("no room for the machine's folder")
    learner.machine = no_machine
    learner.start([component])
    said = []

    def finish():
        try:
            learner.finish()
            said.append("finished")
        except OSError as error:
            said.append(str(error))
    waiting = threading.Thread(target=finish, daemon=True)
    waiting.start()
    waiting.join(10)
    learner.abandon()
    check(said == ["no room for the machine's folder"], f"finish() after a run that failed early: {said or 'still waiting'}")


before, after = test_diff_and_products()
test_ranking(before, after)
test_rewrite()
test_outcomes_and_handoffs()
test_learning_run_that_fails_before_its_copy()
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
