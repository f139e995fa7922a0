#!/usr/bin/env python3
"""Known answers of the model scrambling transform, computed independently of the C++ code:
the key bytes XORed into the first 16 bytes of a region (xorshift32 from the fixed seed, one
step per byte, low byte of the state). Run: python3 tools/modelkit/scramble_kat.py"""

SEED = 0x5A17C0DE
MASK = 0xFFFFFFFF

def key_bytes(count):
    state = SEED
    out = []
    for _ in range(count):
        state ^= (state << 13) & MASK
        state ^= state >> 17
        state ^= (state << 5) & MASK
        out.append(state & 0xFF)
    return out

if __name__ == "__main__":
    print(", ".join("0x%02X" % b for b in key_bytes(16)))
