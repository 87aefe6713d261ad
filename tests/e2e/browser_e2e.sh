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
# below goes through the tunnel.
spawn curl -sS -N --max-time 150 -o "$work/events" "$url/api/events" 2> "$work/events.err"
events_pid=$!
wait_for_file 20 "$work/events" 1 || fail "event stream did not start"

# The browser: every object and the JSON request intact.
out=$(wb_load "$url/" "$work/browser" "" "" "$shot") || fail "browser: $out"
echo "$out"
result=$(head -n1 <<< "$out")
[[ $result == "verdict: PASS 31/31 "* ]] || fail "browser verdict: $result"
[[ $result == *" events_open=1"* ]] || fail "the page's event stream was not open while it loaded"

# Seeking in the recording: range requests arrive as asked, byte for byte.
size=$(stat -c %s "$site/media/recording.bin")
ranges=("0-65535" "5000000-5262143" "$((size - 100000))-$((size - 1))" "-4096" "1048576-1048576")
for r in "${ranges[@]}"; do
  if [[ $r == -* ]]; then first=$((size - ${r#-})) last=$((size - 1))
  else first=${r%-*} last=${r#*-}; fi
  headers=$(curl -sS --max-time 120 -r "$r" -D - -o "$work/range.bin" "$url/media/recording.bin") ||
      fail "range $r: curl failed"
  [[ $headers == *"HTTP/1.1 206"* ]] || fail "range $r: not a partial answer"
  [[ $headers == *"Content-Range: bytes $first-$last/$size"* ]] || fail "range $r: wrong Content-Range"
  cmp -s "$work/range.bin" <(tail -c +"$((first + 1))" "$site/media/recording.bin" | head -c "$((last - first + 1))") ||
      fail "range $r differs"
done
echo "ranges: ${#ranges[@]} range requests into a $size-byte file intact"

# All that ran while the event stream was open.
kill -0 "$events_pid" 2>/dev/null || fail "event stream ended early ($(stat -c %s "$work/events") bytes)"
got=$(stat -c %s "$work/events")
wait "$events_pid" || fail "event stream broke: $(cat "$work/events.err")"
cmp -s "$work/events" "$site/api/events" || fail "event stream differs"
echo "event stream: open during the page load and the range requests ($got bytes then), $(stat -c %s "$work/events") bytes in the end"
log_has client "leave Duvo" && fail "relay ended"
echo "PASS: tunnel"
