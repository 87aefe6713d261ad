# shellcheck shell=bash
# Shared by the shell tests and benchmarks (sourced): host ports chosen free
# at run time instead of fixed numbers, so that runs side by side (ctest -j2,
# another checkout) do not meet.

# free_ports COUNT: the first of COUNT consecutive ports that are free for TCP
# and UDP on every local address right now, as the kernel hands out port 0.
# The caller passes them on to the processes it starts; nothing holds them
# in between.
free_ports() {
  python3 - "${1:-1}" <<'PY'
import socket, sys
count = int(sys.argv[1])
for _ in range(100):
    held = []
    try:
        first = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.append(first)
        first.bind(("0.0.0.0", 0))
        base = first.getsockname()[1]
        if base + count > 65536:
            continue
        for port in range(base, base + count):
            for kind in ((socket.SOCK_DGRAM,) if port == base else (socket.SOCK_STREAM, socket.SOCK_DGRAM)):
                s = socket.socket(socket.AF_INET, kind)
                held.append(s)
                s.bind(("0.0.0.0", port))
        print(base)
        sys.exit(0)
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
sys.exit("free_ports: no %d consecutive free ports found" % count)
PY
}

# tunnel_ports COUNT: a free block of COUNT ports (at least 6) laid out for a
# web server, the device peer in front of it, and the client with its
# listener. Sets base, web_port, device_port, client_port (whose retry uses
# the next port), listen_port and url (the listener's); base + 6 and up are
# the caller's.
# shellcheck disable=SC2034  # the variables are read by the scripts that source this
tunnel_ports() {
  base=$(free_ports "$1") || return 1
  web_port=$base device_port=$((base + 1)) client_port=$((base + 2)) listen_port=$((base + 5))
  url=http://127.0.0.1:$listen_port
}
