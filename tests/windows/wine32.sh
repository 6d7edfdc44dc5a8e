#!/usr/bin/env bash
# Runs a 32-bit Windows program under the 32-bit Wine that setup-wine32.sh prepared:
#   wine32.sh PROGRAM.exe [ARGUMENT...]
# inside the i386 root, in the current folder and the project's own prefix (build/wine-x86),
# with standard input, output, error and the exit status passed straight through. The
# project's folder (sources and build trees) is bind-mounted at the same path inside the
# root, so that paths mean the same on both sides. The x86 preset uses it as its emulator.
# Where the machine's own Wine is the 32-bit one (the emulated machine of guest.sh),
# MOD190FIX_WINE32_ROOT=/ runs it directly, in that machine's prefix.
set -euo pipefail
root=${MOD190FIX_WINE32_ROOT:-/var/tmp/mod190fix-wine32}
if [[ $root == / ]]; then
  exec env WINEPREFIX="${WINEPREFIX:-/wpfx}" WINEDEBUG=-all wine "$@"
fi
project=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! -e $root$project/build/wine-x86/.mod190fix-ready ]] || ! mountpoint -q "$root/proc"; then
  echo "wine32.sh: no 32-bit Wine: run $project/tests/windows/setup-wine32.sh first" >&2
  exit 125
fi
exec chroot "$root" env -C "$PWD" WINEPREFIX="$project/build/wine-x86" WINEDEBUG=-all wine "$@"
