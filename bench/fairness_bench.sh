#!/usr/bin/env bash
# Is our engine's upload fair to a TCP flow on the same path? One UDT flow
# (our engine sending, libudt receiving: the client's upload to a device that
# runs libudt) and one TCP flow (the kernel's default, cubic) start together
# through one rate-capped link and share it for FAIRNESS_SECONDS.
#
# The path: the NAT testbed's two LANs routed without translation, RTT/2 of
# delay and the loss on each router's WAN egress (halvex-netem), and on router
# A's (the upload direction) a tbf cap of FAIRNESS_MBIT (default 40) Mbit/s
# with a drop-tail queue of one bandwidth-delay product, behind the emulator.
# Conditions: RTT FAIRNESS_RTTS (default "20 100") ms x loss FAIRNESS_LOSSES
# (default "0 1") % each way. At each, every control in FAIRNESS_VARIANTS
# (default "native:0 tolerant:0.05 tolerant_noqueue:0.05:q window_rate:0:w
# client:0:wc", NAME:LOSS_TOLERANCE[:FLAGS] of the engine's stream tool,
# FLAGS q for --tolerate-only-without-queue, w for --window-rate-after-loss,
# c for --capacity-at-least-arrival-rate; client is how the client runs) runs alone
# and beside TCP, and TCP runs alone, each for
# FAIRNESS_SECONDS (default 25) s; FAIRNESS_REPEAT (default 1) times.
# FAIRNESS_LOG_DIR, if set, receives every tool's report.
#
# Prints "name: value unit" lines, PREFIX = fair_rtt<R>_loss<L> (with _run<N>
# when repeated):
#   PREFIX_tcp_alone, PREFIX_<variant>_alone (MB/s, one flow on the path)
#   PREFIX_<variant>_udt, PREFIX_<variant>_tcp (MB/s, the two sharing it)
#   PREFIX_<variant>_udt_share (UDT bytes / both flows' bytes)
#   PREFIX_<variant>_udt_share_over_fair (that share / 0.5)
#   fair_<variant>_max_share_over_fair, fair_<variant>_fair (yes when the
#   UDT share stayed at most 1.25 x the fair share at every condition)
#
# Needs root (network namespaces); exits 77 without. Not a CTest test.
# Usage: bench/fairness_bench.sh [BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
if [[ $(id -u) != 0 ]]; then
  echo "fairness_bench: skipped (needs root for network namespaces)"
  exit 77
fi
# shellcheck source=../tests/support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../tests/support/cleanup.sh
source "$root/tests/support/cleanup.sh"
# shellcheck source=../testbed/nat/natbed.sh
source "$root/testbed/nat/natbed.sh"

mbit=${FAIRNESS_MBIT:-40}
rtts=${FAIRNESS_RTTS:-20 100}
losses=${FAIRNESS_LOSSES:-0 1}
variants=${FAIRNESS_VARIANTS:-native:0 tolerant:0.05 tolerant_noqueue:0.05:q window_rate:0:w client:0:wc}
seconds=${FAIRNESS_SECONDS:-25}
repeat=${FAIRNESS_REPEAT:-1}
libudt_tool=$bin/bench/halvex-udt-stream
engine_tool=$bin/bench/halvex-udt-stream-engine
netem=$bin/testbed/netem/halvex-netem
for t in "$libudt_tool" "$engine_tool" "$netem"; do
  [[ -x $t ]] || { echo "fairness_bench: $t is not built"; exit 1; }
done
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 5 && $seconds -le 120 ]] || { echo "fairness_bench: FAIRNESS_SECONDS 5..120"; exit 2; }
[[ $repeat =~ ^[0-9]+$ && $repeat -ge 1 && $repeat -le 5 ]] || { echo "fairness_bench: FAIRNESS_REPEAT 1..5"; exit 2; }

work=$(mktemp -d)
remove_at_exit "$work"
value() { sed -n "s/^$2: \([^ ]*\).*/\1/p" "$1" | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b + 0 > 0) printf "%.3f", a / b; else print "n/a" }'; }

# One run: flows named by kind (udt:TOLERANCE or tcp), all started at the
# same wall-clock second; each flow's received bytes and seconds end up in
# $work/<index>.r. Ports differ per run, so no TIME_WAIT is met.
port=20000 runs=0
# engine_flags TOLERANCE[:FLAGS]: the engine tool's options for a variant;
# FLAGS: q tolerates only without a standing queue, w keeps the window's
# rate when slow start ends on a loss, c takes the arrival rate seen as the
# least capacity.
engine_flags() {
  local choice=$1 flags="" out
  [[ $choice == *:* ]] && flags=${choice#*:}
  out="--loss-tolerance ${choice%%:*}"
  [[ $flags == *q* ]] && out+=" --tolerate-only-without-queue"
  [[ $flags == *w* ]] && out+=" --window-rate-after-loss"
  [[ $flags == *c* ]] && out+=" --capacity-at-least-arrival-rate"
  echo "$out"
}
run_flows() {
  local flows=("$@") i kind sp rp start pids=() cmd_s cmd_r extra
  start=$(awk -v t="$(date +%s.%N)" -v r="$rtt" 'BEGIN { printf "%.3f", t + 3 + r / 1000 }')
  for i in "${!flows[@]}"; do
    kind=${flows[i]}
    sp=$port rp=$((port + 1)); port=$((port + 2))
    rm -f "$work/$i.r" "$work/$i.s"
    if [[ $kind == tcp ]]; then
      cmd_s=("$libudt_tool" --tcp) cmd_r=("$libudt_tool" --tcp)
    else
      read -ra extra <<< "$(engine_flags "${kind#udt:}")"
      cmd_s=("$engine_tool" "${extra[@]}") cmd_r=("$libudt_tool")
    fi
    # The receiver's time limit ends the flow; the sender's is longer. The
    # settle time keeps data away from libudt until its connect is through.
    spawn ip netns exec "$ns_prefix-d" "${cmd_r[@]}" --local-port "$rp" --peer-port "$sp" --peer-host 192.0.2.10 \
      --recv 64G --settle $((300 + rtt)) --start-at "$start" --max-seconds "$seconds" > "$work/$i.r" 2>&1
    pids+=($!)
    spawn ip netns exec "$ns_prefix-c" "${cmd_s[@]}" --local-port "$sp" --peer-port "$rp" --peer-host 192.0.2.140 \
      --send 64G --settle $((300 + rtt)) --start-at "$start" --max-seconds $((seconds + 5)) > "$work/$i.s" 2>&1
    pids+=($!)
  done
  # Connecting takes at most libudt's 30 s, the transfer its limit.
  wait_for_exit $((seconds + 45)) "${pids[@]}" >/dev/null 2>&1 || kill -9 "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  if [[ -n ${FAIRNESS_LOG_DIR:-} ]]; then
    runs=$((runs + 1))
    for i in "${!flows[@]}"; do
      cp "$work/$i.r" "$FAIRNESS_LOG_DIR/run$runs-${flows[i]//:/_}-$i.recv.log" 2>/dev/null
      cp "$work/$i.s" "$FAIRNESS_LOG_DIR/run$runs-${flows[i]//:/_}-$i.send.log" 2>/dev/null
    done
  fi
}

# flow_mbps INDEX: what the receiver of that flow took, MB/s ("n/a" if it
# never connected); a note on standard error when it started late.
flow_mbps() {
  local f=$work/$1.r late
  late=$(value "$f" start_late)
  if [[ -n $late ]] && awk -v l="$late" 'BEGIN { exit !(l > 0.5) }'; then
    echo "fairness_bench: flow $1 started $late s late" >&2
  fi
  local v; v=$(value "$f" recv_mbps)
  echo "${v:-n/a}"
}
flow_bytes() { local v; v=$(value "$work/$1.r" recv_bytes); echo "${v:-0}"; }

declare -A worst
condition() {
  local prefix=$1 v name tol u t ub tb share
  run_flows tcp
  echo "${prefix}_tcp_alone: $(flow_mbps 0) MB/s"
  for v in $variants; do
    name=${v%%:*} tol=${v#*:}
    run_flows "udt:$tol"
    echo "${prefix}_${name}_alone: $(flow_mbps 0) MB/s"
    run_flows "udt:$tol" tcp
    u=$(flow_mbps 0) t=$(flow_mbps 1) ub=$(flow_bytes 0) tb=$(flow_bytes 1)
    echo "${prefix}_${name}_udt: $u MB/s"
    echo "${prefix}_${name}_tcp: $t MB/s"
    share=$(ratio "$ub" "$((ub + tb))")
    echo "${prefix}_${name}_udt_share: $share"
    echo "${prefix}_${name}_udt_share_over_fair: $(ratio "$share" 0.5)"
    if [[ $share == n/a || $u == n/a || $t == n/a ]]; then
      worst[$name]=failed
    elif [[ ${worst[$name]:-0} != failed ]]; then
      worst[$name]=$(awk -v a="${worst[$name]:-0}" -v b="$(ratio "$share" 0.5)" 'BEGIN { print (b > a ? b : a) }')
    fi
  done
}

export NB_NETEM=$netem NB_WAN_LOG_DIR=$work NB_WAN_NFQUEUE=1
ns_prefix=fb$(( $$ % 1000000 ))
at_exit nb_down "$ns_prefix"
# First (the last registered runs first): the emulators let their held
# packets go and end, before the namespaces go.
at_exit nb_wan_off "$ns_prefix" b
at_exit nb_wan_off "$ns_prefix" a
started=$SECONDS
if ! nb_up "$ns_prefix" || ! nb_nat "$ns_prefix" a open || ! nb_nat "$ns_prefix" b open; then
  echo "fairness_bench: the namespaces did not come up"
  exit 1
fi
echo "fair_bottleneck: $mbit Mbit/s"
for ((n = 1; n <= repeat; n++)); do
  for rtt in $rtts; do
    for loss in $losses; do
      prefix=fair_rtt${rtt}_loss${loss}
      (( repeat > 1 )) && prefix+=_run$n
      half=$(awk -v r="$rtt" 'BEGIN { printf "%g", r / 2 }')
      # One bandwidth-delay product of queue: the classic router sizing.
      queue=$(awk -v m="$mbit" -v r="$rtt" 'BEGIN { printf "%d", m * 1e6 / 8 * r / 1000 }')
      if ! nb_wan "$ns_prefix" a "$half" "$loss" 21 || ! nb_wan "$ns_prefix" b "$half" "$loss" 22 ||
         ! nb_rate "$ns_prefix" a "$mbit" "$queue"; then
        echo "${prefix}: emulation failed"
        continue
      fi
      condition "$prefix"
    done
  done
done
for v in $variants; do
  name=${v%%:*}
  w=${worst[$name]:-n/a}
  echo "fair_${name}_max_share_over_fair: $w"
  fair=no
  [[ $w != failed && $w != n/a ]] && awk -v w="$w" 'BEGIN { exit !(w <= 1.25) }' && fair=yes
  echo "fair_${name}_fair: $fair"
done
echo "fairness_bench_wall_time: $((SECONDS - started)) s"
