#!/usr/bin/env bash
# Prepares 32-bit Wine for the 32-bit Windows program's tests, outside this machine's own
# system (32-bit Wine installed there would break the 64-bit `wine`): an i386 Debian root
# in $MOD190FIX_WINE32_ROOT (default /var/tmp/mod190fix-wine32) with Wine in it, /proc
# mounted inside, a Wine prefix, and a wineserver kept running. Made once (1.5 GB), then
# only checked.
#   setup-wine32.sh          make or check the root, mount /proc, start the wineserver
#   setup-wine32.sh --stop   stop the wineserver and undo every mount and registration
# Where the kernel does not run 32-bit x86 programs (a host that turned IA-32 emulation
# off), they run through qemu-user: qemu-i386-static registered with binfmt_misc.
# The mirror is the one this machine's apt sources name. Needs root, debootstrap and, on
# such a host, qemu-user-static.
set -euo pipefail
root=${MOD190FIX_WINE32_ROOT:-/var/tmp/mod190fix-wine32}
in_root() { chroot "$root" env WINEPREFIX=/wpfx WINEDEBUG=-all "$@"; }

# The mounts below the root, deepest first.
mounts_in_root() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r
}

binfmt=/proc/sys/fs/binfmt_misc
made=$root.made  # what this script registered or mounted outside the root

if [[ ${1:-} == --stop ]]; then
  if [[ -d $root/proc ]] && mountpoint -q "$root/proc"; then
    in_root wineserver -k 2>/dev/null || true
  fi
  for mount in $(mounts_in_root); do umount "$mount"; done
  if grep -qx qemu-i386 "$made" 2>/dev/null; then echo -1 >"$binfmt/qemu-i386"; fi
  if grep -qx binfmt_misc "$made" 2>/dev/null; then umount "$binfmt"; fi
  rm -f "$made"
  exit 0
fi

if ! arch-test i386 >/dev/null 2>&1; then
  if ! mountpoint -q "$binfmt"; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    echo binfmt_misc >>"$made"
  fi
  if [[ ! -e $binfmt/qemu-i386 ]]; then
    # 32-bit x86 ELF programs; F: the interpreter is opened now, so it works in the root.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FOC' \
      >"$binfmt/register"
    echo qemu-i386 >>"$made"
  fi
  arch-test i386 >/dev/null || { echo "32-bit x86 programs cannot run here" >&2; exit 1; }
fi

mirror() {
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v security | head -n 1)
  [[ -n $uri ]] || uri=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
  [[ -n $uri ]] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }
  echo "$uri"
}

if [[ ! -e $root/.mod190fix-ready ]]; then
  if [[ -n $(mounts_in_root) ]]; then
    echo "$root is incomplete and still has mounts in it: run $0 --stop first" >&2
    exit 1
  fi
  rm -rf "$root"
  debootstrap --arch=i386 --variant=minbase bookworm "$root" "$(mirror)"
  mount -t proc proc "$root/proc"
  chroot "$root" apt-get update -q
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends \
    wine wine32
  # No .NET or browser engine: the tests need neither.
  WINEDLLOVERRIDES="mscoree,mshtml=" in_root wineboot -i
  in_root wineserver -w
  touch "$root/.mod190fix-ready"
fi
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
in_root wineserver -p
echo "32-bit Wine ready in $root"
