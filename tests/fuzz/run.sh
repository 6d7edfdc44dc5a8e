#!/usr/bin/env bash
# Builds the fuzz target with clang's libFuzzer and runs it for a bounded time (default 60
# seconds) from the starting corpus and the kept regressions. Fails on any difference or crash;
# the input that shows it is left in build/fuzz/findings/ and belongs in
# tests/fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target line_fuzzer

work=build/fuzz/findings
rm -rf "$work" && mkdir -p "$work/corpus"
build/fuzz/tests/line_fuzzer -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" tests/fuzz/corpus tests/fuzz/regressions
