#!/usr/bin/env python3
"""prerq-check --listen as a customer runs it, under Wine: it stops after --for on time and at
Ctrl+C, with exit code 0 both ways, and a second listener beside a running one is turned away
with the plain "another viewer" message and exit code 3. So is a listener that finds another
viewer's events made (DBWIN_OBJECTS-COMMAND holds them), in each namespace where they are, and it
leaves no buffer of its own there for writers to find.

    listen_test.py --objects DBWIN_OBJECTS-COMMAND... -- CHECKER-COMMAND...

Under Wine a terminal's Ctrl+C (SIGINT to the program's process) reaches the program's console
control handler, as Ctrl+C in a console window does on Windows.
"""
import os
import signal
import subprocess
import sys
import time

# Starting and ending a Windows program under Wine takes a while, the more so on a loaded machine:
# --for 3 ended 0.07 s after its 3 s on a loaded 2-core machine. At native speed the allowance
# stays below the 3 s that a listener would add which waited for a second --for.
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


def said_until_listening(listener):
    """What the listener says on stderr up to its "listening" line (or its end), and whether it
    listens."""
    said = []
    for raw in iter(listener.stderr.readline, b""):
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        said.append(line)
        if line.startswith("prerq-check: listening"):
            return said, True
    return said, False


# The events of another viewer, without its buffer (one that keeps them while its buffer is gone,
# or makes them first), and the namespaces they take from the listener. Under Wine the test's
# programs may make the global namespace's objects, as elevated programs may on Windows.
HELD_EVENTS = [
    (["DBWIN_BUFFER_READY"], {""}),
    (["Global\\DBWIN_DATA_READY"], {"Global\\"}),
    (["DBWIN_DATA_READY", "Global\\DBWIN_BUFFER_READY"], {"", "Global\\"}),
    (["DBWIN_BUFFER_READY", "DBWIN_DATA_READY", "Global\\DBWIN_BUFFER_READY", "Global\\DBWIN_DATA_READY"],
     {"", "Global\\"}),
]
TURNED_AWAY = {"": "already owns this session's DBWIN_BUFFER", "Global\\": "already owns Global\\DBWIN_BUFFER"}


def section_exists(objects, name):
    return subprocess.run(objects + ["exists", name], stdin=subprocess.DEVNULL, timeout=60).returncode == 0


def check_held_events(problems, objects, command):
    for events, taken in HELD_EVENTS:
        what = f"events {', '.join(events)} held by another"
        holder = subprocess.Popen(objects + ["hold", *events], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            if holder.stdout.readline().strip() != b"holding":
                check(problems, what, False, f"dbwin_objects could not hold them (exit {holder.wait(timeout=60)})")
                continue
            listener = start(command, "--for", "600")
            try:
                said, listening = said_until_listening(listener)
                # While it listens, the namespaces left to the other viewer have no buffer that
                # writers would fill and wait on.
                buffers_left = []
                if listening:
                    buffers_left = [prefix + "DBWIN_BUFFER" for prefix in sorted(taken)
                                    if section_exists(objects, prefix + "DBWIN_BUFFER")]
                    listener.send_signal(signal.SIGINT)
                code = listener.wait(timeout=60)
                said += listener.stderr.read().decode("utf-8", "replace").splitlines()
            finally:
                if listener.poll() is None:
                    listener.kill()
                    listener.wait()
            text = "\n".join(said)
            everything_taken = taken == set(TURNED_AWAY)
            check(problems, what,
                  all((TURNED_AWAY[prefix] in text) == (prefix in taken) for prefix in TURNED_AWAY)
                  and listening != everything_taken and code == (3 if everything_taken else 0)
                  and ("nothing to listen on" in text) == everything_taken and not buffers_left,
                  f"exit {code}, buffers left made: {buffers_left}, stderr {text!r}")
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)


def check(problems, what, condition, detail):
    print(f"{'PASS' if condition else 'FAIL'}: {what}: {detail}")
    if not condition:
        problems.append(what)


def main():
    assert sys.argv[1] == "--objects" and "--" in sys.argv
    separator = sys.argv.index("--")
    objects, command = sys.argv[2:separator], sys.argv[separator + 1:]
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
    check_held_events(problems, objects, command)
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
