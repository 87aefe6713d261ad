#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A real browser through the tunnel, on loopback: Debian's nginx serves the
# device's web interface (testbed/website), the device peer sits in front of
# it, the client's session driver (halvex-tunnel) serves the local listener,
# and headless chromium loads the page through it. The page checks its 30
# objects and its JSON request (size and SHA-256) and writes a verdict, which
# must be "PASS 31/31". Meanwhile the event stream stays open, and range
# requests into the recording arrive byte for byte.
# Scenario "damaged" checks the checker: straight from nginx, with objects
# altered after the manifest was made, the verdict must name each of them.
# Usage: browser_e2e.sh tunnel|damaged BINARY_DIR [SCREENSHOT.png]
# As root, nginx and chromium run as the system user halvex-test (created if
# missing); otherwise as the caller.
set -euo pipefail

scenario=$1
bin=$2
shot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
source "$here/../support/wait.sh"
# shellcheck source=../support/ports.sh
source "$here/../support/ports.sh"
# shellcheck source=../support/cleanup.sh
source "$here/../support/cleanup.sh"
# shellcheck source=../../testbed/website/browser.sh
source "$here/../../testbed/website/browser.sh"
# shellcheck source=../support/site_checks.sh
source "$here/../support/site_checks.sh"

for tool in nginx chromium curl setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps.sh)"; exit 77; }
done

case $scenario in
  tunnel|damaged) ;;
  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
tunnel_ports 6

work=$(mktemp -d)
# halvex-tunnel leaves each attempt's record in the state folder: here, not in the user's.
export XDG_STATE_HOME=$work/state
remove_at_exit "$work"
chmod 755 "$work"   # nginx and chromium run as another user below it
at_exit ws_stop "$work/site"

fail() { echo "FAIL: $*"; echo "--- client log (tail)"; tail -n 20 "$work/client.log" || true;
         echo "--- device log (tail)"; tail -n 10 "$work/device.log" || true;
         echo "--- web server log (tail)"; tail -n 10 "$work/site/access.log" || true; exit 1; }
log_has() { has_line "$work/$1.log" "$2"; }

ws_make "$work/site"
site=$work/site/www

if [[ $scenario == damaged ]]; then
  echo "/* one more rule */" >> "$site/css/theme.css"                     # longer
  sed -i 's/<circle cx="1" cy="2"/<circle cx="7" cy="2"/' "$site/img/thumb-2.svg"    # same size
  rm "$site/js/users.js"                                                  # missing
  ws_start "$work/site" "$web_port" || fail "web server did not start"
  # The digest in script, as where crypto.subtle is missing (a LAN address).
  out=$(wb_load "http://127.0.0.1:$web_port/?jsdigest" "$work/browser" "" "" "$shot") && fail "damage not seen: $out"
  echo "$out"
  result=$(head -n1 <<< "$out")
  [[ $result == "verdict: FAIL 28/31 "* ]] || fail "verdict: $result"
  for problem in "css/theme.css: $(stat -c %s "$site/css/theme.css") bytes, expected" \
                 "img/thumb-2.svg: sha256" "js/users.js: not loaded"; do
    [[ $result == *"$problem"* ]] || fail "verdict does not name: $problem"
  done
  echo "PASS: damaged"
  exit 0
fi

ws_start "$work/site" "$web_port" || fail "web server did not start"
spawn "$bin/testbed/device/halvex-device" --port "$device_port" --client "127.0.0.1:$client_port" \
    --service "127.0.0.1:$web_port" > "$work/device.log" 2>&1
spawn "$bin/tools/halvex-tunnel" --device "127.0.0.1:$device_port" --local-port "$client_port" \
    --listen-port "$listen_port" > "$work/client.log" 2>&1
wait_for_log_line 40 "$work/client.log" "tunnel up" || fail "tunnel did not come up"

# The long-lived response: opened first, it must stay open while everything
# below goes through the tunnel. Then the browser (every object and the JSON
# request intact) and seeking in the recording.
sc_events_open "$url" "$work" || fail "$SC_ERROR"
own_pid "$SC_EVENTS_PID"
sc_page "$url" "$work" "" "$shot" || fail "$SC_ERROR"
sc_ranges "$url" "$site" "$work" || fail "$SC_ERROR"
sc_events_done "$site" "$work" || fail "$SC_ERROR"
log_has client "leave Duvo" && fail "relay ended"
echo "PASS: tunnel"
