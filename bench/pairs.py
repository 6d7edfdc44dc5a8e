#!/usr/bin/env python3
"""Runs the program in pairs that start together on one folder, many times, and counts how
each run ended: success, the opening error, the writing error, anything else; and checks
that the output is always whole and that nothing is left behind. Linux only.

  bench/pairs.py PROGRAM [--pairs N] [--views local|underneath|two-mounts|same-mount]
                 [--lines N]

--views says where the two runs of a pair see the folder: both on it (local), or through
bindfs mounts of it made here (root only): the first through a mount and the second on the
folder itself (underneath), each through a mount of its own (two-mounts), or both through
one (same-mount).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TEMPORARY = re.compile(r"^Mod190_ok\.txt\.[0-9a-f]{16}\.tmp$")
STARTED = b"Archivo cargado\r\n"
OUTCOMES = {
    STARTED + b"Proceso finalizado\r\n": "success",
    b"ERROR: opening file Mod190_ok.txt\r\n": "opening error",
    STARTED + b"ERROR: writing file Mod190_ok.txt\r\n": "writing error",
}


def mount(source, point):
    subprocess.run(["bindfs", source, point], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--pairs", type=int, default=300)
    parser.add_argument("--views", default="local",
                        choices=["local", "underneath", "two-mounts", "same-mount"])
    parser.add_argument("--lines", type=int, default=2000)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    line = b"r" * 498 + b" 00 \r\n"
    expected = (b"r" * 498 + b" 000\r\n") * options.lines
    outcomes = {}
    wrong = 0
    left = 0
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "folder")
        points = [os.path.join(scratch, "first"), os.path.join(scratch, "second")]
        os.mkdir(source)
        mounted = []
        try:
            if options.views != "local":
                for point in points[: 2 if options.views == "two-mounts" else 1]:
                    os.mkdir(point)
                    mount(source, point)
                    mounted.append(point)
            first = mounted[0] if mounted else source
            second = {"two-mounts": points[1], "same-mount": first}.get(options.views, source)
            with open(os.path.join(source, "Mod190.txt"), "wb") as data:
                data.write(line * options.lines)
            for _ in range(options.pairs):
                runs = [subprocess.Popen([program], cwd=folder, stdout=subprocess.PIPE)
                        for folder in (first, second)]
                for run in runs:
                    shown, _ = run.communicate()
                    outcome = OUTCOMES.get(shown, "other: " + repr(shown))
                    outcomes[outcome] = outcomes.get(outcome, 0) + 1
                with open(os.path.join(source, "Mod190_ok.txt"), "rb") as result:
                    if result.read() != expected:
                        wrong += 1
                found = [name for name in os.listdir(source) if TEMPORARY.match(name)]
                if found:
                    left += 1
                    for name in found:
                        shutil.rmtree(os.path.join(source, name), ignore_errors=True)
                        if os.path.exists(os.path.join(source, name)):
                            os.remove(os.path.join(source, name))
        finally:
            for point in mounted:
                subprocess.run(["umount", point], check=False)
    counts = ", ".join(f"{name} {count}" for name, count in sorted(outcomes.items()))
    print(f"pairs {options.pairs}, views {options.views}: runs: {counts}; "
          f"outputs not whole {wrong}; pairs that left a temporary file {left}")
    failed = sum(count for name, count in outcomes.items() if name != "success")
    return 1 if failed or wrong or left else 0


if __name__ == "__main__":
    sys.exit(main())
