#!/usr/bin/env bash
# The tunnel over a WAN with delay and loss (NAT testbed, both routers
# port-restricted cones unless said otherwise).
#
# Usage: wan_cases.sh SCENARIO BINARY_DIR
#   far        servers and peer 150 ms away one way (RTT 300 ms): an attempt
#              connects, and both sides' NatTypes are the ones they get without
#              delay (pairs prc:prc and full:restricted)
#   lossy      RTT 100 ms, 3 % loss each way: a 64 MB file arrives intact
#              (WAN_TEST_MB changes the size)
#   read_size  the read size of uploads follows the round-trip time, seen in the
#              DATA frames the device receives: it grows at 20 ms, holds at
#              300 ms and shrinks at 500 ms, all in one tunnel
# Exit status 0 on success, 1 on failure, 77 when skipped (no root, or no way
# to emulate delay).
set -uo pipefail

# shellcheck source=cases.sh
source "$(dirname "$0")/cases.sh" "far lossy read_size" "$@"

nl_need_wan
nl_start_servers || exit 1
nl_start_web || exit 1

# connect LOG IDPIN PORT: an attempt that must bring the tunnel up.
connect() {
  nl_attempt "$1" "$2" "$3" "$NL_DIRECTORY" 240
  [[ $NL_RC == 0 ]] || fail "$1: punchNAT gave $NL_RC, expected 0"
  nl_has "$1" "tunnel up:" || fail "$1: no tunnel"
  echo "ok: $1: tunnel up after $NL_MS ms, client NatType $NL_NAT"
}

case $scenario in
far)
  index=0
  for pair in ${WAN_FAR_PAIRS:-prc:prc full:restricted}; do
    index=$((index + 1))
    nl_wan 0 0 || fail "WAN off"
    nl_nat "${pair%%:*}" "${pair##*:}" || fail "rules for $pair"
    near_c=$(nl_nat_type c) near_d=$(nl_nat_type d)
    nl_wan 300 0 "$index" || fail "WAN 300 ms"
    far_c=$(nl_nat_type c) far_d=$(nl_nat_type d)
    echo "$pair: NatType without delay client $near_c device $near_d; at RTT 300 ms client $far_c device $far_d ($NB_WAN_KIND)"
    [[ -n $near_c && -n $near_d ]] || fail "$pair: no NatType without delay"
    [[ $far_c == "$near_c" && $far_d == "$near_d" ]] || fail "$pair: NatTypes differ at RTT 300 ms"
    # Fresh translations for the attempt.
    nl_nat "${pair%%:*}" "${pair##*:}" || fail "rules for $pair"
    nl_start_device "NASFAR${index}PIN" "device$index" || fail "device did not register"
    connect "client$index" "NASFAR${index}PIN" $((9400 + 2 * index))
    [[ $NL_NAT == "$near_c" ]] || fail "client$index: the attempt's NatType $NL_NAT, $near_c without delay"
    nl_fetch index.html || fail "client$index: the page differs through the tunnel"
    echo "ok: $pair: page through the tunnel at RTT 300 ms"
    nl_stop_client
    nl_stop_device
  done
  ;;
lossy)
  mb=${WAN_TEST_MB:-64}
  head -c $((mb << 20)) /dev/urandom > "$NL_WORK/www/lossy.bin"
  nl_wan 100 3 || fail "WAN 100 ms, 3 %"
  nl_start_device NASLOSSPIN || fail "device did not register"
  connect client NASLOSSPIN 9420
  start=$EPOCHREALTIME
  got=$(ip netns exec "$NL_PREFIX-c" curl -sS --max-time 1500 "http://127.0.0.1:$NL_LISTEN/lossy.bin" | sha256sum | cut -d' ' -f1)
  secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  want=$(sha256sum < "$NL_WORK/www/lossy.bin" | cut -d' ' -f1)
  [[ $got == "$want" ]] || fail "$mb MB at RTT 100 ms and 3 % loss: the file differs (after $secs s)"
  echo "ok: $mb MB intact at RTT 100 ms and 3 % loss in $secs s"
  grep -h "packets" "$NL_WORK"/netem-*.log | tail -n 2
  ;;
read_size)
  nl_wan 20 0 || fail "WAN 20 ms"
  nl_start_device NASSIZEPIN device --log-data-frames || fail "device did not register"
  connect client NASSIZEPIN 9430
  # An endless upload (a sparse file): the client's socket always holds more
  # than one read, so every DATA frame is as large as the read size allows.
  truncate -s 64G "$NL_WORK/endless.bin"
  ip netns exec "$NL_PREFIX-c" curl -sS --max-time 300 -o /dev/null -T "$NL_WORK/endless.bin" \
      "http://127.0.0.1:$NL_LISTEN/upload" > "$NL_WORK/upload.log" 2>&1 &
  dlog=$NL_WORK/device.log

  # The read-size levels: sizes of DATA frames that come at least 3 times in a
  # row, each with the log line where it started ("LINE SIZE"), in order.
  levels() {
    awk '$1 == "device:" && $2 == "DATA" { n = $3
           if (n == cand) { count++ } else { cand = n; count = 1; at = NR }
           if (count == 3 && cand != cur) { print at, cand; cur = cand } }' "$dlog"
  }
  levels_between() { levels | awk -v a="$1" -v b="$2" '$1 > a && $1 <= b'; }
  lines() { wc -l < "$dlog"; }
  seconds_since() { (( SECONDS - $1 >= $2 )); }
  count_levels() { levels | wc -l; }
  at_least_levels() { (( $(count_levels) >= $1 )); }
  # check_steps FACTORS PREVIOUS: every level on standard input is the one
  # before it times one of FACTORS, truncated and kept within 4096..51200.
  check_steps() {
    awk -v factors="$1" -v prev="$2" '{ ok = 0; n = split(factors, f, " ")
        for (i = 1; i <= n; i++) { v = int(prev * f[i]); if (v < 4096) v = 4096; if (v > 51200) v = 51200; if (v == $2) ok = 1 }
        if (!ok) { print "level " $2 " does not follow " prev; bad = 1 } prev = $2 } END { exit bad }'
  }

  # 20 ms: it grows by 1.2 at each recomputation (at least 3 s apart). Before
  # data flows UDT reports about 100 ms, so the first steps may be 1.1.
  wait_for 60 at_least_levels 4 || fail "the read size did not grow at RTT 20 ms: $(levels | awk '{ print $2 }' | xargs)"
  grown=$(levels)
  echo "RTT 20 ms: levels $(awk '{ print $2 }' <<< "$grown" | xargs)"
  tail -n 1 <<< "$grown" | check_steps "1.2" "$(tail -n 2 <<< "$grown" | head -n 1 | cut -d' ' -f2)" \
    || fail "growth at RTT 20 ms is not by 1.2"
  awk 'NR > 1' <<< "$grown" | check_steps "1.2 1.1" "$(head -n 1 <<< "$grown" | cut -d' ' -f2)" \
    || fail "growth at RTT 20 ms is not by the table"

  # 300 ms: after UDT's estimate has followed (and one recomputation that may
  # still use the old one), nothing changes for two more recomputations.
  switch_b=$(lines)
  nl_wan 300 0 || fail "WAN 300 ms"
  before_b=$(levels | awk -v l="$switch_b" '$1 <= l { v = $2 } END { print v }')
  # Holding still can only be seen over a stretch of time: 5 s to settle,
  # then 8 s (at least two recomputations) of watching.
  settle_start=$SECONDS
  wait_for 30 seconds_since "$settle_start" 5
  settled_b=$(lines)
  wait_for 30 seconds_since "$settle_start" 13
  switch_c=$(lines)
  (( switch_c - settled_b >= 10 )) || fail "too few DATA frames at RTT 300 ms ($((switch_c - settled_b)))"
  transition=$(levels_between "$switch_b" "$settled_b")
  held=$(levels_between "$settled_b" "$switch_c")
  echo "RTT 300 ms: level before $before_b; while UDT adapts: $(awk '{ print $2 }' <<< "$transition" | xargs);" \
       "afterwards: $(awk '{ print $2 }' <<< "$held" | xargs) ($((switch_c - settled_b)) frames)"
  [[ -z $transition ]] || check_steps "1.2 1.1 1.0" "$before_b" <<< "$transition" || fail "unexpected change while UDT adapts to 300 ms"
  [[ -z $held ]] || fail "the read size changed at RTT 300 ms: $(awk '{ print $2 }' <<< "$held" | xargs)"
  hold=$(levels | awk -v l="$switch_c" '$1 <= l { v = $2 } END { print v }')
  big=$(awk -v a="$settled_b" -v b="$switch_c" 'NR > a && NR <= b && $2 == "DATA" && $3 > m { m = $3 } END { print m + 0 }' "$dlog")
  [[ $big == "$hold" ]] || fail "largest frame at RTT 300 ms is $big, the level is $hold"

  # 500 ms: it shrinks by 0.8 at each recomputation, down to 4096.
  nl_wan 500 0 || fail "WAN 500 ms"
  shrinks() { (( $(levels_between "$switch_c" 999999999 | wc -l) >= 2 )) || \
              levels_between "$switch_c" 999999999 | awk '$2 == 4096 { f = 1 } END { exit !f }'; }
  wait_for 60 shrinks || fail "the read size did not shrink at RTT 500 ms: $(levels_between "$switch_c" 999999999 | awk '{ print $2 }' | xargs)"
  shrunk=$(levels_between "$switch_c" 999999999)
  echo "RTT 500 ms: from $hold: $(awk '{ print $2 }' <<< "$shrunk" | xargs)"
  check_steps "0.8" "$hold" <<< "$shrunk" || fail "shrinking at RTT 500 ms is not by 0.8"
  (( $(tail -n 1 <<< "$shrunk" | cut -d' ' -f2) < hold )) || fail "no smaller level at RTT 500 ms"
  nl_stop c
  ;;
esac
echo "PASS: $scenario"
