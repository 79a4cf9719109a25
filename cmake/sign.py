#!/usr/bin/env python3
"""Signs a Windows executable in place with Authenticode (SHA-256) through osslsigncode.

Usage: sign.py [--osslsigncode PROGRAM] (--pkcs12 FILE | --cert FILE --key FILE)
               [--password-file FILE] [--timestamp-url URL] [--description TEXT] EXE

The key's password comes from --password-file or, failing that, the environment variable
SETUP_SIGN_PASSWORD; it is handed to osslsigncode on its standard input, so that it shows in no
command line, process list or build log. Without either, the key is taken to have no password.
With SOURCE_DATE_EPOCH set, that is the signing time, so that a signed build can be repeated
byte for byte. The file is replaced only once the signed copy has been written.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def main(argv):
    parser = argparse.ArgumentParser(description="Sign a Windows executable in place.")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--pkcs12")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--password-file")
    parser.add_argument("--timestamp-url")
    parser.add_argument("--description")
    parser.add_argument("exe")
    args = parser.parse_args(argv)

    if args.pkcs12:
        command = [args.osslsigncode, "sign", "-pkcs12", args.pkcs12]
    elif args.cert and args.key:
        command = [args.osslsigncode, "sign", "-certs", args.cert, "-key", args.key]
    else:
        parser.error("give --pkcs12, or --cert and --key")
    command += ["-h", "sha256"]
    if args.description:
        command += ["-n", args.description]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    if os.environ.get("SOURCE_DATE_EPOCH"):
        command += ["-time", os.environ["SOURCE_DATE_EPOCH"]]

    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            password = f.read().rstrip("\r\n")
    else:
        password = os.environ.get("SETUP_SIGN_PASSWORD")
    if password is not None:
        command += ["-readpass", "-"]

    directory = os.path.dirname(os.path.abspath(args.exe))
    handle, signed = tempfile.mkstemp(prefix=".signing-", suffix=".exe", dir=directory)
    os.close(handle)
    os.unlink(signed)  # osslsigncode writes the file itself
    try:
        result = subprocess.run(command + ["-in", args.exe, "-out", signed],
                                input=(password or "") + "\n" if password is not None else None,
                                stdin=None if password is not None else subprocess.DEVNULL,
                                capture_output=True, text=True)
        if result.returncode != 0:
            # osslsigncode's own messages name files and errors, never the password.
            sys.stderr.write(result.stdout + result.stderr)
            print(f"sign.py: signing {args.exe} failed", file=sys.stderr)
            return 1
        os.replace(signed, args.exe)
    finally:
        if os.path.exists(signed):
            os.unlink(signed)
    print(f"Signed {os.path.basename(args.exe)} (Authenticode, SHA-256"
          f"{', time-stamped by ' + args.timestamp_url if args.timestamp_url else ', no time stamp'})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
