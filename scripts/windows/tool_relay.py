#!/usr/bin/env python3
"""Runs Linux tools for Windows test programs under Wine.

A test program under Wine cannot start pdftotext or python3 itself. It writes
<id>.request (JSON: program, args) into the relay folder; this helper runs the
program with Windows paths in the arguments turned into Linux paths and writes
<id>.out, <id>.err and, last, <id>.code. Usage: tool_relay.py FOLDER WINEPREFIX
"""
import json
import os
import re
import subprocess
import sys
import time

DRIVE_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.S)


def unix_path(arg, prefix):
    m = DRIVE_PATH.match(arg)
    if not m:
        return arg
    drive = os.path.realpath(os.path.join(prefix, "dosdevices", m.group(1).lower() + ":"))
    return os.path.join(drive, m.group(2).replace("\\", "/"))


def answer(folder, name, prefix):
    ident = name[: -len(".request")]
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        request = json.load(f)
    os.remove(path)
    args = [unix_path(a, prefix) for a in request["args"]]
    try:
        done = subprocess.run([request["program"]] + args, capture_output=True, timeout=110)
        out, err, code = done.stdout, done.stderr, done.returncode
    except (OSError, subprocess.TimeoutExpired) as e:
        out, err, code = b"", str(e).encode(), 127
    for suffix, data in ((".out", out), (".err", err)):
        with open(os.path.join(folder, ident + suffix), "wb") as f:
            f.write(data)
    tmp = os.path.join(folder, ident + ".code.tmp")
    with open(tmp, "w") as f:
        f.write(str(code))
    os.replace(tmp, os.path.join(folder, ident + ".code"))


def main():
    folder, prefix = sys.argv[1], sys.argv[2]
    while True:
        names = [n for n in os.listdir(folder) if n.endswith(".request")]
        for name in names:
            answer(folder, name, prefix)
        if not names:
            time.sleep(0.02)


if __name__ == "__main__":
    main()
