#!/usr/bin/env bash
# Fails when an #include runs against the layers, which read top to bottom:
#   3  ui, tools, testbed, bench
#   2  session
#   1  mux, directory, stun, discovery, udt
#   0  platform (sockets, UDT, clock, threads, files, ...)
# A file may include its own folder and any lower layer, nothing beside or
# above it. Tests and fuzz targets sit above their module: they may also use
# the testbed's peers and tests/support.
# Usage: check-includes.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A layer=(
  [platform]=0
  [mux]=1 [directory]=1 [stun]=1 [discovery]=1 [udt]=1
  [session]=2
  [ui]=3 [tools]=3 [testbed]=3 [bench]=3
)

is_test_source() {
  case $1 in
    tests/*|*/tests/*|*/fuzz/*|*Test.cpp|*Fuzz.cpp) return 0 ;;
    *) return 1 ;;
  esac
}

bad=0
# One line per include: FILE:#include "TARGET"
while IFS= read -r line; do
  file=${line%%:*}
  target=${line#*\"}; target=${target%%\"*}
  from=${file%%/*}
  [[ -n ${layer[$from]:-} ]] || continue
  to=${target%%/*}
  [[ $to == "$target" ]] && continue   # a file of the same folder
  [[ $to == halvex ]] && to=platform   # platform's generated settings header
  [[ $to == "$from" ]] && continue
  if is_test_source "$file"; then
    [[ $to == testbed || $to == tests ]] && continue
  fi
  if [[ -z ${layer[$to]:-} ]]; then
    echo "$file: includes \"$target\" from outside the layers"
    bad=1
  elif (( layer[$to] >= layer[$from] )); then
    echo "$file: includes \"$target\" ($to, layer ${layer[$to]}) from $from (layer ${layer[$from]})"
    bad=1
  fi
done < <(git ls-files -z -- '*.h' '*.cpp' '*.hpp' '*.cc' |
         xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' || true)

if (( bad )); then
  echo "include order: FAILED"
  exit 1
fi
echo "include order: ok"
