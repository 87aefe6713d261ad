#!/usr/bin/env bash
# The unit and e2e tests under ThreadSanitizer, in build-tsan/: builds only
# the programs those tests run (target unit_e2e_programs), runs them with the
# suppressions of cmake/tsan.supp (code that is not ours only) and fails on
# any report, also one from a process a test script ended or ignored: every
# report is written to build-tsan/tsan-reports/ as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-tsan
# --build-only: configure and build, run nothing (scripts/test.sh builds it
# while other tests run). NICE sets the build's priority.
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DENABLE_TSAN=ON
nice -n "${NICE:-0}" cmake --build "$build" -j"$jobs" --target unit_e2e_programs
[[ ${1:-} == --build-only ]] && exit 0
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/cmake/tsan.supp log_path=$reports/report"
# Left out: tests that run no program of ours (shell and include checks), the
# package test (it installs the normal build's package system-wide), the
# connection's random runs (one thread in virtual time, too slow under TSan
# for its bound, and nothing for TSan to find), the slow reader's memory
# bound (TSan's shadow memory is counted in the process size), and the
# browser and libudt stream cases (their time goes to chromium and to libudt,
# which is not instrumented; the tunnel cases run the same threads of ours).
status=0
(cd "$build" && ctest --output-on-failure -j2 -L 'unit|e2e' --timeout 900 \
  -E '^(shellcheck_scripts|include_order.*|e2e_deb_package|ConnectionProperty\.RandomRuns.*|e2e_tunnel_slow_reader|e2e_browser_.*|e2e_udt_.*)$') || status=$?
if compgen -G "$reports/report*" > /dev/null; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/report* >&2
  status=1
fi
exit "$status"
