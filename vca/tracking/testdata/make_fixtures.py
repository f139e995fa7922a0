#!/usr/bin/python3
"""Reference fixtures of the tracker tests, made once and committed (CI does not run this).

Needs python3-numpy, python3-scipy and python3-opencv (Debian packages). Command, from the
repository root:

    /usr/bin/python3 vca/tracking/testdata/make_fixtures.py vca/tracking/testdata

Inputs come from the same xorshift32 generator the tests use (tests/mot_fixture.h), so the
fixtures hold only the references' answers:
- asso_scipy.txt: scipy.optimize.linear_sum_assignment on seeded cost matrices;
- pyr_down.txt: a [1 2 1]^2 stride-2 sum >> 4 of seeded images, with the tracker's reduced
  kernels on the first row and column;
- colour_bgr.txt: cv2.cvtColor of seeded video-range I420 and NV12 frames into BGR.
"""
import sys

import cv2
import numpy as np
from scipy.optimize import linear_sum_assignment


class XorShift32:
    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFF

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x

    def unit(self):
        """A float32-exact value in [0, 1)."""
        return np.float32((self.next() >> 8) * (1.0 / 16777216.0))

    def byte(self):
        return self.next() >> 24


# (rows, cols, kind, seed); kind 0: values in [-1, 0], kind 1: values in [0, 2].
ASSO_CASES = [
    (1, 1, 0, 11), (1, 1, 1, 12), (2, 3, 0, 13), (3, 2, 1, 14), (4, 4, 0, 15), (5, 9, 1, 16),
    (9, 5, 0, 17), (16, 16, 1, 18), (24, 17, 0, 19), (17, 24, 1, 20), (40, 40, 0, 21),
    (64, 50, 1, 22), (50, 64, 0, 23), (100, 100, 1, 24), (128, 96, 0, 25), (96, 128, 1, 26),
    (200, 256, 0, 27), (256, 200, 1, 28), (256, 256, 0, 29), (256, 256, 1, 30),
]


def asso_matrix(rows, cols, kind, seed):
    g = XorShift32(seed)
    m = np.zeros((rows, cols), dtype=np.float32)
    for r in range(rows):
        for c in range(cols):
            u = g.unit()
            m[r, c] = -u if kind == 0 else np.float32(2.0) * u
    return m


def write_asso(path):
    with open(path, "w") as f:
        f.write("# rows cols kind seed total unique, then the column of each row (-1 none)\n")
        for rows, cols, kind, seed in ASSO_CASES:
            m = asso_matrix(rows, cols, kind, seed).astype(np.float64)
            r, c = linear_sum_assignment(m)
            total = m[r, c].sum()
            # The optimum counts as unique when the second-best assignment found by forbidding
            # each chosen cell in turn is worse by a clear margin.
            unique = 1
            for k in range(min(len(r), 8)):
                alt = m.copy()
                alt[r[k], c[k]] = 1e9
                ra, ca = linear_sum_assignment(alt)
                if alt[ra, ca].sum() - total < 1e-6:
                    unique = 0
            cols_of = [-1] * rows
            for rr, cc in zip(r, c):
                cols_of[rr] = int(cc)
            f.write(f"{rows} {cols} {kind} {seed} {total:.9g} {unique}\n")
            f.write(" ".join(str(v) for v in cols_of) + "\n")


PYR_CASES = [(64, 48, 101), (65, 49, 102), (40, 30, 103)]


def seeded_image(w, h, seed):
    g = XorShift32(seed)
    return np.array([g.byte() for _ in range(w * h)], dtype=np.int64).reshape(h, w)


def pyr_reference(s):
    h, w = s.shape
    dw = w // 2
    rows = (h - 1 + 1) // 2 if (h - 1) % 2 else (h - 1) // 2
    rows = len([i for i in range(h) if 2 * i < h - 1])
    out = np.zeros((rows, dw), dtype=np.int64)
    k = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]], dtype=np.int64)
    for i in range(1, rows):
        for j in range(1, dw):
            out[i, j] = (s[2 * i - 1:2 * i + 2, 2 * j - 1:2 * j + 2] * k).sum() >> 4
    out[0, 0] = (s[0, 0] + s[0, 1] + s[1, 0] + s[1, 1]) >> 2
    for j in range(1, dw - 1):
        c = 2 * j
        out[0, j] = (s[0, c - 1] + 3 * s[0, c] + s[0, c + 1] + s[1, c - 1] + s[1, c] + s[1, c + 1]) >> 3
    if dw > 1:
        c = (w & ~1) - 1
        out[0, dw - 1] = (s[0, c - 1] + s[0, c] + s[1, c - 1] + s[1, c]) >> 2
    for i in range(1, rows):
        r = 2 * i
        out[i, 0] = (s[r - 1, 0] + s[r - 1, 1] + 3 * s[r, 0] + s[r, 1] + s[r + 1, 0] + s[r + 1, 1]) >> 3
    return out


def write_pyr(path):
    with open(path, "w") as f:
        f.write("# width height seed, then the reduced image row by row\n")
        for w, h, seed in PYR_CASES:
            out = pyr_reference(seeded_image(w, h, seed))
            f.write(f"{w} {h} {seed}\n")
            for row in out:
                f.write(" ".join(str(int(v)) for v in row) + "\n")


COLOUR_W, COLOUR_H, COLOUR_SEED = 32, 16, 201


def write_colour(path):
    g = XorShift32(COLOUR_SEED)
    w, h = COLOUR_W, COLOUR_H
    # Video range (luma 16..235, chroma 16..240): OpenCV clamps luma below 16 first.
    y = np.array([16 + g.byte() % 220 for _ in range(w * h)], dtype=np.uint8).reshape(h, w)
    u = np.array([16 + g.byte() % 225 for _ in range(w * h // 4)], dtype=np.uint8).reshape(h // 2, w // 2)
    v = np.array([16 + g.byte() % 225 for _ in range(w * h // 4)], dtype=np.uint8).reshape(h // 2, w // 2)
    i420 = np.concatenate([y.ravel(), u.ravel(), v.ravel()]).reshape(h * 3 // 2, w)
    uv = np.stack([u, v], axis=2).reshape(h // 2, w)
    nv12 = np.concatenate([y.ravel(), uv.ravel()]).reshape(h * 3 // 2, w)
    with open(path, "w") as f:
        f.write(f"# {w}x{h} seed {COLOUR_SEED}: BGR of cv2 COLOR_YUV2BGR_I420, then of COLOR_YUV2BGR_NV12\n")
        for frame, code in ((i420, cv2.COLOR_YUV2BGR_I420), (nv12, cv2.COLOR_YUV2BGR_NV12)):
            bgr = cv2.cvtColor(frame, code)
            f.write(" ".join(str(int(b)) for b in bgr.ravel()) + "\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    write_asso(f"{out}/asso_scipy.txt")
    write_pyr(f"{out}/pyr_down.txt")
    write_colour(f"{out}/colour_bgr.txt")


if __name__ == "__main__":
    main()
