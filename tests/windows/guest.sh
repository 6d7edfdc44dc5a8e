#!/usr/bin/env bash
# Runs the 32-bit Windows program's tests where this machine's kernel runs no 32-bit x86
# code: inside an emulated x86-64 machine (qemu-system-x86_64, software emulation), whose
# own Debian kernel runs 32-bit Wine.
#   guest.sh             runs the build in build/windows-x86 there: the whole suite and the
#                        screen-mode terminal check
#   guest.sh CTEST-ARG...  CTest there with these arguments only, as in
#                        guest.sh -R BriefHoldTest --repeat until-fail:30
#   guest.sh --make      only makes the guest (once; later calls only check it)
# MOD190FIX_GUEST_CPUS sets the guest's processors (default: this machine's, 8 at most), and
# MOD190FIX_GUEST_SECONDS the time limit of one boot (default 2400).
# Exit status: 0 every test passed, 1 a test failed, 2 the guest could not be made, 3 the
# guest gave no result (it did not boot, or hung past the time limit and was killed): then
# the last stage that it reached is said, from what it printed (build/windows-x86/guest/
# console.log).
#
# The guest is made once, in $MOD190FIX_GUEST_DIR (default /var/tmp/mod190fix-guest), where
# later runs on the same machine find it: a Debian root (debootstrap) with i386 added, the
# Debian kernel with an initramfs of the few modules it needs, 32-bit-only Wine, tmux, python3
# and CTest, written into a sparse 12 GB ext4 image by mke2fs (no mount, no loop device), and
# a Wine prefix made in its first boot. Each run boots a throwaway copy of that image
# (-snapshot), with the project shared read-only over 9p and a results folder shared
# writable, and leaves no mount, loop device or process behind. Runs at once from two
# clones of the project share the made guest (it is made under a lock, and each boot
# writes only its own throwaway copy) and nothing else. Needs root (debootstrap),
# qemu-system-x86, debootstrap and e2fsprogs.
#
# What the guest needs, each seen failing without it: SMAP off (with it the guest kernel
# oopses at an iret in every 32-bit Wine process); the project copied into the guest's memory
# at the same path (Wine reads zero pages from .exe files it maps over 9p); a UTF-8 locale
# (folder names in Spanish, Greek or Japanese fail at CreateDirectoryW without one); more
# than 4 GiB free on the disk (the 32-bit program's large-file test).
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
cache=${MOD190FIX_GUEST_DIR:-/var/tmp/mod190fix-guest}
build=$project/build/windows-x86
# What the image holds; a change here makes it anew.
packages="linux-image-amd64 wine wine32:i386 tmux python3 cmake procps"
recipe="bookworm amd64 minbase +i386: $packages; modules virtio_pci virtio_blk ext4 9p"
cpus=${MOD190FIX_GUEST_CPUS:-$(nproc)}
((cpus <= 8)) || cpus=8
limit=${MOD190FIX_GUEST_SECONDS:-2400} # a whole boot and run, then the emulator is killed

log() { printf 'guest.sh: %s\n' "$*" >&2; }
# Inside the guest: a line on its console, which the host reads back when no result came.
stage() { echo "mod190fix-guest stage: $*"; }

# ---- Inside the guest: its first process (init=), started with the image's copy of this
# script; the run's own steps come from the project's copy, so that they follow the project.
inside() {
  set +e
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root
  # The initramfs hands over /dev, /proc, /sys and /run mounted.
  stage "its first process started" >/dev/console
  mountpoint -q /proc || mount -t proc proc /proc
  mountpoint -q /sys || mount -t sysfs sys /sys
  mountpoint -q /dev || mount -t devtmpfs dev /dev
  mountpoint -q /run || mount -t tmpfs tmpfs /run
  mkdir -p /dev/pts /dev/shm /mnt/project /mnt/results
  mount -t devpts devpts /dev/pts
  mount -t tmpfs tmpfs /dev/shm
  mount -t tmpfs tmpfs /tmp
  modprobe -a 9p 9pnet_virtio
  if mount -t 9p -o trans=virtio,version=9p2000.L,ro project /mnt/project &&
    mount -t 9p -o trans=virtio,version=9p2000.L results /mnt/results; then
    stage "the project and the results folder shared" >/dev/console
    local what status=0
    what=$(sed -n 's/.*mod190fix\.do=\([a-z]*\).*/\1/p' /proc/cmdline)
    bash /mnt/project/tests/windows/guest.sh --"$what" >/dev/console 2>&1
    echo $? >/mnt/results/status
    umount /mnt/results
  fi
  sync
  echo o >/proc/sysrq-trigger # power off at once: no status is "no result"
  sleep 60
}

# The first boot: the Wine prefix, kept in the image.
prepare_inside() {
  export WINEPREFIX=/wpfx WINEDEBUG=-all
  # No .NET or browser engine: the tests need neither.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null
  wineserver -w
  [[ -e /wpfx/system.reg ]]
}

# A run: the project in memory at its own path, the tests, the results out.
run_inside() {
  local path arguments status=0
  path=$(sed -n 's/^path=//p' /mnt/results/run)
  mapfile -t arguments < <(sed -n 's/^argument=//p' /mnt/results/run)
  mkdir -p "$path"
  mount -t tmpfs -o size=75% tmpfs "$path"
  # Sources and this build only: the other builds are not needed.
  (cd /mnt/project && tar -cf - --exclude=./build . && tar -cf - build/windows-x86) |
    tar -xf - --ignore-zeros -C "$path"
  stage "the project copied into memory; Wine's server starting"
  export MOD190FIX_WINE32_ROOT=/ WINEPREFIX=/wpfx WINEDEBUG=-all
  cd "$path"
  wineserver -p </dev/null >/dev/null 2>&1
  # Wine's own services start now, not inside the first test, whose streams they would keep.
  wineboot </dev/null >/dev/null 2>&1
  stage "the tests started"
  ctest --preset windows-x86 -j "$(nproc)" "${arguments[@]}" 2>&1 |
    tee /mnt/results/ctest.log || status=1
  cp build/windows-x86/Testing/Temporary/LastTest.log /mnt/results/ 2>/dev/null || true
  if ((${#arguments[@]} == 0)); then
    stage "the terminal check started"
    WINE="$path/tests/windows/wine32.sh" tests/windows/terminal_check.sh \
      build/windows-x86/src/mod190fix.exe build/windows-x86/tests/console_mode.exe 2>&1 |
      tee /mnt/results/terminal.log || status=1
  fi
  wineserver -k </dev/null >/dev/null 2>&1 || true
  stage "the run ended"
  return $status
}

# ---- On this machine.

# The root's files, then the image, kernel and initramfs beside them; the root is removed.
make_image() {
  local root=$cache/root
  rm -rf "$cache"
  mkdir -p "$cache"
  debootstrap --arch=amd64 --variant=minbase bookworm "$root" \
    "$("$(dirname "$0")/debian-mirror.sh")"
  mount -t proc proc "$root/proc"
  trap "umount '$root/proc' 2>/dev/null || true" EXIT
  in_root() { DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"; }
  in_root dpkg --add-architecture i386
  in_root apt-get update -q
  in_root apt-get install -y -q --no-install-recommends initramfs-tools kmod
  # An initramfs of only what finds the root: the default one, with every module, takes
  # four times as long to make.
  echo "MODULES=list" >"$root/etc/initramfs-tools/conf.d/mod190fix"
  printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules"
  # shellcheck disable=SC2086
  in_root apt-get install -y -q --no-install-recommends $packages
  in_root apt-get clean
  umount "$root/proc"
  cp "$root"/boot/vmlinuz-* "$cache/vmlinuz"
  cp "$root"/boot/initrd.img-* "$cache/initrd.img"
  install -m 755 "$0" "$root/sbin/mod190fix-guest"
  mke2fs -q -t ext4 -d "$root" -L mod190fix "$cache/disk.img" 12G
  rm -rf "$root"
}

# Boots the guest to do $1 (prepare or run), with $2 as the results folder; answers the
# guest's status, or 3 when it gave none.
boot() {
  local what=$1 results=$2 snapshot=()
  [[ $what == prepare ]] || snapshot=(-snapshot)
  rm -f "$results/status"
  # Software emulation, one host thread a processor; a kernel panic ends the emulator. What
  # the guest prints is shown and kept, for the stage it reached.
  timeout --kill-after=10 "$limit" qemu-system-x86_64 -machine q35 \
    -accel tcg,thread=multi -cpu max,-smap -smp "$cpus" -m 6G \
    -display none -no-reboot -monitor none -serial stdio "${snapshot[@]}" \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 init=/sbin/mod190fix-guest mod190fix.do=$what" \
    -drive "file=$cache/disk.img,format=raw,if=virtio,cache=unsafe" \
    -virtfs "local,path=$project,mount_tag=project,security_model=none,readonly=on" \
    -virtfs "local,path=$results,mount_tag=results,security_model=none" \
    </dev/null 8>&- 9>&- | tee "$results/console.log" || true
  [[ -s $results/status ]] || { said_no_result "$results/console.log"; return 3; }
  return "$(cat "$results/status")"
}

# Says how far a guest that gave no result came, from its console's lines $1.
said_no_result() {
  local reached
  reached=$(grep -a -o 'mod190fix-guest stage: .*' "$1" | tail -n 1 | tr -d '\r')
  if [[ -n $reached ]]; then
    log "the guest gave no result within $limit s; the last stage it reached: ${reached#*: }"
  elif grep -a -q 'Linux version\|Kernel panic\|Run /' "$1"; then
    log "the guest gave no result: its kernel started but never ran the first process"
  else
    log "the guest gave no result: nothing came from its kernel (it did not boot)"
  fi
}

make_guest() {
  # The image holds its own copy of the first process's steps: a change to them makes it anew.
  recipe+="; init $(declare -f inside stage | sha256sum | cut -c1-16)"
  # Runs from other clones may be making it or booting it at the same time. One makes it at a
  # time (the lock on 9; the others then find it made), and only while no run boots the
  # one it replaces (the lock on 8, shared by every run while it boots, until it ends).
  mkdir -p "$(dirname "$cache")"
  exec 8>"$cache.lock" 9>"$cache.make.lock"
  flock -x 9
  if [[ $(cat "$cache/ready" 2>/dev/null) != "$recipe" ]]; then
    flock -x 8
    log "making the guest in $cache (once; a few minutes)"
    bash "$0" --make-image || { log "the guest's disk could not be made"; return 2; }
    local results status=0
    results=$(mktemp -d)
    boot prepare "$results" || status=$?
    rm -rf "$results"
    ((status == 0)) || { log "the guest's first boot failed ($status)"; return 2; }
    echo "$recipe" >"$cache/ready"
  fi
  flock -s 8
  flock -u 9
}

# The kernel starts the image's copy as the guest's first process, with no argument.
if (($$ == 1)); then inside; fi
case ${1:-} in
  --make-image) make_image; exit ;;
  --prepare) prepare_inside; exit ;;
  --run) run_inside; exit ;;
esac

[[ $(id -u) -eq 0 ]] || { log "needs root (debootstrap)"; exit 2; }

status=0
make_guest || status=$?
if [[ ${1:-} == --make || $status != 0 ]]; then exit "$status"; fi

[[ -e $build/CTestTestfile.cmake ]] || { log "no build in $build"; exit 2; }
results=$build/guest
rm -rf "$results"
mkdir -p "$results"
{
  echo "path=$project"
  for argument in "$@"; do echo "argument=$argument"; done
} >"$results/run"
start=$SECONDS
boot run "$results" || status=$?
log "the guest ran for $((SECONDS - start)) s on $cpus processors: status $status"
exit "$status"
