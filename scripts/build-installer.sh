#!/usr/bin/env bash
# Builds the Windows installer (NSIS) from a Windows build tree's halvex.exe:
# BUILD_DIR/halvex-setup-<version>.exe.
# Usage: build-installer.sh [BUILD_DIR]   (default build-win)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-win}
case $build in /*) ;; *) build=$src/$build ;; esac
exe=$build/ui/win32/halvex.exe
[[ -f $exe ]] || { echo "no $exe: build the Windows tree first (scripts/build-windows.sh)" >&2; exit 1; }
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
[[ -n $version ]] || version=$(sed -n 's/^project(Halvex VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
out=$build/halvex-setup-$version.exe
# Stripped: the symbols are of no use to users and triple the download.
stripped=$build/ui/win32/halvex-stripped.exe
x86_64-w64-mingw32-strip -o "$stripped" "$exe"
nice -n 10 makensis -V2 -DEXE="$stripped" -DOUTFILE="$out" -DVERSION="$version" "$src/ui/win32/installer/halvex.nsi"
echo "installer: $out"
