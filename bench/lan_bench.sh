#!/usr/bin/env bash
# Time of one LAN discovery, with and without a device on the LAN, in two
# network namespaces joined by a veth pair (192.0.2.0/24). Prints
# "name: value unit" lines. Needs root.
# Usage: bench/lan_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
# shellcheck source=../testbed/nat/natbed.sh
source "$root/testbed/nat/natbed.sh"   # nb_pair_up, nb_ns_del; wait_for_log_line
p=hxlb$$
log=$(mktemp)
cleanup() {
  trap - EXIT
  exec 2>/dev/null
  rm -f "$log"
  nb_ns_del "$p-c" "$p-d"
}
trap cleanup EXIT
nb_pair_up "$p-c" "$p-d"

ms() { ip netns exec "$p-c" "$bin/tools/halvex-lan-probe" 2>/dev/null | sed -n 's/.*(\([0-9]*\) ms)$/\1/p'; }
echo "lan_discovery_no_device: $(ms) ms"
ip netns exec "$p-d" "$bin/testbed/lanresponder/halvex-lan-responder" --interface 192.0.2.11 --quiet > "$log" &
wait_for_log_line 5 "$log" answering || true
echo "lan_discovery_one_device: $(ms) ms"
