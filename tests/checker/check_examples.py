#!/usr/bin/env python3
"""prerq-check over the examples: the example media give no findings, and the run on
examples/faulty/_prerq.conf pasted in docs/authoring.md is what the checker really prints.

    check_examples.py SOURCE-DIR CHECKER

The example media are laid out as tools/run-example.sh lays them out: examples/media/_prerq.conf
beside the three packages that examples/packages/make-packages.sh builds with wixl and the NSIS
installer that examples/installer/make-installer.sh builds.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = "<!-- prerq-check run, compared with a real run by tests/checker/check_examples.py -->"


def main():
    source, checker = sys.argv[1], os.path.abspath(sys.argv[2])
    problems = []
    with tempfile.TemporaryDirectory() as media:
        subprocess.run([os.path.join(source, "examples/packages/make-packages.sh"), media], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(source, "examples/installer/make-installer.sh"),
                        os.path.join(media, "ExampleTools.exe")], check=True)
        shutil.copy(os.path.join(source, "examples/media/_prerq.conf"), media)

        clean = subprocess.run([checker, "--media", media], cwd=media, capture_output=True, text=True)
        # The example's framework's product code earns the note that it detects one build; its NSIS
        # component lives under HKLM\Software, but its installer is read to be 32-bit, so no note on
        # the 32-bit view. Nothing else may be found. Each package's facts stand beside its component.
        if clean.returncode != 0 or not clean.stdout.endswith("\n0 errors, 0 warnings, 1 note\n"):
            problems.append(f"the example media: exit {clean.returncode}, expected 0 and only the note "
                            f"on the one build:\n{clean.stdout}")
        for package in ("ExampleFramework.msi", "ExampleRuntime.msi", "ExampleProduct.msi"):
            if f"package {package}: ProductCode {{" not in clean.stdout:
                problems.append(f"the example media: no facts of {package}:\n{clean.stdout}")

        with open(os.path.join(source, "docs/authoring.md"), encoding="utf-8") as doc:
            text = doc.read()
        block = re.search(re.escape(MARKER) + r"\n```[a-z]*\n\$ ([^\n]*)\n(.*?)```\n", text, re.S)
        if not block:
            problems.append("docs/authoring.md has no pasted run after its marker")
        else:
            arguments = block.group(1).split()
            pasted = block.group(2)
            # The pasted command names the media that tools/run-example.sh makes; the same files lie here.
            arguments = [media if a == "build/example/media" else a for a in arguments[1:]]
            run = subprocess.run([checker] + arguments, cwd=source, capture_output=True, text=True)
            if run.stdout != pasted:
                problems.append("the run pasted in docs/authoring.md differs from a real run; the real run:\n" +
                                run.stdout)
            exit_line = re.search(r"exit code is (\d+)", text[block.end():block.end() + 200])
            if not exit_line or int(exit_line.group(1)) != run.returncode:
                problems.append(f"docs/authoring.md must give the exit code after the run: {run.returncode}")
    for problem in problems:
        print("FAIL " + problem)
    print(f"{2 - min(len(problems), 2)} passed, {min(len(problems), 2)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
