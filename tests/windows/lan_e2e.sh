#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# LAN discovery of the Windows build: halvex-lan-probe.exe under wine in one
# network namespace, the LAN responder (playing a device) in another, the two
# joined by a veth pair (192.0.2.10 and 192.0.2.11). Multicast stays inside
# the namespaces. First with nobody answering (the probe reports no device
# after its quiet time), then with the responder: the probe finds the device
# at the address the responder announces.
# Usage: lan_e2e.sh BINARY_DIR WINDOWS_BINARY_DIR
# Needs root and wine; skips (77) without them or without the Windows build.
set -euo pipefail

bin=$1
winbin=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../testbed/nat/natbed.sh
source "$here/../../testbed/nat/natbed.sh"   # nb_pair_up, nb_ns_del, wait.sh
# shellcheck source=../support/wine.sh
source "$here/../support/wine.sh"

exe=$winbin/tools/halvex-lan-probe.exe
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root for network namespaces"; exit 77; }
wine_check
[[ -f $exe ]] || { echo "SKIP: $exe not built (scripts/build-windows.sh)"; exit 77; }
[[ -x $bin/testbed/lanresponder/halvex-lan-responder ]] || { echo "FAIL: halvex-lan-responder not built"; exit 1; }

p=hxwl$$
work=$(mktemp -d "${TMPDIR:-/tmp}/$p.XXXXXX")
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  wine_down "$work/wine"
  nb_ns_del "$p-c" "$p-d"
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "FAIL: $*"; echo "--- probe"; cat "$work/probe.log" 2>/dev/null || true;
         echo "--- responder (tail)"; tail -n 10 "$work/responder.log" 2>/dev/null || true; exit 1; }

nb_pair_up "$p-c" "$p-d" || fail "namespaces"
start=$SECONDS
wine_up "$work/wine" "$p-c" || fail "wine prefix did not come up"
echo "wine prefix in the client namespace: $((SECONDS - start)) s"

# probe: one discovery; its line (without the CR of a Windows line end).
probe() {
  WINE_LIMIT=60 wine_run "$work/wine" "$exe" < /dev/null > "$work/probe.log" 2>&1 || true
  tr -d '\r' < "$work/probe.log" | grep '^discoverLanDevice: ' | tail -n1
}

line=$(probe)
echo "no device: $line"
[[ $line =~ ^discoverLanDevice:\ -[0-9]+\ -\ \([0-9]+\ ms\)$ ]] || fail "without a device: $line"

ip netns exec "$p-d" "$bin/testbed/lanresponder/halvex-lan-responder" --interface 192.0.2.11 \
    --address 192.0.2.11 --host HXWINLAN > "$work/responder.log" 2>&1 &
wait_for_log_line 10 "$work/responder.log" "answering" || fail "responder did not start"
line=$(probe)
echo "one device: $line"
[[ $line =~ ^discoverLanDevice:\ 0\ 192\.0\.2\.11\ \([0-9]+\ ms\)$ ]] || fail "with a device: $line"
echo "PASS: windows LAN discovery"
