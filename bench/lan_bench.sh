#!/usr/bin/env bash
# Time of one LAN discovery, with and without a device on the LAN, in two
# network namespaces joined by a veth pair (192.0.2.0/24). Prints
# "name: value unit" lines. Needs root.
# Usage: bench/lan_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
p=hxlb$$
log=$(mktemp)
cleanup() {
  trap - EXIT
  exec 2>/dev/null
  rm -f "$log"
  for ns in "$p-c" "$p-d"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null || true
  done
}
trap cleanup EXIT
for r in c d; do ip netns add "$p-$r"; ip -n "$p-$r" link set lo up; done
ip -n "$p-c" link add eth0 type veth peer name eth0 netns "$p-d"
ip -n "$p-c" addr add 192.0.2.10/24 dev eth0
ip -n "$p-d" addr add 192.0.2.11/24 dev eth0
ip -n "$p-c" link set eth0 up
ip -n "$p-d" link set eth0 up
ip -n "$p-c" route add default via 192.0.2.11

ms() { ip netns exec "$p-c" "$bin/tools/halvex-lan-probe" 2>/dev/null | sed -n 's/.*(\([0-9]*\) ms)$/\1/p'; }
echo "lan_discovery_no_device: $(ms) ms"
ip netns exec "$p-d" "$bin/testbed/lanresponder/halvex-lan-responder" --interface 192.0.2.11 --quiet > "$log" &
for _ in $(seq 100); do grep -q answering "$log" && break; sleep 0.05; done
echo "lan_discovery_one_device: $(ms) ms"
