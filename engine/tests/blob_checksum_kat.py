#!/usr/bin/env python3
"""Known answer of the model blob checksum, computed independently of the C++ code: net bytes
00..07 at a 4-aligned net offset, read in reverse within each 4-byte group, through the
engine's table step (the table entry replaces the state, then state ^= state >> 8).
Run: python3 engine/tests/blob_checksum_kat.py"""

def table():
    out = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
        out.append(c)
    return out

def checksum(net_bytes):
    t = table()
    state = 0xFFFFFFFF
    for g in range(0, len(net_bytes), 4):
        for b in reversed(net_bytes[g:g + 4]):
            state = t[(state ^ b) & 0xFF]
            state ^= state >> 8
    return ~state & 0xFFFFFFFF

if __name__ == "__main__":
    print("0x%08X" % checksum(bytes(range(8))))
