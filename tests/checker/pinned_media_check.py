#!/usr/bin/env python3
"""prerq-check on a media whose Setup.exe is pinned: the media as released passes, and every
change that makes Setup.exe refuse to run is reported by its path, with what was expected and
what was found, and an exit code that stops a release pipeline.

  pinned_media_check.py [--under-wine] PINNED_EXE UNPINNED_EXE MEDIA -- CHECKER...

MEDIA is the folder that PINNED_EXE was pinned to; each case runs on a fresh copy of it.
--under-wine: the checker is the Windows build, run by Wine (see WINE_SKIPS).
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXIT_CLEAN, EXIT_ERRORS = 0, 2


def run_checker(checker, media, extra=()):
    # Started in the media, as a vendor runs it; the media is named too, as --media is the option.
    result = subprocess.run(checker + ["--media", "."] + list(extra), cwd=media, capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def change_config_byte(media):
    path = os.path.join(media, "_prerq.conf")
    data = bytearray(open(path, "rb").read())
    data[-2] = ord("1") if data[-2] != ord("1") else ord("2")  # same size, other hash
    open(path, "wb").write(data)


def append_to_readme(media):
    with open(os.path.join(media, "installers", "readme.txt"), "ab") as f:
        f.write(b"x")


def remove_installer(media):
    os.remove(os.path.join(media, "installers", "stub_installer.exe"))


def plant_dll(media):
    open(os.path.join(media, "installers", "version.dll"), "wb").write(b"MZ planted")


def rename_in_other_case(media):
    # Windows finds a file whatever its letter case, and so does the check, on every system: it is
    # hashed as released. But beside a program the name is not the listed one, which Setup.exe
    # refuses there.
    os.rename(os.path.join(media, "installers", "readme.txt"), os.path.join(media, "installers", "README.TXT"))


def twin_of_installer(media):
    # On storage that tells letter cases apart (a Samba share, Wine's own folders), a second file.
    shutil.copyfile(os.path.join(media, "installers", "stub_installer.exe"),
                    os.path.join(media, "installers", "Stub_Installer.exe"))


def local_folder_beside_installer(media):
    os.mkdir(os.path.join(media, "installers", "stub_installer.exe.local"))


def script_at_the_top(media):
    open(os.path.join(media, "setup.js"), "wb").write(b"WScript.Echo(1);")


def folder_made_a_link(media):
    # The folder's files as released, reached through a link that could be pointed elsewhere.
    elsewhere = media + "_installers"
    shutil.move(os.path.join(media, "installers"), elsewhere)
    os.symlink(elsewhere, os.path.join(media, "installers"))


def file_made_a_link(media):
    elsewhere = media + "_readme.txt"
    shutil.move(os.path.join(media, "installers", "readme.txt"), elsewhere)
    os.symlink(elsewhere, os.path.join(media, "installers", "readme.txt"))


def configuration(text):
    """A change that writes a configuration beside the pinned one for the check to read instead,
    as a vendor checks the next one: its command lines start as the pinned list decides."""
    def change(media):
        with open(os.path.join(media, "edited.conf"), "w", newline="\r\n") as conf:
            conf.write(text)
        return ["edited.conf"]
    return change


UNLISTED_PROGRAMS = configuration("""[Setup]
Num=5
Cmd_0=tool.exe /q
Cmd_1=..\\x.exe
Cmd_2=powershell -Command exit
Cmd_3=cmd /c echo done
Cmd_4=installers\\STUB_INSTALLER --tag listed
""")

UNQUOTED_PATH = configuration("""[Setup]
Num=1
Cmd_0=C:\\Program Files\\Vendor\\post.exe /q
""")


def plain_file_beside(media):
    # Only executable modules count: a log or a text file beside an installer changes nothing.
    open(os.path.join(media, "installers", "notes.txt"), "wb").write(b"notes")


TWIN = "spelled otherwise than the listed name that it equals in letter case"
LINK = "a link or junction (a reparse point)"
NOT_STARTED = "the pinned Setup.exe does not start"
PATH_SEARCHED = "Windows starts it only if it is in the system directories or on the PATH"

# name, change, exit code, texts that the output must hold[, texts that it must not hold[, the
# (ruleId, level) pairs that the --sarif log must hold]]
CASES = [
    ("as released", None, EXIT_CLEAN, ["note: Setup.exe is pinned to 3 files, and the media holds them"]),
    ("a listed file in another letter case beside a program", rename_in_other_case, EXIT_ERRORS,
     ["error: installers\\README.TXT: " + TWIN], ["not on the media", "released with"]),
    ("a letter-case twin of an installer", twin_of_installer, EXIT_ERRORS,
     ["error: installers\\Stub_Installer.exe: " + TWIN], ["error: installers\\stub_installer.exe"]),
    ("a .local folder beside an installer", local_folder_beside_installer, EXIT_ERRORS,
     ["error: installers\\stub_installer.exe.local: a .local folder"]),
    ("a script at the top", script_at_the_top, EXIT_ERRORS,
     ["error: setup.js: an executable module that the list does not name"]),
    ("a listed folder made a link", folder_made_a_link, EXIT_ERRORS, ["error: installers: " + LINK],
     ["not on the media", "error: installers\\"]),
    ("a listed file made a link", file_made_a_link, EXIT_ERRORS, ["error: installers\\readme.txt: " + LINK],
     ["released with"]),
    ("commands whose programs are not listed", UNLISTED_PROGRAMS, EXIT_ERRORS,
     ['edited.conf:3: error: [Setup] Cmd_0: ' + NOT_STARTED + ' "tool.exe": it is neither a file of its list',
      'edited.conf:4: error: [Setup] Cmd_1: ' + NOT_STARTED + ' "..\\x.exe"',
      'edited.conf:5: error: [Setup] Cmd_2: ' + NOT_STARTED + ' "powershell.exe"',
      '"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", which the pinned Setup.exe starts as written',
      "holds them as they were released"],
     ["edited.conf:6:", "edited.conf:7:", PATH_SEARCHED, "pinned-media-changed"],
     [("pinned-program-not-started", "error")]),
    ("an unquoted program path with a space", UNQUOTED_PATH, EXIT_ERRORS,
     ['edited.conf:3: error: [Setup] Cmd_0: the program path "C:\\Program Files\\Vendor\\post.exe" holds a space '
      'and no quotes'], [NOT_STARTED], [("program-path-unquoted", "error")]),
    ("a text file added", plain_file_beside, EXIT_CLEAN, ["holds them as they were released"]),
    ("one byte of _prerq.conf", change_config_byte, EXIT_ERRORS,
     ["error: _prerq.conf: released with ", "; found ", "Setup.exe will refuse to run on this media"]),
    ("a file grown", append_to_readme, EXIT_ERRORS, ["error: installers\\readme.txt: released with 56 bytes",
                                                     "found 57 bytes, SHA-256 "]),
    ("a listed file removed", remove_installer, EXIT_ERRORS,
     ["error: installers\\stub_installer.exe: released with ", "; not on the media"]),
    ("an unlisted DLL beside an installer", plant_dll, EXIT_ERRORS,
     ["error: installers\\version.dll: an executable module that the list does not name"]),
]


# Measured on Wine 8.0: a Unix symbolic link to a file is no reparse point to any Win32 call
# (GetFileAttributesW, FindFirstFileW, GetFileInformationByHandle with FILE_FLAG_OPEN_REPARSE_POINT
# all give FILE_ATTRIBUTE_ARCHIVE alone), so neither the checker nor Setup.exe can see it there.
# A link to a folder is listed with FILE_ATTRIBUTE_REPARSE_POINT by FindFirstFileW.
WINE_SKIPS = {"a listed file made a link": "Wine shows a Unix link to a file as a plain file"}


def make_signers(scratch):
    """Two throwaway code-signing certificates, self-signed: the one expected and another."""
    signers = {}
    for key, name in (("expected", "Setup Signer Test"), ("other", "Someone Else")):
        pem, cert = os.path.join(scratch, key + ".key"), os.path.join(scratch, key + ".pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-nodes",
                        "-subj", "/CN=" + name, "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning", "-keyout", pem, "-out", cert],
                       check=True, capture_output=True)
        signers[key] = (name, pem, cert)
    return signers


def sign(program, signer, out):
    _, key, cert = signer
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in", program, "-out", out],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)


def change_a_byte(program):
    data = bytearray(open(program, "rb").read())
    data[len(data) // 2] ^= 1
    open(program, "wb").write(data)


def signature_cases(under_wine, pinned, unpinned, fresh, checker, scratch):
    """The media's Setup.exe as a note, and --expect-signer: an unsigned program (the pinned one
    re-pinned to a changed media reads "as released" but is nobody's), another signer, a changed
    signed file, an unpinned program, no Setup.exe at all."""
    if not shutil.which("openssl") or not shutil.which("osslsigncode"):
        print("skipped: the signature cases need openssl and osslsigncode")
        return []
    signers = make_signers(scratch)
    expected_name, _, expected_cert = signers["expected"]
    signed = os.path.join(scratch, "signed.exe")
    sign(pinned, signers["expected"], signed)
    other = os.path.join(scratch, "other.exe")
    sign(pinned, signers["other"], other)
    changed = os.path.join(scratch, "changed.exe")
    shutil.copyfile(signed, changed)
    change_a_byte(changed)
    expect = ["--expect-signer", expected_name]
    # Natively the throwaway root is trusted by --trusted-certs; Windows would need it in the
    # machine's root store, and Wine 8's WinVerifyTrust does not ask for one (docs/wine.md).
    trusted = [] if under_wine else ["--trusted-certs", expected_cert]
    verifies = f'signed by "{expected_name}", and the signature verifies'
    not_expected = f'error: Setup.exe is not signed by "{expected_name}" with a signature that verifies: it is '
    # name, program (None: no Setup.exe), options, exit code, texts that the output must hold
    cases = [
        ("unsigned", pinned, [], EXIT_CLEAN, ["; not signed", "holds them as they were released"]),
        ("unsigned, a signer expected", pinned, expect, EXIT_ERRORS, [not_expected + "not signed"]),
        ("signed as expected", signed, expect + trusted, EXIT_CLEAN, [verifies]),
        ("signed by another", other, expect + trusted, EXIT_ERRORS,
         [not_expected + 'signed by "Someone Else"']),
        ("signed and then changed", changed, expect + trusted, EXIT_ERRORS,
         [not_expected + "signed", "the file was changed after it was signed"]),
        ("unpinned and unsigned, a signer expected", unpinned, expect, EXIT_ERRORS,
         [not_expected + "not signed", "carries no list of its files"]),
        ("no Setup.exe, a signer expected", None, expect, EXIT_ERRORS,
         [f'error: the media has no Setup.exe at its top, and one signed by "{expected_name}" is expected']),
    ]
    if not under_wine:
        cases.append(("signed by an untrusted root, a signer expected", signed, expect, EXIT_ERRORS,
                      [not_expected + f'signed by "{expected_name}", but the signature does not verify']))
    failures = []
    for name, program, options, expected_code, texts in cases:
        copy = fresh("signature " + name, program or pinned)
        if program is None:
            os.remove(os.path.join(copy, "Setup.exe"))
        else:
            # The facts of the note: the file version of its version block and the file's hash.
            digest = hashlib.sha256(open(program, "rb").read()).hexdigest()
            texts = texts + [f"SHA-256 {digest}"]
        code, output = run_checker(checker, copy, options)
        missing = [t for t in texts if t not in output]
        if program is not None and not re.search(r"note: Setup\.exe: file version \d+\.\d+\.\d+\.\d+, ", output):
            missing.append("the file version")
        if code != expected_code or missing:
            failures.append(f"signature: {name}: exit code {code} (expected {expected_code}), missing {missing}\n{output}")
        else:
            print(f"passed: signature: {name}")
    return failures


def sarif_problems(checker, media, extra, expected_rules):
    """The --sarif log of the same run holds the findings under their rule ids, each described."""
    code, output = run_checker(checker, media, ["--sarif"] + extra)
    try:
        run = json.loads(output)["runs"][0]
        described = {rule["id"]: rule["shortDescription"]["text"] for rule in run["tool"]["driver"]["rules"]}
        results = {(result["ruleId"], result["level"]) for result in run["results"]}
    except (ValueError, KeyError, IndexError) as error:
        return [f"--sarif is no SARIF log: {error}: {output[:200]!r}"]
    return ([f"--sarif lacks {rule}" for rule in expected_rules if rule not in results] +
            [f"--sarif does not describe {rule}" for rule, _ in expected_rules if described.get(rule, rule) == rule])


def main():
    under_wine = sys.argv[1] == "--under-wine"
    arguments = sys.argv[2:] if under_wine else sys.argv[1:]
    split = arguments.index("--")
    pinned, unpinned, media = arguments[:split]
    checker = arguments[split + 1:]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        def fresh(name, program):
            copy = os.path.join(scratch, name.replace(" ", "_"))
            shutil.copytree(media, copy)
            shutil.copyfile(program, os.path.join(copy, "Setup.exe"))
            return copy

        skipped = 0
        for name, change, expected_code, expected_texts, *more in CASES:
            absent_texts, expected_rules = (more + [[], []])[:2]
            if under_wine and name in WINE_SKIPS:
                print(f"skipped under Wine: {name}: {WINE_SKIPS[name]}")
                skipped += 1
                continue
            copy = fresh(name, pinned)
            extra = (change(copy) if change else None) or []
            code, output = run_checker(checker, copy, extra)
            missing = [t for t in expected_texts if t not in output]
            present = [t for t in absent_texts if t in output]
            if code != expected_code or missing or present:
                failures.append(f"{name}: exit code {code} (expected {expected_code}), missing {missing}, "
                                f"present {present}\n{output}")
            if expected_code == EXIT_CLEAN and "pinned-media-changed" in output:
                failures.append(f"{name}: a change reported\n{output}")
            if expected_rules:
                failures += [f"{name}: {p}" for p in sarif_problems(checker, copy, extra, expected_rules)]

        # An unpinned Setup.exe is said to be one, and changes nothing of the exit code.
        code, output = run_checker(checker, fresh("unpinned", unpinned))
        if code != EXIT_CLEAN or "note: Setup.exe on the media carries no list of its files" not in output:
            failures.append(f"unpinned: exit code {code}\n{output}")

        failures += signature_cases(under_wine, pinned, unpinned, fresh, checker, scratch)

    for failure in failures:
        print("FAILED", failure)
    print(f"{len(CASES) + 1 - skipped - len(failures)} of {len(CASES) + 1 - skipped} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
