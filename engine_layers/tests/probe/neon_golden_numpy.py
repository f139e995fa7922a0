#!/usr/bin/python3
# Second opinion on the NEON golden vectors: emulates the same steps in numpy (float32 and
# 16-bit lane arithmetic) and checks every line of the probe's output.
#   /usr/bin/python3 engine_layers/tests/probe/neon_golden_numpy.py engine_layers/tests/fixtures/neon_golden.txt
import struct
import sys

import numpy as np

f32 = np.float32


def from_bits(h):
    return np.frombuffer(struct.pack("<I", int(h, 16)), dtype=np.float32)[0]


def bits(f):
    return "%08x" % struct.unpack("<I", np.float32(f).tobytes())[0]


def layer_norm(eps, f_out, k, values):
    x = np.array(values, dtype=np.float32)
    n = len(x)
    inv = f32(1.0) / f32(n)
    blocks = n // 4 * 4
    lanes = np.zeros(4, dtype=np.float32)
    for i in range(0, blocks, 4):
        lanes = lanes + x[i:i + 4]
    s = ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]
    for i in range(blocks, n):
        s = f32(s + x[i])
    m = f32(-s * inv)
    lanes = np.zeros(4, dtype=np.float32)
    for i in range(0, blocks, 4):
        t = x[i:i + 4] + m
        lanes = lanes + t * t
    q = ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]
    for i in range(blocks, n):
        t = f32(m + x[i])
        q = f32(t * t + q)
    v = f32(q * inv)
    r = f32(f32(1.0) / np.sqrt(f32(eps + v)))
    mr = f32(m * r)
    y = x.copy()
    y[:blocks] = y[:blocks] * r + mr
    for i in range(blocks, n):
        y[i] = f32((x[i] + m) * r)
    out = []
    for v in y:
        p = f32(v * k)
        out.append(-32768 if p < -32768 else 32767 if p > 32767 else int(np.trunc(p)))
    return bits(s), bits(q), bits(r), out


def rshl(t, shift):
    shift = np.int8(np.int16(shift))  # the bottom byte of the lane
    t = t.astype(np.int64)
    if shift >= 0:
        return (t << min(int(shift), 40)).astype(np.int16)  # wraps
    n = -int(shift)
    return ((t + (1 << (n - 1))) >> n).astype(np.int16)


def qshl(t, shift):
    v = t.astype(np.int64) << int(shift)
    return np.clip(v, -32768, 32767).astype(np.int16)


def shl(t, shift):
    return (t.astype(np.int64) >> -int(shift)).astype(np.int16)


def neighbor(m_in, s_in, d, m_out, s_out, a, b):
    x = np.maximum(np.array(a, dtype=np.int16), np.array(b, dtype=np.int16))
    x = (x.astype(np.int64) * m_in).astype(np.int16)
    x = rshl(x, -s_in)
    x = qshl(x, d) if d >= 0 else shl(x, d)
    x = (x.astype(np.int64) * m_out).astype(np.int16)
    x = rshl(x, -s_out)
    return [int(v) for v in x]


def main(path):
    checked = 0
    with open(path) as f:
        for line in f:
            head, *rest = line.split("|")
            words = head.split()
            if words[0] == "LN":
                eps, f_out, k, n = from_bits(words[1]), int(words[2]), from_bits(words[3]), int(words[4])
                values = [int(v) for v in words[5:5 + n]]
                s, q, r, out = layer_norm(eps, f_out, k, values)
                want = rest[0].split()
                assert [s, q, r] == want, (line, s, q, r)
                assert out == [int(v) for v in rest[1].split()], (line, out)
            else:
                q = [int(v) for v in words[1:6]]
                a = [int(v) for v in words[6:14]]
                b = [int(v) for v in words[14:22]]
                assert neighbor(*q, a, b) == [int(v) for v in rest[0].split()], line
            checked += 1
    print("agree", checked)


main(sys.argv[1])
