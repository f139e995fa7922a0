#!/usr/bin/python3
"""Reference fixtures of the face tracker tests, made once and committed (CI does not run this).

Needs python3-numpy, python3-scipy, python3-shapely and python3-opencv (Debian packages).
Command, from the repository root:

    /usr/bin/python3 face/track/testdata/make_fixtures.py face/track/testdata

Inputs come from the xorshift32 generator the tests use (tests/track_test_support.h), so the
fixtures hold only the references' answers:
- asso_scipy.txt: scipy.optimize.linear_sum_assignment totals on seeded rectangular cost
  matrices, costs in [-128, 128) on a 1/256 grid (negative costs included);
- polygons_shapely.txt: shapely's is_simple on seeded polygons of 4 to 10 vertices in the unit
  square, keeping only polygons whose non-adjacent edges either stay 0.01 apart or cross
  0.01 away from their ends (no touching cases);
- fill_cv2.txt: cv2.fillPoly of seeded simple pixel polygons on 64 x 48 masks, each pixel
  marked 1 (inside and its 8 neighbours inside), 0 (outside with its 8 neighbours) or '.'
  (next to the outline, not compared).
"""
import sys

import cv2
import numpy as np
from scipy.optimize import linear_sum_assignment
from shapely.geometry import LinearRing, LineString, Point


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


def cost_matrix(rows, cols, seed):
    g = XorShift32(seed)
    return np.array([[((g.next() >> 16) - 32768) / 256.0 for _ in range(cols)] for _ in range(rows)],
                    dtype=np.float64)


ASSO_CASES = [(1, 1), (3, 2), (2, 3), (5, 5), (8, 3), (3, 8), (20, 17), (17, 20), (40, 40), (64, 7),
              (120, 120), (7, 120)]


def write_asso(path):
    with open(path, "w") as f:
        f.write("# rows cols seed total (scipy.optimize.linear_sum_assignment, minimum)\n")
        for k, (rows, cols) in enumerate(ASSO_CASES):
            seed = 7001 + k
            m = cost_matrix(rows, cols, seed)
            r, c = linear_sum_assignment(m)
            f.write(f"{rows} {cols} {seed} {m[r, c].sum():.6f}\n")


def unit_polygon(g):
    n = 4 + g.next() % 7
    return [((g.next() >> 22) / 1024.0, (g.next() >> 22) / 1024.0) for _ in range(n)]


def clear_case(pts):
    """True when no pair of non-adjacent edges comes near touching."""
    n = len(pts)
    edges = [(pts[j - 1], pts[j]) for j in range(1, n)] + [(pts[n - 1], pts[0])]
    for a in range(n):
        for b in range(a + 2, n):
            if a == 0 and b == n - 1:
                continue
            sa, sb = LineString(edges[a]), LineString(edges[b])
            d = sa.distance(sb)
            if d == 0.0:
                x = sa.intersection(sb)
                if x.geom_type != "Point":
                    return False
                ends = [Point(p) for p in edges[a] + edges[b]]
                if min(x.distance(e) for e in ends) < 0.01:
                    return False
            elif d < 0.01:
                return False
    # adjacent edges folding back onto each other are touching cases too
    for j in range(n):
        p, q, r = pts[j - 1], pts[j], pts[(j + 1) % n]
        if abs((q[0] - p[0]) * (r[1] - q[1]) - (q[1] - p[1]) * (r[0] - q[0])) < 1e-3:
            return False
    return True


def write_polygons(path):
    g = XorShift32(424242)
    kept = []
    while len(kept) < 60:
        pts = unit_polygon(g)
        if clear_case(pts):
            kept.append(pts)
    with open(path, "w") as f:
        f.write("# simple count x0 y0 x1 y1 ... (shapely LinearRing.is_simple)\n")
        for pts in kept:
            simple = 1 if LinearRing(pts).is_simple else 0
            f.write(f"{simple} {len(pts)} " + " ".join(f"{x:.10g} {y:.10g}" for x, y in pts) + "\n")


def write_fill(path):
    W, H = 64, 48
    g = XorShift32(909)
    out = []
    while len(out) < 8:
        n = 4 + g.next() % 7
        pts = [(g.next() % W, g.next() % H) for _ in range(n)]
        if len(set(pts)) != n or not LinearRing(pts).is_simple or LinearRing(pts).convex_hull.area < 60:
            continue
        mask = np.zeros((H, W), np.uint8)
        cv2.fillPoly(mask, [np.array(pts, np.int32)], 1)
        kernel = np.ones((3, 3), np.uint8)
        inside = cv2.erode(mask, kernel, borderType=cv2.BORDER_CONSTANT, borderValue=0)
        outside = cv2.erode(1 - mask, kernel, borderType=cv2.BORDER_CONSTANT, borderValue=1)
        rows = []
        for y in range(H):
            rows.append("".join("1" if inside[y, x] else ("0" if outside[y, x] else ".") for x in range(W)))
        out.append((pts, rows))
    with open(path, "w") as f:
        f.write(f"# {W} {H}: per polygon a line 'count x0 y0 ...', then {H} rows (cv2.fillPoly)\n")
        for pts, rows in out:
            f.write(f"{len(pts)} " + " ".join(f"{x} {y}" for x, y in pts) + "\n")
            f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    folder = sys.argv[1]
    write_asso(folder + "/asso_scipy.txt")
    write_polygons(folder + "/polygons_shapely.txt")
    write_fill(folder + "/fill_cv2.txt")
