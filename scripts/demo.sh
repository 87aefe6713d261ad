#!/usr/bin/env bash
# The demo: installs everything, builds the client for a local testbed, and
# starts that testbed in network namespaces:
#   public segment   coturn (classic STUN on 198.51.100.1/.2) and the
#                    directory server (203.0.113.1:443)
#   client LAN       behind router A (port-restricted NAT): the desktop client
#                    and the browser it opens
#   device LAN       behind router B (port-restricted NAT): the device peer in
#                    front of the device's web interface (nginx, unprivileged)
# The client runs in its own namespace, so its LAN probe never leaves the
# machine and the browser it opens reaches 127.0.0.1:8887 of that namespace.
# It runs as the user who called sudo, or as the system user halvex-demo
# (made for it) when root called the demo directly: never as root.
#
#   ./scripts/demo.sh          the cloud demo: type the printed ID and PIN, Connect
#   ./scripts/demo.sh --lan    the device on the client's LAN: Connect offers it
#   ./scripts/demo.sh --check  no window: a full connection attempt by ID and
#                              PIN from the client namespace, the device's page
#                              loaded through the tunnel by chromium, which
#                              checks every object on it, then exit
# Without a display the client runs on a virtual screen; the demo then types
# the ID and PIN itself, presses Connect, and saves screenshots of the dialog
# and of the browser showing the device's page (build-demo/screenshots/).
# One demo at a time: a second one says so and leaves the first alone.
# Ctrl-C ends the demo and removes everything it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=cloud
case ${1:-} in
  --lan) mode=lan ;; --check) mode=check ;; "") ;;
  *) echo "usage: $0 [--lan|--check]"; exit 2 ;;
esac
[[ $(id -u) == 0 ]] || { echo "the demo builds network namespaces: run it as root (sudo $0)"; exit 1; }

# One demo at a time. The lock belongs to this shell alone (every program it
# starts goes without it), so it ends with the demo however the demo ends.
lockfile=/run/lock/halvex-demo.lock
exec {lock_fd}<>"$lockfile"
if ! flock -n "$lock_fd"; then
  echo "A Halvex demo is already running (process $(head -c 20 "$lockfile" | tr -cd 0-9)). It is left alone;"
  echo "end it first (Ctrl-C where it runs), then start this one again."
  exit 1
fi
echo "$$" > "$lockfile"

bash scripts/install-deps.sh
# The client's built-in servers are the testbed's.
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_BUILD_TESTS=OFF \
  -DHALVEX_STUN_SERVER_HOST=198.51.100.1 -DHALVEX_DIRECTORY_SERVER_HOST=203.0.113.1 \
  -DHALVEX_DIRECTORY_SERVER_PORT=443
cmake --build build-demo -j"$(nproc)"
bin=$root/build-demo
shots=$bin/screenshots

ID=NAS7D3M0
PIN=4711
# The ID and PIN reach the programs here and only here: the device peer and
# the command-line client of --check take them from these, the dialog gets
# them typed (type_id_pin below).
# The ID and PIN reach the tools on standard input: a command line is
# readable by every local user.
device_idpin=(--id-pin-file -)
client_idpin=(--id-pin-file -)

prefix=hxdemo
source testbed/nat/natbed.sh
source testbed/website/browser.sh   # ws_make, ws_start, wb_load, wb_sandbox_check
source tests/support/wait.sh        # wait_for

# The user the client (and the browser it opens) runs as.
if [[ -n ${SUDO_USER:-} && $SUDO_USER != root ]] && id -u "$SUDO_USER" >/dev/null 2>&1; then
  user=$SUDO_USER
else
  user=halvex-demo
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --create-home --home-dir /var/lib/halvex-demo --shell /usr/sbin/nologin "$user"
    echo "Made the system user $user (home /var/lib/halvex-demo) for the desktop client; it is kept for later demos."
  fi
fi
home=$(getent passwd "$user" | cut -d: -f6)
as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups)

work=$(mktemp -d /tmp/halvex-demo.XXXXXX)
chmod 755 "$work"
lan_ns=()
xvfb_pid=
cleanup() {
  trap - EXIT INT TERM HUP
  exec 2>/dev/null   # no job notices for what we end here
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  nb_ns_del "${lan_ns[@]}"
  nb_down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
  : > "$lockfile"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
nb_down "$prefix" >/dev/null 2>&1 || true   # a demo that was killed outright

# bg CMD...: start CMD in the background without the demo's lock.
bg() { ws_exec_clean "$@" & }
# bg_input TEXT COMMAND...: as bg, with TEXT on the command's standard input
# (a job started with & would otherwise read /dev/null).
bg_input() { local text=$1; shift; ws_exec_clean "$@" <<< "$text" & }
log_has() { has_line "$work/$1.log" "$2"; }

# The device's web interface (nginx, as the demo's user).
ws_make "$work/site"
if [[ $mode == lan ]]; then
  # Client and device on one LAN segment, no cloud at all.
  lan_ns=("$prefix-c" "$prefix-l")
  nb_pair_up "$prefix-c" "$prefix-l"
  # Port 80 without privileges, in this namespace only.
  ip netns exec "$prefix-l" sysctl -qw net.ipv4.ip_unprivileged_port_start=80
  ws_start "$work/site" 80 192.0.2.11 "$user" "$prefix-l" || { echo "the device's web server did not start"; exit 1; }
  bg ip netns exec "$prefix-l" "$bin/testbed/lanresponder/halvex-lan-responder" --interface 192.0.2.11 \
      --host pellum-demo --quiet > "$work/lan.log" 2>&1
  client_ns=$prefix-c
  page_url=http://192.0.2.11/
else
  nb_up "$prefix" || { echo "the testbed did not come up"; exit 1; }
  bg ip netns exec "$prefix-pub" turnserver -n -L 198.51.100.1 -L 198.51.100.2 -p 3478 --alt-listening-port 3479 \
      --stun-only --no-auth --no-tcp --no-tls --no-dtls --no-cli --log-file stdout --simple-log \
      --pidfile "$work/turnserver.pid" > "$work/coturn.log" 2>&1
  bg ip netns exec "$prefix-pub" "$bin/testbed/directoryserver/halvex-directory-server" --address 203.0.113.1 \
      --port 443 > "$work/directory.log" 2>&1
  ws_start "$work/site" 8080 127.0.0.1 "$user" "$prefix-d" || { echo "the device's web server did not start"; exit 1; }
  wait_for 10 log_has directory "listening on" || { echo "the directory server did not start"; exit 1; }
  bg_input "$ID$PIN" ip netns exec "$prefix-d" "$bin/testbed/device/halvex-device" --service 127.0.0.1:8080 \
      "${device_idpin[@]}" --directory 203.0.113.1:443 --stun 198.51.100.1 > "$work/device.log" 2>&1
  wait_for 10 log_has device "waiting for calls" || { cat "$work/device.log"; echo "the device did not register"; exit 1; }
  client_ns=$prefix-c
  page_url=http://127.0.0.1:8887/
fi

mkdir -p "$shots"
rm -f "$shots"/*.png
if [[ $mode == check ]]; then
  bg_input "$ID$PIN" ip netns exec "$client_ns" "${as_user[@]}" "$bin/tools/halvex-tunnel" \
      --directory 203.0.113.1:443 --stun 198.51.100.1 "${client_idpin[@]}" --local-port 9123 > "$work/client.log" 2>&1
  wait_for 90 log_has client "tunnel up" || { cat "$work/client.log"; echo "demo check: no tunnel"; exit 1; }
  mkdir -p "$work/check"
  out=$(wb_load "$page_url" "$work/check" "$user" "$client_ns" "$shots/check-browser.png") ||
    { echo "$out"; echo "demo check: the device's page did not come through intact"; exit 1; }
  echo "$out"
  echo "demo check: $(grep -m1 'NatType' "$work/client.log"); chromium as $user loaded the device's page"
  echo "through the tunnel, every object intact. Screenshot: $shots/check-browser.png"
  exit 0
fi

headless=
if [[ -z ${DISPLAY:-} ]]; then
  # No desktop: a virtual screen, so the client still runs for real.
  for n in $(seq 47 80); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break; done
  bg Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1
  xvfb_pid=$!
  export DISPLAY=:$n
  headless=1
  wait_for 10 xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "the virtual screen did not start"; exit 1; }
  echo "No DISPLAY: the client runs on the virtual screen $DISPLAY."
fi

# The browser the client opens: a fresh chromium in the client's namespace
# with a profile of its own. A browser the user already runs lives outside
# that namespace, where 127.0.0.1:8887 is not the tunnel. Anything but the
# device's page goes to a proxy where nothing listens, so the browser sends
# nothing out of the testbed.
mkdir -p "$work/bin" "$work/client" "$work/browser-profile" "$work/runtime"
cp "$bin/ui/qt/halvex" "$work/bin/halvex"   # the build may sit where the user cannot read
wb_sandbox_check "$user"
sandbox_flag=
[[ $WB_SANDBOX == on ]] || sandbox_flag=--no-sandbox
cat > "$work/bin/xdg-open" <<EOF
#!/bin/sh
# The demo's default browser (the client opens its page with xdg-open).
exec chromium $sandbox_flag --user-data-dir="$work/browser-profile" --no-first-run \\
  --no-default-browser-check --disable-background-networking --disable-component-update \\
  --disable-sync --disable-default-apps --no-pings --disable-domain-reliability --password-store=basic \\
  --proxy-server=http://127.0.0.1:9 --proxy-bypass-list="127.0.0.1;192.0.2.11" \\
  --window-position=0,0 --window-size=1280,800 "\$@" > "$work/browser.log" 2>&1
EOF
chmod 755 "$work/bin/xdg-open"
touch "$work/browser.log"
chown "$user:" "$work/client" "$work/browser-profile" "$work/runtime" "$work/browser.log"
chmod 700 "$work/runtime"
echo "The client runs as $user, the browser it opens too (chromium sandbox: $WB_SANDBOX)."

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
echo "Close the dialog with Exit, or press Ctrl-C here. The client's log: $work/client.log"
env_vars=(HOME="$home" USER="$user" LOGNAME="$user" PATH="$work/bin:/usr/bin:/bin" DISPLAY="$DISPLAY"
          LANG="${LANG:-C.UTF-8}" XDG_RUNTIME_DIR="$work/runtime")
[[ -n ${XAUTHORITY:-} ]] && env_vars+=(XAUTHORITY="$XAUTHORITY")
cd "$work/client"
# In the background, so Ctrl-C (or a TERM) reaches the clean-up at once.
bg ip netns exec "$client_ns" "${as_user[@]}" env -i "${env_vars[@]}" stdbuf -oL -eL "$work/bin/halvex" > "$work/client.log" 2>&1
client_pid=$!

if [[ -n $headless ]]; then
  # Nobody can see the virtual screen: type the ID and PIN, press Connect,
  # and photograph what happens.
  shoot() { import -display "$DISPLAY" -window "$1" "$2"; }
  x() { xdotool "$@"; }
  win=$(timeout 30 xdotool search --sync --limit 1 --onlyvisible --name '^pellum$') ||
    { echo "the dialog did not appear"; exit 1; }
  verdict_seen() { grep -q 'GET /report?verdict=' "$work/site/access.log" 2>/dev/null; }
  type_id_pin() {  # clicks into each field (its placeholder gets selected) and types over it
    x mousemove --window "$win" 170 98 click 1 sleep 0.3 type --delay 40 "$ID"
    x mousemove --window "$win" 170 155 click 1 sleep 0.3 type --delay 40 "$PIN"
  }
  sleep 1.5   # the dialog's 1 s fade-in
  type_id_pin
  shoot "$win" "$shots/dialog-typed.png"
  x mousemove --window "$win" 99 208 click 1
  if [[ $mode == lan ]]; then
    # The question comes after 5 s without a further answer.
    other_window() { xdotool search --onlyvisible --name . 2>/dev/null | grep -vxm1 "$win"; }
    wait_for 30 other_window > /dev/null || { tail "$work/client.log"; echo "no question about the LAN device"; exit 1; }
    box=$(other_window)
    sleep 1   # the question box is drawn
    shoot root "$shots/lan-question.png"
    x windowfocus "$box" key Return   # Yes: the device's own page, directly
  else
    # The attempt is under way once the NAT test has answered.
    wait_for 30 log_has client "NatType" || { tail "$work/client.log"; echo "no connection attempt"; exit 1; }
    shoot "$win" "$shots/dialog-after-connect.png"
  fi
  wait_for 120 verdict_seen || { tail "$work/client.log"; echo "the browser did not show the device's page"; exit 1; }
  sleep 1   # the verdict was sent once painted; the screen may lag a little
  browser_shot=$shots/browser-through-tunnel.png
  [[ $mode == lan ]] && browser_shot=$shots/browser-lan-direct.png
  shoot root "$browser_shot"
  echo
  echo "The browser's verdict on the device's page: $(sed -n 's/.*GET \/report?verdict=\([^& ]*\).*/\1/p' "$work/site/access.log" | head -n1 | sed 's/%2F/\//')"
  echo "Screenshots:"
  for f in "$shots"/dialog-typed.png "$shots"/dialog-after-connect.png "$shots"/lan-question.png "$browser_shot"; do
    [[ -f $f ]] && echo "    $f"
  done
  echo "The demo keeps running until Ctrl-C."
fi
wait "$client_pid" || true
if [[ $mode == lan ]]; then
  # Yes ends the client at once; the page it opened stays until the browser
  # is closed or Ctrl-C.
  while [[ -n $(ip netns pids "$client_ns" 2>/dev/null) ]]; do sleep 1; done
fi
