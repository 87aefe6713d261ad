#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds, runs every test
# (unit, e2e, netns, fuzz seeds, soak), then rebuilds with clang under
# AddressSanitizer/UBSan and runs the unit tests and bounded libFuzzer runs,
# then the unit and e2e tests under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
# The Windows tree (mingw-w64); ctest's windows_unit_tests runs its tests under wine.
bash scripts/build-windows.sh
(cd build && ctest --output-on-failure -j2 --timeout 900)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DENABLE_SANITIZERS=ON -DENABLE_FUZZING=ON -DHALVEX_BUILD_UI=OFF
cmake --build build-asan -j"$(nproc)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j2 -L 'unit|fuzz' --timeout 900)

bash scripts/tsan.sh
