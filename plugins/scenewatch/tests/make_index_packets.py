#!/usr/bin/env python3
"""Writes the search-index packet fixtures of the scene plugin's tests into data/:

  index_three.rec / index_three.pkt   three index records starting 0, 500 and 1,500 ms after
                                      2024-03-01 12:00:00 UTC, and the packet a frame at
                                      12:00:02.100 flushes them into
  index_pad.rec / index_pad.pkt       records of 60 and 62 bytes and their packet, flushed at
                                      12:00:03.000 (P = 124, length 148)

A .rec file holds the records one after the other (each says its own length at bytes 4..5);
a .pkt file is the packet: the 24-byte head, the records and the padding to 4 bytes.

Run: python3 make_index_packets.py (from this folder)."""
import calendar
import os
import struct

BASE = calendar.timegm((2024, 3, 1, 12, 0, 0))
HERE = os.path.dirname(os.path.abspath(__file__))


def record(target_id, start_ms, boxes, length=None):
    """An index record: fixed words, id, start (seconds, milliseconds), span, boxes."""
    n = len(boxes)
    sec = BASE + start_ms // 1000
    ms = start_ms % 1000
    body = bytes([0x54, 0x47, 0x47, 0x10])
    natural = 36 + 8 * n
    size = natural if length is None else length
    body += struct.pack("<H", size) + bytes([0x00, 0x80]) + bytes([0x01, 0x43, 0x00, 0x10])
    body += struct.pack("<H", 8 * n + 27) + bytes([0x00, 0x80, 0x42, 0x10])
    body += struct.pack("<H", 8 * n + 20) + bytes([0x00, 0x9E])
    body += struct.pack("<IIHHH", target_id, sec, ms, 80 * n, n)
    for b in boxes:
        body += struct.pack("<4H", *b)
    body = body[:size] + bytes(max(0, size - len(body)))
    return body, (sec, ms)


def packet(records, flush_ms):
    data = b"".join(r for r, _ in records)
    p = (len(data) + 3) // 4 * 4
    data += bytes(p - len(data))
    first = min(start for _, start in records)
    fsec, fms = BASE + flush_ms // 1000, flush_ms % 1000
    span = (fsec - first[0]) * 1000 + fms - first[1]
    head = struct.pack("<IIIIHHI", 0x48474956, 1, 24 + p, fsec, fms, 0, span)
    return head + data


def write(name, records, flush_ms):
    with open(os.path.join(HERE, "data", name + ".rec"), "wb") as f:
        f.write(b"".join(r for r, _ in records))
    with open(os.path.join(HERE, "data", name + ".pkt"), "wb") as f:
        f.write(packet(records, flush_ms))


three = [record(7, 0, [(100, 200, 3000, 6000)]),
         record(8, 500, [(110, 210, 3000, 6000), (120, 220, 3000, 6000)]),
         record(9, 1500, [])]
write("index_three", three, 2100)
pad = [record(11, 200, [(1, 2, 3, 4)], length=60), record(12, 300, [(5, 6, 7, 8)], length=62)]
write("index_pad", pad, 3000)
