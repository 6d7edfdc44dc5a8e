#!/usr/bin/env python3
"""Kills the program at random moments of its runs, and after each kill runs it once more.

For every kill it records whether a temporary file was left right after it, sets its time
a day back (as a later run finds it), and checks that the run after it leaves none and
writes the whole output. Linux only.

  bench/kills.py PROGRAM [--runs N] [--aim end|any] [--folder DIR] [--lines N]

--aim any kills anywhere in a run (0 to 1.2 times its length); --aim end from 30 ms before
its end to 2 ms after it, around the rename. --folder puts the scratch folders there (a FUSE mount, say).
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

TEMPORARY = re.compile(r"^Mod190_ok\.txt\.[0-9a-f]{16}\.tmp$")


def leftovers(folder):
    return [name for name in os.listdir(folder) if TEMPORARY.match(name)]


def age(folder, names):
    """Sets what a kill left a day and an hour back, as a run a day later finds it: on a
    file system whose locks may go unseen (FUSE), a run removes nothing younger."""
    back = 25 * 60 * 60
    for name in names:
        top = os.path.join(folder, name)
        paths = [os.path.join(top, inner) for inner in os.listdir(top)] if os.path.isdir(top) else []
        for path in paths + [top]:
            status = os.lstat(path)
            os.utime(path, (status.st_atime - back, status.st_mtime - back), follow_symlinks=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--aim", choices=["any", "end"], default="any")
    parser.add_argument("--folder", default=None)
    parser.add_argument("--lines", type=int, default=40000)
    parser.add_argument("--seed", type=int, default=20261216)
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    chance = random.Random(options.seed)
    line = b"r" * 498 + b" 00 \r\n"
    converted = b"r" * 498 + b" 000\r\n"
    old = b"an earlier output\r\n"
    with tempfile.TemporaryDirectory(dir=options.folder) as folder:
        with open(os.path.join(folder, "Mod190.txt"), "wb") as data:
            data.write(line * options.lines)
        expected = converted * options.lines
        output = os.path.join(folder, "Mod190_ok.txt")
        # A run's length as the kills see it: from the start of its process to its end.
        lengths = []
        for _ in range(9):
            started = time.monotonic()
            subprocess.run([options.program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
            lengths.append(time.monotonic() - started)
        length = sorted(lengths)[4]
        left_by_kill = 0
        killed_before_end = 0
        left_after_next = 0
        wrong = 0
        for _ in range(options.runs):
            with open(output, "wb") as previous:
                previous.write(old)
            if options.aim == "any":
                delay = chance.uniform(0, 1.2 * length)
            else:
                delay = max(0.0, length + chance.uniform(-0.030, 0.002))
            program = subprocess.Popen([options.program], cwd=folder, stdout=subprocess.DEVNULL)
            time.sleep(delay)
            program.send_signal(signal.SIGKILL)
            status = program.wait()
            if status == -signal.SIGKILL:
                killed_before_end += 1
            with open(output, "rb") as result:
                content = result.read()
            if content not in (old, expected):
                wrong += 1
            left = leftovers(folder)
            if left:
                left_by_kill += 1
                age(folder, left)
            subprocess.run([options.program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
            if leftovers(folder):
                left_after_next += 1
            with open(output, "rb") as result:
                if result.read() != expected:
                    wrong += 1
    print(f"runs {options.runs}, aim {options.aim}, a run {length * 1000:.1f} ms; "
          f"killed before their end {killed_before_end}; a temporary file left by the kill "
          f"{left_by_kill}, after the next run {left_after_next}; wrong outputs {wrong}")
    return 1 if left_after_next or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
