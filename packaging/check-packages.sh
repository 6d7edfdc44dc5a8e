#!/usr/bin/env bash
# Builds every package twice from this commit (build-packages.sh) and checks them:
#  - both builds give byte-identical packages; SHA256SUMS is written beside them;
#  - lintian finds nothing in the .deb (but the one override it ships, for the Maintainer
#    field without an address), at every level from errors to information;
#  - the installed program has the distribution's hardening (hardening-check);
#  - both manual pages render without a warning;
#  - the .deb installed into a scratch root converts the example exactly, the .tar.gz holds
#    the same program, and the Windows .zip holds both programs, stripped, needing no DLL
#    but Windows' own, carrying the version in their file properties, the guides and the
#    licence.
# The packages are left in build/packages/.
set -euo pipefail
source=$(realpath "$(dirname "$0")/..")
cd "$source"
packages=$source/build/packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

packaging/build-packages.sh "$work/first"
packaging/build-packages.sh "$packages"
(cd "$work/first" && sha256sum -- *) >"$work/first.sums"
(cd "$packages" && sha256sum -- *) >"$work/second.sums"
diff "$work/first.sums" "$work/second.sums" || fail "two builds of one commit differ"
mv "$work/second.sums" "$packages/SHA256SUMS"
echo "ok: two builds give the same bytes (build/packages/SHA256SUMS)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/packaging/release/CMakeCache.txt)
deb="$packages/mod190fix_${version}_amd64.deb"
hints=$(lintian --info --pedantic --tag-display-limit 0 "$deb" 2>&1 |
  grep -v '^running with root privileges' || true)
[[ -z $hints ]] || fail "lintian: $hints"
echo "ok: lintian finds nothing in $(basename "$deb")"

# Renders a manual page, failing on any warning.
renders_cleanly() {
  local warnings
  warnings=$(zcat "$1" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$1: $warnings"
}

dpkg-deb -x "$deb" "$work/root"
# Debian 12's C start files carry no control-flow-protection note, so no program linked
# with them can show one (its own /usr/bin/ls neither); the code has it (-fcf-protection).
hardening-check --nocfprotection "$work/root/usr/bin/mod190fix" >/dev/null ||
  fail "hardening: $(hardening-check "$work/root/usr/bin/mod190fix")"
echo "ok: the installed program is hardened"
renders_cleanly "$work/root/usr/share/man/man1/mod190fix.1.gz"
renders_cleanly "$work/root/usr/share/man/es/man1/mod190fix.1.gz"
echo "ok: both manual pages render without a warning"

# Runs program $1 on the example in a scratch folder and compares what it does.
converts_example() {
  local folder
  folder=$(mktemp -d -p "$work")
  cp "$source/examples/Mod190.txt" "$folder"
  (cd "$folder" && "$1" >"$folder/shown") || fail "$1 ended with status $?"
  cmp -s "$folder/shown" <(printf 'Archivo cargado\r\nProceso finalizado\r\n') ||
    fail "$1 showed: $(cat -A "$folder/shown")"
  cmp -s "$folder/Mod190_ok.txt" "$source/examples/Mod190_ok.txt" || fail "$1 converted wrongly"
}

[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version of $deb"
converts_example "$work/root/usr/bin/mod190fix"
for doc in USO.md USAGE.md REPLACEMENT.md INPUT.md copyright changelog.gz; do
  [[ -s $work/root/usr/share/doc/mod190fix/$doc ]] || fail "$doc is not installed"
done
echo "ok: $(basename "$deb") installs and converts the example"

tar -xzf "$packages/mod190fix-${version}-linux-x86_64.tar.gz" -C "$work"
converts_example "$work/mod190fix-${version}-linux-x86_64/bin/mod190fix"
[[ -s $work/mod190fix-${version}-linux-x86_64/share/doc/mod190fix/copyright ]] ||
  fail "the .tar.gz carries no licence"
echo "ok: the .tar.gz holds a working program and the licence"

zip="$packages/mod190fix-${version}-windows.zip"
(cd "$work" && cmake -E tar xf "$zip")
# Each tool's whole output is read before it is searched: `tool | grep -q` under pipefail
# fails whenever grep has its answer and leaves before the tool is done writing.
for arch in x86:i686 x64:x86_64; do
  exe="$work/mod190fix-${version}-windows/${arch%:*}/mod190fix.exe"
  texts=$(strings -el "$exe")
  grep -qx "$version" <<<"$texts" || fail "${arch%:*} program carries no version $version"
  symbols=$("${arch#*:}-w64-mingw32-nm" "$exe" 2>&1 || true)
  grep -q 'no symbols' <<<"$symbols" || fail "${arch%:*} program is not stripped"
  # Linked statically: it must run on a Windows that has none of the compiler's DLLs, only
  # the system's own (ADVAPI32: the replaced file's security descriptor).
  dlls=$("${arch#*:}-w64-mingw32-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort | xargs)
  [[ $dlls == "ADVAPI32.dll KERNEL32.dll msvcrt.dll" ]] || fail "${arch%:*} program needs $dlls"
  texts=$(strings "$exe")
  grep -q '<ws2:longPathAware>true</ws2:longPathAware>' <<<"$texts" ||
    fail "${arch%:*} program does not declare itself long-path aware"
  # mingw-w64 keeps the stack aligned to 16 bytes, not 32, yet GCC may spill a 256-bit
  # register there with an aligned move (GCC bug 54412): on an AVX2 processor that crashes.
  # Only the aligned moves fault on a misaligned address; unaligned ones and the memory
  # operands of other VEX instructions do not, and the loop compiled for AVX2 has both.
  spills=$("${arch#*:}-w64-mingw32-objdump" -d --no-show-raw-insn "$exe" |
    grep -E '%ymm[0-9]+' | grep -E 'vmov(dqa|aps|apd|nt)' |
    grep -E '\(%[re](sp|bp)\)|\(%[re](sp|bp),' || true)
  [[ -z $spills ]] || fail "${arch%:*} program moves 256-bit registers to or from the stack as aligned: $spills"
done
for text in USO USAGE LICENSE; do
  [[ -s $work/mod190fix-${version}-windows/$text.txt ]] || fail "$text.txt missing from $zip"
done
echo "ok: $(basename "$zip") holds both programs, versioned, stripped, standalone, long-path aware and without aligned 256-bit moves on the stack, the guides and the licence"
