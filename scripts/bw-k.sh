#!/bin/bash
# Cross-builds the Windows tree (mingw-w64) into BUILD_DIR (default build-win).
# Test discovery runs the test programs under wine, so the build gets a private
# wine prefix of its own, removed again at the end, also on failure.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-win}
case $build in /*) ;; *) build=$src/$build ;; esac

prefix=$(mktemp -d "${TMPDIR:-/tmp}/halvex-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
# A persistent wineserver and the wine services started before the build:
# otherwise the services inherit the pipe of the first discovery run and hold it.
wineserver -p
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1

nice -n 10 cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release
nice -n 10 cmake --build "$build" -j2 -- -k
# The installer, from the program just built.
if [[ -f $build/ui/win32/halvex.exe ]]; then
    bash "$src/scripts/build-installer.sh" "$build"
fi
