#!/usr/bin/env bash
# Connection set-up time through the NAT testbed (testbed/nat), per pair of
# router behaviours: from the start of punchNAT to the tunnel, split into the
# stages of the attempt by the time stamps of the client's log lines. Median
# of several runs. Prints one figure a line, "name: value unit".
#
# Usage: bench/nat_bench.sh [BUILD_DIR] [RUNS] [CLIENT:DEVICE...]
#   defaults: build, 3 runs, pairs open:open prc:prc full:restricted symmetric:prc
#   NAT_BENCH_DOWNLOAD=0 skips the 16 MB download after the first run of each
#   connecting pair.
# Needs root (network namespaces); exits 77 without.
#
# Stages (first try of the attempt):
#   nat_test     "Using srcPort"        -> "NatType: N"
#   probe        "NatType: N"           -> "Got mapped addr at"
#   directory    "Got mapped addr at"   -> first device lookup answered (REGISTER, self LOOKUP, CALL, LOOKUP)
#   device_wait  first device lookup    -> the lookup that gave the device's port
#   reset        that lookup            -> "connect to" (two reset REGISTERs, UDT socket set-up)
#   udt_connect  "connect to"           -> "punchNAT: 0"
#   total        punchNAT's own duration ("punchNAT: rc (ms)")
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/testbed/nat/natlib.sh"

bin=${1:-$root/build}
runs=${2:-3}
shift $(( $# >= 2 ? 2 : $# ))
pairs=("$@")
(( ${#pairs[@]} )) || pairs=(open:open prc:prc full:restricted symmetric:prc)
download=${NAT_BENCH_DOWNLOAD:-1}

nl_init "$bin"
nl_start_servers >/dev/null || exit 1
nl_start_web >/dev/null || exit 1

ms_between() {  # ms_between T1 T2 (seconds with fraction)
  [[ -n $1 && -n $2 ]] || { echo ""; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2];
                                                 else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

index=0
for pair in "${pairs[@]}"; do
  c=${pair%%:*} d=${pair##*:}
  name="nat_${c}_${d}"
  declare -A samples=()
  results=""
  for run in $(seq "$runs"); do
    index=$((index + 1))
    nl_nat "$c" "$d" || { echo "router rules for $pair failed"; exit 1; }
    idpin="BENCH$index$c${d}PIN"
    nl_start_device "$idpin" "device$index" >/dev/null || exit 1
    nl_attempt "client$index" "$idpin" $((9300 + 2 * index))
    log=client$index
    results+=" $NL_RC"
    t_start=$(nl_stamp_of "$log" "Using srcPort")
    t_nat=$(nl_stamp_of "$log" "NatType: ")
    t_mapped=$(nl_stamp_of "$log" "Got mapped addr at")
    t_first=$(nl_stamp_of "$log" "NAS ")
    t_connect=$(nl_stamp_of "$log" "connect to")
    t_up=$(nl_stamp_of "$log" "punchNAT: 0")
    # The lookup that gave the port is the last "NAS" line before "connect to".
    t_found=$(awk -v stop="$t_connect" '{ t = $1; sub(/^[^ ]* /, "") } index($0, "NAS ") == 1 && (stop == "" || t <= stop) { last = t }
                                        END { print last }' "$NL_WORK/$log.log")
    samples[nat_test]+="$(ms_between "$t_start" "$t_nat") "
    samples[probe]+="$(ms_between "$t_nat" "$t_mapped") "
    samples[directory]+="$(ms_between "$t_mapped" "$t_first") "
    samples[device_wait]+="$(ms_between "$t_first" "$t_found") "
    if [[ $NL_RC == 0 ]]; then
      samples[reset]+="$(ms_between "$t_found" "$t_connect") "
      samples[udt_connect]+="$(ms_between "$t_connect" "$t_up") "
    fi
    samples[total]+="$NL_MS "
    if [[ $NL_RC == 0 && $download == 1 && $run == 1 ]]; then
      s=$EPOCHREALTIME
      if nl_fetch big.bin; then
        echo "${name}_download_16MB: $(awk -v a="$s" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", 16.777216 / (b - a) }') MB/s"
      else
        echo "${name}_download_16MB: failed"
      fi
    fi
    nl_stop_client
    nl_stop_device
  done
  echo "${name}_connected: $(tr ' ' '\n' <<< "$results" | grep -cx 0) of $runs runs (results:$results)"
  for stage in nat_test probe directory device_wait reset udt_connect total; do
    [[ -n ${samples[$stage]:-} ]] || continue
    echo "${name}_${stage}_median: $(tr ' ' '\n' <<< "${samples[$stage]}" | grep . | median) ms"
  done
  unset samples
done
