#!/usr/bin/env bash
# Checks the packages in folder $1 for version $2: the .deb installed into a scratch root
# converts the example exactly, the .tar.gz holds the same program, and the Windows .zip
# holds both programs, carrying the version in their file properties, and the guides.
set -euo pipefail
packages=$(realpath "$1")
version=$2
source=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# Runs program $1 on the example in a scratch folder and compares what it does.
converts_example() {
  local folder
  folder=$(mktemp -d -p "$work")
  cp "$source/examples/Mod190.txt" "$folder"
  (cd "$folder" && "$1" >"$folder/shown") || fail "$1 ended with status $?"
  printf 'Archivo cargado\r\nProceso finalizado\r\n' | cmp -s - "$folder/shown" ||
    fail "$1 showed: $(cat -A "$folder/shown")"
  cmp -s "$folder/Mod190_ok.txt" "$source/examples/Mod190_ok.txt" || fail "$1 converted wrongly"
}

deb="$packages/mod190fix_${version}_amd64.deb"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version of $deb"
dpkg-deb -x "$deb" "$work/root"
converts_example "$work/root/usr/bin/mod190fix"
[[ -f $work/root/usr/share/doc/mod190fix/USO.md ]] || fail "the Spanish guide is not installed"
echo "ok: $(basename "$deb") installs and converts the example"

tar -xzf "$packages/mod190fix-${version}-linux-x86_64.tar.gz" -C "$work"
converts_example "$work/mod190fix-${version}-linux-x86_64/bin/mod190fix"
echo "ok: the .tar.gz holds a working program"

zip="$packages/mod190fix-${version}-windows.zip"
(cd "$work" && cmake -E tar xf "$zip")
for arch in x86 x64; do
  exe="$work/mod190fix-${version}-windows/$arch/mod190fix.exe"
  strings -el "$exe" | grep -qx "$version" || fail "$arch program carries no version $version"
done
for guide in USO USAGE; do
  [[ -s $work/mod190fix-${version}-windows/$guide.txt ]] || fail "$guide.txt missing from $zip"
done
echo "ok: $(basename "$zip") holds both programs, versioned, and the guides"
