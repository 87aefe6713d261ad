#!/usr/bin/env bash
# The demo: installs everything, builds, starts a local testbed (a web server
# with a small page and a large file, and a device peer in front of it) and
# the client's session driver tunnelling to it, then prints the address to
# open. Ctrl-C ends it. With --check it fetches both files through the tunnel,
# compares them and exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0
[[ ${1:-} == --check ]] && check=1
bash scripts/install-deps.sh
bash scripts/build.sh

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www"
cat > "$work/www/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Halvex demo device</title></head>
<body style="font-family:sans-serif;margin:3em">
<h1>Your storage device</h1>
<p>This page was carried from the device's web service through the UDT tunnel.</p>
<p><a href="big.bin">Download a 64 MB file</a></p>
</body></html>
HTML
head -c $((64 << 20)) /dev/urandom > "$work/www/big.bin"

b=build
"$b/testbed/webserver/halvex-webserver" "$work/www" 18080 > "$work/web.log" 2>&1 & pids+=($!)
"$b/testbed/device/halvex-device" --port 19001 --client 127.0.0.1:19000 --service 127.0.0.1:18080 \
    > "$work/device.log" 2>&1 & pids+=($!)
"$b/tools/halvex-tunnel" --device 127.0.0.1:19001 --local-port 19000 --listen-port 8887 \
    > "$work/client.log" 2>&1 & pids+=($!)

for _ in $(seq 400); do grep -q "tunnel up" "$work/client.log" && break; sleep 0.1; done
grep -q "tunnel up" "$work/client.log" || { cat "$work/client.log"; echo "the tunnel did not come up"; exit 1; }
echo
echo "Tunnel up. Open http://127.0.0.1:8887/ in a browser on this machine."
if ((check)); then
  curl -sS http://127.0.0.1:8887/ | grep -q "Your storage device"
  [[ $(curl -sS http://127.0.0.1:8887/big.bin | sha256sum) == $(sha256sum < "$work/www/big.bin") ]]
  echo "demo check: page and 64 MB file arrived intact"
  exit 0
fi
echo "Press Ctrl-C to stop."
wait "${pids[2]}"
