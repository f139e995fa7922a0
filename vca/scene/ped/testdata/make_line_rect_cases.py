#!/usr/bin/python3
"""Segments against blob bounds on the 192x112 work grid, with shapely's verdict.

Run from this folder (Debian python3 with python3-shapely):
    /usr/bin/python3 make_line_rect_cases.py > line_rect_cases.txt

Each line: ax ay bx by cx cy half_width half_height touches. The bounds run from cx - hw to
cx + hw and cy - hh to cy + hh (inclusive pixels); touches is 1 when shapely finds that the
segment meets the closed box. Only cases clear of the boundary conventions are kept: both ends
more than 1.5 pixels from the box's outline and every corner more than 1.5 pixels from the
segment's line, so the integer test must agree exactly.
"""
import random

from shapely.geometry import LineString, Point, box

W, H = 192, 112


def line_distance(p, a, b):
    (px, py), (ax, ay), (bx, by) = p, a, b
    return abs((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / ((bx - ax) ** 2 + (by - ay) ** 2) ** 0.5


def main():
    rng = random.Random(4343)
    kept = {True: [], False: [], "inside": []}
    while len(kept[True]) < 24 or len(kept[False]) < 24 or len(kept["inside"]) < 6:
        cx, cy = rng.randint(20, 170), rng.randint(15, 95)
        hw, hh = rng.randint(3, 30), rng.randint(3, 25)
        a = (rng.randint(0, W - 1), rng.randint(0, H - 1))
        if rng.random() < 0.3:  # an end near the blob, so that some segments stay inside
            a = (cx + rng.randint(-hw, hw), cy + rng.randint(-hh, hh))
        b = (a[0] + rng.randint(-60, 60), a[1] + rng.randint(-40, 40))
        if a == b or not (0 <= b[0] < W and 0 <= b[1] < H):
            continue
        rect = box(cx - hw, cy - hh, cx + hw, cy + hh)
        if any(rect.exterior.distance(Point(p)) <= 1.5 for p in (a, b)):
            continue
        corners = [(cx - hw, cy - hh), (cx + hw, cy - hh), (cx + hw, cy + hh), (cx - hw, cy + hh)]
        if any(line_distance(c, a, b) <= 1.5 for c in corners):
            continue
        touches = LineString([a, b]).intersects(rect)
        inside = rect.contains(Point(a)) and rect.contains(Point(b))
        group = "inside" if inside else touches
        if len(kept[group]) < (6 if group == "inside" else 24):
            kept[group].append((a, b, (cx, cy, hw, hh), touches))
    for group in (True, False, "inside"):
        for a, b, blob, touches in kept[group]:
            print(*a, *b, *blob, int(touches))


main()
