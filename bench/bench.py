#!/usr/bin/env python3
"""Measures mod190fix against what people would use instead: `cat` (a plain copy, the
floor) and a `sed` one-liner doing the same two corrections.

    python3 bench/bench.py                    # docs/PERFORMANCE.md's table: every shape, 256 MiB each
    python3 bench/bench.py --mode scaling     # 64 MiB to 2 GiB of records: time and memory
    python3 bench/bench.py --mode long        # past 2 GiB: checked against sed, not timed
    python3 bench/bench.py --mode count       # instructions only (callgrind), 16 MiB a shape
    python3 bench/bench.py --mode lengths     # instructions by line length and content
    python3 bench/bench.py --mode all --size 2MiB --runs 1    # a quick check that it works

It builds the program (release preset, as packaged), generates synthetic Mod190-like input in a scratch
folder, checks that the converter and sed produce the same bytes (sed's line ends turned
into CR LF), and runs the tools alternately. Every tool pays for the same things: each run
is one whole command in a folder where its previous output still exists, and the output is
on the disk when it ends: mod190fix flushes its own output to storage; cat's command is
`sh -c 'rm -f copy; cat Mod190.txt > copy; sync copy'` and sed's the same with sed. For
each it reports the median wall time, the median CPU time (user + sys of the command and
its children, from their resource usage) and the peak resident memory, and the ratios
between them. Beside the times it counts the program's own instructions on 16 MiB of each
shape with valgrind's callgrind, when valgrind is there: unlike times, they come out the
same on a busy machine, so they show what a change to the program did.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

RULE1 = (b" 00 ", b" 000")
RULE2 = (b"0" * 39 + b" " * 179, b"0" * 105 + b" " * 113)


def parse_size(text):
    match = re.fullmatch(r"(\d+)\s*([KMG]i?B?)?", text.strip(), re.IGNORECASE)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text}")
    unit = (match.group(2) or "").upper()[:1]
    return int(match.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[unit]


def human(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size / scale:g} {unit}"
    return f"{size} B"


# --- input ------------------------------------------------------------------------------

def record(rng, number):
    """One synthetic 500-byte record: made-up identifiers, names and amounts."""
    line = (b"2190" + b"2025" + b"B00000000" + b"%08dZ" % number + b" " * 9
            + (b"PERCEPTOR SINTETICO %d" % number).ljust(40) + b"28A")
    if number % 3 == 0:
        line += b" 00 "  # rule 1
    line += bytes(rng.choice(b"0123456789 ") for _ in range(60))
    if number % 4 == 0:
        line = line.ljust(500 - 218 - 20) + RULE2[0]  # rule 2
    return line.ljust(500)[:500]


def write_repeated(path, block, size):
    """About `size` bytes of `block` repeated, cut after a whole line."""
    with open(path, "wb") as out:
        written = 0
        while written + len(block) <= size:
            out.write(block)
            written += len(block)
        rest = block[: size - written]
        out.write(rest[: rest.rfind(b"\n") + 1])


def make_records(path, size):
    rng = random.Random(190)
    block = b"".join(record(rng, n) + b"\r\n" for n in range(256))
    write_repeated(path, block, size)


def make_long_lines(path, size):
    rng = random.Random(1)
    line = b"".join(record(rng, n) for n in range(2098))[: (1 << 20) - 2] + b"\r\n"
    write_repeated(path, line, size)


def make_records_lf(path, size):
    rng = random.Random(190)
    block = b"".join(record(rng, n) + b"\n" for n in range(256))
    write_repeated(path, block, size)


def make_short_lines(path, size):
    block = b"".join(line + b"\r\n" for line in (b"A 00 B 00 ", b"0123456789", b"          "))
    write_repeated(path, block, size)


# Shapes dearer than records for a careless pass: a pair of '0' and blank at every other
# place, an occurrence of rule 1 at every fourth, and lines with nothing or one byte in them.
def make_zero_blank_lines(path, size):
    write_repeated(path, b"0 " * 249 + b"0\r\n", size)


def make_zero_blank_long_lines(path, size):
    write_repeated(path, b"0 " * ((1 << 19) - 2) + b"0\r\n", size)


def make_rule_one_lines(path, size):
    write_repeated(path, b" 00 " * 124 + b"\r\n", size)


# Occurrences that overlap, each blank shared by two (" 00 00 00"): every other one is replaced.
def make_chain_lines(path, size):
    write_repeated(path, b" 00" * 166 + b"\r\n", size)


# Lines of one block, a pair at every other place.
def make_zero_blank_short_lines(path, size):
    write_repeated(path, b"0 " * 30 + b"\r\n", size)


# Lines of one block: where a line's own few pairs cost more than its share.
def make_short_chain_lines(path, size):
    write_repeated(path, b" 00" * 6 + b"\r\n", size)


def make_short_zero_blank_lines(path, size):
    write_repeated(path, b"0 " * 9 + b"\r\n", size)


def make_short_pairless_lines(path, size):
    write_repeated(path, b"2025B000000001 28A" + b"\r\n", size)


def make_random_zero_blank_lines(path, size):
    """Lines of 16 to 130 bytes, each byte a '0' or a blank: every length, every place."""
    rng = random.Random(16130)
    block = b"".join(bytes(rng.choice(b"0 ") for _ in range(rng.randint(16, 130))) + b"\r\n"
                     for _ in range(4096))
    write_repeated(path, block, size)


# 1 MiB lines whose every 64-byte block has three pairs, then a '0' and a blank at its end
# behind 57 zeros: each block is worth patching at once and offers rule 2 a place to try.
def make_candidate_long_lines(path, size):
    block = b"0 " * 3 + b"0" * 57 + b" "
    write_repeated(path, (block * (1 << 14))[:-2] + b"\r\n", size)


# A block of chains of " 00" (every other occurrence replaced), then a block of two pairs
# that rule 1 does not take, over and over: a pass that treats blocks packed with pairs apart
# from the others goes in and out of that at every block.
CHAIN_BLOCK = (b" 00" * 22)[:64]
LONE_PAIRS_BLOCK = b"x" * 30 + b"0 " + b"x" * 30 + b"0 "


def alternating(length):
    return ((CHAIN_BLOCK + LONE_PAIRS_BLOCK) * (length // 128 + 1))[:length]


def make_alternating_lines(path, size):
    write_repeated(path, alternating(394) + b"\r\n", size)


def chain_lines_of(length):
    """Lines of `length` bytes, CR LF included, of chains of " 00"."""
    def make(path, size):
        write_repeated(path, (b" 00" * (length // 3 + 1))[: length - 2] + b"\r\n", size)
    return make


def lines_of(length):
    """Lines of `length` bytes, CR LF included, of record bytes: longer than half a buffer
    or than a whole one, the reader has to keep a line's start while it reads the rest."""
    def make(path, size):
        rng = random.Random(length)
        text = b"".join(record(rng, n) for n in range(length // 500 + 1))
        write_repeated(path, text[: length - 2] + b"\r\n", size)
    return make


def make_empty_lines(path, size):
    write_repeated(path, b"\r\n" * 4096, size)


def make_one_byte_lines(path, size):
    write_repeated(path, b"a\r\n" * 4096, size)


# --- running ----------------------------------------------------------------------------

def build(build_dir, *options):
    """The program as the packages ship it: the release preset, hardening flags included."""
    subprocess.run(["cmake", "--preset", "release", "-B", build_dir, "-DBUILD_TESTING=OFF",
                    *options], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "src", "mod190fix")


SED_SCRIPT = ["-e", "s/ 00 / 000/g", "-e", f"s/{RULE2[0].decode()}/{RULE2[1].decode()}/g"]


def contenders(program):
    """Each tool as one command, its output on the disk when it ends."""
    sed = " ".join(["sed", *(f"'{part}'" for part in SED_SCRIPT)])
    # cat copies inside the kernel (copy_file_range); dd moves the bytes through user space,
    # read then write, 256 KiB at a time: the floor for any program that looks at them.
    return {
        "cat": ["sh", "-c", "rm -f copy; cat Mod190.txt > copy; sync copy"],
        "dd": ["sh", "-c", "rm -f dd.txt; dd if=Mod190.txt of=dd.txt bs=256K status=none; "
                           "sync dd.txt"],
        "mod190fix": [program],
        # The same with no earlier output to replace: what keeping the old file until the
        # new one is complete costs (its pages cannot be reused for the new one).
        "mod190fix, no old output": ["sh", "-c", 'rm -f Mod190_ok.txt; exec "$0"', program],
        "sed": ["sh", "-c", f"rm -f sed.txt; {sed} Mod190.txt > sed.txt; sync sed.txt"],
    }


class Run:
    def __init__(self, wall, cpu, peak_kib):
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


def timed(argv, folder):
    """One run: wall time (s), CPU time (user + sys, s) and peak resident memory (KiB) of
    the command and its children. The CPU time is the rusage of GNU time's process, which
    counts the children it waited for, to the microsecond; GNU time itself reports the
    memory, since a child forked from this Python process would count Python's pages."""
    usage = os.path.join(folder, "usage.txt")
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", usage, *argv], cwd=folder,
                             stdout=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
    _, status, rusage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv} failed with status {child.returncode}")
    with open(usage) as text:
        peak = int(text.read().split()[-1])
    return Run(wall, rusage.ru_utime + rusage.ru_stime, peak)


def measure(folder, tools, runs):
    """Runs every tool `runs` times, alternating; medians of time, the largest memory. The
    CPU time of GNU time running `true` (a few milliseconds) is taken off every CPU time."""
    wrapper = statistics.median(timed(["true"], folder).cpu for _ in range(5))
    seen = {name: [] for name in tools}
    for _ in range(runs):
        for name, argv in tools.items():
            seen[name].append(timed(argv, folder))
    return {name: Run(statistics.median(r.wall for r in runs_of),
                      max(0.0, statistics.median(r.cpu for r in runs_of) - wrapper),
                      max(r.peak_kib for r in runs_of))
            for name, runs_of in seen.items()}


def check_same_output(folder, program):
    """The comparison is fair only if both tools do the same work."""
    timed([program], folder)
    subprocess.run(["sed", *SED_SCRIPT, "Mod190.txt"], cwd=folder, check=True,
                   stdout=open(os.path.join(folder, "sed.txt"), "wb"),
                   env=dict(os.environ, LC_ALL="C"))
    with open(os.path.join(folder, "Mod190_ok.txt"), "rb") as ours, \
            open(os.path.join(folder, "sed.txt"), "rb") as theirs:
        while True:
            mine = ours.readline()
            line = theirs.readline()
            if not mine and not line:
                break
            if mine != re.sub(rb"\r?\n$", b"\r\n", line):
                sys.exit("mod190fix and sed disagree: the benchmark would compare unequal work")


def instructions(folder, program):
    """The instructions the program runs in user space on the folder's Mod190.txt, as
    callgrind counts them (the loader's and the C library's included); None when valgrind
    cannot run this build (a sanitizer's, say)."""
    out = os.path.join(folder, "callgrind.out")
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program],
                         cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if run.returncode != 0:
        return None
    with open(out) as profile:
        for line in profile:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    sys.exit("callgrind wrote no total")


COUNT_SIZE = 16 << 20


def lines_in(path):
    with open(path, "rb") as text:
        return sum(block.count(b"\n") for block in iter(lambda: text.read(1 << 20), b""))


def run_count(folder, size, programs):
    """Instructions per byte and per line of each shape, for each build in `programs`."""
    if shutil.which("valgrind") is None:
        print("\nvalgrind is not installed: no instruction counts")
        return
    rows = []
    for title, make in SHAPES:
        path = os.path.join(folder, "Mod190.txt")
        make(path, size)
        made, lines = os.path.getsize(path), lines_in(path)
        row = [title]
        for program in programs.values():
            total = instructions(folder, program)
            if total is None:
                print(f"\nvalgrind cannot run {program}: no instruction counts")
                return
            row += [ratio(total, made, 3), ratio(total, lines, 1)]
        rows.append(row)
    headers = ["input"]
    for name in programs:
        headers += [f"{name}: instructions per byte", f"{name}: per line"]
    print(f"\n### Instructions (callgrind), {human(size)} of each shape\n")
    print(table(headers, rows))


# What a line of n bytes holds when each length is counted: no pair at all, chains of
# overlapping " 00 " occurrences, a pair at every other place, and random '0's and blanks.
LENGTH_CONTENTS = [
    ("no pair", lambda rng, n: (b"2025B000000001 28A" * (n // 18 + 1))[:n]),
    ('" 00 00 00"', lambda rng, n: (b" 00" * (n // 3 + 1))[:n]),
    ('"0 0 0"', lambda rng, n: (b"0 " * (n // 2 + 1))[:n]),
    ('random "0" and blanks', lambda rng, n: bytes(rng.choice(b"0 ") for _ in range(n))),
    ("chains and lone pairs, block by block", lambda rng, n: alternating(n)),
]
LENGTHS_SIZE = 2 << 20
DEFAULT_LENGTHS = "0-67,68-400/4"


def parse_lengths(text):
    """"0-67,68-400/4": 0 to 67, then every fourth from 68 to 400."""
    lengths = []
    for part in text.split(","):
        span, _, step = part.partition("/")
        first, _, last = span.partition("-")
        lengths += range(int(first), int(last or first) + 1, int(step or 1))
    return lengths


def run_lengths(folder, size, lengths, program):
    """Instructions a line and a byte of the file (CR LF included) for lines of each length
    and content, 64 different lines over and over, with the start-up taken off (counted on
    an empty input)."""
    if shutil.which("valgrind") is None:
        print("\nvalgrind is not installed: no instruction counts")
        return
    open(os.path.join(folder, "Mod190.txt"), "wb").close()
    start_up = instructions(folder, program)
    if start_up is None:
        print(f"\nvalgrind cannot run {program}: no instruction counts")
        return

    def count(job):
        length, kind = job
        place = os.path.join(folder, f"{length}-{kind}")
        os.makedirs(place, exist_ok=True)
        rng = random.Random(length)
        make = LENGTH_CONTENTS[kind][1]
        path = os.path.join(place, "Mod190.txt")
        write_repeated(path, b"".join(make(rng, length) + b"\r\n" for _ in range(64)), size)
        made, lines = os.path.getsize(path), lines_in(path)
        total = instructions(place, program)
        shutil.rmtree(place)
        if total is None:
            return "-", "-"
        return ratio(total - start_up, lines, 1), ratio(total - start_up, made, 2)

    jobs = [(length, kind) for length in lengths for kind in range(len(LENGTH_CONTENTS))]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        counts = list(pool.map(count, jobs))
    rows = []
    for at, length in enumerate(lengths):
        row = [length]
        for per_line, per_byte in counts[at * len(LENGTH_CONTENTS):(at + 1) * len(LENGTH_CONTENTS)]:
            row += [per_line, per_byte]
        rows.append(row)
    headers = ["line length"]
    for name, _ in LENGTH_CONTENTS:
        headers += [f"{name}: a line", "a byte"]
    print(f"\n### Instructions by line length (callgrind), {human(size)} of each, start-up "
          f"({start_up}) taken off\n")
    print(table(headers, rows))


# --- reports ----------------------------------------------------------------------------

def ratio(numerator, denominator, digits=2):
    """Too small to measure (a quick check's tiny input) shows as a dash."""
    return f"{numerator / denominator:.{digits}f}" if denominator > 0 else "-"


def table(headers, rows):
    lines = ["| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


SHAPES = [
    ("500-byte CR LF records", make_records),
    ("500-byte LF records", make_records_lf),
    ("1 MiB lines", make_long_lines),
    ("10-byte lines", make_short_lines),
    ('500-byte lines of "0 0 0"', make_zero_blank_lines),
    ('1 MiB lines of "0 0 0"', make_zero_blank_long_lines),
    ('500-byte lines of " 00 "', make_rule_one_lines),
    ('500-byte lines of " 00 00"', make_chain_lines),
    ('60-byte lines of "0 0 0"', make_zero_blank_short_lines),
    ("empty lines", make_empty_lines),
    ("1-byte lines", make_one_byte_lines),
    ('18-byte lines of " 00 00 00"', make_short_chain_lines),
    ('18-byte lines of "0 0 0"', make_short_zero_blank_lines),
    ("18-byte lines with no pair", make_short_pairless_lines),
    ('16- to 130-byte lines of random "0" and blanks', make_random_zero_blank_lines),
    ("1 MiB lines, every block dense with a place for rule 2", make_candidate_long_lines),
    ("131,073-byte lines", lines_of(131073)),
    ("256 KiB + 2-byte lines", lines_of((256 << 10) + 2)),
    ("1 MiB + 2-byte lines", lines_of((1 << 20) + 2)),
    ('394-byte lines, blocks of " 00 00" and of two lone pairs by turns', make_alternating_lines),
    ('16 KiB lines of " 00 00"', chain_lines_of(16 << 10)),
    ('64 KiB lines of " 00 00"', chain_lines_of(64 << 10)),
]


def run_compare(folder, size, runs, program):
    rows = []
    for title, make in SHAPES:
        make(os.path.join(folder, "Mod190.txt"), size)
        check_same_output(folder, program)
        r = measure(folder, contenders(program), runs)
        ours, cat, dd, sed = r["mod190fix"], r["cat"], r["dd"], r["sed"]
        fresh = r["mod190fix, no old output"]
        rows.append((title, f"{cat.wall:.3f} / {cat.cpu:.3f}", f"{dd.wall:.3f} / {dd.cpu:.3f}",
                     f"{ours.wall:.3f} / {ours.cpu:.3f}", f"{fresh.wall:.3f} / {fresh.cpu:.3f}",
                     f"{sed.wall:.3f} / {sed.cpu:.3f}",
                     ratio(ours.wall, cat.wall), ratio(ours.cpu, cat.cpu),
                     ratio(fresh.cpu, cat.cpu), ratio(ours.cpu, dd.cpu),
                     ratio(sed.cpu, ours.cpu, 1), f"{ours.peak_kib / 1024:.1f}"))
    print(f"\n### {human(size)} of each shape, medians of {runs} alternating runs\n")
    print(table(["input", "cat: wall (s) / CPU (s)", "dd: wall / CPU", "mod190fix: wall / CPU",
                 "mod190fix, no old output: wall / CPU", "sed: wall / CPU",
                 "mod190fix/cat wall", "mod190fix/cat CPU", "no old output/cat CPU",
                 "mod190fix/dd CPU", "sed/mod190fix CPU", "mod190fix peak RSS (MiB)"], rows))


def run_scaling(folder, sizes, runs, program):
    rows = []
    for size in sizes:
        make_records(os.path.join(folder, "Mod190.txt"), size)
        r = measure(folder, {"mod190fix": [program]}, runs)["mod190fix"]
        rows.append((human(size), f"{r.wall:.3f}", f"{r.cpu:.3f}",
                     f"{size / r.wall / (1 << 20):.0f}", f"{r.peak_kib / 1024:.1f}"))
    print(f"\n### Scaling: 500-byte records, mod190fix alone, medians of {runs}\n")
    print(table(["input", "wall (s)", "CPU (s)", "MiB/s (wall)", "peak RSS (MiB)"], rows))


def run_long(folder, program):
    """Sizes and counts past 2^31 must not wrap: the output is compared with sed's, line by
    line as both stream past, never held in memory."""
    size = (2 << 30) + (64 << 20)
    make_records(os.path.join(folder, "Mod190.txt"), size)
    check_same_output(folder, program)
    print(f"\n{human(size)} input: mod190fix's output equals sed's, line for line")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=["compare", "count", "lengths", "scaling", "long", "all"],
                        default="compare")
    parser.add_argument("--size", type=parse_size, default=256 << 20,
                        help="input size of each shape (default 256MiB); scaling goes from "
                             "a quarter of it to eight times it")
    parser.add_argument("--runs", type=int, default=5, help="runs of each tool (default 5)")
    parser.add_argument("--lengths", type=parse_lengths, default=parse_lengths(DEFAULT_LENGTHS),
                        help=f"line lengths for --mode lengths (default {DEFAULT_LENGTHS}: "
                             "first-last/step, comma-separated)")
    parser.add_argument("--dir", help="scratch folder (default: a new temporary one)")
    parser.add_argument("--program", help="measure this build instead of building one")
    parser.add_argument("--sse2-build", action="store_true",
                        help="also count the instructions of a build that never uses AVX2")
    args = parser.parse_args()

    program = os.path.abspath(args.program) if args.program else build(
        os.path.join(ROOT, "build", "bench"))
    folder = args.dir or tempfile.mkdtemp(prefix="mod190fix-bench-")
    os.makedirs(folder, exist_ok=True)
    print(f"machine: {os.cpu_count()} CPUs, {platform_line()}; scratch folder {folder}",
          flush=True)
    try:
        if args.mode in ("compare", "all"):
            run_compare(folder, args.size, args.runs, program)
        if args.mode in ("compare", "count", "all"):
            programs = {"mod190fix": program}
            if args.sse2_build:
                programs["SSE2 build"] = build(os.path.join(ROOT, "build", "bench-sse2"),
                                               "-DMOD190FIX_VECTOR=sse2")
            run_count(folder, min(COUNT_SIZE, args.size), programs)
        if args.mode in ("scaling", "all"):
            run_scaling(folder, [args.size // 4, args.size, 4 * args.size, 8 * args.size],
                        args.runs, program)
        if args.mode == "lengths":
            run_lengths(folder, min(LENGTHS_SIZE, args.size), args.lengths, program)
        if args.mode == "long":
            run_long(folder, program)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


def platform_line():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
