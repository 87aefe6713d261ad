#!/usr/bin/env bash
# Our UDT engine against libudt, one stream at a time, with the same tool on
# both (bench/halvex-udt-stream on libudt, halvex-udt-stream-engine on the
# engine): every pairing of sender and receiver, the figures as ratios to
# libudt -> libudt on the same path in the same run.
#
#   loopback: UDT_BENCH_MB (default 256) one way, the median of
#             UDT_BENCH_REPEAT (default 3) runs per pairing
#   WAN (root; UDT_BENCH_WAN=0 skips it): the NAT testbed's two LANs routed
#             without translation, RTT/2 of delay and the loss on each
#             router's WAN egress (tc netem, or testbed/netem's NFQUEUE
#             emulator), RTT UDT_BENCH_RTTS (default "20 100 300") ms x loss
#             UDT_BENCH_LOSSES (default "0 1 3") %; the sender on the
#             client's LAN (an upload), each transfer one run of at most
#             UDT_BENCH_SECONDS (default 10) s, up to 64 MB on a clean path
#             and 32 MB on a lossy one; plain TCP over the same path for
#             comparison
#
# UDT_BENCH_LOG_DIR, if set, keeps every transfer's two reports there
# (each tool's counters: packets, retransmissions, NAKs, ACKs, period,
# window), named PREFIX_SENDER_to_RECEIVER_N.{send,recv}.log.
# UDT_BENCH_TRACE_MS, if set, has both tools print their control state
# (rate, window, flight) every that many ms into those reports.
# UDT_BENCH_LOOPBACK=0 skips the loopback runs. The engine sends as the
# client runs it (--window-rate-after-loss --capacity-at-least-arrival-rate);
# UDT_BENCH_ENGINE_NATIVE=1 gives
# it libudt's control exactly.
# UDT_BENCH_WAN_REPEAT (default 1) runs each WAN pairing that many times and
# takes the median.
# UDT_BENCH_WAN_MBIT, if set, also caps each direction of the WAN path at that
# rate (tbf, a 100 ms drop-tail queue); without it the path has delay and
# loss but no rate limit. Either way the testbed delivers packets in batches,
# so a receiver's arrival rate can read far above what the path carries
# (10^5 packets/s through a 50 Mbit/s cap at 300 ms, 3 %).
# A transfer cut by its time limit counts what arrived in that time. CPU per
# MB is both processes' CPU time (all threads, getrusage) during the
# transfer over the megabytes moved. Prints "name: value unit" lines:
#   PREFIX_libudt_to_libudt, _engine_to_libudt, _libudt_to_engine,
#   _engine_to_engine (MB/s), PREFIX_libudt_cpu_per_mb,
#   PREFIX_engine_cpu_per_mb (ms/MB, libudt <-> libudt and engine <-> engine),
#   PREFIX_engine_to_libudt_ratio, _libudt_to_engine_ratio,
#   _engine_to_engine_ratio, _engine_cpu_per_mb_ratio, PREFIX_tcp (MB/s)
#   and, on the WAN, PREFIX_engine_to_libudt_tcp_ratio (the engine's upload
#   against TCP's); PREFIX is loopback or wan_rtt<R>_loss<L>.
# Until the engine's tool is built, only the libudt figures come out.
#
# Usage: bench/udt_bench.sh [BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
# shellcheck source=../tests/support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../tests/support/ports.sh
source "$root/tests/support/ports.sh"
# shellcheck source=../tests/support/cleanup.sh
source "$root/tests/support/cleanup.sh"
# shellcheck source=../testbed/nat/natbed.sh
source "$root/testbed/nat/natbed.sh"

loop_mb=${UDT_BENCH_MB:-256}
repeat=${UDT_BENCH_REPEAT:-3}
rtts=${UDT_BENCH_RTTS:-20 100 300}
losses=${UDT_BENCH_LOSSES:-0 1 3}
wan_seconds=${UDT_BENCH_SECONDS:-10}
wan_repeat=${UDT_BENCH_WAN_REPEAT:-1}
wan_mbit=${UDT_BENCH_WAN_MBIT:-}
[[ -z $wan_mbit || $wan_mbit =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "UDT_BENCH_WAN_MBIT: a number" >&2; exit 2; }
log_dir=${UDT_BENCH_LOG_DIR:-}
[[ -n $log_dir ]] && mkdir -p "$log_dir"
libudt_tool=$bin/bench/halvex-udt-stream
engine_tool=$bin/bench/halvex-udt-stream-engine
work=$(mktemp -d)
remove_at_exit "$work"
# UDT_BENCH_ENGINE_NATIVE=1: the engine sends with libudt's control exactly.
engine_as_client=(--window-rate-after-loss --capacity-at-least-arrival-rate)
[[ ${UDT_BENCH_ENGINE_NATIVE:-0} == 1 ]] && engine_as_client=()

[[ -x $libudt_tool ]] || { echo "udt_bench: $libudt_tool is not built"; exit 1; }
engine=yes
if [[ ! -x $engine_tool ]]; then
  engine=""
  echo "engine_tool: missing ($engine_tool is not built; libudt figures only)"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.3f", a / b; else print "n/a" }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "n/a" }'; }
value() { sed -n "s/^$2: \([^ ]*\).*/\1/p" "$1" | head -n 1; }

# xfer SENDER RECEIVER BYTES SECONDS [WAN]: one transfer (kinds libudt,
# engine, tcp); sets XFER_MBPS, XFER_CPU_MS_PER_MB and XFER_NOTE. With WAN
# the sender runs on the client's LAN, the receiver on the device's.
ns_prefix=""
xfer() {
  local skind=$1 rkind=$2 bytes=$3 limit=$4 wan=${5:-} sp rp tool extra=() s_cmd r_cmd spid rpid got check
  local settle=$((300 + ${rtt:-0}))
  sp=$(free_ports 2) || { XFER_MBPS=n/a XFER_CPU_MS_PER_MB=n/a XFER_NOTE=" (no free ports)"; return; }
  rp=$((sp + 1))
  s_cmd=() r_cmd=()
  [[ -n $wan ]] && s_cmd=(ip netns exec "$ns_prefix-c") r_cmd=(ip netns exec "$ns_prefix-d")
  tool=$libudt_tool; [[ $skind == engine ]] && tool=$engine_tool
  [[ $skind == tcp ]] && extra=(--tcp)
  s_cmd+=("$tool" --local-port "$sp" --peer-port "$rp" --send "$bytes")
  # The engine as the client runs it: after a loss in slow start it keeps
  # the window slow start reached, and its increase takes the arrival rate
  # seen as the least capacity (see session/SessionDriver.cpp).
  [[ $skind == engine ]] && s_cmd+=("${engine_as_client[@]}")
  tool=$libudt_tool; [[ $rkind == engine ]] && tool=$engine_tool
  r_cmd+=("$tool" --local-port "$rp" --peer-port "$sp" --recv "$bytes")
  if [[ -n $wan ]]; then s_cmd+=(--peer-host 192.0.2.140); r_cmd+=(--peer-host 192.0.2.10); fi
  # The settle time the tunnel keeps before its first byte, on both sides,
  # plus a round trip on the WAN: libudt loses data sent before its peer's
  # connect has completed, and that would weigh on every pairing with it.
  # The sender gets longer than the receiver, whose limit ends the transfer.
  [[ -n ${UDT_BENCH_TRACE_MS:-} && $skind != tcp ]] && s_cmd+=(--trace-ms "$UDT_BENCH_TRACE_MS") && r_cmd+=(--trace-ms "$UDT_BENCH_TRACE_MS")
  s_cmd+=(--settle "$settle" --max-seconds $((limit + 5)) "${extra[@]}")
  r_cmd+=(--settle "$settle" --max-seconds "$limit" "${extra[@]}")
  spawn "${r_cmd[@]}" > "$work/r.log" 2>&1; rpid=$!
  spawn "${s_cmd[@]}" > "$work/s.log" 2>&1; spid=$!
  # Connecting may take up to libudt's 30 s; the transfer its limit.
  wait_for_exit $((limit + 50)) "$rpid" "$spid" >/dev/null 2>&1 || kill -9 "$rpid" "$spid" 2>/dev/null
  wait "$rpid" "$spid" 2>/dev/null
  if [[ -n $log_dir ]]; then
    local n=0 name
    while name=$log_dir/${XFER_NAME:-xfer}_${skind}_to_${rkind}_$n; [[ -e $name.recv.log ]]; do n=$((n + 1)); done
    cp "$work/s.log" "$name.send.log"; cp "$work/r.log" "$name.recv.log"
  fi
  got=$(value "$work/r.log" recv_bytes) check=$(sed -n 's/^recv_check: //p' "$work/r.log")
  XFER_MBPS=$(value "$work/r.log" recv_mbps)
  XFER_MBPS=${XFER_MBPS:-n/a}
  XFER_CPU_MS_PER_MB=$(awk -v a="$(value "$work/s.log" cpu_s)" -v b="$(value "$work/r.log" cpu_s)" -v n="${got:-0}" \
      'BEGIN { if (n > 0 && a != "" && b != "") printf "%.2f", (a + b) * 1000 / (n / 1e6); else print "n/a" }')
  XFER_NOTE=""
  case $check in
    intact) ;;
    "") XFER_NOTE=" (failed: $(grep -m1 -E '^connect|udt:' "$work/r.log" "$work/s.log" | tr '\n' ' '))" ;;
    short*"time limit"*) XFER_NOTE=" (time limit: ${got:-0} of $bytes bytes in $limit s)" ;;
    *) XFER_NOTE=" ($check)" ;;
  esac
}

# point PREFIX BYTES SECONDS REPEAT [WAN]: every pairing, the ratios.
point() {
  local prefix=$1 bytes=$2 limit=$3 reps=$4 wan=${5:-} pair s r i rates cpus base
  declare -A mbps cpu
  for pair in libudt:libudt engine:libudt libudt:engine engine:engine; do
    s=${pair%:*} r=${pair#*:}
    if [[ -z $engine && ($s == engine || $r == engine) ]]; then continue; fi
    rates="" cpus=""
    local notes=""
    for ((i = 0; i < reps; i++)); do
      XFER_NAME=$prefix xfer "$s" "$r" "$bytes" "$limit" "$wan"
      rates+=" $XFER_MBPS" cpus+=" $XFER_CPU_MS_PER_MB" notes+=$XFER_NOTE
    done
    mbps[$pair]=$(median <<< "${rates// n\/a/}")
    cpu[$pair]=$(median <<< "${cpus// n\/a/}")
    echo "${prefix}_${s}_to_${r}: ${mbps[$pair]} MB/s$notes"
  done
  echo "${prefix}_libudt_cpu_per_mb: ${cpu[libudt:libudt]} ms/MB"
  if [[ -n $engine ]]; then
    echo "${prefix}_engine_cpu_per_mb: ${cpu[engine:engine]} ms/MB"
    base=${mbps[libudt:libudt]}
    echo "${prefix}_engine_to_libudt_ratio: $(ratio "${mbps[engine:libudt]}" "$base")"
    echo "${prefix}_libudt_to_engine_ratio: $(ratio "${mbps[libudt:engine]}" "$base")"
    echo "${prefix}_engine_to_engine_ratio: $(ratio "${mbps[engine:engine]}" "$base")"
    echo "${prefix}_engine_cpu_per_mb_ratio: $(ratio "${cpu[engine:engine]}" "${cpu[libudt:libudt]}")"
  fi
  XFER_NAME=$prefix xfer tcp tcp "$bytes" "$limit" "$wan"
  echo "${prefix}_tcp: $XFER_MBPS MB/s$XFER_NOTE"
  if [[ -n $wan && -n $engine ]]; then
    echo "${prefix}_engine_to_libudt_tcp_ratio: $(ratio "${mbps[engine:libudt]}" "$XFER_MBPS")"
  fi
}

started=$SECONDS
if [[ ${UDT_BENCH_LOOPBACK:-1} == 0 ]]; then
  echo "loopback: skipped (UDT_BENCH_LOOPBACK=0)"
else
  point loopback $((loop_mb << 20)) 60 "$repeat"
fi

if [[ ${UDT_BENCH_WAN:-1} == 0 ]]; then
  echo "wan: skipped (UDT_BENCH_WAN=0)"
elif [[ $(id -u) != 0 ]]; then
  echo "wan: skipped (needs root for network namespaces)"
else
  export NB_NETEM=$bin/testbed/netem/halvex-netem NB_WAN_LOG_DIR=$work
  ns_prefix=ub$(( $$ % 1000000 ))
  at_exit nb_down "$ns_prefix"
  # First (the last registered runs first): the emulators let their held
  # packets go and end, before the namespaces go.
  at_exit nb_wan_off "$ns_prefix" b
  at_exit nb_wan_off "$ns_prefix" a
  if nb_up "$ns_prefix" && nb_nat "$ns_prefix" a open && nb_nat "$ns_prefix" b open; then
    for rtt in $rtts; do
      for loss in $losses; do
        prefix=wan_rtt${rtt}_loss${loss}
        half=$(awk -v r="$rtt" 'BEGIN { printf "%g", r / 2 }')
        if ! nb_wan "$ns_prefix" a "$half" "$loss" 21 || ! nb_wan "$ns_prefix" b "$half" "$loss" 22; then
          echo "${prefix}: emulation failed (no netem and no $NB_NETEM?)"
          continue
        fi
        if [[ -n $wan_mbit ]] && { ! nb_rate "$ns_prefix" a "$wan_mbit" || ! nb_rate "$ns_prefix" b "$wan_mbit"; }; then
          echo "${prefix}: the rate cap failed"
          continue
        fi
        mb=32
        [[ $loss =~ ^0*(\.0*)?$ ]] && mb=64
        echo "${prefix}_emulation: $NB_WAN_KIND"
        point "$prefix" $((mb << 20)) "$wan_seconds" "$wan_repeat" wan
      done
    done
  else
    echo "wan: the namespaces did not come up"
  fi
fi
echo "udt_bench_wall_time: $((SECONDS - started)) s"
