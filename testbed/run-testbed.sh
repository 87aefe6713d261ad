#!/usr/bin/env bash
# One command for a local testbed on loopback: directory server, STUN server,
# a web server with a sample page, and the device registered for ID+PIN.
# Usage: testbed/run-testbed.sh [BUILD_DIR]
# It asks for the ID and the PIN (or reads them from standard input, one line
# each): on the command line every local user could read them.
# Then, for example, with the ID followed by the PIN on standard input:
#   BUILD_DIR/tools/halvex-tunnel --directory 127.0.0.1:31443 --stun 127.0.0.1:31478 \
#       --id-pin-file - --local-port 9100
set -euo pipefail
[[ $# -le 1 ]] || { echo "usage: $0 [BUILD_DIR]   (ID and PIN are asked for)"; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}
read -r -p "ID: " id
read -r -s -p "PIN: " pin
echo
# shellcheck source=../tests/support/wait.sh
source "$root/tests/support/wait.sh"
# shellcheck source=../tests/support/cleanup.sh
source "$root/tests/support/cleanup.sh"
work=$(mktemp -d)
remove_at_exit "$work"

mkdir -p "$work/www"
echo '<!doctype html><title>Halvex testbed device</title><h1>Device web page</h1>' > "$work/www/index.html"
spawn "$bin/testbed/directoryserver/halvex-directory-server" --port 31443
spawn "$bin/testbed/stunserver/halvex-stun-server" --port 31478 --alt-port 31479
spawn "$bin/testbed/webserver/halvex-webserver" "$work/www" 31480
wait_for_port 10 31443 && wait_for_port 10 31480 || exit 1
"$bin/testbed/device/halvex-device" --service 127.0.0.1:31480 --id-pin-file - \
    --directory 127.0.0.1:31443 --stun 127.0.0.1:31478 <<< "$id$pin" &
device=$!
own_pid "$device"
unset pin
echo "testbed: directory 127.0.0.1:31443, STUN 127.0.0.1:31478 (alt 127.0.0.2:31479), device for ID $id"
wait "$device"
