#!/usr/bin/env python3
"""Receives RTP datagrams on a UDP port of 127.0.0.1 and writes them as an RTP dump: each
datagram behind its 2-byte big-endian length (as rtpstreampay writes them). It ends once a
datagram came and none followed for IDLE seconds, and fails when a sequence number is missing
(a datagram lost on the way) or, given PICTURES, when the dump holds another number of
pictures (runs of one time stamp): the last datagrams may be lost too.

    rtp_udp_dump.py PORT OUT [IDLE [PICTURES]]

Runs beside a sender such as `ffmpeg ... -f rtp rtp://127.0.0.1:PORT`; it prints "ready" once
its socket is bound.
"""
import socket
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port, out = int(sys.argv[1]), sys.argv[2]
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    so_rcvbufforce = getattr(socket, "SO_RCVBUFFORCE", 33)  # Linux: past rmem_max when privileged
    try:
        s.setsockopt(socket.SOL_SOCKET, so_rcvbufforce, 64 << 20)
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
    s.bind(("127.0.0.1", port))
    print("ready", flush=True)
    packets = []
    s.settimeout(None)
    while True:
        try:
            data = s.recv(65536)
        except socket.timeout:
            break
        packets.append(data)
        s.settimeout(idle)
    expected = None
    for p in packets:
        seq = p[2] << 8 | p[3]
        if expected is not None and seq != expected:
            sys.exit("%s: sequence number %d came where %d was expected" % (out, seq, expected))
        expected = (seq + 1) & 0xFFFF
    if len(sys.argv) > 4:
        stamps = [p[4:8] for p in packets]
        pictures = sum(1 for i, t in enumerate(stamps) if i == 0 or t != stamps[i - 1])
        if pictures != int(sys.argv[4]):
            sys.exit("%s: %d pictures came, %s were sent" % (out, pictures, sys.argv[4]))
    with open(out, "wb") as f:
        for p in packets:
            f.write(bytes([len(p) >> 8, len(p) & 0xFF]) + p)
    print("%s: %d packets" % (out, len(packets)))


if __name__ == "__main__":
    main()
