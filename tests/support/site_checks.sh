# shellcheck shell=bash
# What a browser needs from the tunnel to the device's web interface
# (testbed/website), checked the same way whichever client carries it
# (sourced; needs testbed/website/browser.sh and wait.sh). URL is the
# tunnel's listener, e.g. http://127.0.0.1:8887; NETNS, when given, is the
# namespace the browser and curl run in. On failure each returns 1 with the
# reason in SC_ERROR.
#
#   sc_events_open URL WORK [NETNS]   the long-lived event stream, opened
#                                     first (into WORK/events); sets SC_EVENTS_PID
#   sc_page URL WORK [NETNS [SHOT]]   chromium loads the start page: the
#                                     verdict must be "PASS 31/31" with the
#                                     event stream open meanwhile
#   sc_ranges URL SITE WORK [NETNS]   range requests into the recording
#                                     arrive as asked, byte for byte
#   sc_events_done SITE WORK          the event stream was still open and
#                                     then arrived whole
# shellcheck disable=SC2034  # SC_ERROR and SC_EVENTS_PID are the caller's

_sc_run() {  # _sc_run NETNS CMD...
  local ns=$1; shift
  if [[ -n $ns ]]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

sc_events_open() {
  local url=$1 work=$2 ns=${3:-}
  _sc_run "$ns" curl -sS -N --max-time 150 -o "$work/events" "$url/api/events" 2> "$work/events.err" &
  SC_EVENTS_PID=$!
  wait_for_file 20 "$work/events" 1 || { SC_ERROR="event stream did not start"; return 1; }
}

sc_page() {
  local url=$1 work=$2 ns=${3:-} shot=${4:-} out result
  if ! out=$(wb_load "$url/" "$work/browser" "" "$ns" "$shot"); then
    SC_ERROR="browser: $out"; return 1
  fi
  echo "$out"
  result=$(head -n1 <<< "$out")
  [[ $result == "verdict: PASS 31/31 "* ]] || { SC_ERROR="browser verdict: $result"; return 1; }
  [[ $result == *" events_open=1"* ]] || { SC_ERROR="the page's event stream was not open while it loaded"; return 1; }
}

sc_ranges() {
  local url=$1 site=$2 work=$3 ns=${4:-} size r first last headers
  size=$(stat -c %s "$site/media/recording.bin")
  local ranges=("0-65535" "5000000-5262143" "$((size - 100000))-$((size - 1))" "-4096" "1048576-1048576")
  for r in "${ranges[@]}"; do
    if [[ $r == -* ]]; then first=$((size - ${r#-})) last=$((size - 1))
    else first=${r%-*} last=${r#*-}; fi
    headers=$(_sc_run "$ns" curl -sS --max-time 120 -r "$r" -D - -o "$work/range.bin" "$url/media/recording.bin") ||
        { SC_ERROR="range $r: curl failed"; return 1; }
    [[ $headers == *"HTTP/1.1 206"* ]] || { SC_ERROR="range $r: not a partial answer"; return 1; }
    [[ $headers == *"Content-Range: bytes $first-$last/$size"* ]] || { SC_ERROR="range $r: wrong Content-Range"; return 1; }
    cmp -s "$work/range.bin" <(tail -c +"$((first + 1))" "$site/media/recording.bin" | head -c "$((last - first + 1))") ||
        { SC_ERROR="range $r differs"; return 1; }
  done
  echo "ranges: ${#ranges[@]} range requests into a $size-byte file intact"
}

sc_events_done() {
  local site=$1 work=$2 got
  kill -0 "$SC_EVENTS_PID" 2>/dev/null ||
      { SC_ERROR="event stream ended early ($(stat -c %s "$work/events") bytes)"; return 1; }
  got=$(stat -c %s "$work/events")
  wait "$SC_EVENTS_PID" || { SC_ERROR="event stream broke: $(cat "$work/events.err")"; return 1; }
  cmp -s "$work/events" "$site/api/events" || { SC_ERROR="event stream differs"; return 1; }
  echo "event stream: open during the page load and the range requests ($got bytes then), $(stat -c %s "$work/events") bytes in the end"
}
