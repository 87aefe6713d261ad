#!/usr/bin/env bash
# Connection set-up time through the NAT testbed (testbed/nat), per pair of
# router behaviours: from the start of punchNAT to the tunnel, split into the
# stages of the attempt as its record (halvex-tunnel --report) gives them.
# Median of several runs. Prints one figure a line, "name: value unit".
#
# Usage: bench/nat_bench.sh [BUILD_DIR] [RUNS] [CLIENT:DEVICE...]
#   defaults: build, 3 runs, pairs open:open prc:prc full:restricted symmetric:prc
#   NAT_BENCH_DOWNLOAD=0 skips the 16 MB download after the first run of each
#   connecting pair.
# Needs root (network namespaces); exits 77 without.
#
# Stages, from the record, summed over the attempt's tries (the LAN probe is
# the desktop client's and does not run here):
#   nat_test     the NAT type test ("nat-type")
#   probe        the mapped-address probe ("mapped-address")
#   directory    REGISTER, self LOOKUP and CALL ("register", "self-lookup", "call")
#   lookups      the lookups of the device until its port is known ("device-lookups")
#   udt_connect  the UDT rendezvous connects ("udt-connect")
#   listener     the local server and the relay's start ("listener")
#   other        the rest of the attempt: the reset REGISTERs, the NAT check, UDT set-up
#   connect      the record's connect time (start to tunnel); total: punchNAT's own duration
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

# stage_times REPORT: "stage ms" lines from an attempt's record.
stage_times() {
  python3 - "$1" <<'PY'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(0)
groups = {"nat-type": "nat_test", "mapped-address": "probe", "register": "directory", "self-lookup": "directory",
          "call": "directory", "device-lookups": "lookups", "udt-connect": "udt_connect", "listener": "listener"}
sums = {}
for s in r["stages"]:
    g = groups.get(s["name"])
    if g:
        sums[g] = sums.get(g, 0) + s["ms"]
for g, ms in sums.items():
    print(g, ms)
print("other", max(0, r["total_ms"] - sum(sums.values())))
if r["result"] == 0:
    print("connect", r["connect_ms"])
PY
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
    while read -r stage ms; do
      samples[$stage]+="$ms "
    done < <(stage_times "$NL_WORK/$log.json")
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
  for stage in nat_test probe directory lookups udt_connect listener other connect total; do
    [[ -n ${samples[$stage]:-} ]] || continue
    echo "${name}_${stage}_median: $(tr ' ' '\n' <<< "${samples[$stage]}" | grep . | median) ms"
  done
  unset samples
done
