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
#   no_direct_path symmetric router A, port-restricted router B: the device is
#                  found, neither UDT try opens a path              -> -5; the
#                  report reads "no direct path" with the client's own NAT type
#                  and no guess at the device's
# Exit status 0 on success, 1 on failure, 77 when skipped (no root).
set -uo pipefail

# shellcheck source=cases.sh
source "$(dirname "$0")/cases.sh" "recipes unregistered no_device directory udp_blocked udp_low firewall no_direct_path" "$@"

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
no_direct_path)
  nl_nat symmetric prc || fail "rules"
  nl_start_web || exit 1
  nl_start_device NASSYM1PIN || exit 1
  expect_attempt client NASSYM1PIN 9260 -5 7 "$NL_DIRECTORY" 200
  report=$NL_WORK/client.json
  [[ -s $report ]] || fail "no --report file"
  cmp -s "$report" "$NL_WORK/state/halvex/last-attempt.json" || fail "last-attempt.json differs from the report"
  [[ $(stat -c %a "$NL_WORK/state/halvex/last-attempt.json") == 600 ]] || fail "last-attempt.json is not mode 600"
  # The record, read by a JSON parser: result, stages in order, the reading.
  python3 - "$report" <<'PY' || fail "report: $(cat "$report")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["result"] == -5 and r["nat_type"] == 7 and r["tries"] == 2 and r["route"] == "none", r
try_stages = ["nat-type", "mapped-address", "register", "self-lookup", "call", "device-lookups", "nat-check",
              "udt-connect"]
got = [(s["try"], s["name"], s["outcome"]) for s in r["stages"]]
want = [(t, n, "failed" if n == "udt-connect" else "ok") for t in (1, 2) for n in try_stages]
assert got == want, got
for s in r["stages"]:
    assert isinstance(s["ms"], int) and s["ms"] >= 0, s
udt = [s for s in r["stages"] if s["name"] == "udt-connect"]
assert all(s["details"]["peer"].startswith("203.0.113.20:") for s in udt), udt
reading = r["reading"]
assert "no direct path opened in two tries" in reading, reading
assert "This network's NAT is symmetric" in reading, reading
assert "the device's NAT type is not known here" in reading, reading
for other in ("port-restricted", "full cone", "restricted cone", "open (no NAT)"):
    assert other not in reading, (other, reading)
print("report: " + reading)
PY
  echo "ok: the report reads no direct path for symmetric <-> port-restricted"
  ;;
esac
echo "PASS: $scenario"
