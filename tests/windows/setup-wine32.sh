#!/usr/bin/env bash
# Prepares 32-bit Wine for the 32-bit Windows program's tests, outside this machine's own
# system (32-bit Wine installed there would break the 64-bit `wine`): an i386 Debian root
# in $MOD190FIX_WINE32_ROOT (default /var/tmp/mod190fix-wine32) with Wine in it, /proc
# mounted inside, this project bind-mounted at its own path, and in it the project's own
# Wine prefix (build/wine-x86) with a server of its own, Wine's services kept running.
# The root is made once (1.7 GB, about a minute), then only checked; clones of the project
# share it, each with its own mount, prefix and server.
#   setup-wine32.sh          make or check the root, mount, start this project's server
#   setup-wine32.sh --stop   stop this project's server and undo its mount (and /proc
#                            with the last one)
# Needs root, debootstrap, and a kernel that runs 32-bit x86 programs (`arch-test -n i386`):
# 32-bit Wine under qemu-user does not start. The mirror is the one this machine's apt
# sources name.
set -euo pipefail
root=${MOD190FIX_WINE32_ROOT:-/var/tmp/mod190fix-wine32}
project=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$project/build/wine-x86
in_root() { chroot "$root" env WINEPREFIX="$prefix" WINEDEBUG=-all "$@"; }
# Servers that Wine starts outlive this script. Their standard streams go nowhere: one that
# held a pipe open (a CI log, CTest's test discovery) would keep its reader waiting forever.
# Nor do they get the lock's descriptor: a server that held the lock would make every later
# call of this script, --stop included, wait for it for as long as it lived.
quietly() { "$@" </dev/null >/dev/null 2>&1 9>&-; }

# The mounts below the root, deepest first.
mounts_in_root() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r
}

# Making, mounting and unmounting happen one clone at a time. The wait is bounded: a holder
# that never lets go is named, not waited for.
lock() {
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock -x -w 600 9 && return 0
  exec 9>&- # this script's own descriptor is no holder
  echo "setup-wine32.sh: $root.lock still held after 600 s, by:" >&2
  "$(dirname "$0")/holders.sh" "$root.lock" >&2
  exit 1
}

if [[ ${1:-} == --stop ]]; then
  # This clone's server and mount are its own: they go first, whatever else runs.
  if mountpoint -q "$root$project"; then
    quietly timeout 60 chroot "$root" env WINEPREFIX="$prefix" wineserver -k || true
    umount "$root$project"
  fi
  lock
  if [[ $(mounts_in_root) == "$root/proc" ]]; then umount "$root/proc"; fi
  exit 0
fi
lock

if ! arch-test -n i386 >/dev/null 2>&1; then
  echo "setup-wine32.sh: this machine's kernel runs no 32-bit x86 programs" >&2
  exit 1
fi

if [[ ! -e $root/.mod190fix-ready ]]; then
  if [[ -n $(mounts_in_root) ]]; then
    echo "$root is incomplete and still has mounts in it: run $0 --stop first" >&2
    exit 1
  fi
  rm -rf "$root"
  debootstrap --arch=i386 --variant=minbase bookworm "$root" \
    "$("$(dirname "$0")/debian-mirror.sh")"
  mount -t proc proc "$root/proc"
  chroot "$root" apt-get update -q
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends \
    wine wine32
  touch "$root/.mod190fix-ready"
fi
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
if ! mountpoint -q "$root$project"; then
  mkdir -p "$root$project"
  mount --bind "$project" "$root$project"
fi
if [[ ! -e $prefix/.mod190fix-ready ]]; then
  mkdir -p "$prefix"
  # No .NET or browser engine: the tests need neither.
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" quietly in_root wineboot -i
  quietly in_root wineserver -w
  touch "$prefix/.mod190fix-ready"
fi
quietly in_root wineserver -p
# Wine's own services (services.exe, winedevice.exe, plugplay.exe, rpcss.exe) are started
# now, not by the first test program, whose standard error they would inherit.
quietly in_root wineboot
echo "32-bit Wine ready in $root, prefix $prefix"
