#!/usr/bin/env bash
# halvex.exe under wine on a virtual screen, end to end: the test types an ID
# and a PIN into the dialog, clicks Connect, and the client goes the whole
# cloud way to a device peer of the test bed; the browser request reaches the
# host (a stand-in xdg-open, first on PATH, logs it) with the tunnel's
# loopback address, the device's page comes through that address, and the
# dialog has gone to the notification area; a double click on its icon
# brings it back, and Exit ends the program and the tunnel.
#
# halvex.exe reads no settings at run time: its built-in servers (by default
# directory 127.0.0.1:443, STUN 127.0.0.1:3478) are played by the test bed's
# servers in a network namespace of the test's own, whose loopback holds
# them, the device, the web server and the tunnel's port 8887. Wine and the
# virtual screen run in that namespace too. Everything is removed at the end.
# Usage: gui_e2e.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# Skips (77) without root, a Windows build, wine, Xvfb or xdotool.
set -euo pipefail
bin=$1
winbuild=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
source "$here/../support/wait.sh"
# shellcheck source=../support/cleanup.sh
source "$here/../support/cleanup.sh"
# shellcheck source=../support/wine.sh
source "$here/../support/wine.sh"

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root for its network namespace"
exe=$winbuild/ui/win32/halvex.exe
[[ -f $exe ]] || skip "no $exe"
[[ -x $WINE_BIN ]] || skip "no wine"
for tool in Xvfb xdotool curl; do command -v "$tool" > /dev/null || skip "no $tool"; done
for tool in directoryserver/halvex-directory-server stunserver/halvex-stun-server webserver/halvex-webserver \
            device/halvex-device; do
  [[ -x $bin/testbed/$tool ]] || skip "no $bin/testbed/$tool"
done

# The servers the exe was built for; only loopback ones can be played here.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$winbuild/CMakeCache.txt" 2>/dev/null; }
dir_host=$(setting HALVEX_DIRECTORY_SERVER_HOST); dir_host=${dir_host:-127.0.0.1}
dir_port=$(setting HALVEX_DIRECTORY_SERVER_PORT); dir_port=${dir_port:-443}
stun=$(setting HALVEX_STUN_SERVER_HOST); stun=${stun:-127.0.0.1}
[[ $stun == *:* ]] || stun=$stun:3478
[[ $dir_host == 127.0.0.1 && ${stun%:*} == 127.0.0.1 ]] ||
  skip "halvex.exe was built for servers off this machine ($dir_host, $stun)"

fail() {
  echo "FAIL: $*"
  for log in client device directory stun xdg-open; do
    [[ -f $work/$log.log ]] && { echo "--- $log (tail)"; tail -n 15 "$work/$log.log"; }
  done
  [[ -n ${DISPLAY:-} ]] && import -display "$DISPLAY" -window root "$work/failure.png" 2>/dev/null &&
    cp "$work/failure.png" "${TMPDIR:-/tmp}/halvex-gui-e2e-failure.png" &&
    echo "screen at the failure: ${TMPDIR:-/tmp}/halvex-gui-e2e-failure.png"
  exit 1
}

work=$(mktemp -d)
remove_at_exit "$work"
ns=hxw$$
ip netns add "$ns"
at_exit ip netns del "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }

ID=NASW1N32
PIN=4711
mkdir -p "$work/www" "$work/bin"
echo '<!doctype html><title>Halvex test device</title><h1>Windows client page</h1>' > "$work/www/index.html"
# The host's browser, as wine's winebrowser finds it: it only logs its
# argument.
cat > "$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >> "$work/xdg-open.log"
STUB
chmod 755 "$work/bin/xdg-open"

spawn ip netns exec "$ns" "$bin/testbed/directoryserver/halvex-directory-server" --port "$dir_port" > "$work/directory.log" 2>&1
spawn ip netns exec "$ns" "$bin/testbed/stunserver/halvex-stun-server" --port "${stun#*:}" --alt-port $((${stun#*:} + 1)) \
    > "$work/stun.log" 2>&1
spawn ip netns exec "$ns" "$bin/testbed/webserver/halvex-webserver" "$work/www" 8080 > "$work/web.log" 2>&1
wait_for_log_line 10 "$work/directory.log" "listening on" || fail "directory server did not start"
wait_for_log_line 10 "$work/web.log" "web server on" || fail "web server did not start"
ip netns exec "$ns" "$bin/testbed/device/halvex-device" --service 127.0.0.1:8080 --id-pin-file - \
    --directory "127.0.0.1:$dir_port" --stun "$stun" <<< "$ID$PIN" > "$work/device.log" 2>&1 &
own_pid $!
wait_for_log_line 15 "$work/device.log" "waiting for calls" || fail "device did not register"

xvfb_up "$ns" || fail "no virtual screen"
wine_prefix_up "$work/prefix" "$ns"
# The exe is started in a folder of its own; the stub comes first on PATH.
mkdir -p "$work/run"
cp "$exe" "$work/run/halvex.exe"
(cd "$work/run" && PATH="$work/bin:$PATH" wine_run "$WINEPREFIX" "$work/run/halvex.exe" > "$work/client.log" 2>&1) &
own_pid $!

x() { in_ns xdotool "$@"; }
win=$(in_ns timeout 60 xdotool search --sync --limit 1 --onlyvisible --name '^pellum$') || fail "no dialog"
sleep 1.5   # the 1 s fade-in, after which the fields show
# Click into each field (its placeholder gets selected) and type over it,
# then Connect; the points are the fields' and the button's centres.
x mousemove --window "$win" 171 97 click 1 sleep 0.3 type --delay 40 "$ID"
x mousemove --window "$win" 171 155 click 1 sleep 0.3 type --delay 40 "$PIN"
[[ -n ${HALVEX_GUI_SHOT:-} ]] && in_ns import -window root "$HALVEX_GUI_SHOT"
x mousemove --window "$win" 99 207 click 1

wait_for_file 120 "$work/xdg-open.log" || fail "the browser was never asked for"
url=$(head -n 1 "$work/xdg-open.log")
[[ $url == http://127.0.0.1:8887 || $url == http://127.0.0.1:8887/ ]] || fail "browser asked for '$url'"
page=$(in_ns curl -sS --max-time 30 http://127.0.0.1:8887/) || fail "nothing at 127.0.0.1:8887"
[[ $page == *"<h1>Windows client page</h1>"* ]] || fail "the device's page did not come through: $page"
# Hidden in the notification area once the tunnel stands.
hidden() { ! x search --onlyvisible --name '^pellum$' > /dev/null 2>&1; }
wait_for 10 hidden || fail "the dialog did not hide"
# Back with a double click on its icon: without a window manager, wine's
# notification area is a small window of its own, icons from its left end.
tray=$(x search --limit 1 --name '^Wine System Tray$') || fail "no notification area"
eval "$(x getwindowgeometry --shell "$tray")"
x mousemove $((X + 9)) $((Y + 9)) click --repeat 2 --delay 80 1
shown() { x search --onlyvisible --name '^pellum$' > /dev/null 2>&1; }
wait_for 10 shown || fail "a double click on the icon did not bring the dialog back"
# Exit stops the tunnel and ends the program.
sleep 0.5
x mousemove --window "$win" 241 207 click 1
gone_window() { ! x search --name '^pellum$' > /dev/null 2>&1; }
wait_for 20 gone_window || fail "Exit did not end the program"
! in_ns curl -sS --max-time 5 http://127.0.0.1:8887/ > /dev/null 2>&1 || fail "the tunnel still serves after Exit"
echo "gui: typed ID and PIN, Connect; the browser was sent to $url, the device's page came through;"
echo "gui: the dialog went to the notification area, came back on a double click, and Exit ended it"
