#!/usr/bin/env bash
# Tunnel benchmark on loopback. Prints one figure a line, "name: value unit".
# Baselines (raw UDT, direct TCP) are measured in the same run.
# TUNNEL_BENCH_ENGINE_THREAD=1 runs the clients' engine on a thread of its
# own instead of the relay's (to compare the two in turns).
# Usage: bench/tunnel_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
# shellcheck source=../tests/support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../tests/support/ports.sh
source "$root/tests/support/ports.sh"
# shellcheck source=../tests/support/cleanup.sh
source "$root/tests/support/cleanup.sh"
work=$(mktemp -d)
# halvex-tunnel leaves each attempt's record in the state folder: here, not in the user's.
export XDG_STATE_HOME=$work/state
remove_at_exit "$work"

tunnel_ports 12   # base + 7 to base + 11: the split-header pair below
web=$web_port device=$device_port client=$client_port listen=$listen_port
split_device=$((base + 7)) split_client=$((base + 8)) split_listen=$((base + 11))
mkdir -p "$work/www"
echo ok > "$work/www/tiny.txt"
head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
head -c $((32 << 20)) /dev/urandom > "$work/www/part.bin"
head -c $((64 << 20)) /dev/urandom > "$work/up.bin"
head -c $((4 << 20)) /dev/urandom > "$work/www/small.bin"

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.2f", b / s / 1e6 }'; }
# percentile FILE P: nearest-rank percentile of the numbers in FILE
percentile() { sort -n "$1" | awk -v p="$2" '{ v[NR] = $1 } END { i = int((p / 100) * NR + 0.999999); if (i < 1) i = 1; printf "%.3f", v[i] * 1000 }'; }

spawn "$bin/testbed/webserver/halvex-webserver" "$work/www" "$web" > "$work/web.log" 2>&1
spawn "$bin/testbed/device/halvex-device" --port "$device" --client "127.0.0.1:$client" \
    --service "127.0.0.1:$web" > /dev/null 2>&1
client_args=()
[[ ${TUNNEL_BENCH_ENGINE_THREAD:-0} == 1 ]] && client_args=(--engine-thread)
echo "client_engine_thread: $([[ ${#client_args[@]} -gt 0 ]] && echo own || echo relay)"
spawn "$bin/tools/halvex-tunnel" --device "127.0.0.1:$device" --local-port "$client" --listen-port "$listen" \
    "${client_args[@]}" > "$work/client.log" 2>&1
client_pid=$!
# A second device and client beside the first: the device writes each
# frame's header and payload in separate UDT sends (measured near the end).
spawn "$bin/testbed/device/halvex-device" --port "$split_device" --client "127.0.0.1:$split_client" \
    --service "127.0.0.1:$web" --split-header > /dev/null 2>&1
spawn "$bin/tools/halvex-tunnel" --device "127.0.0.1:$split_device" --local-port "$split_client" \
    --listen-port "$split_listen" "${client_args[@]}" > "$work/split.log" 2>&1
wait_for_log_line 60 "$work/client.log" "tunnel up" || { echo "tunnel did not come up"; exit 1; }
wait_for_log_line 60 "$work/split.log" "tunnel up" || true
wait_for_log_line 60 "$work/web.log" "web server on"

tunnel=http://127.0.0.1:$listen direct=http://127.0.0.1:$web

# Latency first, on the idle tunnel.
for target in tunnel direct; do
  base=${!target}
  : > "$work/lat-$target"
  for _ in $(seq 200); do curl -s -o /dev/null -w '%{time_total}\n' "$base/tiny.txt" >> "$work/lat-$target"; done
  echo "latency_${target}_median: $(percentile "$work/lat-$target" 50) ms"
  echo "latency_${target}_p99: $(percentile "$work/lat-$target" 99) ms"
done

# 64 idle browser connections: client memory.
fds=()
for _ in $(seq 64); do exec {fd}<>"/dev/tcp/127.0.0.1/$listen"; fds+=("$fd"); done
wait_for_log_line 60 "$work/client.log" "Create MTCP Channel at 63" || true
echo "client_rss_64_channels: $(awk '/VmRSS/ { print $2 / 1024 }' /proc/$client_pid/status) MB"
for fd in "${fds[@]}"; do exec {fd}>&-; done

# The client's CPU (user + system, all its threads) per MB moved.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ms_per_mb() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v b="$2" 'BEGIN { printf "%.2f", t / hz * 1000 / (b / 1e6) }'; }

c0=$(ticks $client_pid)
t=$(curl -s -o /dev/null -w '%{time_total}' "$tunnel/big.bin")
c1=$(ticks $client_pid)
tunnel_down=$(mbps $((64 << 20)) "$t")
echo "tunnel_download_1: $tunnel_down MB/s"
echo "client_cpu_download_ms_per_mb: $(ms_per_mb $((c1 - c0)) $((64 << 20))) ms/MB"

# parallel N FILE: MB/s of N simultaneous downloads of FILE, 256 MB in all.
parallel() {
  local start t downloads=()
  start=$(date +%s.%N)
  for _ in $(seq "$1"); do curl -s -o /dev/null "$tunnel/$2" & downloads+=($!); done
  wait "${downloads[@]}"
  t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  mbps $((256 << 20)) "$t"
}
tunnel_8=$(parallel 8 part.bin)
echo "tunnel_download_8_parallel: $tunnel_8 MB/s"
tunnel_64=$(parallel 64 small.bin)
echo "tunnel_download_64_parallel: $tunnel_64 MB/s"

# No "Expect: 100-continue": curl would wait a second for an answer first.
c0=$(ticks $client_pid)
t=$(curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' -T "$work/up.bin" "$tunnel/upload")
c1=$(ticks $client_pid)
tunnel_up=$(mbps $((64 << 20)) "$t")
echo "tunnel_upload_1: $tunnel_up MB/s"
echo "client_cpu_upload_ms_per_mb: $(ms_per_mb $((c1 - c0)) $((64 << 20))) ms/MB"

# The price of one shared stream: a full-speed download beside a channel
# whose reader takes 2 MB/s.
spawn curl -s --limit-rate 2M -o /dev/null "$tunnel/big.bin"
slow=$!
sleep 2
t=$(curl -s -o /dev/null -w '%{time_total}' "$tunnel/part.bin")
echo "tunnel_download_beside_2MBps_reader: $(mbps $((32 << 20)) "$t") MB/s"
kill $slow 2>/dev/null || true

# 64 readers that take 100 kB/s each: the queues, not the channels, hold
# the rest.
slows=()
for _ in $(seq 64); do curl -s --limit-rate 100K -o /dev/null "$tunnel/big.bin" & slows+=($!); done
sleep 8
echo "client_rss_64_slow_readers: $(awk '/VmRSS/ { print $2 / 1024 }' /proc/$client_pid/status) MB"
closed=$(grep -cF "TCP Client disconnected" "$work/client.log" || true)
kill "${slows[@]}" 2>/dev/null || true
wait "${slows[@]}" 2>/dev/null || true
# The relay has let go of all 64 channels (one line each); then a moment for
# the device's side before the idle measurement.
wait_for_log_line 60 "$work/client.log" "TCP Client disconnected" $((closed + 64)) || true
sleep 1

# An idle tunnel: the client's CPU over 10 s, in % of one core.
c0=$(ticks $client_pid); sleep 10; c1=$(ticks $client_pid)
echo "client_cpu_idle: $(awk -v t=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz / 10 * 100 }') %"

t=$(curl -s -o /dev/null -w '%{time_total}' "$direct/big.bin")
tcp=$(mbps $((64 << 20)) "$t")
echo "direct_tcp_download: $tcp MB/s"

udt_send=$(free_ports 2) udt_recv=$((udt_send + 1))
# The same settle time as the relay before the first byte.
spawn "$bin/bench/halvex-udt-stream" --local-port "$udt_send" --peer-port "$udt_recv" --send 256M --settle 300 \
    > /dev/null
sender=$!
udt=$("$bin/bench/halvex-udt-stream" --local-port "$udt_recv" --peer-port "$udt_send" --recv 256M --settle 300 \
      | sed -n 's/^recv_mbps: \([0-9.]*\) MB\/s$/\1/p')
wait $sender || true
echo "raw_udt_stream: $udt MB/s"
echo "ratio_tunnel_to_raw_udt: $(awk -v a="$tunnel_down" -v b="$udt" 'BEGIN { printf "%.4f", a / b }')"
echo "ratio_tunnel_to_tcp: $(awk -v a="$tunnel_down" -v b="$tcp" 'BEGIN { printf "%.4f", a / b }')"
echo "ratio_upload_to_raw_udt: $(awk -v a="$tunnel_up" -v b="$udt" 'BEGIN { printf "%.4f", a / b }')"
echo "ratio_download_8_to_raw_udt: $(awk -v a="$tunnel_8" -v b="$udt" 'BEGIN { printf "%.4f", a / b }')"
echo "ratio_download_64_to_raw_udt: $(awk -v a="$tunnel_64" -v b="$udt" 'BEGIN { printf "%.4f", a / b }')"

# The device that writes each frame's header and payload in separate UDT
# sends (each header a tiny packet), against whole frames: 256 MB downloads
# taken in turns, 5 each, medians compared (64 MB turns were a third of a
# second each, and their medians swung 0.65-0.82 between runs). Its pair
# started with the first, so both devices' read sizes (and so their frame
# sizes) have grown alike. A device's UDT sender speeds up over the first
# gigabyte or so it carries (its rate rises by small steps, and the state
# stays between downloads): a fresh split pair against a used whole-frame
# pair gave 0.74-0.88, and a used split pair against a fresh one 1.2.
# So the split pair first carries what the first pair carried above, about
# 3 x 256 MB, and the turns compare pairs with the same history.
if has_line "$work/split.log" "tunnel up"; then
  head -c $((256 << 20)) /dev/urandom > "$work/www/turn.bin"
  for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$split_listen/turn.bin"; done
  median5() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
  whole=() split=()
  for _ in 1 2 3 4 5; do
    t=$(curl -s -o /dev/null -w '%{time_total}' "$tunnel/turn.bin"); whole+=("$(mbps $((256 << 20)) "$t")")
    t=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$split_listen/turn.bin")
    split+=("$(mbps $((256 << 20)) "$t")")
  done
  rm -f "$work/www/turn.bin"
  whole_mbps=$(median5 "${whole[@]}") split_mbps=$(median5 "${split[@]}")
  echo "tunnel_download_whole_frames: $whole_mbps MB/s"
  echo "tunnel_download_split_header: $split_mbps MB/s"
  echo "ratio_split_header_to_whole_frames: $(awk -v a="$split_mbps" -v b="$whole_mbps" 'BEGIN { printf "%.4f", a / b }')"
else
  echo "tunnel_download_split_header: n/a (the second tunnel did not come up)"
fi

# Last: the time from a stop request to the relay's end, as Exit sees it.
kill -TERM $client_pid
wait_for_log_line 60 "$work/client.log" "stopTunnel:" || true
echo "stop_to_relay_end: $(sed -n 's/^stopTunnel: \([0-9]*\) ms$/\1/p' "$work/client.log") ms"
