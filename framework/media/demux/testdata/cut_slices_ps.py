#!/usr/bin/env python3
"""Writes an H.264 elementary stream without B-frames as an MPEG-2 program stream whose video
PES packets are cut where a test wants them: every SIZE bytes, and right behind the first
bytes of chosen slices.

    cut_slices_ps.py SRC.h264 DST.ps RATE SIZE PICTURE:SLICE:BYTES ...

A cut PICTURE:SLICE:BYTES ends a packet BYTES bytes into slice SLICE (from 0) of picture
PICTURE (from 0), counted from the first byte of the slice's start code: with a 3-byte start
code, 4 ends the packet behind the start code and the NAL header, 3 behind the start code alone.

As ffmpeg's muxer writes them: a pack header before every packet, the stream map behind the
first one (as add_psm.py writes it), and each packet carries the PTS of the first picture whose
access unit begins in it (none when no picture begins there); picture n is shown at
0.5 s + n / RATE."""
import re
import struct
import sys

from add_psm import program_stream_map

CLOCK = 90000
FIRST_PTS = CLOCK // 2
VIDEO_ID = 0xE0


def nal_units(es):
    """(first byte of the start code, header offset) of every NAL unit."""
    units = []
    for m in re.finditer(b"\x00\x00\x01", es):
        start = m.start() - 1 if m.start() > 0 and es[m.start() - 1] == 0 else m.start()
        units.append((start, m.start() + 3))
    return units


def pictures(es):
    """Per picture: the offset at which its access unit begins and its slices' start offsets."""
    pics = []
    au_start = None
    after_slice = True
    for start, header in nal_units(es):
        kind = es[header] & 0x1F
        if kind in (1, 5):
            first = es[header + 1] & 0x80 != 0
            if first:
                pics.append({"au": start if au_start is None else au_start, "slices": []})
                au_start = None
            pics[-1]["slices"].append(start)
            after_slice = True
        elif kind in (6, 7, 8, 9):
            if after_slice:
                au_start = start
            after_slice = False
    return pics


def pack_header(scr):
    return (b"\x00\x00\x01\xba" +
            bytes([0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03), (scr >> 20) & 0xFF,
                   0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03), (scr >> 5) & 0xFF,
                   0x04 | ((scr << 3) & 0xF8), 0x01]) +
            bytes([0x01, 0x89, 0xC3, 0xF8]))  # mux rate 25200 (50 bytes/s units), no stuffing


def pes_packet(payload, pts):
    if pts is None:
        header = bytes([0x80, 0x00, 0x00])
    else:
        header = bytes([0x80, 0x80, 0x05, 0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF,
                        0x01 | ((pts >> 14) & 0xFE), (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
    return b"\x00\x00\x01" + bytes([VIDEO_ID]) + struct.pack(">H", len(header) + len(payload)) + header + payload


def main():
    src, dst, rate, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    es = open(src, "rb").read()
    pics = pictures(es)
    cuts = set()
    for spec in sys.argv[5:]:
        picture, slice_index, keep = (int(v) for v in spec.split(":"))
        cuts.add(pics[picture]["slices"][slice_index] + keep)
    au_starts = [p["au"] for p in pics]

    out = bytearray()
    at = 0
    packet = 0
    while at < len(es):
        end = min([at + size, len(es)] + [c for c in cuts if c > at])
        begun = [n for n, a in enumerate(au_starts) if at <= a < end]
        pts = FIRST_PTS + begun[0] * CLOCK // rate if begun else None
        out += pack_header(FIRST_PTS // 2 + packet * 90)
        if packet == 0:
            out += program_stream_map(0x1B, VIDEO_ID)
        out += pes_packet(es[at:end], pts)
        at = end
        packet += 1
    out += b"\x00\x00\x01\xb9"
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
