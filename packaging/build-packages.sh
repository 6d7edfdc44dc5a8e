#!/usr/bin/env bash
# Builds every package into build/packages/: the Linux .deb and .tar.gz, and the Windows
# .zip with the x86 and x64 programs and the guides; then checks them (check-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all

cmake --preset release
cmake --build --preset release
(cd build/release && cpack)

for arch in x86 x64; do
  cmake --preset "windows-$arch"
  cmake --build --preset "windows-$arch" --target mod190fix
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
mkdir -p build/packages
cp build/release/packages/* build/packages/
cmake -DVERSION="$version" -DSOURCE="$PWD" -DOUTPUT="$PWD/build/packages" \
  -DX86=build/windows-x86/src/mod190fix.exe -DX64=build/windows-x64/src/mod190fix.exe \
  -P packaging/windows-zip.cmake

packaging/check-packages.sh build/packages "$version"
ls -l build/packages
