#!/bin/bash
# Cross-builds the Windows tree (mingw-w64) into BUILD_DIR (default build-win).
# Test discovery runs the test programs under wine, so the build gets a private
# wine prefix of its own, removed again at the end, also on failure.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-win}
case $build in /*) ;; *) build=$src/$build ;; esac

# shellcheck source=../tests/support/cleanup.sh
source "$src/tests/support/cleanup.sh"
# shellcheck source=../tests/support/wine.sh
source "$src/tests/support/wine.sh"
# A persistent wineserver and the wine services started before the build:
# otherwise the services inherit the pipe of the first discovery run and hold it.
wine_prefix_up "$(mktemp -d "${TMPDIR:-/tmp}/halvex-wine.XXXXXX")"

wine_host "$WINEPREFIX" nice -n 10 cmake -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
wine_host "$WINEPREFIX" nice -n 10 cmake --build "$build" -j2
# The installer, from the program just built.
if [[ -f $build/ui/win32/halvex.exe ]]; then
    bash "$src/scripts/build-installer.sh" "$build"
fi
