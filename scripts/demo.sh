#!/usr/bin/env bash
# The demo: installs everything, builds the client for a local testbed, and
# starts that testbed in network namespaces:
#   public segment   coturn (classic STUN on 198.51.100.1/.2) and the
#                    directory server (203.0.113.1:443)
#   client LAN       behind router A (port-restricted NAT): the desktop client
#   device LAN       behind router B (port-restricted NAT): the device peer in
#                    front of a small web page
# The client runs in its own namespace, so its LAN probe never leaves the
# machine and the browser it opens reaches 127.0.0.1:8887 of that namespace.
#
#   ./scripts/demo.sh          the cloud demo: type the printed ID and PIN, Connect
#   ./scripts/demo.sh --lan    the device on the client's LAN: Connect offers it
#   ./scripts/demo.sh --check  no window: a full connection attempt by ID and
#                              PIN from the client namespace, the page fetched
#                              through the tunnel and compared, then exit
# Ctrl-C ends the demo and removes everything it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=cloud
case ${1:-} in
  --lan) mode=lan ;; --check) mode=check ;; "") ;;
  *) echo "usage: $0 [--lan|--check]"; exit 2 ;;
esac
[[ $(id -u) == 0 ]] || { echo "the demo builds network namespaces: run it as root"; exit 1; }

bash scripts/install-deps.sh
# The client's built-in servers are the testbed's.
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_BUILD_TESTS=OFF \
  -DHALVEX_STUN_SERVER_HOST=198.51.100.1 -DHALVEX_DIRECTORY_SERVER_HOST=203.0.113.1 \
  -DHALVEX_DIRECTORY_SERVER_PORT=443
cmake --build build-demo -j"$(nproc)"
bin=$root/build-demo

ID=NAS7D3M0
PIN=4711
prefix=hxdemo
work=$(mktemp -d /tmp/halvex-demo.XXXXXX)
source testbed/nat/natbed.sh
lan_ns=()
xvfb_pid=
cleanup() {
  trap - EXIT INT TERM
  exec 2>/dev/null   # no job notices for what we end here
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  for ns in "${lan_ns[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null || true
  done
  nb_down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
nb_down "$prefix" >/dev/null 2>&1 || true   # a demo that was killed outright

mkdir -p "$work/www"
cat > "$work/www/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>pellum storage</title></head>
<body style="font-family:sans-serif;margin:3em;background:#f4f8fb">
<h1>Your storage device</h1>
<p>This page comes from the device's own web service, carried through the
UDT tunnel between two NATs.</p>
</body></html>
HTML

if [[ $mode == lan ]]; then
  # Client and device on one LAN segment, no cloud at all.
  for r in c l; do ip netns add "$prefix-$r"; lan_ns+=("$prefix-$r"); ip -n "$prefix-$r" link set lo up; done
  ip -n "$prefix-c" link add eth0 type veth peer name eth0 netns "$prefix-l"
  ip -n "$prefix-c" addr add 192.0.2.10/24 dev eth0
  ip -n "$prefix-l" addr add 192.0.2.11/24 dev eth0
  ip -n "$prefix-c" link set eth0 up
  ip -n "$prefix-l" link set eth0 up
  ip -n "$prefix-c" route add default via 192.0.2.11
  ip -n "$prefix-l" route add default via 192.0.2.10
  ip netns exec "$prefix-l" "$bin/testbed/webserver/halvex-webserver" "$work/www" 80 192.0.2.11 \
      > "$work/web.log" 2>&1 &
  ip netns exec "$prefix-l" "$bin/testbed/lanresponder/halvex-lan-responder" --interface 192.0.2.11 \
      --host pellum-demo --quiet > "$work/lan.log" 2>&1 &
  client_ns=$prefix-c
else
  nb_up "$prefix" || { echo "the testbed did not come up"; exit 1; }
  nb_exec "$prefix" pub turnserver -n -L 198.51.100.1 -L 198.51.100.2 -p 3478 --alt-listening-port 3479 \
      --stun-only --no-auth --no-tcp --no-tls --no-dtls --no-cli --log-file stdout --simple-log \
      --pidfile "$work/turnserver.pid" > "$work/coturn.log" 2>&1 &
  nb_exec "$prefix" pub "$bin/testbed/directoryserver/halvex-directory-server" --address 203.0.113.1 --port 443 \
      > "$work/directory.log" 2>&1 &
  nb_exec "$prefix" d "$bin/testbed/webserver/halvex-webserver" "$work/www" 8080 > "$work/web.log" 2>&1 &
  for _ in $(seq 100); do grep -q "listening on" "$work/directory.log" && break; sleep 0.1; done
  # The ID and PIN go in on standard input: a command line is readable by every local user.
  nb_exec "$prefix" d "$bin/testbed/device/halvex-device" --service 127.0.0.1:8080 --id-pin-file - \
      --directory 203.0.113.1:443 --stun 198.51.100.1 > "$work/device.log" 2>&1 <<< "$ID$PIN" &
  for _ in $(seq 100); do grep -q "waiting for calls" "$work/device.log" && break; sleep 0.1; done
  grep -q "waiting for calls" "$work/device.log" || { cat "$work/device.log"; echo "the device did not register"; exit 1; }
  client_ns=$prefix-c
fi

if [[ $mode == check ]]; then
  ip netns exec "$client_ns" "$bin/tools/halvex-tunnel" --directory 203.0.113.1:443 --stun 198.51.100.1 \
      --id-pin-file - --local-port 9123 > "$work/client.log" 2>&1 <<< "$ID$PIN" &
  for _ in $(seq 900); do grep -q "tunnel up" "$work/client.log" && break; sleep 0.1; done
  grep -q "tunnel up" "$work/client.log" || { cat "$work/client.log"; echo "demo check: no tunnel"; exit 1; }
  page=$(ip netns exec "$client_ns" curl -sS http://127.0.0.1:8887/)
  [[ $page == "$(cat "$work/www/index.html")" ]] || { echo "demo check: the page differs"; exit 1; }
  echo "demo check: $(grep -m1 'NatType' "$work/client.log"), device page fetched through the tunnel"
  exit 0
fi

if [[ -z ${DISPLAY:-} ]]; then
  # No desktop: a virtual screen, so the client still runs for real.
  Xvfb :47 -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:47
  echo "No DISPLAY: the client runs on the virtual screen $DISPLAY."
fi
mkdir -p "$work/client"
echo
if [[ $mode == lan ]]; then
  echo "Demo (LAN): the device pellum-demo answers on the client's LAN at 192.0.2.11."
  echo "Type any ID and PIN and press Connect: the client offers to open the device's page."
else
  echo "Demo: client behind NAT A, device behind NAT B, servers on the public segment."
  echo "    ID:  $ID"
  echo "    PIN: $PIN"
  echo "Type them, press Connect: the browser opens the device's page through the tunnel."
  echo "(Inside the client's namespace: ip netns exec $client_ns curl http://127.0.0.1:8887/)"
fi
echo "Close the dialog with Exit, or press Ctrl-C here."
cd "$work/client"
# In the background, so Ctrl-C (or a TERM) reaches the clean-up at once.
ip netns exec "$client_ns" env DISPLAY="$DISPLAY" "$bin/ui/qt/halvex" &
wait $! || true
