#!/usr/bin/env python3
"""A short decoded summary of the UDT4 packets in a pcap file (tcpdump -w),
for the artefacts of a failed interop test: the first and last packets one a
line, and counts per kind and direction.

Usage: udt_pcap_summary.py FILE.pcap [HEAD_LINES [TAIL_LINES]]
"""
import struct
import sys
from collections import Counter

CONTROL = {0: "handshake", 1: "keep-alive", 2: "ACK", 3: "NAK", 4: "congestion-warning", 5: "shutdown",
           6: "ACK2", 7: "msg-drop", 8: "peer-error", 0x7FFF: "user"}


def packets(path):
    """(time, src, dst, udp payload) for every IPv4 UDP packet."""
    with open(path, "rb") as f:
        head = f.read(24)
        if len(head) < 24:
            return
        magic = struct.unpack("<I", head[:4])[0]
        if magic in (0xA1B2C3D4, 0xA1B23C4D):
            endian = "<"
        elif magic in (0xD4C3B2A1, 0x4D3CB2A1):
            endian = ">"
        else:
            raise SystemExit("not a pcap file: %s" % path)
        nano = magic in (0xA1B23C4D, 0x4D3CB2A1)
        link = struct.unpack(endian + "I", head[20:24])[0]
        while True:
            rec = f.read(16)
            if len(rec) < 16:
                return
            sec, frac, caplen, _ = struct.unpack(endian + "IIII", rec)
            data = f.read(caplen)
            t = sec + frac / (1e9 if nano else 1e6)
            if link == 1:          # Ethernet
                if len(data) < 14 or data[12:14] != b"\x08\x00":
                    continue
                ip = data[14:]
            elif link == 113:      # Linux cooked
                if len(data) < 16 or data[14:16] != b"\x08\x00":
                    continue
                ip = data[16:]
            elif link in (12, 101):  # raw IP
                ip = data
            else:
                continue
            if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            ihl = (ip[0] & 15) * 4
            udp = ip[ihl:]
            if len(udp) < 8:
                continue
            sport, dport, length = struct.unpack(">HHH", udp[:6])
            src = "%d.%d.%d.%d:%d" % (*ip[12:16], sport)
            dst = "%d.%d.%d.%d:%d" % (*ip[16:20], dport)
            # With a short snap length only the headers are there; the
            # datagram's size comes from the UDP header.
            yield t, src, dst, udp[8:], length - 8


def words(body):
    return [struct.unpack(">I", body[i:i + 4])[0] for i in range(0, len(body) - len(body) % 4, 4)]


def describe(p, size):
    """(kind, text) of one UDT datagram of size bytes (p may be cut short)."""
    if size < 16 or len(p) < 16:
        return "runt", "runt of %d bytes" % size
    w0, w1, w2, w3 = struct.unpack(">IIII", p[:16])
    if not w0 >> 31:
        ff = w1 >> 30
        return "data", "DATA seq=%d msg=%d ff=%d%d ts=%d dst=%08x len=%d" % (
            w0, w1 & 0x1FFFFFFF, ff >> 1, ff & 1, w2, w3, size - 16)
    kind = (w0 >> 16) & 0x7FFF
    name = CONTROL.get(kind, "type%d" % kind)
    b = words(p[16:])
    text = "%s info=%d dst=%08x" % (name, w1, w3)
    if kind == 0 and len(b) >= 8:
        req = b[5] - (1 << 32) if b[5] >= 1 << 31 else b[5]
        text += " ver=%d type=%d isn=%d mss=%d flow=%d req=%d id=%08x cookie=%d" % (
            b[0], b[1], b[2], b[3], b[4], req, b[6], b[7])
    elif kind == 2:
        labels = ["ack", "rtt", "rttvar", "avail", "rate", "cap"]
        text += " " + " ".join("%s=%d" % (labels[i], v) for i, v in enumerate(b[:6]))
        if len(b) == 1:
            text += " (light)"
    elif kind == 3:
        items, i = [], 0
        while i < len(b):
            if b[i] >> 31 and i + 1 < len(b):
                items.append("%d-%d" % (b[i] & 0x7FFFFFFF, b[i + 1]))
                i += 2
            else:
                items.append(str(b[i]))
                i += 1
        text += " lost=" + ",".join(items[:8]) + (" ..." if len(items) > 8 else "")
    if size - 16 not in (0, 4) and kind not in (0, 2, 3):
        text += " body=%d" % (size - 16)
    elif kind == 2 and size - 16 not in (4, 16, 24):
        text += " body=%d (irregular)" % (size - 16)
    return name, text


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    head = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    tail = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    lines, counts, t0 = [], Counter(), None
    for t, src, dst, payload, size in packets(sys.argv[1]):
        t0 = t if t0 is None else t0
        kind, text = describe(payload, size)
        counts[(src, dst, kind)] += 1
        lines.append("%10.6f %s > %s %s" % (t - t0, src, dst, text))
    if len(lines) <= head + tail:
        shown = lines
    else:
        shown = lines[:head] + ["... %d packets ..." % (len(lines) - head - tail)] + lines[-tail:]
    print("\n".join(shown))
    print("counts:")
    for (src, dst, kind), n in sorted(counts.items()):
        print("  %s > %s %s: %d" % (src, dst, kind, n))


if __name__ == "__main__":
    main()
