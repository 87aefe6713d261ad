#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Windows client, end to end: halvex-tunnel.exe under wine in the client
# namespace of the NAT testbed (testbed/nat), behind router A; the device
# (libudt, cloud mode) behind router B (port-restricted cone) in front of
# Debian's nginx serving the
# device's web interface; the directory and STUN servers on the public
# segment. The whole attempt by ID and PIN runs (NAT test, directory, UDT
# rendezvous with our engine built for Windows), then headless chromium in
# the client namespace loads the start page through the Windows client's
# listener: "PASS 31/31", the event stream open meanwhile, range requests
# into the recording byte for byte (the checks of browser_e2e.sh).
# Router A routes without translation ("open") by default: under wine a UDP
# bind() to an address the host does not have succeeds (Windows refuses it
# with WSAEADDRNOTAVAIL), so behind a translating router the NAT test's
# "can I bind my mapped address" check answers yes and the client takes
# itself for a symmetric firewall (NatType 8) and gives up (-7).
# Usage: tunnel_browser_e2e.sh BINARY_DIR WINDOWS_BINARY_DIR [CLIENT_MODE DEVICE_MODE]
# Needs root, wine, nginx and chromium; skips (77) without them or without
# the Windows build.
set -uo pipefail

bin=$1
winbin=$2
client_mode=${3:-open} device_mode=${4:-prc}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../testbed/nat/natlib.sh
source "$here/../../testbed/nat/natlib.sh"
# shellcheck source=../../testbed/website/browser.sh
source "$here/../../testbed/website/browser.sh"
# shellcheck source=../support/site_checks.sh
source "$here/../support/site_checks.sh"
# shellcheck source=../support/wine.sh
source "$here/../support/wine.sh"

exe=$winbin/tools/halvex-tunnel.exe
wine_check
[[ -f $exe ]] || { echo "SKIP: $exe not built (scripts/build-windows.sh)"; exit 77; }
for tool in nginx chromium setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps.sh)"; exit 77; }
done

nl_init "$bin" "hw$$"
prefix=$NL_WORK/wine
NL_AT_EXIT+=("wine_down $(printf %q "$prefix")" "ws_stop $(printf %q "$NL_WORK/site")")
chmod 755 "$NL_WORK" || exit 1   # nginx and chromium run as another user below it

fail() { echo "FAIL: $*"; echo "--- client log (tail)"; tail -n 30 "$NL_WORK/client.log" || true;
         echo "--- device log (tail)"; tail -n 10 "$NL_WORK/device.log" || true;
         echo "--- web server log (tail)"; tail -n 10 "$NL_WORK/site/access.log" || true; exit 1; }

# The prefix (the slow part) comes up in the client namespace while the rest
# is set up.
start=$SECONDS
wine_up "$prefix" "$NL_PREFIX-c" &
wine_job=$!

nl_nat "$client_mode" "$device_mode" || fail "router rules"
nl_start_servers || fail "servers"
ws_make "$NL_WORK/site" || fail "site"
site=$NL_WORK/site/www
ws_start "$NL_WORK/site" 8080 127.0.0.1 "" "$NL_PREFIX-d" || fail "web server did not start"
idpin=NASWIN16PIN
nl_start_device "$idpin" || fail "device"
wait "$wine_job" || fail "wine prefix did not come up"
echo "wine prefix in the client namespace: $((SECONDS - start)) s"

# shellcheck disable=SC2034  # read by nl_attempt
NL_CLIENT=(wine_run "$prefix" "$exe")
nl_attempt client "$idpin" 9100 "" 180
[[ $NL_RC == 0 ]] || fail "punchNAT: $NL_RC"
nl_has client "tunnel up:" || fail "no tunnel"
echo "Windows client: NatType $NL_NAT, tunnel up in $NL_MS ms"

url=http://127.0.0.1:$NL_LISTEN
sc_events_open "$url" "$NL_WORK" "$NL_PREFIX-c" || fail "$SC_ERROR"
sc_page "$url" "$NL_WORK" "$NL_PREFIX-c" || fail "$SC_ERROR"
sc_ranges "$url" "$site" "$NL_WORK" "$NL_PREFIX-c" || fail "$SC_ERROR"
sc_events_done "$site" "$NL_WORK" || fail "$SC_ERROR"
nl_has client "leave Duvo" && fail "relay ended"
echo "PASS: windows browser ($client_mode:$device_mode)"
