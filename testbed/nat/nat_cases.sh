#!/usr/bin/env bash
# Single cases in the NAT testbed: the NAT test behind each router behaviour,
# and the attempts that must fail with a particular result.
#
# Usage: nat_cases.sh SCENARIO BINARY_DIR
#   recipes        the NatType reported behind every behaviour, from both LANs
#   unregistered   the device's name stays registered with port 0   -> -8
#   no_device      the device's name is not registered at all       -> -14
#   directory      the directory refuses connections, then its packets are dropped -> -10
#   udp_blocked    router A drops all UDP: NatType 3, the probe fails -> -9
#   udp_low        router A passes UDP only from ports below 16384: the NAT test
#                  gets no answer (NatType 3) but the probe does    -> -7
#   firewall       router A routes without translation and drops new inbound
#                  connections: NatType 8                           -> -7
# Exit status 0 on success, 1 on failure, 77 when skipped (no root).
set -uo pipefail

# shellcheck source=cases.sh
source "$(dirname "$0")/cases.sh" "recipes unregistered no_device directory udp_blocked udp_low firewall" "$@"

# expect_attempt LOG IDPIN PORT RC NATTYPE [DIRECTORY] [LIMIT]: one attempt that must end with RC.
expect_attempt() {
  local log=$1 idpin=$2 port=$3 rc=$4 nat=$5 directory=${6:-$NL_DIRECTORY} limit=${7:-120}
  nl_attempt "$log" "$idpin" "$port" "$directory" "$limit"
  nl_has "$log" "exit: " || { nl_stop_client; fail "$log: the attempt did not end within $limit s"; }
  [[ $NL_RC == "$rc" ]] || fail "$log: punchNAT gave $NL_RC, expected $rc"
  [[ $NL_NAT == "$nat" ]] || fail "$log: NatType $NL_NAT, expected $nat"
  grep -qx "[0-9.]* exit: ${rc#-}" "$NL_WORK/$log.log" || fail "$log: exit status is not ${rc#-}"
  nl_has "$log" "tunnel up" && fail "$log: a tunnel came up"
  echo "ok: $log: punchNAT $NL_RC after $NL_MS ms, NatType $NL_NAT"
  nl_stop_client
}
count_lines() { grep -c -- "$2" "$NL_WORK/$1.log" || true; }

nl_start_servers || exit 1

case $scenario in
recipes)
  for mode in open full restricted prc symmetric firewall udpblock udplow; do
    case $mode in open) want=2 ;; full) want=4 ;; restricted) want=5 ;; prc) want=6 ;; symmetric) want=7 ;;
                  firewall) want=8 ;; udpblock|udplow) want=3 ;; esac
    nl_nat "$mode" "$mode" || fail "rules for $mode"
    got_c=$(nl_nat_type c)
    got_d=$(nl_nat_type d)
    printf '%-11s client LAN: NatType %s, device LAN: NatType %s (expected %s)\n' "$mode" "$got_c" "$got_d" "$want"
    [[ $got_c == "$want" && $got_d == "$want" ]] || fail "$mode: NatType $got_c / $got_d, expected $want"
  done
  ;;
unregistered)
  # The device registers its name with port 0 while idle, then goes away for
  # good: the directory keeps the registration, so every lookup answers port 0.
  nl_start_device NASGONE1PIN || exit 1
  nl_stop_device
  expect_attempt client NASGONE1PIN 9200 -8 6
  n=$(count_lines client " test - 0.0.0.0:0")
  (( n == 20 )) || fail "$n lookups with port 0, expected 20"
  ;;
no_device)
  expect_attempt client NASNONE1PIN 9210 -14 6
  ;;
directory)
  # Nothing listens at the directory's address and port: refused at once.
  expect_attempt client1 NASDIR1PIN 9220 -10 6 "$NL_NO_DIRECTORY" 60
  nl_has client1 "Cannot connect to the cloud service" || fail "no 'Cannot connect' line"
  # The path to the directory is cut at router A: the connect times out.
  printf 'table ip cut {\n chain forward {\n  type filter hook forward priority filter - 1; policy accept;\n  ip daddr 203.0.113.1 tcp dport 443 drop\n }\n}\n' \
    | nb_exec "$NL_PREFIX" ra nft -f - || fail "cut rule"
  expect_attempt client2 NASDIR2PIN 9222 -10 6 "$NL_DIRECTORY" 60
  nl_has client2 "Cannot connect to the cloud service" || fail "no 'Cannot connect' line"
  ;;
udp_blocked|udp_low|firewall)
  # Router A in front of the client:
  #   udp_blocked  nothing of UDP passes: the NAT test hears nothing (3), and
  #                the mapped-address probe fails its 10 tries before the NAT
  #                check is reached
  #   udp_low      the NAT test's sockets (16384..32767) get nothing through,
  #                the probe port does: the attempt goes through registration,
  #                call and wait, and the client refuses NatType 3 afterwards
  #   firewall     routed without translation, new inbound connections
  #                dropped: NatType 8, refused the same way
  case $scenario in   #   router A  ID and PIN  port result NatType
    udp_blocked) read -r mode idpin port rc nat <<< "udpblock NASUDP1PIN 9230 -9 3" ;;
    udp_low)     read -r mode idpin port rc nat <<< "udplow   NASLOW1PIN 9240 -7 3" ;;
    firewall)    read -r mode idpin port rc nat <<< "firewall NASFW1PIN  9250 -7 8" ;;
  esac
  nb_nat "$NL_PREFIX" a "$mode" || fail "rules"
  nl_start_web || exit 1
  nl_start_device "$idpin" || exit 1
  expect_attempt client "$idpin" "$port" "$rc" "$nat"
  if [[ $scenario == udp_blocked ]]; then
    nl_has client "createAndMapAllPorts.fail" || fail "no createAndMapAllPorts.fail line"
    grep -q "REGISTER" "$NL_WORK/client.log" && fail "a REGISTER was sent"
  else
    grep -q " test - 203.0.113.20:[1-9]" "$NL_WORK/client.log" || fail "the device's endpoint was not learned first"
    nl_has client "connect to" && fail "UDT connect attempted"
  fi
  ;;
esac
echo "PASS: $scenario"
