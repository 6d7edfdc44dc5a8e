#!/usr/bin/env bash
# Builds every package into folder $1 (default build/packages), from scratch, in build
# folders of its own below build/packaging/: the Linux .deb and .tar.gz, and the Windows .zip
# with the x86 and x64 programs, the guides and the licence. SOURCE_DATE_EPOCH, the last
# commit's time unless it is set, dates everything inside, so that the same commit gives
# the same bytes. packaging/check-packages.sh builds twice and checks the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-build/packages}")
export WINEDEBUG=-all
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
builds=build/packaging
rm -rf "$builds" "$output"
mkdir -p "$output"

cmake --preset release -B "$builds/release" >/dev/null
cmake --build "$builds/release" --target mod190fix gzipped_docs
(cd "$builds/release" && cpack >/dev/null)
cp "$builds/release/packages/"*.deb "$builds/release/packages/"*.tar.gz "$output/"

for arch in x86 x64; do
  cmake --preset "windows-$arch" -B "$builds/windows-$arch" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$builds/windows-$arch" --target mod190fix
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/release/CMakeCache.txt")
python3 packaging/windows-zip.py "$version" "$builds/windows-x86/src/mod190fix.exe" \
  "$builds/windows-x64/src/mod190fix.exe" "$PWD" "$output"
ls -l "$output"
