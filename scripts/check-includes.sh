#!/usr/bin/env bash
# Fails when an #include runs against the layers, which read top to bottom:
#   3  ui, tools, testbed, bench
#   2  session
#   1  mux, directory, stun, discovery
#   0  platform (sockets, UDT, clock, threads, files, ...)
# A file may include its own folder and any lower layer, nothing beside or
# above it. Tests and fuzz targets sit above their module: they may also use
# the testbed's peers and tests/support.
# Usage: check-includes.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

layer() {
  case $1 in
    platform) echo 0 ;;
    mux|directory|stun|discovery) echo 1 ;;
    session) echo 2 ;;
    ui|tools|testbed|bench) echo 3 ;;
    *) echo "" ;;
  esac
}

is_test_source() {
  case $1 in
    tests/*|*/tests/*|*/fuzz/*|*Test.cpp|*Test.h|*Fuzz.cpp|*Fuzz.h|*TestSupport.*) return 0 ;;
    *) return 1 ;;
  esac
}

bad=0
while IFS= read -r file; do
  from=${file%%/*}
  from_layer=$(layer "$from")
  [[ -n $from_layer ]] || continue
  while IFS= read -r target; do
    to=${target%%/*}
    [[ $to == halvex ]] && to=platform   # platform's generated settings header
    [[ $to == "$target" ]] && continue   # a file of the same folder
    [[ $to == "$from" ]] && continue
    if is_test_source "$file"; then
      [[ $to == testbed || $to == tests ]] && continue
    fi
    to_layer=$(layer "$to")
    if [[ -z $to_layer ]]; then
      echo "$file: includes \"$target\" from outside the layers"
      bad=1
    elif (( to_layer >= from_layer )); then
      echo "$file: includes \"$target\" ($to, layer $to_layer) from $from (layer $from_layer)"
      bad=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(git ls-files -- '*.h' '*.cpp' '*.hpp' '*.cc')

if (( bad )); then
  echo "include order: FAILED"
  exit 1
fi
echo "include order: ok"
