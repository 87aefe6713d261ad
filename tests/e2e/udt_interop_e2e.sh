#!/usr/bin/env bash
# Our UDT engine against libudt over real sockets: two stream tools
# (bench/halvex-udt-stream on libudt, bench/halvex-udt-stream-engine on the
# engine) meet in rendezvous and move a checked byte pattern.
#
# Usage: udt_interop_e2e.sh CASE BUILD_DIR [A B [ARG]]
#   A and B are engine or libudt (default: engine libudt).
#   rendezvous A B DELAY_MS  A starts, B DELAY_MS later; 1 MB each way sent
#                            at once after connecting, intact and prompt
#   both_ways A B            256 MB each way at the same time, intact
#   close A B                after a transfer A closes; B sees it promptly
#   killed A B               A is killed (SIGKILL); B sees the connection
#                            broken after the dead-peer time (about 50 s)
#   pattern_check            the harness itself: a receiver that expects
#                            another pattern reports the corruption
#   lossy A B                (root, namespaces) A sends 64 MB to B over a
#                            path of 100 ms RTT and 3 % loss each way, intact
#   paused A B               (root, namespaces) A sends 64 MB to B over a
#                            path of 50 ms RTT and 1 % loss each way; B stops
#                            reading for 5 s after every 8 MB, so its window
#                            closes and opens again under loss; intact
#   far A B                  (root, namespaces) A starts, B 1 s later, over a
#                            path of 300 ms RTT; both connect, 256 kB each way
#
# Every case captures the UDT packets (tcpdump, when run as root) and, when
# it fails, keeps the logs, the capture and a decoded summary in
# $UDT_INTEROP_ARTIFACTS (default BUILD_DIR/udt-interop-artifacts/CASE-A-B);
# UDT_INTEROP_KEEP=1 keeps them when it passes too.
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case_name=${1:?case}
bin=${2:?build dir}
kind_a=${3:-engine} kind_b=${4:-libudt} arg=${5:-}
[[ $case_name == pattern_check ]] && kind_a=libudt kind_b=libudt
# shellcheck source=../support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../support/ports.sh
source "$root/tests/support/ports.sh"
# shellcheck source=../support/cleanup.sh
source "$root/tests/support/cleanup.sh"
# shellcheck source=../../testbed/nat/natbed.sh
source "$root/testbed/nat/natbed.sh"

work=$(mktemp -d)
remove_at_exit "$work"
artefacts=${UDT_INTEROP_ARTIFACTS:-$bin/udt-interop-artifacts}/$case_name-$kind_a-$kind_b
passed=""
capture_pid=""
pid_a="" rc_b=""  # set by side and finish

tool_of() {
  case $1 in
    engine) echo "$bin/bench/halvex-udt-stream-engine" ;;
    libudt) echo "$bin/bench/halvex-udt-stream" ;;
    *) echo "unknown kind $1 (engine or libudt)" >&2; return 1 ;;
  esac
}
for kind in "$kind_a" "$kind_b"; do
  tool=$(tool_of "$kind") || exit 2
  [[ -x $tool ]] || { echo "SKIP: $tool is not built"; exit 77; }
done

fail() { echo "FAIL: $*"; exit 1; }

# value LOG NAME: the value of "NAME: value unit" in a tool's log.
value() { sed -n "s/^$2: \([^ ]*\).*/\1/p" "$work/$1.log" | head -n 1; }
line() { sed -n "s/^$2: //p" "$work/$1.log" | head -n 1; }

# side NAME KIND [NAMESPACE] -- TOOL OPTIONS...: starts one tool; its pid in
# pid_NAME, its output in $work/NAME.log.
side() {
  local name=$1 kind=$2 ns=${3:-} tool
  shift 3
  tool=$(tool_of "$kind") || return 1
  if [[ -n $ns ]]; then spawn ip netns exec "$ns" "$tool" "$@" > "$work/$name.log" 2>&1
  else spawn "$tool" "$@" > "$work/$name.log" 2>&1; fi
  printf -v "pid_$name" '%s' "$!"
}

# finish NAME SECONDS: waits for the tool to end; sets rc_NAME.
finish() {
  local pid_var=pid_$1 code
  wait_for_exit "$2" "${!pid_var}" || fail "$1 ($(line "$1" connect_ms || true)) still running after $2 s"
  wait "${!pid_var}"
  code=$?
  printf -v "rc_$1" '%s' "$code"
}

show() { local n; for n in "$@"; do echo "--- $n"; cat "$work/$n.log"; done; }

# capture [NAMESPACE IFACE] PORT...: UDT packets on those ports, until exit.
# Data packets only while CAPTURE_DATA is set (bulk cases keep the control
# packets only).
capture() {
  local ns="" iface=lo filter="" port
  if [[ $1 == ns ]]; then ns=$2 iface=$3; shift 3; fi
  [[ $(id -u) == 0 ]] && command -v tcpdump >/dev/null || return 0
  for port in "$@"; do filter+="${filter:+ or }port $port"; done
  filter="udp and ($filter)"
  [[ -n ${CAPTURE_DATA:-} ]] || filter+=" and udp[8] & 0x80 != 0"
  if [[ -n $ns ]]; then
    spawn ip netns exec "$ns" tcpdump -i "$iface" -s 128 -U -w "$work/udt.pcap" "$filter" 2> "$work/tcpdump.err"
  else
    spawn tcpdump -i "$iface" -s 128 -U -w "$work/udt.pcap" "$filter" 2> "$work/tcpdump.err"
  fi
  capture_pid=$!
  wait_for_log_line 5 "$work/tcpdump.err" "listening on" >/dev/null 2>&1 || echo "note: tcpdump did not start"
}

# At exit: stop the capture; on failure keep what tells the story.
keep_artefacts() {
  if [[ -n $capture_pid ]]; then
    kill -INT "$capture_pid" 2>/dev/null
    wait_for_exit 5 "$capture_pid" >/dev/null 2>&1
  fi
  [[ -n $passed && -z ${UDT_INTEROP_KEEP:-} ]] && return 0
  mkdir -p "$artefacts" || return 0
  cp "$work"/*.log "$artefacts/" 2>/dev/null
  if [[ -s $work/udt.pcap ]]; then
    cp "$work/udt.pcap" "$artefacts/"
    python3 "$root/tests/support/udt_pcap_summary.py" "$work/udt.pcap" 80 60 > "$artefacts/udt-summary.txt" 2>&1
  fi
  echo "artefacts: $artefacts"
}
at_exit keep_artefacts

# check_recv NAME: the tool received everything intact and ended well.
check_recv() {
  local rc_var=rc_$1
  [[ $(line "$1" recv_check) == intact ]] || fail "$1 received: $(line "$1" recv_check)"
  [[ ${!rc_var} == 0 ]] || fail "$1 exited ${!rc_var}"
}

# Namespaces for the emulated paths: natbed.sh's two LANs, routed without
# translation, RTT/2 of delay and the loss on each router's WAN egress.
ns_prefix=""
net_up() {
  local rtt=$1 loss=$2 half
  [[ $(id -u) == 0 ]] || { echo "SKIP: needs root for network namespaces"; exit 77; }
  if ! command -v iptables >/dev/null || ! command -v nft >/dev/null; then echo "SKIP: needs iptables and nft"; exit 77; fi
  export NB_NETEM=$bin/testbed/netem/halvex-netem NB_WAN_LOG_DIR=$work
  ns_prefix=ui$(( $$ % 1000000 ))
  at_exit nb_down "$ns_prefix"
  # First (the last registered runs first): the emulators let their held
  # packets go and end, before the namespaces go.
  at_exit nb_wan_off "$ns_prefix" b
  at_exit nb_wan_off "$ns_prefix" a
  nb_up "$ns_prefix" || fail "namespaces did not come up"
  { nb_nat "$ns_prefix" a open && nb_nat "$ns_prefix" b open; } || fail "router rules"
  half=$(awk -v r="$rtt" 'BEGIN { printf "%g", r / 2 }')
  if ! nb_wan "$ns_prefix" a "$half" "$loss" 11 || ! nb_wan "$ns_prefix" b "$half" "$loss" 12; then
    [[ -x $NB_NETEM ]] || { echo "SKIP: no netem and no $NB_NETEM"; exit 77; }
    fail "delay and loss emulation"
  fi
  echo "path: RTT $rtt ms, loss $loss % each way ($NB_WAN_KIND)"
}

case $case_name in
  rendezvous)
    delay=${arg:-0}
    base=$(free_ports 2) || fail "no free ports"
    pa=$base pb=$((base + 1))
    CAPTURE_DATA=1 capture "$pa" "$pb"
    # No settle time: data goes out the moment each side is connected.
    side a "$kind_a" "" --local-port "$pa" --peer-port "$pb" --send 1M --recv 1M --max-seconds 20
    side b "$kind_b" "" --local-port "$pb" --peer-port "$pa" --send 1M --recv 1M --max-seconds 20 \
        --start-delay "$delay"
    finish a $((delay / 1000 + 60)); finish b 60
    show a b
    check_recv a; check_recv b
    # A megabyte on loopback takes milliseconds; seconds mean that the first
    # data was lost at the handshake and waited for a retransmission timer.
    for n in a b; do
      awk -v s="$(value "$n" recv_s)" 'BEGIN { exit !(s < 3) }' ||
        fail "$n took $(value "$n" recv_s) s for 1 MB after connecting"
    done
    ;;
  both_ways)
    base=$(free_ports 2) || fail "no free ports"
    pa=$base pb=$((base + 1))
    capture "$pa" "$pb"
    side a "$kind_a" "" --local-port "$pa" --peer-port "$pb" --send 256M --recv 256M --max-seconds 300
    side b "$kind_b" "" --local-port "$pb" --peer-port "$pa" --send 256M --recv 256M --max-seconds 300
    finish a 330; finish b 30
    show a b
    check_recv a; check_recv b
    ;;
  close)
    base=$(free_ports 2) || fail "no free ports"
    pa=$base pb=$((base + 1))
    CAPTURE_DATA=1 capture "$pa" "$pb"
    side a "$kind_a" "" --local-port "$pa" --peer-port "$pb" --send 1M --recv 1M --max-seconds 20
    side b "$kind_b" "" --local-port "$pb" --peer-port "$pa" --send 1M --recv 1M --max-seconds 20 \
        --wait-peer-close 20
    finish a 60; finish b 40
    show a b
    check_recv a; check_recv b
    seen=$(value b peer_closed_at)
    [[ -n $seen ]] || fail "b did not see a's close"
    lag=$(awk -v a="$(value a closed_at)" -v b="$seen" 'BEGIN { printf "%.3f", b - a }')
    echo "close_seen_after: $lag s ($(line b peer_end))"
    awk -v l="$lag" 'BEGIN { exit !(l < 2) }' || fail "a's close was seen only $lag s later"
    ;;
  killed)
    base=$(free_ports 2) || fail "no free ports"
    pa=$base pb=$((base + 1))
    CAPTURE_DATA=1 capture "$pa" "$pb"
    side a "$kind_a" "" --local-port "$pa" --peer-port "$pb" --send 1M --recv 1M --max-seconds 20 \
        --wait-peer-close 600
    side b "$kind_b" "" --local-port "$pb" --peer-port "$pa" --send 1M --recv 1M --max-seconds 20 \
        --wait-peer-close 150
    if ! wait_for_log_line 30 "$work/a.log" "recv_check:" || ! wait_for_log_line 30 "$work/b.log" "recv_check:"; then
      show a b
      fail "the transfer before the kill did not end"
    fi
    # Both sides are idle and connected: a disappears without a word.
    kill -9 "$pid_a"
    killed_at=$EPOCHREALTIME
    finish b 170
    show b
    check_recv b
    seen=$(value b peer_closed_at)
    [[ -n $seen ]] || fail "b did not see the connection broken within 150 s"
    after=$(awk -v a="$killed_at" -v b="$seen" 'BEGIN { printf "%.1f", b - a }')
    echo "broken_seen_after: $after s ($(line b peer_end))"
    # libudt declares a silent peer dead after about 47-53 s on loopback;
    # an engine far off that either gives up on live peers or hangs on.
    awk -v t="$after" 'BEGIN { exit !(t >= 30 && t <= 80) }' || fail "broken seen after $after s (30-80 s expected)"
    ;;
  pattern_check)
    base=$(free_ports 2) || fail "no free ports"
    pa=$base pb=$((base + 1))
    side a libudt "" --local-port "$pa" --peer-port "$pb" --send 4M --max-seconds 20 --settle 300
    side b libudt "" --local-port "$pb" --peer-port "$pa" --recv 4M --max-seconds 20 --peer-seed 7 --settle 300
    finish a 40; finish b 40
    show b
    [[ $rc_b == 4 && $(line b recv_check) == "corrupt at byte 0" ]] || fail "another pattern went unnoticed (exit $rc_b)"
    ;;
  lossy)
    net_up 100 3
    capture ns "$ns_prefix-d" eth0 9000 9001
    limit=${UDT_INTEROP_LOSSY_SECONDS:-1500}
    side a "$kind_a" "$ns_prefix-c" --local-port 9000 --peer-port 9001 --peer-host 192.0.2.140 --send 64M \
        --max-seconds "$limit"
    side b "$kind_b" "$ns_prefix-d" --local-port 9001 --peer-port 9000 --peer-host 192.0.2.10 --recv 64M \
        --max-seconds "$limit"
    finish b $((limit + 60)); finish a 60
    show a b
    check_recv b
    echo "lossy_mbps: $(value b recv_mbps) MB/s"
    ;;
  paused)
    net_up 50 1
    capture ns "$ns_prefix-d" eth0 9000 9001
    side a "$kind_a" "$ns_prefix-c" --local-port 9000 --peer-port 9001 --peer-host 192.0.2.140 --send 64M \
        --max-seconds 600
    side b "$kind_b" "$ns_prefix-d" --local-port 9001 --peer-port 9000 --peer-host 192.0.2.10 --recv 64M \
        --recv-pause 8M:5000 --max-seconds 600
    finish b 660; finish a 60
    show a b
    check_recv b
    echo "paused_mbps: $(value b recv_mbps) MB/s"
    ;;
  far)
    net_up 300 0
    CAPTURE_DATA=1 capture ns "$ns_prefix-d" eth0 9000 9001
    side a "$kind_a" "$ns_prefix-c" --local-port 9000 --peer-port 9001 --peer-host 192.0.2.140 --send 256k \
        --recv 256k --max-seconds 60
    side b "$kind_b" "$ns_prefix-d" --local-port 9001 --peer-port 9000 --peer-host 192.0.2.10 --send 256k \
        --recv 256k --max-seconds 60 --start-delay 1000
    finish a 120; finish b 60
    show a b
    check_recv a; check_recv b
    echo "connect_ms: a $(value a connect_ms) b $(value b connect_ms)"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
passed=1
echo "PASS: $case_name $kind_a $kind_b $arg"
