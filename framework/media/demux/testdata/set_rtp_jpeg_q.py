#!/usr/bin/env python3
"""Rewrites an rtpstreampay dump of rtpjpegpay (Q 255, quantisation tables in-band) into the
same stream with Q given and no tables: each packet's Q byte is set and the table header of
each picture's first packet is taken out (behind the restart marker header of types 64..127). The in-band tables must be those RFC 2435 makes of
that Q (as jpegenc's quality of the same number makes them), so the pictures stay as coded.

    set_rtp_jpeg_q.py IN.rtpstream OUT.rtpstream Q
"""
import sys

# RFC 2435, appendix A: the tables of Q 50 in zig-zag order.
LUMA = [16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49, 35, 37,
        29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
        95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99]
CHROMA = [17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99]


def tables(q):
    factor = 5000 // q if q < 50 else 200 - 2 * q
    return bytes(min(max((v * factor + 50) // 100, 1), 255) for v in LUMA + CHROMA)


def main():
    src, dst, q = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(src, "rb").read()
    out = bytearray()
    at = 0
    while at < len(data):
        size = data[at] << 8 | data[at + 1]
        packet = bytearray(data[at + 2:at + 2 + size])
        at += 2 + size
        header = 12 + 4 * (packet[0] & 0x0F)
        offset = int.from_bytes(packet[header + 1:header + 4], "big")
        if packet[header + 5] != 255:
            sys.exit("not a Q 255 packet")
        packet[header + 5] = q
        # Types 64..127 carry a 4-byte restart marker header before the table header.
        tables_at = header + 8 + (4 if 64 <= packet[header + 4] < 128 else 0)
        if offset == 0:
            length = int.from_bytes(packet[tables_at + 2:tables_at + 4], "big")
            if bytes(packet[tables_at + 4:tables_at + 4 + length]) != tables(q):
                sys.exit("the in-band tables are not those of Q %d" % q)
            del packet[tables_at:tables_at + 4 + length]
        out += len(packet).to_bytes(2, "big") + packet
    open(dst, "wb").write(out)


main()
