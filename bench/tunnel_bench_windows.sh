#!/usr/bin/env bash
# The Windows client's tunnel under wine against the Linux client on the
# same path: one private network namespace (loopback only) holding the web
# server, two device peers (libudt) and, one after the other, the Linux
# halvex-tunnel and halvex-tunnel.exe under wine, each with its own tunnel.
# Prints one figure a line, "name: value unit": latency of a small request
# (median and p99 of 200), one download and one upload of
# $WIN_BENCH_MB megabytes (default 32), the
# clients' CPU during the transfers, and the ratios Windows / Linux.
#
# Wine's share: the same ping-pong program (bench/PingPong.cpp) built natively
# and with mingw-w64 measures a UDP and a TCP round trip on loopback, so the
# time wine adds to each socket round trip is known; and the CPU that
# wineserver spends during the Windows client's transfers is wine's alone.
#
# Usage: bench/tunnel_bench_windows.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
# (WINDOWS_BUILD_DIR defaults to $HALVEX_WINDOWS_BUILD_DIR, else build-win).
# Needs root (the namespace) and wine.
set -uo pipefail
mb=${WIN_BENCH_MB:-32}
[[ $mb =~ ^[1-9][0-9]*$ ]] || { echo "WIN_BENCH_MB: a number of megabytes"; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
winbin=${2:-${HALVEX_WINDOWS_BUILD_DIR:-$root/build-win}}
# shellcheck source=../testbed/nat/natbed.sh
source "$root/testbed/nat/natbed.sh"   # nb_ns_del; wait.sh
# shellcheck source=../tests/support/wine.sh
source "$root/tests/support/wine.sh"

exe=$winbin/tools/halvex-tunnel.exe
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root for the network namespace"; exit 77; }
wine_check
[[ -f $exe ]] || { echo "SKIP: $exe not built (scripts/build-windows.sh)"; exit 77; }
for tool in tools/halvex-tunnel testbed/device/halvex-device testbed/webserver/halvex-webserver bench/halvex-pingpong; do
  [[ -x $bin/$tool ]] || { echo "FAIL: $bin/$tool not built"; exit 1; }
done
mingw=x86_64-w64-mingw32-g++-posix

ns=hwtb$$
work=$(mktemp -d "${TMPDIR:-/tmp}/$ns.XXXXXX")
prefix=$work/wine
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  wine_down "$prefix"
  nb_ns_del "$ns"
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*"; exit 1; }

{ ip netns add "$ns" && ip -n "$ns" link set lo up; } || fail "namespace"
in_ns() { ip netns exec "$ns" "$@"; }
wine_up "$prefix" "$ns" &
wine_job=$!

mkdir -p "$work/www"
echo ok > "$work/www/tiny.txt"
head -c $((mb << 20)) /dev/urandom > "$work/www/big.bin"
head -c $((mb << 20)) /dev/urandom > "$work/up.bin"
up_sum="$(sha256sum < "$work/up.bin" | cut -d' ' -f1) $((mb << 20))"
if command -v "$mingw" >/dev/null; then
  nice -n 10 "$mingw" -std=c++20 -O2 -static -o "$work/pingpong.exe" "$root/bench/PingPong.cpp" -lws2_32 ||
      fail "pingpong.exe did not build"
fi

web=18080
in_ns "$bin/testbed/webserver/halvex-webserver" "$work/www" "$web" 127.0.0.1 > "$work/web.log" 2>&1 &
wait_for_log_line 10 "$work/web.log" "web server on" || fail "web server did not start"
wait "$wine_job" || fail "wine prefix did not come up"

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.2f", b / s / 1e6 }'; }
percentile() { sort -n "$1" | awk -v p="$2" '{ v[NR] = $1 } END { i = int((p / 100) * NR + 0.999999); if (i < 1) i = 1; printf "%.3f", v[i] * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# CPU seconds (user + system) of the namespace's processes whose name starts
# with PATTERN (wine shortens a Windows program's name to 15 characters).
cpu_of() {
  local pid total=0 t
  for pid in $(ip netns pids "$ns"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == $1* ]] || continue
    t=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + t))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
# The prefix's wineserver (the only one in the namespace).
wineserver_cpu() { cpu_of wineserver; }

declare -A fig=()
wineserver_transfers=0
# measure NAME COMM PORT: figures through the client now listening on PORT
# (its process name COMM); sets fig[lat_NAME], fig[down_NAME], fig[up_NAME], fig[cpu_NAME].
measure() {
  local name=$1 comm=$2 t c0 c1 s0 s1 answer url=http://127.0.0.1:$3
  : > "$work/lat-$name"
  for _ in $(seq 200); do in_ns curl -s -o /dev/null -w '%{time_total}\n' "$url/tiny.txt" >> "$work/lat-$name"; done
  fig[lat_$name]="$(percentile "$work/lat-$name" 50)"
  echo "${name}_latency_median: $(percentile "$work/lat-$name" 50) ms"
  echo "${name}_latency_p99: $(percentile "$work/lat-$name" 99) ms"
  c0=$(cpu_of "$comm") s0=$(wineserver_cpu)
  t=$(in_ns curl -s --max-time 900 -o "$work/down.bin" -w '%{time_total}' "$url/big.bin") || fail "$name: download"
  cmp -s "$work/down.bin" "$work/www/big.bin" || fail "$name: download differs"
  rm -f "$work/down.bin"
  fig[down_$name]="$(mbps $((mb << 20)) "$t")"
  echo "${name}_download: $(mbps $((mb << 20)) "$t") MB/s"
  # No "Expect: 100-continue": curl would wait a second for an answer first.
  answer=$(in_ns curl -s --max-time 900 -H 'Expect:' -T "$work/up.bin" -w '\n%{time_total}' "$url/upload") ||
      fail "$name: upload"
  [[ $(head -n1 <<< "$answer") == "$up_sum" ]] || fail "$name: upload arrived as $(head -n1 <<< "$answer")"
  t=$(tail -n1 <<< "$answer")
  fig[up_$name]="$(mbps $((mb << 20)) "$t")"
  echo "${name}_upload: $(mbps $((mb << 20)) "$t") MB/s"
  c1=$(cpu_of "$comm") s1=$(wineserver_cpu)
  fig[cpu_$name]="$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.2f", b - a }')"
  echo "${name}_client_cpu_transfers: $(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.2f", b - a }') s"
  if [[ $name == windows ]]; then
    wineserver_transfers=$(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.2f", b - a }')
    echo "windows_wineserver_cpu_transfers: $wineserver_transfers s"
  fi
}

# stop_client PID: SIGTERM, then (bounded) SIGKILL.
stop_client() {
  kill -TERM "$1" 2>/dev/null
  wait_for 20 gone "$1" || kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# device NAME PORT CLIENT_PORT: a device of its own for each client, started
# just before it (a device waits only so long for its client).
device() {
  in_ns "$bin/testbed/device/halvex-device" --port "$2" --client "127.0.0.1:$3" --service "127.0.0.1:$web" \
      > "$work/device-$1.log" 2>&1 &
  device_pid=$!
}

# The Linux client.
device linux 19001 19000
in_ns "$bin/tools/halvex-tunnel" --device 127.0.0.1:19001 --local-port 19000 --listen-port 8887 \
    > "$work/client-linux.log" 2>&1 &
pid=$!
wait_for_log_line 60 "$work/client-linux.log" "tunnel up" || fail "Linux tunnel did not come up"
measure linux halvex-tunnel 8887
stop_client "$pid"
stop_client "$device_pid"

# The Windows client, under wine. Its listener gets a port of its own: the
# Linux client's closed connections on 8887 may still be in TIME_WAIT, and
# under wine that keeps a new listener off the port.
device windows 19011 19010
wine_run "$prefix" "$exe" --device 127.0.0.1:19011 --local-port 19010 --listen-port 8888 \
    > "$work/client-windows.log" 2>&1 < /dev/null &
pid=$!
wait_for_log_line 90 "$work/client-windows.log" "tunnel up" || { tail -n 20 "$work/client-windows.log"; fail "Windows tunnel did not come up"; }
measure windows halvex-tunnel. 8888
stop_client "$pid"
stop_client "$device_pid"

echo "ratio_windows_to_linux_download: $(ratio "${fig[down_windows]}" "${fig[down_linux]}")"
echo "ratio_windows_to_linux_upload: $(ratio "${fig[up_windows]}" "${fig[up_linux]}")"
echo "ratio_windows_to_linux_latency_median: $(ratio "${fig[lat_windows]}" "${fig[lat_linux]}")"
echo "ratio_windows_to_linux_client_cpu: $(ratio "${fig[cpu_windows]}" "${fig[cpu_linux]}")"
echo "wineserver_share_of_windows_cpu: $(ratio "$wineserver_transfers" "$(awk -v a="${fig[cpu_windows]}" -v b="$wineserver_transfers" 'BEGIN { print a + b }')")"

# Wine's price per socket round trip: the same program natively and under
# wine, against a native echo in the same namespace.
if [[ -f $work/pingpong.exe ]]; then
  port=5000
  # serve KIND PORT: a native echo for one pinger; sets server.
  serve() {
    in_ns "$bin/bench/halvex-pingpong" serve "$1" "$2" 30 > "$work/serve-$2.log" 2>&1 &
    server=$!
    wait_for_log_line 5 "$work/serve-$2.log" "serving" || fail "ping-pong server"
  }
  for kind in udp tcp; do
    serve "$kind" "$port"
    native=$(in_ns "$bin/bench/halvex-pingpong" ping "$kind" "$port" 5000 | sed -n "s/^pingpong_${kind}_median: \([0-9.]*\) us$/\1/p")
    wait "$server"
    port=$((port + 1))
    serve "$kind" "$port"
    winever=$(WINE_LIMIT=60 wine_run "$prefix" "$work/pingpong.exe" ping "$kind" "$port" 5000 < /dev/null | tr -d '\r' |
              sed -n "s/^pingpong_${kind}_median: \([0-9.]*\) us$/\1/p")
    wait "$server"
    port=$((port + 1))
    echo "pingpong_${kind}_native_median: $native us"
    echo "pingpong_${kind}_wine_median: $winever us"
    echo "wine_extra_per_${kind}_round_trip: $(awk -v a="$winever" -v b="$native" 'BEGIN { printf "%.1f", a - b }') us"
  done
else
  echo "wine_extra_per_round_trip: n/a (no $mingw to build pingpong.exe)"
fi
