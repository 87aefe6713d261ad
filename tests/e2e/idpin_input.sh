#!/usr/bin/env bash
# The device's ID and PIN reach halvex-tunnel and halvex-device only through
# standard input or a file that only its owner can read: never on the command
# line (every local user can read /proc/PID/cmdline), and never in a log.
# Everything runs on loopback.
# Usage: idpin_input.sh BINARY_DIR
set -euo pipefail

bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
source "$here/../support/wait.sh"
# shellcheck source=../support/ports.sh
source "$here/../support/ports.sh"
# shellcheck source=../support/cleanup.sh
source "$here/../support/cleanup.sh"

base=$(free_ports 9)   # a block of ports free right now, passed on below
dir_port=$base
stun_port=$((base + 1))
stun_alt=$((base + 2))
client_port=$((base + 5))   # the retry uses base + 6
listen_port=$((base + 8))
salt=HALVEX
idpin=NAS0042PIN7
name=$(printf '%s%s' "$idpin" "$salt" | sha256sum | cut -d' ' -f1)
short="${name:0:8}…"

work=$(mktemp -d)
# halvex-tunnel leaves each attempt's record in the state folder: here, not in the user's.
export XDG_STATE_HOME=$work/state
remove_at_exit "$work"

fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done; exit 1; }
log_has() { has_line "$work/$1.log" "$2"; }
wait_log() { wait_for_log_line "$1" "$work/$2.log" "$3"; }   # wait_log SECONDS NAME TEXT
cmdline_lacks() { ! tr '\0' ' ' < "/proc/$1/cmdline" | grep -qF -- "$2"; }

spawn "$bin/testbed/directoryserver/halvex-directory-server" --port "$dir_port" > "$work/directory.log" 2>&1
spawn "$bin/testbed/stunserver/halvex-stun-server" --port "$stun_port" --alt-port "$stun_alt" > "$work/stun.log" 2>&1
wait_log 10 directory "listening on" || fail "directory server did not start"

cloud=(--directory "127.0.0.1:$dir_port" --stun "127.0.0.1:$stun_port" --salt "$salt")
tunnel=("$bin/tools/halvex-tunnel" "${cloud[@]}" --local-port "$client_port" --listen-port "$listen_port")
device=("$bin/testbed/device/halvex-device" --service 127.0.0.1:9 "${cloud[@]}")

# 1. A file that others can read, or one owned by another user, is refused
#    before anything is sent, and the refusal does not echo the secret.
printf '%s\n' "$idpin" > "$work/open.idpin"
for mode in 644 640 604 660; do
  chmod "$mode" "$work/open.idpin"
  for tool in tunnel device; do
    declare -n run=$tool   # that program's command line above
    rc=0
    "${run[@]}" --id-pin-file "$work/open.idpin" > "$work/refused.log" 2>&1 || rc=$?
    (( rc == 2 )) || fail "$tool took a file of mode $mode (exit $rc)"
    log_has refused "open to other users (mode 0$mode)" || fail "$tool: no clear refusal for mode $mode"
    ! log_has refused "$idpin" || fail "$tool echoed the ID and PIN"
  done
done
chmod 600 "$work/open.idpin"
chown 65534 "$work/open.idpin"
rc=0
"${tunnel[@]}" --id-pin-file "$work/open.idpin" > "$work/refused.log" 2>&1 || rc=$?
if (( rc != 2 )) || ! log_has refused "not owned by this user"; then fail "tunnel took a file of another user"; fi
rc=0
"${tunnel[@]}" > "$work/refused.log" 2>&1 < /dev/null || rc=$?
if (( rc != 2 )) || ! log_has refused "--directory needs the ID and PIN"; then fail "tunnel ran without ID and PIN"; fi
log_has refused "--id-pin-file FILE" || fail "usage does not name --id-pin-file"
"${tunnel[@]}" --help > "$work/help.log" 2>&1 || true
log_has help "kept only for tests/e2e/tunnel_e2e.sh" || fail "--help does not say why --id-pin is left"
[[ $(grep -c "REGISTER\|LOOKUP\|CALL" "$work/directory.log" || true) == 0 ]] || fail "a refused run reached the directory"

# 2. The device reads an owner-only file and registers under the name of
#    that ID and PIN; its command line does not hold them.
printf '%s\r\n' "$idpin" > "$work/device.idpin"
chmod 600 "$work/device.idpin"
spawn "${device[@]}" --id-pin-file "$work/device.idpin" > "$work/device.log" 2>&1
device_pid=$!
wait_log 10 directory "REGISTER $name " || fail "the device did not register under its name"
cmdline_lacks "$device_pid" "$idpin" || fail "the device's command line holds the ID and PIN"

# 3. The client reads standard input and calls that device.
"${tunnel[@]}" --id-pin-file - > "$work/client.log" 2>&1 <<< "$idpin" &
client_pid=$!
own_pid "$client_pid"
wait_log 30 directory "CALL $name $name-PHONE" || fail "the client did not call the device"
wait_log 30 directory "LOOKUP $name" || fail "the client did not look the device up"
cmdline_lacks "$client_pid" "$idpin" || fail "the client's command line holds the ID and PIN"

# 4. Neither program's log holds the ID and PIN or the whole name.
for who in client device; do
  ! log_has "$who" "$idpin" || fail "the $who log holds the ID and PIN"
  ! log_has "$who" "$name" || fail "the $who log holds the whole name"
done
log_has client "NatCloudClient.lookup: $short-PHONE" || fail "the client log does not show the shortened name"
log_has device "device: $short via" || fail "the device log does not show the shortened name"
echo "PASS"
