#!/bin/bash
# Runs the Windows tree's tests (built by scripts/build-windows.sh) under wine,
# in a fresh wine prefix of its own that is removed at the end, also on failure.
# Fails when the Windows tree is missing: CI builds it before ctest.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: windows-unit-tests.sh WINDOWS_BUILD_DIR}
if [[ ! -f $build/CTestTestfile.cmake ]]; then
    echo "no Windows tree in $build: run scripts/build-windows.sh first" >&2
    exit 1
fi
# shellcheck source=../tests/support/cleanup.sh
source "$src/tests/support/cleanup.sh"
# shellcheck source=../tests/support/wine.sh
source "$src/tests/support/wine.sh"
# The wine services must not inherit a test's output pipe (they would hold
# it until ctest's time-out): start them, with a persistent server, first.
wine_prefix_up "$(mktemp -d "${TMPDIR:-/tmp}/halvex-wine.XXXXXX")"
# A program that fails is run once more: under wine a process now and then
# dies at start, before main, with no output; a fault of ours fails twice.
wine_host "$WINEPREFIX" ctest --test-dir "$build" -j2 --output-on-failure --timeout 300 --repeat until-pass:2 "${@:2}"
