#!/usr/bin/python3
"""Reference masks of random simple polygons on a 120x120 work grid, made with shapely.

Run from this folder (Debian python3 with python3-shapely):  /usr/bin/python3 make_polygon_masks.py > polygon_masks.txt
(numpy, shapely). Vertices are drawn in fractions of the frame and turned into pixels the way
the engine imports a polygon: int(float32(size - 1) * float32(v)). Each mask row holds one
character per pixel: 1 inside, 0 outside, e on the boundary (points on an edge are left to
the engine's own rule and not compared).
"""
import math

import numpy as np
from shapely.geometry import Point, Polygon

SIZE = 120
rng = np.random.default_rng(20261214)


def star_polygon(n):
    cx, cy = rng.uniform(0.3, 0.7, 2)
    angles = np.sort(rng.uniform(0, 2 * math.pi, n))
    radii = rng.uniform(0.1, 0.45, n)
    pts = []
    for a, r in zip(angles, radii):
        pts.append((float(np.float32(np.clip(cx + r * math.cos(a), 0, 1))),
                    float(np.float32(np.clip(cy + r * math.sin(a), 0, 1)))))
    return pts


def to_pixels(pts):
    s = np.float32(SIZE - 1)
    return [(min(int(s * np.float32(x)), SIZE - 1), min(int(s * np.float32(y)), SIZE - 1)) for x, y in pts]


count = 0
while count < 8:
    n = int(rng.integers(3, 11))
    pts = star_polygon(n)
    pix = to_pixels(pts)
    poly = Polygon(pix)
    if not poly.is_valid or poly.area < 50 or len(set(pix)) != len(pix):
        continue
    count += 1
    print("polygon", n, " ".join("%.9g %.9g" % p for p in pts))
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            pt = Point(x, y)
            if poly.boundary.distance(pt) < 1e-9:
                row.append("e")
            else:
                row.append("1" if poly.contains(pt) else "0")
        print("".join(row))
