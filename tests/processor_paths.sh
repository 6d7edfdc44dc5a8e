#!/usr/bin/env bash
# Runs PROGRAM (an x86-64 build) as processors without AVX2 (core2duo, Nehalem) and with it
# (Haswell) run it, under qemu-x86_64, and as a Haswell without BMI1, whose bit instructions
# the AVX2 path uses too (and without BMI2, which the C library's own AVX2 functions ask for,
# and whose bzhi this qemu refused without BMI1): on the example, whose output is known, and
# on a mixed input whose output must be the same on every processor. An AVX2 or BMI1
# instruction outside the functions that ask for the processor's leave ends the run on the
# models without it (SIGILL), and a path that differs from another shows as a different
# output. Fails when any does.
set -euo pipefail
program=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines built from the pieces the rules turn on: occurrences of rule 1, runs of zeros and of
# blanks around rule 2's lengths, "0 " pairs packed close, and lines of every length from
# empty to many blocks.
python3 - "$work/mixed.txt" <<'PIECES'
import random, sys
rng = random.Random(190)
pieces = [b" 00 ", b" 00", b"00 ", b"0 ", b"0 0 0 0 ", b"x", b"A1", b"\r"]
lines = []
for n in range(6000):
    line = b""
    while len(line) < rng.choice([0, 3, 10, 17, 63, 64, 65, 200, 500, 3000]):
        roll = rng.random()
        if roll < 0.1:
            line += b"0" * rng.randint(35, 41)
        elif roll < 0.2:
            line += b" " * rng.randint(176, 181)
        else:
            line += rng.choice(pieces)
    lines.append(line + rng.choice([b"\r\n", b"\n"]))
open(sys.argv[1], "wb").write(b"".join(lines))
PIECES

run() {  # run CPU INPUT: the program's output for INPUT as processor CPU runs it
  local folder="$work/$1-$(basename "$2")"
  mkdir -p "$folder"
  cp "$2" "$folder/Mod190.txt"
  if [[ $1 == native ]]; then
    (cd "$folder" && "$program" >/dev/null)
  else
    (cd "$folder" && qemu-x86_64-static -cpu "$1" "$program" >/dev/null 2>&1)
  fi || { echo "FAILED: the program ended with $? as $1 on $(basename "$2")"; exit 1; }
  echo "$folder/Mod190_ok.txt"
}

expected_mixed=$(run native "$work/mixed.txt")
for cpu in core2duo Nehalem Haswell Haswell,-bmi1,-bmi2; do
  cmp -s "$(run "$cpu" "$root/examples/Mod190.txt")" "$root/examples/Mod190_ok.txt" ||
    { echo "FAILED: the example's output differs as $cpu"; exit 1; }
  cmp -s "$(run "$cpu" "$work/mixed.txt")" "$expected_mixed" ||
    { echo "FAILED: the mixed input's output differs as $cpu"; exit 1; }
  echo "ok: $cpu"
done
