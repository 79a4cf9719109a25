#!/usr/bin/env python3
"""prerq-check --listen as a customer runs it, under Wine: it stops after --for on time and at
Ctrl+C, with exit code 0 both ways, and a second listener beside a running one is turned away
with the plain "another viewer" message and exit code 3.

    listen_test.py -- CHECKER-COMMAND...

Under Wine a terminal's Ctrl+C (SIGINT to the program's process) reaches the program's console
control handler, as Ctrl+C in a console window does on Windows.
"""
import os
import signal
import subprocess
import sys
import time

# Starting and ending a Windows program under Wine takes a while, the more so on a loaded machine.
TIME_SCALE = float(os.environ.get("SETUP_TEST_TIME_SCALE", "1"))
END_ALLOWANCE_S = 2.0 * TIME_SCALE


def start(command, *arguments):
    return subprocess.Popen(command + ["--listen", *arguments], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_until_listening(listener):
    """The first line on stderr says that the buffers are made."""
    line = listener.stderr.readline().decode("utf-8", "replace").strip()
    if not line.startswith("prerq-check: listening"):
        raise AssertionError(f"the listener said {line!r} instead of listening")


def check(problems, what, condition, detail):
    print(f"{'PASS' if condition else 'FAIL'}: {what}: {detail}")
    if not condition:
        problems.append(what)


def main():
    separator, command = sys.argv[1], sys.argv[2:]
    assert separator == "--"
    problems = []

    # --for ends on time: not before, and not much after once it listens.
    begun = time.monotonic()
    listener = start(command, "--for", "3")
    wait_until_listening(listener)
    listening_at = time.monotonic()
    code = listener.wait(timeout=60)
    ended = time.monotonic()
    check(problems, "--for 3 ends on time", code == 0 and ended - begun >= 3.0 and ended - listening_at < 3.0 + END_ALLOWANCE_S,
          f"exit {code}, {ended - begun:.2f} s after start, {ended - listening_at:.2f} s after it listened")

    # A second listener while one runs, then Ctrl+C for the first.
    first = start(command, "--for", "120")
    try:
        wait_until_listening(first)
        second = subprocess.run(command + ["--listen", "--for", "1"], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        said = second.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        check(problems, "a second listener is turned away",
              second.returncode == 3 and "another viewer" in said and "nothing to listen on" in said
              and not any(line.startswith("prerq-check: listening") for line in said.splitlines()),
              f"exit {second.returncode}, stderr {said!r}")

        interrupted = time.monotonic()
        first.send_signal(signal.SIGINT)
        code = first.wait(timeout=60)
        check(problems, "Ctrl+C stops it cleanly", code == 0,
              f"exit {code}, {time.monotonic() - interrupted:.2f} s after Ctrl+C")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
