#!/usr/bin/env bash
# The unit and e2e tests under ThreadSanitizer, in build-tsan/: builds only
# the programs those tests run (target unit_e2e_programs), runs them with the
# suppressions of cmake/tsan.supp (code that is not ours only) and fails on
# any report, also one from a process a test script ended or ignored: every
# report is written to build-tsan/tsan-reports/ as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-tsan
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DENABLE_TSAN=ON
cmake --build "$build" -j"$jobs" --target unit_e2e_programs
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/cmake/tsan.supp log_path=$reports/report"
# Left out: tests that run no program of ours (shell and include checks), the
# package test (it installs the normal build's package system-wide), and the
# connection's random runs (one thread in virtual time, too slow under TSan
# for its bound, and nothing for TSan to find).
status=0
(cd "$build" && ctest --output-on-failure -j2 -L 'unit|e2e' --timeout 900 \
  -E '^(shellcheck_scripts|include_order.*|e2e_deb_package|ConnectionProperty\.RandomRuns.*)$') || status=$?
if compgen -G "$reports/report*" > /dev/null; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/report* >&2
  status=1
fi
exit "$status"
