#!/usr/bin/env bash
# Fails when a program carries libudt: linked dynamically (ldd names it) or
# statically (its symbols, UDT:: and CUDT*, are in the binary).
# Usage: no_libudt.sh PROGRAM...
set -euo pipefail
(( $# > 0 )) || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
bad=0
for program in "$@"; do
  if [[ ! -x $program ]]; then
    echo "$program: not built"
    bad=1
    continue
  fi
  if ldd "$program" | grep -i 'libudt'; then
    echo "$program: links libudt dynamically"
    bad=1
  fi
  # The symbols of libudt's API and core classes.
  count=$(nm -C "$program" | grep -cE ' (UDT::|CUDT|CUDTUnited|CUDTCC)' || true)
  if (( count > 0 )); then
    echo "$program: carries $count libudt symbols"
    bad=1
  fi
done
(( bad == 0 )) && echo "no libudt: ok"
exit "$bad"
