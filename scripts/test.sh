#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds (Linux, and the Windows
# tree with mingw-w64), runs every test (unit, e2e, netns, fuzz seeds, soak,
# windows), then the unit tests and bounded libFuzzer runs under
# AddressSanitizer/UBSan (clang), then the unit and e2e tests under
# ThreadSanitizer (scripts/tsan.sh).
#
# To stay within the hour on two cores, the ten-minute soak runs while the
# Windows tree builds (it mostly waits on its emulated 50 ms path), and the
# two sanitizer trees build at the lowest priority while the main tests run
# (those mostly wait on sockets and timers). Every test still runs on a
# quiet tree of its own; only compilers share the processor with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh

logs=$root/build/ci-logs
mkdir -p "$logs"
jobs=()
stop_jobs() {
  local pid
  # Each step runs in a session of its own: end its whole process group.
  for pid in "${jobs[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_jobs EXIT
# finish NAME PID: wait for a background step; on failure show its log.
finish() {
  local status=0
  wait "$2" || status=$?
  if ((status != 0)); then
    echo "$1 failed ($status):" >&2
    cat "$logs/$1.log" >&2
    exit "$status"
  fi
  echo "$1: passed"
}

setsid bash -c "cd build && ctest --output-on-failure --timeout 1500 -R '^soak_tunnel_10m\$'" > "$logs/soak.log" 2>&1 &
soak=$!
jobs+=("$soak")
# The Windows tree (mingw-w64); ctest's windows tests run it under wine.
bash scripts/build-windows.sh
finish soak "$soak"

# shellcheck disable=SC2016  # expanded by the inner shell
setsid bash -c '
  set -e
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DENABLE_SANITIZERS=ON -DENABLE_FUZZING=ON -DHALVEX_BUILD_UI=OFF
  nice -n 19 cmake --build build-asan -j"$(nproc)"
  NICE=19 bash scripts/tsan.sh --build-only' > "$logs/sanitizer-builds.log" 2>&1 &
builds=$!
jobs+=("$builds")
(cd build && ctest --output-on-failure -j2 --timeout 900 -E '^soak_tunnel_10m$')
finish sanitizer-builds "$builds"

(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j2 -L 'unit|fuzz' --timeout 900)
bash scripts/tsan.sh
