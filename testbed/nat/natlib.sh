# shellcheck shell=bash
# Helpers shared by the NAT tests and the NAT benchmark (sourced, not run).
# They drive the programs of the build folder inside the namespaces of
# natbed.sh:
#
#   public namespace: STUN server on 198.51.100.1/.2 ports 3478/3479, directory
#                     server on 203.0.113.1:443
#   device namespace: web server on 127.0.0.1:8080 serving $NL_WORK/www, the
#                     device in cloud mode in front of it
#   client namespace: halvex-tunnel, the client's whole connection attempt,
#                     listening on 127.0.0.1:8887; curl plays the browser
#
# Every client log line is stamped with the wall time in microseconds
# ("<seconds>.<micro> <line>"), so that stages can be timed.
#
# Usage: source natlib.sh; nl_init BINARY_DIR [PREFIX]; ... (clean-up is trapped)
#
# The client: NL_CLIENT (an array) is the command that runs halvex-tunnel in
# the client namespace; nl_init sets it to the Linux build's unless it is set
# already (the Windows tests put the .exe under wine there). NL_AT_EXIT holds
# commands run at exit before the namespaces go (a wine prefix's clean-up).
#
# WAN conditions: NL_WAN="RTT_MS:LOSS_PCT" in the environment puts RTT/2 of
# delay and LOSS_PCT of loss on each router's WAN egress as soon as the
# testbed is up (so every script here takes it); nl_wan changes them later.

NL_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$NL_HERE/natbed.sh"
source "$NL_HERE/../../tests/support/wait.sh"

NL_STUN=198.51.100.1
NL_DIRECTORY=203.0.113.1:443
NL_NO_DIRECTORY=203.0.113.1:444   # nothing listens there: the attempt ends after the NAT test and the probe
NL_LISTEN=8887
NL_AT_EXIT=()

nl_cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  # Every step below runs, whatever fails before it (also under set -e).
  set +e
  local step
  for step in "${NL_AT_EXIT[@]}"; do eval "$step" || true; done
  if [[ -n ${NL_PREFIX:-} ]]; then
    # The emulators first, gently: they let their held packets go and end.
    nb_wan_off "$NL_PREFIX" a 2>/dev/null
    nb_wan_off "$NL_PREFIX" b 2>/dev/null
    nb_down "$NL_PREFIX"
  fi
  [[ -n ${NL_WORK:-} && -d $NL_WORK && -z ${NL_KEEP:-} ]] && rm -rf "$NL_WORK"
  exit "$rc"
}

# nl_init BINARY_DIR [PREFIX]: checks the tools, builds the namespaces, starts
# the servers. Exits 77 (skipped) without root or tools.
nl_init() {
  NL_BIN=$1
  NL_PREFIX=${2:-hx$$}
  local tool
  if [[ $(id -u) != 0 ]]; then echo "SKIP: needs root for network namespaces"; exit 77; fi
  for tool in ip nft conntrack curl sha256sum; do
    command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
  done
  for tool in tools/halvex-tunnel testbed/device/halvex-device testbed/directoryserver/halvex-directory-server \
              testbed/stunserver/halvex-stun-server testbed/webserver/halvex-webserver; do
    [[ -x $NL_BIN/$tool ]] || { echo "FAIL: $NL_BIN/$tool not built"; exit 1; }
  done
  [[ -n ${NL_CLIENT[*]:-} ]] || NL_CLIENT=(ip netns exec "$NL_PREFIX-c" "$NL_BIN/tools/halvex-tunnel")
  NL_WORK=$(mktemp -d "${TMPDIR:-/tmp}/$NL_PREFIX.XXXXXX")
  trap nl_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  nb_up "$NL_PREFIX" || { echo "FAIL: testbed did not come up"; exit 1; }
  mkdir -p "$NL_WORK/www"
  export NB_NETEM=$NL_BIN/testbed/netem/halvex-netem NB_WAN_LOG_DIR=$NL_WORK
  if [[ -n ${NL_WAN:-} ]]; then
    [[ $NL_WAN =~ ^[0-9]+:[0-9.]+$ ]] || { echo "FAIL: NL_WAN is RTT_MS:LOSS_PCT, not $NL_WAN"; exit 2; }
    nl_need_wan
    nl_wan "${NL_WAN%%:*}" "${NL_WAN##*:}" || { echo "FAIL: WAN conditions $NL_WAN"; exit 1; }
    echo "WAN: RTT ${NL_WAN%%:*} ms, loss ${NL_WAN##*:} % each way ($NB_WAN_KIND)"
  fi
}

# nl_need_wan: exits 77 (skipped) when delay and loss cannot be emulated here:
# neither netem in the kernel nor halvex-netem with iptables.
nl_need_wan() {
  [[ -x $NB_NETEM ]] && command -v iptables >/dev/null && return 0
  if ip netns exec "$NL_PREFIX-ra" tc qdisc add dev wan root netem delay 1ms 2>/dev/null; then
    ip netns exec "$NL_PREFIX-ra" tc qdisc del dev wan root 2>/dev/null
    return 0
  fi
  echo "SKIP: no netem in this kernel, and no halvex-netem (libnetfilter-queue-dev) or iptables"
  exit 77
}

# nl_wan RTT_MS LOSS_PCT [SEED]: RTT/2 of delay and LOSS_PCT of loss on both
# routers' WAN egress ("0 0" removes them); each direction draws its losses
# from its own seed.
nl_wan() {
  local half seed=${3:-1}
  half=$(awk -v r="$1" 'BEGIN { printf "%g", r / 2 }')
  nb_wan "$NL_PREFIX" a "$half" "$2" "$seed" && nb_wan "$NL_PREFIX" b "$half" "$2" $((seed + 1))
}

# nl_nat CLIENT_MODE DEVICE_MODE: fresh rules on router A (in front of the
# client) and router B (in front of the device), natbed.sh modes.
nl_nat() { nb_nat "$NL_PREFIX" a "$1" && nb_nat "$NL_PREFIX" b "$2"; }

nl_has() { has_line "$NL_WORK/$1.log" "$2"; }

# Prefixes each line with the wall time (and drops the CR of a Windows
# program's line end).
nl_stamp() { local line; while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "${line%$'\r'}"; done; }

nl_start_servers() {
  nb_exec "$NL_PREFIX" pub "$NL_BIN/testbed/stunserver/halvex-stun-server" --primary 198.51.100.1 \
      --alternate 198.51.100.2 --port 3478 --alt-port 3479 > "$NL_WORK/stun.log" 2>&1 &
  nb_exec "$NL_PREFIX" pub "$NL_BIN/testbed/directoryserver/halvex-directory-server" \
      --address 203.0.113.1 --port 443 > "$NL_WORK/dir.log" 2>&1 &
  wait_for 10 nl_has stun "listening on" || { echo "FAIL: STUN server did not start"; return 1; }
  wait_for 10 nl_has dir "listening on" || { echo "FAIL: directory server did not start"; return 1; }
}

# nl_start_web: a page and a 16 MB file behind the device.
nl_start_web() {
  echo '<html><body><h1>Halvex NAT testbed</h1></body></html>' > "$NL_WORK/www/index.html"
  head -c $((16 << 20)) /dev/urandom > "$NL_WORK/www/big.bin"
  nb_exec "$NL_PREFIX" d "$NL_BIN/testbed/webserver/halvex-webserver" "$NL_WORK/www" 8080 127.0.0.1 \
      > "$NL_WORK/web.log" 2>&1 &
  wait_for 10 nl_has web "web server on" || { echo "FAIL: web server did not start"; return 1; }
}

# nl_nat_type ROLE: what the client's NAT test reports from that namespace
# (c or d). The attempt stops at the unreachable directory right after it.
nl_nat_type() {
  local out
  out=$(timeout 30 ip netns exec "$NL_PREFIX-$1" "$NL_BIN/tools/halvex-tunnel" --directory "$NL_NO_DIRECTORY" \
        --stun "$NL_STUN" --id-pin-file - --local-port 9990 --listen-port 8886 2>&1 <<< natcheck)
  sed -n 's/^NatType: \([0-9]*\)$/\1/p' <<< "$out" | head -n1
}

# nl_start_device IDPIN [LOG [OPTION...]]: the device in cloud mode; waits for
# its registration. Options are handed to halvex-device.
nl_start_device() {
  local idpin=$1 log=${2:-device}
  shift $(( $# >= 2 ? 2 : 1 ))
  # ip netns exec itself (not a shell function) so that $! is the device.
  # The ID and PIN go in on standard input, never on a command line.
  ip netns exec "$NL_PREFIX-d" "$NL_BIN/testbed/device/halvex-device" --service 127.0.0.1:8080 --id-pin-file - \
      --directory "$NL_DIRECTORY" --stun "$NL_STUN" "$@" > "$NL_WORK/$log.log" 2>&1 <<< "$idpin" &
  NL_DEVICE_PID=$!
  wait_for 10 nl_has "$log" "waiting for calls" || { echo "FAIL: device did not register"; return 1; }
}

nl_stop_device() {
  [[ -n ${NL_DEVICE_PID:-} ]] || return 0
  kill "$NL_DEVICE_PID" 2>/dev/null
  if ! wait_for_exit 5 "$NL_DEVICE_PID" 2>/dev/null; then
    # A device that does not end on TERM is stuck: keep every thread's stack
    # beside its log before it is killed.
    if command -v gdb >/dev/null; then
      timeout 60 gdb -batch -p "$NL_DEVICE_PID" -ex 'thread apply all bt' \
        > "$NL_WORK/device-stuck-$(date +%s).txt" 2>&1 || true
    fi
    kill -9 "$NL_DEVICE_PID" 2>/dev/null
  fi
  wait "$NL_DEVICE_PID" 2>/dev/null
  NL_DEVICE_PID=
}

# nl_stop ROLE: end the programs running in that namespace (started by us).
nl_stop() {
  local pids
  mapfile -t pids < <(ip netns pids "$NL_PREFIX-$1" 2>/dev/null || true)
  ((${#pids[@]})) || return 0
  kill "${pids[@]}" 2>/dev/null
  wait_for 5 nl_gone "$1" || kill -9 "${pids[@]}" 2>/dev/null
  wait_for 5 nl_gone "$1"
}

# nl_stop_client: end the client of the last nl_attempt and its log pipeline.
nl_stop_client() {
  nl_stop c
  [[ -n ${NL_CLIENT_JOB:-} ]] && wait "$NL_CLIENT_JOB" 2>/dev/null
  NL_CLIENT_JOB=
}
nl_gone() { [[ -z $(ip netns pids "$NL_PREFIX-$1" 2>/dev/null) ]]; }

# nl_attempt LOG IDPIN LOCAL_PORT [DIRECTORY] [LIMIT_S]: a connection attempt
# in the client namespace. Returns when the tunnel is up (the client keeps
# running) or when the client has ended. Sets NL_RC (the punchNAT result, or
# "none"), NL_MS (its duration), NL_NAT (the client's NatType of the last try).
nl_attempt() {
  local log=$1 idpin=$2 port=$3 directory=${4:-$NL_DIRECTORY} limit=${5:-240}
  : > "$NL_WORK/$log.log"
  rm -f "$NL_WORK/$log.json"
  # The attempt's record goes to $log.json (--report); its last-attempt.json
  # stays in the work folder, not in the user's own state folder.
  { XDG_STATE_HOME=$NL_WORK/state "${NL_CLIENT[@]}" \
        --directory "$directory" --stun "$NL_STUN" --id-pin-file - --local-port "$port" \
        --listen-port "$NL_LISTEN" --report "$NL_WORK/$log.json" 2>&1 <<< "$idpin"
    echo "exit: $?"; } | nl_stamp > "$NL_WORK/$log.log" &
  NL_CLIENT_JOB=$!
  wait_for "$limit" nl_attempt_done "$log"
  local f="$NL_WORK/$log.log"
  NL_RC=$(sed -n 's/^[0-9.]* punchNAT: \(-\{0,1\}[0-9]*\) (\([0-9]*\) ms)$/\1/p' "$f" | tail -n1)
  # shellcheck disable=SC2034  # NL_MS is read by the scripts that source this
  NL_MS=$(sed -n 's/^[0-9.]* punchNAT: \(-\{0,1\}[0-9]*\) (\([0-9]*\) ms)$/\2/p' "$f" | tail -n1)
  NL_NAT=$(sed -n 's/^[0-9.]* NatType: \([0-9]*\)$/\1/p' "$f" | tail -n1)
  [[ -n $NL_RC ]] || NL_RC=none
  [[ -n $NL_NAT ]] || NL_NAT=-
}
nl_attempt_done() { nl_has "$1" "tunnel up:" || nl_has "$1" "exit: "; }

# nl_fetch NAME: fetch a file through the tunnel inside the client namespace;
# true when it arrives byte for byte.
nl_fetch() {
  local got want
  got=$(ip netns exec "$NL_PREFIX-c" curl -sS --max-time 120 "http://127.0.0.1:$NL_LISTEN/$1" | sha256sum | cut -d' ' -f1)
  want=$(sha256sum < "$NL_WORK/www/$1" | cut -d' ' -f1)
  [[ $got == "$want" ]]
}

# nl_stamp_of LOG PATTERN [first|last]: the time stamp of the first (or last)
# line that starts with PATTERN (a fixed string), empty if none.
nl_stamp_of() {
  local which=${3:-first}
  awk -v p="$2" -v w="$which" '{ t = $1; sub(/^[^ ]* /, ""); if (index($0, p) == 1) { if (w == "first") { print t; exit } last = t } }
                               END { if (w == "last" && last != "") print last }' "$NL_WORK/$1.log"
}
