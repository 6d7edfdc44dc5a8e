#!/usr/bin/env python3
"""Measures mod190fix against what people would use instead: `cat` (a plain copy, the
floor) and a `sed` one-liner doing the same two corrections.

    python3 bench/bench.py                    # 1 GiB, 5 runs of each, alternating
    python3 bench/bench.py --mode scaling     # 64 MiB, 256 MiB and 1 GiB: time and memory
    python3 bench/bench.py --mode shapes      # 1 MiB lines and 10-byte lines
    python3 bench/bench.py --mode long        # 2 GiB and more: checked, not timed
    python3 bench/bench.py --mode all --size 4MiB --runs 1    # a quick check that it works

It builds the program (release preset, plus a build with a larger file buffer for
comparison), generates synthetic Mod190-like input in a scratch folder, checks that the
converter and sed produce the same bytes (sed's line ends turned into CR LF), and prints
Markdown tables: wall-time medians, the ratios converter/cat and sed/converter, and the
peak resident memory of each run.
"""

import argparse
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
LARGE_BUFFER = 131072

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


def make_short_lines(path, size):
    block = b"".join(line + b"\r\n" for line in (b"A 00 B 00 ", b"0123456789", b"          "))
    write_repeated(path, block, size)


# --- running ----------------------------------------------------------------------------

def build(build_dir, extra):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *extra],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "src", "mod190fix")


def sed_command():
    return ["sed", "-e", "s/ 00 / 000/g",
            "-e", f"s/{RULE2[0].decode()}/{RULE2[1].decode()}/g", "Mod190.txt"]


def timed(argv, folder, stdout_path):
    """Wall time in seconds and peak resident memory in KiB of one run. GNU time reads the
    memory: a child forked from this Python process would count Python's own pages."""
    output = os.path.join(folder, stdout_path)
    for leftover in (os.path.join(folder, "Mod190_ok.txt"), output):
        if os.path.exists(leftover):
            os.remove(leftover)
    usage = os.path.join(folder, "usage.txt")
    with open(output, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", usage, *argv], cwd=folder,
                                stdout=out, env=dict(os.environ, LC_ALL="C")).returncode
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    with open(usage) as text:
        return elapsed, int(text.read().split()[-1])


def contenders(program, large_program):
    tools = {"mod190fix": [program]}
    if large_program:
        tools[f"mod190fix, {human(LARGE_BUFFER)} buffers"] = [large_program]
    tools["cat"] = ["cat", "Mod190.txt"]
    # cat copies inside the kernel (copy_file_range); dd moves the bytes through user space
    # with the converter's buffer size: the floor for any program that looks at them.
    tools["dd bs=8192"] = ["dd", "if=Mod190.txt", "bs=8192", "status=none"]
    tools["sed"] = sed_command()
    return tools


def measure(folder, tools, runs):
    """Runs every tool `runs` times, alternating, and keeps times and peak memory."""
    results = {name: ([], []) for name in tools}
    for _ in range(runs):
        for name, argv in tools.items():
            seconds, peak = timed(argv, folder, "stdout.txt")
            results[name][0].append(seconds)
            results[name][1].append(peak)
    return {name: (statistics.median(t), max(m)) for name, (t, m) in results.items()}


def check_same_output(folder, program):
    """The comparison is fair only if both tools do the same work."""
    timed([program], folder, "stdout.txt")
    os.replace(os.path.join(folder, "Mod190_ok.txt"), os.path.join(folder, "ours.txt"))
    timed(sed_command(), folder, "sed.txt")
    with open(os.path.join(folder, "ours.txt"), "rb") as ours, \
            open(os.path.join(folder, "sed.txt"), "rb") as theirs:
        while True:
            mine = ours.readline()
            line = theirs.readline()
            if not mine and not line:
                break
            if mine != re.sub(rb"\r?\n$", b"\r\n", line):
                sys.exit("mod190fix and sed disagree: the benchmark would compare unequal work")
    for scratch in ("ours.txt", "sed.txt"):
        os.remove(os.path.join(folder, scratch))


# --- reports ----------------------------------------------------------------------------

def table(headers, rows):
    lines = ["| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def report_compare(title, results):
    converter = results["mod190fix"][0]
    rows = [(name, f"{seconds:.3f}", f"{peak / 1024:.1f}") for name, (seconds, peak) in
            results.items()]
    print(f"\n### {title}\n")
    print(table(["tool", "median wall time (s)", "peak RSS (MiB)"], rows))
    print(f"\nmod190fix / cat: {converter / results['cat'][0]:.2f} x; "
          f"mod190fix / dd: {converter / results['dd bs=8192'][0]:.2f} x; "
          f"sed / mod190fix: {results['sed'][0] / converter:.1f} x")
    for name, (seconds, _) in results.items():
        if name.startswith("mod190fix,"):
            print(f"with {name.split(', ')[1]}: mod190fix / cat "
                  f"{seconds / results['cat'][0]:.2f} x; sed / mod190fix "
                  f"{results['sed'][0] / seconds:.1f} x")


def run_compare(folder, size, runs, program, large_program, make=make_records,
                title=None):
    path = os.path.join(folder, "Mod190.txt")
    make(path, size)
    check_same_output(folder, program)
    results = measure(folder, contenders(program, large_program), runs)
    report_compare(title or f"{human(size)} of 500-byte records, median of {runs}", results)


def run_scaling(folder, sizes, runs, program):
    rows = []
    for size in sizes:
        make_records(os.path.join(folder, "Mod190.txt"), size)
        seconds, peak = measure(folder, {"mod190fix": [program]}, runs)["mod190fix"]
        rows.append((human(size), f"{seconds:.3f}", f"{size / seconds / (1 << 20):.0f}",
                     f"{peak / 1024:.1f}"))
    print(f"\n### Scaling, mod190fix alone, median of {runs}\n")
    print(table(["input", "median wall time (s)", "MiB/s", "peak RSS (MiB)"], rows))


def run_long(folder, program):
    """Sizes and counts past 2^31 must not wrap: the output is compared with sed's, line by
    line as both stream past, never held in memory."""
    size = (2 << 30) + (64 << 20)
    make_records(os.path.join(folder, "Mod190.txt"), size)
    check_same_output(folder, program)
    print(f"\n{human(size)} input: mod190fix's output equals sed's, line for line")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=["compare", "scaling", "shapes", "long", "all"],
                        default="compare")
    parser.add_argument("--size", type=parse_size, default=1 << 30,
                        help="input size for compare and shapes (default 1GiB)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each tool (default 5)")
    parser.add_argument("--dir", help="scratch folder (default: a new temporary one)")
    parser.add_argument("--no-large-buffer", action="store_true",
                        help=f"skip the {human(LARGE_BUFFER)}-buffer build")
    parser.add_argument("--program", help="measure this build instead of building one")
    args = parser.parse_args()

    build_root = os.path.join(ROOT, "build")
    program = args.program or build(os.path.join(build_root, "bench"), [])
    large_program = None if args.no_large_buffer else build(
        os.path.join(build_root, f"bench-{LARGE_BUFFER}"),
        [f"-DMOD190FIX_FILE_BUFFER_SIZE={LARGE_BUFFER}"])

    folder = args.dir or tempfile.mkdtemp(prefix="mod190fix-bench-")
    os.makedirs(folder, exist_ok=True)
    print(f"machine: {os.cpu_count()} CPUs, {platform_line()}; scratch folder {folder}")
    try:
        if args.mode in ("compare", "all"):
            run_compare(folder, args.size, args.runs, program, large_program)
        if args.mode in ("scaling", "all"):
            small = args.size if args.mode == "all" else 1 << 30
            run_scaling(folder, [small // 16, small // 4, small], args.runs, program)
        if args.mode in ("shapes", "all"):
            size = min(args.size, 256 << 20)
            run_compare(folder, size, args.runs, program, large_program, make_long_lines,
                        f"{human(size)} of 1 MiB lines, median of {args.runs}")
            run_compare(folder, size, args.runs, program, large_program, make_short_lines,
                        f"{human(size)} of 10-byte lines, median of {args.runs}")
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
