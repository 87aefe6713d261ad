#!/usr/bin/env bash
# The tunnel over an emulated WAN (NAT testbed, routers without translation,
# RTT/2 of delay and the loss on each router's WAN egress), for RTT 20, 100
# and 300 ms and loss 0, 1 and 3 % each way. For each condition, on a fresh
# tunnel made by the whole attempt (ID and PIN):
#   - download goodput through the tunnel, against a raw UDT stream and plain
#     TCP between the two LANs over the same path, and their ratios;
#   - one small request (the testbed page) through the tunnel and over TCP;
#   - the browser's load time of the device's 30-object start page through
#     the tunnel and over TCP, when the website kit (testbed/website:
#     website.sh and browser.sh) and chromium are there; otherwise a line says
#     it was skipped.
# Prints one figure a line, "name: value unit". A transfer that does not end
# within the limit is reported with what arrived until then.
#
# Usage: bench/wan_bench.sh [BUILD_DIR]
#   WAN_BENCH_MB      size of the download (default 8)
#   WAN_BENCH_RTTS    round-trip times in ms (default "20 100 300")
#   WAN_BENCH_LOSSES  loss in % each way (default "0 1 3")
#   WAN_BENCH_LIMIT   seconds allowed per transfer (default 60)
#   WAN_BENCH_WEBSITE folder of the website kit (default testbed/website)
# Needs root (network namespaces); exits 77 without.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/testbed/nat/natlib.sh"

bin=${1:-$root/build}
mb=${WAN_BENCH_MB:-8}
rtts=${WAN_BENCH_RTTS:-20 100 300}
losses=${WAN_BENCH_LOSSES:-0 1 3}
limit=${WAN_BENCH_LIMIT:-60}
website=${WAN_BENCH_WEBSITE:-$root/testbed/website}
bytes=$((mb << 20))
tcp_port=8081 page_port=8090 page_tcp_port=8091

nl_init "$bin"
nl_need_wan
# Routed LANs: the raw UDT stream and TCP go straight from LAN to LAN.
nl_nat open open || { echo "router rules failed"; exit 1; }
nl_start_servers >/dev/null || exit 1
nl_start_web >/dev/null || exit 1
head -c "$bytes" /dev/urandom > "$NL_WORK/www/wan.bin"
want=$(sha256sum < "$NL_WORK/www/wan.bin" | cut -d' ' -f1)
# The same files over plain TCP from the device's LAN address.
nb_exec "$NL_PREFIX" d "$NL_BIN/testbed/webserver/halvex-webserver" "$NL_WORK/www" $tcp_port 192.0.2.140 \
    > "$NL_WORK/web-tcp.log" 2>&1 &
wait_for 10 nl_has web-tcp "web server on" || { echo "TCP web server did not start"; exit 1; }

# The page-load hook: the device's site served by nginx in the device
# namespace, on loopback for the tunnel and on the LAN address for TCP.
page=""
if [[ -f $website/browser.sh && -f $website/website.sh ]] && command -v chromium >/dev/null; then
  # shellcheck disable=SC1091
  source "$website/browser.sh"
  if declare -F ws_make ws_start ws_stop wb_load >/dev/null; then
    page_user=$(ws_user) || page_user=""
    chmod 711 "$NL_WORK"   # the servers' user reaches its folders below it
    if [[ -n $page_user ]] && ws_make "$NL_WORK/site" 1 && cp "$NL_WORK/www/wan.bin" "$NL_WORK/site/www/" && \
       cp -r "$NL_WORK/site" "$NL_WORK/site-tcp" && \
       ws_start "$NL_WORK/site" $page_port 127.0.0.1 "$page_user" "$NL_PREFIX-d" && \
       ws_start "$NL_WORK/site-tcp" $page_tcp_port 192.0.2.140 "$page_user" "$NL_PREFIX-d"; then
      page=yes
      # The browser resolves nothing but 127.0.0.1, so its TCP path to the
      # device's LAN is a port forward in the client's namespace:
      # 127.0.0.1:8091 -> 192.0.2.140:8091, across the routers.
      nb_exec "$NL_PREFIX" c sysctl -qw net.ipv4.conf.all.route_localnet=1 >/dev/null
      nb_exec "$NL_PREFIX" c iptables -t nat -A OUTPUT -d 127.0.0.1 -p tcp --dport $page_tcp_port \
          -j DNAT --to-destination 192.0.2.140:$page_tcp_port
      nb_exec "$NL_PREFIX" c iptables -t nat -A POSTROUTING -o eth0 -s 127.0.0.1 -j MASQUERADE
    else
      echo "page_load: skipped (the website kit did not start)"
    fi
  else
    echo "page_load: skipped (the website kit lacks ws_make/ws_start/wb_load)"
  fi
else
  echo "page_load: skipped (no testbed/website kit or no chromium)"
fi
stop_sites() { [[ -n $page ]] && { ws_stop "$NL_WORK/site"; ws_stop "$NL_WORK/site-tcp"; }; }

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.3f", b / s / 1e6; else print "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.4f", a / b; else print "n/a" }'; }

# fetch URL: download in the client namespace; sets FETCH_MBPS and
# FETCH_NOTE ("" when complete and intact, else what went wrong).
fetch() {
  local out size secs got
  out=$(ip netns exec "$NL_PREFIX-c" curl -sS --max-time "$limit" -o "$NL_WORK/got.bin" \
        -w '%{size_download} %{time_total}' "$1" 2>/dev/null)
  read -r size secs <<< "$out"
  got=$(sha256sum < "$NL_WORK/got.bin" | cut -d' ' -f1)
  rm -f "$NL_WORK/got.bin"
  FETCH_NOTE=""
  if [[ $got != "$want" ]]; then
    if (( ${size:-0} < bytes )); then FETCH_NOTE=" (incomplete: ${size:-0} bytes in $limit s)"
    else FETCH_NOTE=" (corrupt)"; fi
  fi
  FETCH_MBPS=$(mbps "${size:-0}" "${secs:-0}")
}

# raw_udt CLIENT_PORT DEVICE_PORT: a raw UDT stream of the same size from the
# device's LAN to the client's; sets UDT_MBPS and UDT_RTT (the round trip UDT
# measured at the end, under load).
raw_udt() {
  local cport=$1 dport=$2 out
  timeout "$limit" ip netns exec "$NL_PREFIX-d" "$NL_BIN/bench/halvex-udt-stream" --local-port "$dport" \
      --peer-port "$cport" --peer-host 192.0.2.10 --send "$bytes" --settle 300 --max-seconds "$limit" > /dev/null 2>&1 &
  local sender=$!
  out=$(timeout "$limit" ip netns exec "$NL_PREFIX-c" "$NL_BIN/bench/halvex-udt-stream" --local-port "$cport" \
        --peer-port "$dport" --peer-host 192.0.2.140 --recv "$bytes" --settle 300 --max-seconds "$limit" 2>/dev/null)
  wait "$sender" 2>/dev/null
  UDT_MBPS=$(sed -n 's/^recv_mbps: \([0-9.]*\) MB\/s$/\1/p' <<< "$out")
  UDT_MBPS=${UDT_MBPS:-n/a}
  UDT_RTT=$(sed -n 's/^rtt_ms: \([0-9.]*\) ms$/\1/p' <<< "$out")
  UDT_RTT=${UDT_RTT:-n/a}
}

small_ms() {  # small_ms URL: one small request in the client namespace, ms
  ip netns exec "$NL_PREFIX-c" curl -sS --max-time 20 -o /dev/null -w '%{time_total}' "$1" 2>/dev/null \
    | awk '{ printf "%.0f", $1 * 1000 }'
}

page_ms() {  # page_ms URL: the browser's load time of the start page, or a note
  local out
  out=$(wb_load "$1" "$NL_WORK/browser" "$page_user" "$NL_PREFIX-c" 2>&1)
  if grep -q '^verdict: PASS' <<< "$out"; then
    sed -n 's/^verdict: PASS.* load_ms=\([0-9]*\).*/\1/p' <<< "$out" | head -n 1
  else
    echo "failed ($(grep -m1 '^verdict:' <<< "$out" || echo "no verdict"))"
  fi
}

started=$SECONDS
index=0
for rtt in $rtts; do
  for loss in $losses; do
    index=$((index + 1))
    name=wan_rtt${rtt}_loss${loss}
    nl_wan "$rtt" "$loss" "$index" || { echo "${name}: emulation failed"; continue; }
    device_opts=()
    [[ -n $page ]] && device_opts=(--service "127.0.0.1:$page_port")
    nl_start_device "WANB${index}PIN" "device$index" "${device_opts[@]}" >/dev/null || { echo "${name}: device did not start"; continue; }
    nl_attempt "client$index" "WANB${index}PIN" $((9500 + 2 * index)) "$NL_DIRECTORY" 120
    echo "${name}_emulation: $NB_WAN_KIND"
    if [[ $NL_RC != 0 ]]; then
      echo "${name}_connect: failed (punchNAT $NL_RC)"
      nl_stop_client; nl_stop_device
      continue
    fi
    echo "${name}_connect: $NL_MS ms"
    fetch "http://127.0.0.1:$NL_LISTEN/wan.bin"; tunnel=$FETCH_MBPS
    echo "${name}_tunnel_download: $tunnel MB/s$FETCH_NOTE"
    echo "${name}_small_request_tunnel: $(small_ms "http://127.0.0.1:$NL_LISTEN/index.html") ms"
    echo "${name}_small_request_tcp: $(small_ms "http://192.0.2.140:$tcp_port/index.html") ms"
    if [[ -n $page ]]; then
      pt=$(page_ms "http://127.0.0.1:$NL_LISTEN/") pd=$(page_ms "http://127.0.0.1:$page_tcp_port/")
      echo "${name}_page_load_tunnel: $pt ms"
      echo "${name}_page_load_tcp: $pd ms"
      echo "${name}_ratio_page_load_tunnel_to_tcp: $(ratio "$pt" "$pd")"
    fi
    nl_stop_client
    nl_stop_device
    fetch "http://192.0.2.140:$tcp_port/wan.bin"; tcp=$FETCH_MBPS
    echo "${name}_tcp_download: $tcp MB/s$FETCH_NOTE"
    raw_udt $((9700 + 2 * index)) $((9701 + 2 * index)); udt=$UDT_MBPS
    echo "${name}_raw_udt: $udt MB/s"
    echo "${name}_raw_udt_rtt_under_load: $UDT_RTT ms"
    echo "${name}_ratio_tunnel_to_raw_udt: $(ratio "$tunnel" "$udt")"
    echo "${name}_ratio_tunnel_to_tcp: $(ratio "$tunnel" "$tcp")"
  done
done
stop_sites
echo "wan_bench_wall_time: $((SECONDS - started)) s"
