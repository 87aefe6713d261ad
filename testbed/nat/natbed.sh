#!/usr/bin/env bash
# NAT testbed in network namespaces: a public segment with the STUN and
# directory servers, a client LAN behind router A and a device LAN behind
# router B, each router with a selectable NAT behaviour.
#
#   public  (ns PREFIX-pub): bridge with 203.0.113.1/24, 198.51.100.1/24, 198.51.100.2/24
#   router A (PREFIX-ra):    wan 203.0.113.10/24, lan 192.0.2.1/25
#   client  (PREFIX-c):      192.0.2.10/25, default via 192.0.2.1
#   router B (PREFIX-rb):    wan 203.0.113.20/24, lan 192.0.2.129/25
#   device  (PREFIX-d):      192.0.2.140/25, default via 192.0.2.129
#
# Sourced by the tests (functions nb_*), or run as a command:
#   natbed.sh up PREFIX                  build the namespaces (routers start in "prc")
#   natbed.sh nat PREFIX a|b MODE        change a router's behaviour
#   natbed.sh exec PREFIX pub|ra|c|rb|d CMD...
#   natbed.sh wan PREFIX a|b DELAY_MS LOSS_PCT [SEED]
#                                        delay and loss on a router's WAN egress
#   natbed.sh rate PREFIX a|b RATE_MBIT [QUEUE_BYTES]
#                                        a rate cap (tbf) on a router's WAN egress
#   natbed.sh down PREFIX                remove everything with that prefix
#   natbed.sh modes                      list the behaviours
#
# PREFIX must be short (at most 8 characters, e.g. hx$$) and unique per run.
# Everything created lives inside the namespaces, so removing them removes
# every link, address, route and rule; processes started with nb_exec are
# killed by nb_down first.

# shellcheck source=../../tests/support/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/wait.sh"

NB_MODES="open full restricted prc symmetric firewall udpblock udplow"

# What each behaviour is, in one line (for usage and the README).
nb_describe() {
  case $1 in
    open)       echo "no translation, no filtering: the LAN prefix is routed" ;;
    full)       echo "full cone: endpoint-independent mapping and filtering (nft SNAT + dynamic map + DNAT)" ;;
    restricted) echo "restricted cone: as full, inbound only from peer addresses contacted from that port" ;;
    prc)        echo "port-restricted cone: plain masquerade" ;;
    symmetric)  echo "symmetric: masquerade with fully random ports" ;;
    firewall)   echo "no translation, new inbound connections dropped (symmetric UDP firewall)" ;;
    udpblock)   echo "masquerade, every UDP datagram from the LAN dropped" ;;
    udplow)     echo "masquerade, UDP only from source ports below 16384 (the NAT test's own ports are dropped)" ;;
    *) return 1 ;;
  esac
}

nb_ns() { echo "$1-$2"; }   # nb_ns PREFIX ROLE -> namespace name

nb_exec() {  # nb_exec PREFIX ROLE CMD...
  local prefix=$1 role=$2; shift 2
  ip netns exec "$prefix-$role" "$@"
}

# Namespaces of one prefix that exist right now.
nb_list() { ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-(pub|ra|rb|c|d)\$" || true; }

nb_down() {  # nb_down PREFIX: kill what runs inside, delete the namespaces
  local prefix=$1
  [[ -n $prefix ]] || return 0
  # shellcheck disable=SC2046  # namespace names have no spaces
  nb_ns_del $(nb_list "$prefix")
  [[ -z $(nb_list "$prefix") ]]
}

# nb_ns_del NS...: kill what runs inside these namespaces, then delete them
# (those that do not exist are passed over).
nb_ns_del() {
  local ns pids
  for ns in "$@"; do
    mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
    ((${#pids[@]} == 0)) || kill -9 "${pids[@]}" 2>/dev/null || true
  done
  for ns in "$@"; do
    [[ -e /run/netns/$ns ]] || continue
    wait_for 1 _nb_ns_del "$ns"   # a killed process may hold it a moment
  done
  return 0
}

# nb_pair_up NS_A NS_B: two namespaces joined by a veth pair, eth0 in each:
# NS_A 192.0.2.10/24 and NS_B 192.0.2.11/24, each the other's default route.
# One LAN segment, without the routers and the public segment of nb_up.
nb_pair_up() {
  local a=$1 b=$2 ns
  for ns in "$a" "$b"; do
    ip netns add "$ns" && ip -n "$ns" link set lo up || return 1
  done
  ip -n "$a" link add eth0 type veth peer name eth0 netns "$b" &&
    ip -n "$a" addr add 192.0.2.10/24 dev eth0 && ip -n "$b" addr add 192.0.2.11/24 dev eth0 &&
    ip -n "$a" link set eth0 up && ip -n "$b" link set eth0 up &&
    ip -n "$a" route add default via 192.0.2.11 && ip -n "$b" route add default via 192.0.2.10
}

_nb_ns_del() { ip netns del "$1" 2>/dev/null; }

_nb_sysctl() {  # _nb_sysctl NS KEY=VALUE... (keys missing in a namespace are skipped)
  local ns=$1; shift
  local kv
  for kv in "$@"; do
    ip netns exec "$ns" sysctl -qw "$kv" >/dev/null 2>&1 || true
  done
}

nb_up() {  # nb_up PREFIX
  local p=$1
  [[ ${#p} -le 8 && $p =~ ^[A-Za-z0-9]+$ ]] || { echo "natbed: prefix must be 1-8 letters/digits" >&2; return 2; }
  [[ -z $(nb_list "$p") ]] || { echo "natbed: namespaces $p-* exist already" >&2; return 2; }
  local pub=$p-pub ra=$p-ra rb=$p-rb c=$p-c d=$p-d ns
  for ns in "$pub" "$ra" "$rb" "$c" "$d"; do
    ip netns add "$ns" || return 1
    ip -n "$ns" link set lo up
    _nb_sysctl "$ns" net.bridge.bridge-nf-call-iptables=0 net.bridge.bridge-nf-call-ip6tables=0 \
      net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  done
  # Public segment: one bridge, three addresses; it also forwards between the
  # routers when a LAN is routed ("open").
  ip -n "$pub" link add br0 type bridge
  ip -n "$pub" addr add 203.0.113.1/24 dev br0
  ip -n "$pub" addr add 198.51.100.1/24 dev br0
  ip -n "$pub" addr add 198.51.100.2/24 dev br0
  ip -n "$pub" link set br0 up
  _nb_sysctl "$pub" net.ipv4.ip_forward=1 net.ipv4.conf.all.send_redirects=0 net.ipv4.conf.br0.send_redirects=0

  local side r lanns wan lanaddr hostaddr
  for side in a b; do
    if [[ $side == a ]]; then r=$ra lanns=$c wan=203.0.113.10 lanaddr=192.0.2.1 hostaddr=192.0.2.10
    else r=$rb lanns=$d wan=203.0.113.20 lanaddr=192.0.2.129 hostaddr=192.0.2.140; fi
    # Links are created inside the namespaces, so their names never collide
    # with another run's.
    ip -n "$r" link add wan type veth peer name "up$side" netns "$pub"
    ip -n "$pub" link set "up$side" master br0
    ip -n "$pub" link set "up$side" up
    ip -n "$r" addr add "$wan/24" dev wan
    ip -n "$r" link set wan up
    ip -n "$r" route add default via 203.0.113.1
    ip -n "$r" link add lan type veth peer name eth0 netns "$lanns"
    ip -n "$r" addr add "$lanaddr/25" dev lan
    ip -n "$r" link set lan up
    ip -n "$lanns" addr add "$hostaddr/25" dev eth0
    ip -n "$lanns" link set eth0 up
    ip -n "$lanns" route add default via "$lanaddr"
    _nb_sysctl "$r" net.ipv4.ip_forward=1 net.ipv4.conf.all.send_redirects=0
    nb_nat "$p" "$side" prc || return 1
  done
}

# nb_nat PREFIX a|b MODE: replace the router's rules with those of MODE, then
# flush its connection tracking (old entries keep their old translation).
nb_nat() {
  local p=$1 side=$2 mode=$3 r wan lanprefix
  case $side in
    a) r=$p-ra wan=203.0.113.10 lanprefix=192.0.2.0/25 ;;
    b) r=$p-rb wan=203.0.113.20 lanprefix=192.0.2.128/25 ;;
    *) echo "natbed: router a or b" >&2; return 2 ;;
  esac
  nb_describe "$mode" >/dev/null || { echo "natbed: unknown mode $mode ($NB_MODES)" >&2; return 2; }

  # Every router drops unsolicited input on its WAN side. Without this, the
  # first punch packet of the other side creates a conntrack entry for the
  # router's own address and the local host's mapping later clashes with it.
  local rules="
table ip natbed {
  chain input {
    type filter hook input priority filter; policy accept;
    iifname \"wan\" ct state established,related accept
    iifname \"wan\" drop
  }"
  case $mode in
    open) ;;
    firewall) rules+="
  chain forward {
    type filter hook forward priority filter; policy accept;
    iifname \"wan\" ct state established,related accept
    iifname \"wan\" drop
  }" ;;
    prc|udpblock|udplow) rules+="
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname \"wan\" masquerade
  }" ;;
    symmetric) rules+="
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname \"wan\" masquerade fully-random
  }" ;;
    full|restricted)
      # The mapping of each LAN endpoint is recorded by its public port after
      # source NAT; inbound UDP to that port is sent back to the LAN endpoint,
      # from anyone (full cone) or only from addresses it has sent to from that
      # port (restricted cone). Only packets in the original direction of a
      # connection started from the LAN define a mapping: the answers of a
      # connection that came in through the map would record the peer.
      local match=""
      [[ $mode == restricted ]] && match="ip saddr . udp dport @peers "
      rules+="
  map mapped {
    type inet_service : ipv4_addr . inet_service
    flags dynamic,timeout
    timeout 5m
  }
  set peers {
    type ipv4_addr . inet_service
    flags dynamic,timeout
    timeout 5m
  }
  chain pre {
    type nat hook prerouting priority dstnat; policy accept;
    iifname \"wan\" ${match}udp dport @mapped dnat ip to udp dport map @mapped
  }
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname \"wan\" snat ip to $wan
  }
  chain record {
    type filter hook postrouting priority srcnat + 10; policy accept;
    oifname \"wan\" meta l4proto udp ct direction original update @mapped { udp sport : ct original ip saddr . ct original proto-src }
    oifname \"wan\" meta l4proto udp update @peers { ip daddr . udp sport }
  }" ;;
  esac
  case $mode in
    udpblock) rules+="
  chain forward {
    type filter hook forward priority filter; policy accept;
    meta l4proto udp drop
  }" ;;
    udplow) rules+="
  chain forward {
    type filter hook forward priority filter; policy accept;
    iifname \"lan\" udp sport 16384-65535 drop
  }" ;;
  esac
  rules+="
}"
  ip netns exec "$r" nft delete table ip natbed 2>/dev/null
  printf '%s\n' "$rules" | ip netns exec "$r" nft -f - || { echo "natbed: nft rules for $mode failed" >&2; return 1; }
  # A routed LAN needs a route back from the public side; a NATed one must not
  # have it, or its hosts could be reached directly.
  ip -n "$p-pub" route del "$lanprefix" 2>/dev/null
  if [[ $mode == open || $mode == firewall ]]; then
    ip -n "$p-pub" route add "$lanprefix" via "$wan" || return 1
  fi
  ip netns exec "$r" conntrack -F >/dev/null 2>&1 || true
}

# Delay and loss on a router's WAN egress: every packet from that router's LAN
# (and from the router itself) towards the public segment and the other LAN.
# A delay of RTT/2 on both routers gives the RTT between the LANs; the servers
# on the public segment are then RTT/2 away one way (their answers are not
# delayed).
#
# nb_wan PREFIX a|b DELAY_MS LOSS_PCT [SEED]: replaces what the router had;
# "0 0" removes it. Uses tc netem where the kernel has it; otherwise an
# NFQUEUE rule (iptables, mangle POSTROUTING, with --queue-bypass) and
# halvex-netem, whose path is $NB_NETEM. A change while traffic flows loses
# nothing and lets no packet skip its delay: the new setting starts in a
# second instance on the other queue (0 or 1 of the router's namespace), the
# rule is pointed at it, and the old one lets its held packets go when they
# are due and ends. The tools' output goes to $NB_WAN_LOG_DIR/netem-a.log (or
# -b) when that is set. Sets NB_WAN_KIND to netem, nfqueue or none.
# NB_WAN_NFQUEUE=1 uses NFQUEUE even where netem exists.
nb_wan() {
  local p=$1 side=$2 delay=$3 loss=$4 seed=${5:-1} r
  case $side in a|b) r=$p-r$side ;; *) echo "natbed: router a or b" >&2; return 2 ;; esac
  [[ $delay =~ ^[0-9]+(\.[0-9]+)?$ && $loss =~ ^[0-9]+(\.[0-9]+)?$ && $seed =~ ^[0-9]+$ ]] \
    || { echo "natbed: wan DELAY_MS LOSS_PCT [SEED]: numbers" >&2; return 2; }
  NB_WAN_KIND=none
  if [[ $delay =~ ^0*(\.0*)?$ && $loss =~ ^0*(\.0*)?$ ]]; then
    nb_wan_off "$p" "$side"
    return
  fi
  if [[ -z ${NB_WAN_NFQUEUE:-} ]] && \
     ip netns exec "$r" tc qdisc replace dev wan root netem delay "${delay}ms" loss "${loss}%" limit 100000 2>/dev/null; then
    _nb_nfqueue_off "$r"
    NB_WAN_KIND=netem
    return 0
  fi
  [[ -n ${NB_NETEM:-} && -x $NB_NETEM ]] || { echo "natbed: no netem in this kernel and no halvex-netem (NB_NETEM)" >&2; return 1; }
  command -v iptables >/dev/null || { echo "natbed: no netem in this kernel and no iptables" >&2; return 1; }
  local log=/dev/null old new=0 pid
  [[ -n ${NB_WAN_LOG_DIR:-} ]] && log=$NB_WAN_LOG_DIR/netem-$side.log
  old=$(_nb_rule_queue "$r")
  [[ $old == 0 ]] && new=1
  ip netns exec "$r" "$NB_NETEM" --queue "$new" --delay-ms "$delay" --loss-percent "$loss" --seed "$seed" >> "$log" 2>&1 &
  pid=$!
  if ! wait_for_alive "$pid" 5 _nb_queue_bound "$r" "$new"; then
    echo "natbed: halvex-netem did not bind queue $new in $r" >&2
    kill "$pid" 2>/dev/null
    return 1
  fi
  local rule=(-o wan -j NFQUEUE --queue-num "$new" --queue-bypass)
  if [[ -n $old ]]; then
    ip netns exec "$r" iptables -t mangle -R POSTROUTING 1 "${rule[@]}" || { kill "$pid"; return 1; }
    _nb_netem_end "$r" USR1 "$old"
  else
    ip netns exec "$r" iptables -t mangle -A POSTROUTING "${rule[@]}" || { kill "$pid"; return 1; }
  fi
  NB_WAN_KIND=nfqueue
}

# The queue our NFQUEUE rule sends to, empty when there is none.
_nb_rule_queue() {
  ip netns exec "$1" iptables -t mangle -S POSTROUTING 2>/dev/null \
    | sed -n 's/^-A POSTROUTING -o wan -j NFQUEUE --queue-num \([0-9]*\) --queue-bypass$/\1/p' | head -n 1
}

# _nb_queue_bound NS QUEUE: a program is bound to the queue once the
# namespace's queue table lists it.
_nb_queue_bound() {
  # shellcheck disable=SC2016
  ip netns exec "$1" awk -v q="$2" '$1 == q { found = 1 } END { exit !found }' /proc/net/netfilter/nfnetlink_queue 2>/dev/null
}

# _nb_netem_end NS SIGNAL [QUEUE]: signal the emulators in the router (those
# on QUEUE only, if given; they are the only programs a router runs) and wait
# for them to end. TERM ends at once; USR1 after the held packets are due.
_nb_netem_end() {
  local ns=$1 sig=$2 queue=${3:-} pid pids=()
  for pid in $(ip netns pids "$ns" 2>/dev/null); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == halvex-netem ]] || continue
    if [[ -n $queue ]] && ! tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--queue $queue "; then continue; fi
    pids+=("$pid")
    kill "-$sig" "$pid" 2>/dev/null
  done
  # A drain lasts at most the delay (up to 10 s) plus 1 s.
  wait_for 12 gone "${pids[@]}" && return 0
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  echo "natbed: halvex-netem in $ns did not end on $sig" >&2
  return 1
}

_nb_nfqueue_off() {
  local r=$1 i
  for ((i = 0; i < 10; i++)); do
    [[ -n $(_nb_rule_queue "$r") ]] || break
    ip netns exec "$r" iptables -t mangle -D POSTROUTING 1 2>/dev/null || break
  done
  _nb_netem_end "$r" TERM
}

# nb_wan_off PREFIX a|b: no delay or loss on that router any more.
nb_wan_off() {
  local r=$1-r$2
  ip netns exec "$r" tc qdisc del dev wan root 2>/dev/null
  _nb_nfqueue_off "$r"
}

# nb_rate PREFIX a|b RATE_MBIT [QUEUE_BYTES]: a bottleneck on the router's
# WAN egress, so that flows between the LANs compete for one link: tbf at
# RATE_MBIT with a drop-tail queue of QUEUE_BYTES (default 100 ms at the
# rate). The kernel has sch_tbf (no netem); netfilter's POSTROUTING comes
# before the qdisc, so a packet is first delayed (and perhaps dropped) by
# halvex-netem, then queued and serialised at the rate. netem would take the
# same root qdisc: use the NFQUEUE emulation with it (NB_WAN_NFQUEUE=1), and
# call it after nb_wan (which removes any root qdisc when the delay and loss
# are 0). RATE_MBIT 0 removes the cap.
nb_rate() {
  local r=$1-r$2 rate=$3 queue=${4:-} burst
  [[ $2 == a || $2 == b ]] || { echo "natbed: router a or b" >&2; return 2; }
  [[ $rate =~ ^[0-9]+(\.[0-9]+)?$ && ( -z $queue || $queue =~ ^[0-9]+$ ) ]] \
    || { echo "natbed: rate RATE_MBIT [QUEUE_BYTES]: numbers" >&2; return 2; }
  if [[ $rate =~ ^0*(\.0*)?$ ]]; then
    ip netns exec "$r" tc qdisc del dev wan root 2>/dev/null
    return 0
  fi
  [[ -n $queue ]] || queue=$(awk -v m="$rate" 'BEGIN { printf "%d", m * 1e6 / 8 * 0.1 }')
  # Ten full-size packets of burst, or 2 ms at the rate if that is more: the
  # token bucket's timer then keeps up without letting long bursts through.
  burst=$(awk -v m="$rate" 'BEGIN { b = m * 1e6 / 8 * 0.002; if (b < 15140) b = 15140; printf "%d", b }')
  (( queue >= burst )) || queue=$burst
  ip netns exec "$r" tc qdisc replace dev wan root tbf rate "${rate}mbit" burst "$burst" limit "$queue" \
    || { echo "natbed: tbf on $r failed" >&2; return 1; }
}

# When run rather than sourced: a small command line over the functions.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  cmd=${1:-}
  case $cmd in
    up)   nb_up "${2:?prefix}" || { nb_down "$2"; exit 1; } ;;
    down) nb_down "${2:?prefix}" ;;
    nat)  nb_nat "${2:?prefix}" "${3:?router a|b}" "${4:?mode}" ;;
    exec) p=${2:?prefix}; role=${3:?role}; shift 3; nb_exec "$p" "$role" "$@" ;;
    wan)  nb_wan "${2:?prefix}" "${3:?router a|b}" "${4:?delay ms}" "${5:?loss %}" "${6:-1}" || exit 1
          echo "router ${3}: $NB_WAN_KIND" ;;
    rate) nb_rate "${2:?prefix}" "${3:?router a|b}" "${4:?rate Mbit/s}" "${5:-}" || exit 1 ;;
    modes) for m in $NB_MODES; do printf '%-11s %s\n' "$m" "$(nb_describe "$m")"; done ;;
    *) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
fi
