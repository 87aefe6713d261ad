#!/usr/bin/env bash
# The connection matrix: for each pair of NAT behaviours (router A in front of
# the client, router B in front of the device) a full connection attempt by
# ID and PIN, checked against the outcome that the two NATs and the client's
# rules predict (see testbed/README.md, "NAT testbed").
#
# Usage: nat_matrix.sh BINARY_DIR [--ci | --all | CLIENT:DEVICE...] [--no-big]
#   --all   the 25 pairs of open, full, restricted, prc, symmetric (default)
#   --ci    a representative subset (one pair that fails slowly)
#   CLIENT:DEVICE  any behaviours of natbed.sh (natbed.sh modes), e.g. prc:symmetric
#   --no-big  skip the 16 MB download (the page is still fetched)
# Pairs run one after the other. Exit status 0 when every pair behaved as
# expected; 77 when skipped (no root).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/natlib.sh"

bin=${1:?usage: nat_matrix.sh BINARY_DIR [--ci | --all | CLIENT:DEVICE...] [--no-big]}
shift
big=1
pairs=()
MATRIX_MODES="open full restricted prc symmetric"
for arg in "$@"; do
  case $arg in
    --all) for c in $MATRIX_MODES; do for d in $MATRIX_MODES; do pairs+=("$c:$d"); done; done ;;
    --ci) pairs+=(open:open prc:prc full:restricted restricted:prc prc:open open:full symmetric:prc) ;;
    --no-big) big=0 ;;
    *:*) pairs+=("$arg") ;;
    *) echo "unknown argument $arg"; exit 2 ;;
  esac
done
if (( ${#pairs[@]} == 0 )); then
  for c in $MATRIX_MODES; do for d in $MATRIX_MODES; do pairs+=("$c:$d"); done; done
fi
for pair in "${pairs[@]}"; do
  for m in ${pair%%:*} ${pair##*:}; do
    nb_describe "$m" >/dev/null || { echo "unknown behaviour $m in $pair"; exit 2; }
  done
done

# What the client's NAT test reports behind each behaviour.
nat_type_of() {
  case $1 in open) echo 2 ;; full) echo 4 ;; restricted) echo 5 ;; prc) echo 6 ;; symmetric) echo 7 ;;
             firewall) echo 8 ;; udpblock|udplow) echo 3 ;; esac
}
# Expected punchNAT result for client behaviour $1 and device behaviour $2.
#  - The client gives up before UDT when its NAT test says 1, 3 or 8 (-7),
#    unless its mapped-address probe already failed (UDP blocked: -9).
#  - A device that cannot map a port never registers one (-8).
#  - The device's UDT (libudt) accepts the client only from the exact
#    endpoint it was given: a symmetric NAT in front of the client sends from
#    another port than the one it registered, so both tries fail (-5).
#  - The client's engine follows the device's port when it changes while
#    connecting: a symmetric NAT in front of the device works if the
#    client's NAT lets the device's new port in (open, full cone, and
#    restricted cone, which filters by address only; 0); a port-restricted
#    one drops it (-5).
#  - Every other pair keeps its mapping per local port, and each side's
#    outgoing handshakes open its own filter for the other's registered
#    endpoint: they connect (0).
expected_rc() {
  local c=$1 d=$2
  case $c in udpblock) echo -9; return ;; firewall|udplow) echo -7; return ;; esac
  case $d in udpblock|udplow) echo -8; return ;; esac
  if [[ $c == symmetric ]]; then echo -5; return; fi
  if [[ $d == symmetric ]]; then
    case $c in open|full|restricted) echo 0 ;; *) echo -5 ;; esac
    return
  fi
  echo 0
}

nl_init "$bin"
nl_start_servers || exit 1
nl_start_web || exit 1

declare -A device_nat
failures=0
rows=()
started=$SECONDS
header() {
  printf '%-11s %-11s %9s %9s %8s %8s %10s %6s %6s %s\n' client device "client NT" "device NT" expected result "up (ms)" page 16MB verdict
}
header
index=0
for pair in "${pairs[@]}"; do
  c=${pair%%:*} d=${pair##*:}
  index=$((index + 1))
  nl_nat "$c" "$d" || { echo "FAIL: router rules for $pair"; exit 1; }
  # The device's NAT type, from the same NAT test run in the device LAN.
  if [[ -z ${device_nat[$d]:-} ]]; then
    device_nat[$d]=$(nl_nat_type d)
    nb_nat "$NL_PREFIX" b "$d"   # fresh connection tracking for the pair
  fi
  idpin="NAS$index$c${d}PIN"
  nl_start_device "$idpin" "device$index" || exit 1
  pair_start=$SECONDS
  nl_attempt "client$index" "$idpin" $((9100 + 2 * index))
  want=$(expected_rc "$c" "$d")
  page=- file=- verdict=ok why=""
  if [[ $NL_RC == 0 ]]; then
    if nl_fetch index.html; then page=ok; else page=BAD; fi
    if (( big )); then if nl_fetch big.bin; then file=ok; else file=BAD; fi; fi
  fi
  [[ $NL_RC == "$want" ]] || why+=" result $NL_RC, expected $want;"
  [[ $NL_NAT == "$(nat_type_of "$c")" ]] || why+=" client NatType $NL_NAT, expected $(nat_type_of "$c");"
  [[ ${device_nat[$d]} == "$(nat_type_of "$d")" ]] || why+=" device NatType ${device_nat[$d]}, expected $(nat_type_of "$d");"
  [[ $page == BAD || $file == BAD ]] && why+=" download through the tunnel differs;"
  if [[ -n $why ]]; then
    verdict="FAIL:$why"
    failures=$((failures + 1))
  fi
  up=-
  [[ $NL_RC == 0 ]] && up=$NL_MS
  [[ $NL_RC != 0 && -n $NL_MS ]] && up="($NL_MS)"
  row=$(printf '%-11s %-11s %9s %9s %8s %8s %10s %6s %6s %s' "$c" "$d" "$NL_NAT" "${device_nat[$d]}" "$want" "$NL_RC" \
        "$up" "$page" "$file" "$verdict")
  rows+=("$row")
  echo "$row"
  if [[ $verdict != ok ]]; then
    echo "--- client log ($pair, tail)"; grep -v '^[0-9.]* stunOpenSocket\|use dataLen' "$NL_WORK/client$index.log" | tail -n 25
    echo "--- device log ($pair, tail)"; grep -v 'stunOpenSocket\|use dataLen' "$NL_WORK/device$index.log" | tail -n 10
  fi
  nl_stop_client
  nl_stop_device
  echo "    ($pair took $((SECONDS - pair_start)) s)" >&2
done
if (( failures > 0 || ${#pairs[@]} > 1 )); then
  echo; echo "matrix (up: ms from punchNAT start to tunnel up; in parentheses: ms until punchNAT failed)"
  header
  printf '%s\n' "${rows[@]}"
fi
echo "pairs: ${#pairs[@]}, failed: $failures, wall time: $((SECONDS - started)) s"
(( failures == 0 ))
