#!/usr/bin/env bash
# End-to-end checks of the tunnel over loopback with real processes: a web
# server, the device peer in front of it, and the client's session driver
# (halvex-tunnel) serving its local listener; curl plays the browser.
# Usage: tunnel_e2e.sh SCENARIO BINARY_DIR
set -euo pipefail

scenario=$1
bin=$2
case $scenario in
  download|upload|concurrent|full_table|browser_abort|device_close|device_killed|stop|stop_attempt|cloud| \
  cloud_retry|cloud_again|slow_reader|stalled_reader|both_ways|squatter) ;;
  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
source "$here/../support/wait.sh"
# shellcheck source=../support/ports.sh
source "$here/../support/ports.sh"
# shellcheck source=../support/cleanup.sh
source "$here/../support/cleanup.sh"

tunnel_ports 13   # the cloud scenarios' servers take base + 10 to base + 12

work=$(mktemp -d)
# halvex-tunnel leaves each attempt's record in the state folder: here, not in the user's.
export XDG_STATE_HOME=$work/state
remove_at_exit "$work"

fail() { echo "FAIL: $*"; echo "--- client log (tail)"; tail -n 30 "$work/client.log" || true;
         echo "--- device log (tail)"; tail -n 10 "$work/device.log" || true; exit 1; }

log_has() { has_line "$work/$1.log" "$2"; }
wait_log() { wait_for_log_line "$1" "$work/$2.log" "$3" "${4:-1}"; }   # wait_log SECONDS NAME TEXT [COUNT]

mkdir -p "$work/www"
echo '<html><body><h1>Halvex</h1></body></html>' > "$work/www/index.html"
head -c 16384 /dev/urandom > "$work/www/small.bin"

start_web() {
  spawn "$bin/testbed/webserver/halvex-webserver" "$work/www" "$web_port" > "$work/web.log" 2>&1
  wait_log 10 web "web server on" || fail "web server did not start"
}
start_device() {
  spawn "$bin/testbed/device/halvex-device" --port "$device_port" --client "127.0.0.1:$client_port" \
      --service "127.0.0.1:$web_port" "$@" > "$work/device.log" 2>&1
  device_pid=$!
}
start_client() {
  spawn "$bin/tools/halvex-tunnel" --device "127.0.0.1:$device_port" --local-port "$client_port" \
      --listen-port "$listen_port" "$@" > "$work/client.log" 2>&1
  client_pid=$!
  wait_log 40 client "tunnel up" || fail "tunnel did not come up"
}
fetch_check() {  # fetch_check NAME: the file arrives byte for byte
  local got
  got=$(curl -sS --max-time 300 "$url/$1" | sha256sum | cut -d' ' -f1)
  [[ $got == $(sha256sum < "$work/www/$1" | cut -d' ' -f1) ]] || fail "$1 differs through the tunnel"
}

start_web
case $scenario in
cloud|cloud_retry)
  # The whole way by ID and PIN: directory server, STUN server, the device
  # registered under its name, the client's cloud rendezvous.
  dir_port=$((base + 10)) stun_port=$((base + 11))
  spawn "$bin/testbed/directoryserver/halvex-directory-server" --port $dir_port > "$work/dir.log" 2>&1
  spawn "$bin/testbed/stunserver/halvex-stun-server" --port $stun_port --alt-port $((base + 12)) > "$work/stun.log" 2>&1
  wait_log 10 dir "listening on" || fail "directory server did not start"
  # cloud_retry: the device botches its first rendezvous, so the client's
  # first connect times out and its second try, one port up and under the
  # "-RETRY" name, has to find the device again.
  extra=(); [[ $scenario == cloud_retry ]] && extra=(--misdial-first)
  spawn "$bin/testbed/device/halvex-device" --service "127.0.0.1:$web_port" --id-pin NAS0042PIN7 \
      --directory "127.0.0.1:$dir_port" --stun "127.0.0.1:$stun_port" "${extra[@]}" > "$work/device.log" 2>&1
  wait_log 10 device "waiting for calls" || fail "device did not register"
  spawn "$bin/tools/halvex-tunnel" --directory "127.0.0.1:$dir_port" --stun "127.0.0.1:$stun_port" \
      --id-pin NAS0042PIN7 --local-port "$client_port" --listen-port "$listen_port" > "$work/client.log" 2>&1
  wait_log 120 client "tunnel up" || fail "tunnel did not come up"
  log_has client "NatType: 2" || fail "NAT type"
  if [[ $scenario == cloud_retry ]]; then
    log_has client "connect: Connection setup failure: connection time out." || fail "first connect did not fail"
    log_has client "Using srcPort: $((client_port + 1))" || fail "no second try on the next port"
    log_has client "-PHONE-RETRY 127.0.0.1 $((client_port + 1)) 2" || fail "no -RETRY registration"
  fi
  fetch_check index.html
  fetch_check small.bin
  ;;
cloud_again)
  # One client process that calls the same device again and again from the
  # same port, as a long-lived client does: after it stopped its own tunnel
  # (SIGHUP), and after the device went away and came back. Each call is new
  # to the device even though its CALLED line reads the same as the last.
  dir_port=$((base + 10)) stun_port=$((base + 11))
  spawn "$bin/testbed/directoryserver/halvex-directory-server" --port $dir_port > "$work/dir.log" 2>&1
  spawn "$bin/testbed/stunserver/halvex-stun-server" --port $stun_port --alt-port $((base + 12)) > "$work/stun.log" 2>&1
  wait_log 10 dir "listening on" || fail "directory server did not start"
  (umask 077; echo NAS0043PIN8 > "$work/idpin")
  device() {
    spawn "$bin/testbed/device/halvex-device" --service "127.0.0.1:$web_port" --id-pin-file "$work/idpin" \
        --directory "127.0.0.1:$dir_port" --stun "127.0.0.1:$stun_port" > "$work/device.log" 2>&1
    device_pid=$!
    wait_log 10 device "waiting for calls" || fail "device did not register"
  }
  device
  spawn "$bin/tools/halvex-tunnel" --directory "127.0.0.1:$dir_port" --stun "127.0.0.1:$stun_port" \
      --id-pin-file "$work/idpin" --local-port "$client_port" --listen-port "$listen_port" --repunch 4 \
      --retry-wait 500 > "$work/client.log" 2>&1
  client_pid=$!
  wait_log 120 client "tunnel up" || fail "tunnel did not come up"
  fetch_check small.bin
  kill -HUP "$client_pid"
  wait_log 10 client "stopTunnel:" || fail "SIGHUP did not stop the tunnel"
  wait_log 60 client "tunnel up" 2 || fail "no tunnel after the client's stop"
  fetch_check small.bin
  kill -TERM "$device_pid"
  wait_for_exit 15 "$device_pid" || fail "device did not end"
  wait_log 30 client "tunnel ended" || fail "the client did not see the device go"
  mv "$work/device.log" "$work/device-1.log"
  device
  wait_log 120 client "tunnel up" 3 || fail "no tunnel after the device came back"
  fetch_check small.bin
  (( $(grep -c "^punchNAT: 0 " "$work/client.log") == 3 )) || fail "not three good attempts"
  kill -TERM "$client_pid"
  wait_for_exit 15 "$client_pid" || fail "client did not end on TERM"
  ;;
download)
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device; start_client
  [[ $(curl -sS "$url/") == *"<h1>Halvex</h1>"* ]] || fail "small page"
  fetch_check big.bin
  log_has client "Create MTCP Channel at 0" || fail "first channel is not 0"
  ;;
upload)
  start_device; start_client
  head -c $((16 << 20)) /dev/urandom > "$work/up.bin"
  answer=$(curl -sS --max-time 300 -T "$work/up.bin" "$url/upload")
  [[ $answer == "$(sha256sum < "$work/up.bin" | cut -d' ' -f1) $((16 << 20))" ]] || fail "upload arrived as: $answer"
  answer=$(curl -sS --max-time 300 --data-binary @"$work/up.bin" "$url/post")
  [[ $answer == "$(sha256sum < "$work/up.bin" | cut -d' ' -f1) $((16 << 20))" ]] || fail "POST arrived as: $answer"
  ;;
concurrent)
  start_device; start_client
  seq 64 | xargs -P 64 -I{} sh -c "curl -sS --max-time 240 -o '$work/c{}.bin' '$url/small.bin'"
  for i in $(seq 64); do cmp -s "$work/c$i.bin" "$work/www/small.bin" || fail "connection $i"; done
  ;;
full_table)
  start_device; start_client
  # 64 idle browser connections take every channel.
  declare -a fds
  for i in $(seq 64); do exec {fd}<>"/dev/tcp/127.0.0.1/$listen_port"; fds+=("$fd"); done
  wait_log 30 client "Create MTCP Channel at 63" || fail "64 channels not made"
  # The 65th must not inherit the idle connections, or closing one here
  # would not close it.
  closers=""
  for fd in "${fds[@]}"; do closers+=" $fd>&-"; done
  eval "curl -sS --max-time 60 -o \"\$work/late.bin\" \"\$url/small.bin\" $closers &"
  late=$!
  # Many passes of the relay go by with the table full and the 65th waiting.
  wait_log 30 client "no available MTCP channel" 10 || fail "full table not reported"
  kill -0 $late 2>/dev/null || fail "65th connection was served while the table was full"
  fd=${fds[10]}
  exec {fd}>&-   # the browser closes one connection: channel 10 is released
  wait $late || { grep -v "no available" "$work/client.log" | tail -20; fail "65th connection failed"; }
  cmp -s "$work/late.bin" "$work/www/small.bin" || fail "65th connection data"
  log_has client "[10]TCP Client disconnected(-1)" || fail "released channel not terminated"
  ;;
browser_abort)
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device; start_client
  # A reader slow enough that the transfer is still running when it gives up.
  curl -sS --limit-rate 2M --max-time 2 -o /dev/null "$url/big.bin" 2>/dev/null && fail "abort did not happen"
  wait_log 20 client "TCP Client disconnected" || fail "aborted channel not terminated"
  fetch_check small.bin
  fetch_check index.html
  log_has client "leave Duvo" && fail "relay ended"
  ;;
device_close)
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device --sessions 2; start_client --repunch 1
  curl -sS --max-time 120 -o "$work/partial.bin" "$url/big.bin" 2>/dev/null &
  dl=$!
  # Well into the transfer before the device leaves.
  wait_for_file 30 "$work/partial.bin" $((1 << 20)) || fail "transfer did not start"
  kill -USR1 "$device_pid"   # the device closes its UDT connection mid-transfer
  wait_log 20 client "leave Duvo TX Main Loop 1 0" || fail "relay did not end"
  wait_log 10 client "g_ShutdownHalvexDone = true" || fail "no done flag"
  log_has client "Shutdown TCP Server" || fail "listener not shut down"
  wait $dl && fail "download finished although the device left"
  # The same process connects again (UDT is not started a second time).
  wait_log 60 client "tunnel up" 2 || fail "second punchNAT did not connect"
  fetch_check small.bin
  ;;
device_killed)
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device; start_client
  curl -sS --max-time 150 -o /dev/null "$url/big.bin" 2>/dev/null &
  wait_log 20 client "use dataLen" || fail "transfer did not start"
  kill -9 "$device_pid"
  # UDT notices a dead peer only after its own ~50 s.
  wait_log 120 client "leave Duvo TX Main Loop 1 0" || fail "relay did not end"
  wait_log 10 client "tunnel ended" || fail "driver did not see the end"
  ! curl -sS --max-time 5 "$url/" 2>/dev/null || fail "listener still open"
  ;;
stop)
  start_device; start_client
  exec {held}<>"/dev/tcp/127.0.0.1/$listen_port"
  wait_log 10 client "Create MTCP Channel at 0" || fail "channel"
  kill -TERM "$client_pid"
  wait_log 5 client "stopTunnel:" || fail "stopTunnel did not return"
  ms=$(sed -n 's/^stopTunnel: \([0-9]*\) ms$/\1/p' "$work/client.log")
  (( ms < 1500 )) || fail "stopTunnel took $ms ms"
  grep -qzF $'leave Duvo TX Main Loop 0 1\nShutdown TCP Server\ng_ShutdownHalvexDone = true\n' "$work/client.log" \
      || fail "shutdown lines"
  ! read -r -t 5 -u "$held" _ || fail "browser connection not closed"
  ;;
stop_attempt)
  # Ctrl+C while the rendezvous waits for a device that never answers: the
  # attempt ends within a wake-up of the engine's thread, with no second
  # try, and the program exits with status 0.
  spawn "$bin/tools/halvex-tunnel" --device "127.0.0.1:$device_port" --local-port "$client_port" \
      --listen-port "$listen_port" > "$work/client.log" 2>&1
  client_pid=$!
  wait_log 10 client "connect to 127.0.0.1:$device_port" || fail "the rendezvous did not start"
  sleep 0.3   # a few handshakes have gone out
  t0=$(date +%s%N)
  kill -INT "$client_pid"
  status=0
  wait "$client_pid" || status=$?
  took=$((($(date +%s%N) - t0) / 1000000))
  (( status == 0 )) || fail "exit status $status"
  (( took < 2000 )) || fail "the program took $took ms to exit"
  ms=$(sed -n 's/^attempt stopped: \([0-9]*\) ms$/\1/p' "$work/client.log")
  [[ -n $ms ]] || fail "no \"attempt stopped\" line"
  (( ms < 100 )) || fail "the attempt took $ms ms to stop"
  log_has client "punchNAT: -5 (" || fail "punchNAT's result"
  (( $(grep -cF "connect to " "$work/client.log") == 1 )) || fail "a second try started"
  ! log_has client "tunnel up" || fail "a tunnel came up"
  ! log_has client "connect: " || fail "the stop was logged as a connect failure"
  grep -qF '"step": "stopped"' "$work/state/halvex/last-attempt.json" || fail "the attempt's record"
  echo "attempt_stop_ms: $ms, exit_after_signal_ms: $took"
  ;;
slow_reader)
  # A player reading at its bitrate: its channel waits, is never cut, and
  # another channel's download still completes.
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device; start_client
  curl -sS --limit-rate 2M --max-time 300 -o "$work/slow.bin" "$url/big.bin" & slow=$!
  wait_for_file 30 "$work/slow.bin" $((4 << 20)) || fail "slow transfer did not start"
  curl -sS --max-time 300 -o "$work/fast.bin" "$url/big.bin" || fail "second download failed"
  cmp -s "$work/fast.bin" "$work/www/big.bin" || fail "second download differs"
  # Queued payload is bounded (64 MiB in all) on top of the usual footprint.
  rss_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$client_pid/status")
  (( rss_kb < (64 + 48) * 1024 )) || fail "client RSS $rss_kb kB"
  wait $slow || fail "slow download failed"
  cmp -s "$work/slow.bin" "$work/www/big.bin" || fail "slow download differs"
  ! log_has client "TCP Client disconnected(-5)" || fail "the slow reader was cut off"
  ;;
stalled_reader)
  # A browser that asks and then never reads loses its channel after 30 s;
  # the tunnel and the other channels go on.
  head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"
  start_device; start_client
  exec {stalled}<>"/dev/tcp/127.0.0.1/$listen_port"
  printf 'GET /big.bin HTTP/1.0\r\n\r\n' >&"$stalled"
  wait_log 90 client "TCP Client disconnected(-5)" || fail "stalled channel not terminated"
  log_has client "handleDuvoUDPEnd: Send to socket fail.1" || fail "no write-failure line"
  fetch_check small.bin
  ! log_has client "leave Duvo" || fail "relay ended"
  exec {stalled}>&-
  ;;
both_ways)
  # Full speed in both directions at once must not stall the tunnel.
  head -c $((256 << 20)) /dev/urandom > "$work/www/big.bin"
  head -c $((256 << 20)) /dev/urandom > "$work/up.bin"
  start_device; start_client
  curl -sS --max-time 300 -o "$work/down.bin" "$url/big.bin" & down=$!
  answer=$(curl -sS --max-time 300 -H 'Expect:' -T "$work/up.bin" "$url/upload")
  wait $down || fail "download failed"
  cmp -s "$work/down.bin" "$work/www/big.bin" || fail "download differs"
  [[ $answer == "$(sha256sum < "$work/up.bin" | cut -d' ' -f1) $((256 << 20))" ]] || fail "upload arrived as: $answer"
  ;;
squatter)
  # Another program holds the listener's port: the attempt fails and the
  # browser is not sent there.
  mkdir -p "$work/squat"; echo squatter > "$work/squat/index.html"
  spawn "$bin/testbed/webserver/halvex-webserver" "$work/squat" "$listen_port" > "$work/squat.log" 2>&1
  wait_log 10 squat "web server on" || fail "squatter did not start"
  start_device
  rc=0
  "$bin/tools/halvex-tunnel" --device "127.0.0.1:$device_port" --local-port "$client_port" \
      --listen-port "$listen_port" > "$work/client.log" 2>&1 || rc=$?
  (( rc == 6 )) || fail "exit code $rc, expected 6"
  log_has client "punchNAT: -6" || fail "result"
  log_has client "createTCPServer.fail: 7" || fail "bind failure line"
  ! log_has client "tunnel up" || fail "tunnel reported up"
  ;;
esac
echo "PASS: $scenario"
