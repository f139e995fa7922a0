#!/usr/bin/python3
"""Writes the scene-analysis fixtures of this folder (numpy, OpenCV 4, shapely):

    cd vca/scene/testdata && /usr/bin/python3 make_scenes.py
    cd vca/scene/testdata && /usr/bin/python3 make_scenes.py track   (only scene_track.txt)
    cd vca/scene/testdata && /usr/bin/python3 make_scenes.py trkcof  (only the two trkcof_*.txt)

- scene_bgs.txt / scene_bgs.expect: a 300-frame 192x112 scene with two textured rectangles
  that appear after the learning frames, move, and vanish; the expectations hold the CRC-32 of
  every 50th rendered luminance plane and, per frame, the IoU of OpenCV's MOG2 (history 100, no
  shadows) foreground with the rendered rectangles.
- scene_fusion.txt: a 200-frame scene rendered at 192x112 for background subtraction, with per
  frame the detections of a 960x544 detector: three walkers (pedestrian, head-shoulder in its top
  square, face in its circle), a car with its plate, a scooter (two-wheeler) with its rider, a bag
  left after the learning frames, and decoys (a lone head-shoulder, a face inside a face, a
  three-wheeler duplicate of the scooter); every detection carries its object's tag, and
  shapely checks the containments the grouping relies on.
- geometry_polygons.txt: random polygons on the 176x144 grid (simple and self-crossing) with
  shapely's validity verdict and inside/outside of grid points off the edges.
- blob_masks.txt: random masks with the boxes of cv2.findContours(RETR_EXTERNAL,
  CHAIN_APPROX_NONE) + boundingRect, in raster order of each component's first pixel.
- overlap_boxes.txt: random normalised box pairs with shapely's intersection, each area and the
  area of the smallest box enclosing both.
- image_ops.txt: smooth random planes with cv2.resize(INTER_CUBIC) at scales 0.5 to 2, and a random
  I420 picture with cv2.cvtColor(COLOR_YUV2BGR_I420).
- kalman.txt: cv2.KalmanFilter(4, 2) predictions and corrections of a constant-velocity model on
  a seeded measurement track (state x, vx, y, vy).
- trkcof_hist.txt: a random YUV 4:2:0 frame (padded luma stride) with, per rectangle and bin
  count, the toolkit's rectangle histogram (bins from cv2.calcHist over each channel's own
  [min, max + 1), chroma weighted 1/4 per luma pixel, circular smoothing and scaling in numpy
  float32) and its grid histogram (bilinear samples, numpy float32 in the toolkit's order).
- trkcof_motion.txt: a numpy (float64) constant-velocity Kalman filter run over a track's
  centres: every filtered state and covariance, for all the measurements and for the last five.
- mktime_dates.txt: random dates and times from 1970 to 2099 with calendar.timegm.
- window_ops.txt: a random plane and mask with numpy window sums (3x3 mean, majority, dilations,
  retinex) on the interior.

The renderer must stay identical to vca/scene/testing/scene_replay_core.cpp: integer arithmetic,
one xorshift32 generator for background and noise, one per rectangle for its texture.
"""
import calendar
import math
import random
import sys
import zlib

import cv2
import numpy as np
from shapely.geometry import LineString, Point, Polygon
from shapely.ops import unary_union

MASK32 = 0xFFFFFFFF
BLOCK = 8


def xorshift32(state):
    state ^= (state << 13) & MASK32
    state ^= state >> 17
    state ^= (state << 5) & MASK32
    return state


class Renderer:
    def __init__(self, width, height, seed, frames):
        self.w, self.h, self.state, self.frames = width, height, seed, frames
        bw, bh = (width + BLOCK - 1) // BLOCK, (height + BLOCK - 1) // BLOCK
        level = []
        for _ in range(bw * bh):
            self.state = xorshift32(self.state)
            level.append(50 + self.state % 100)
        bg = np.zeros((height, width), np.int32)
        for y in range(height):
            for x in range(width):
                self.state = xorshift32(self.state)
                bg[y, x] = level[(y // BLOCK) * bw + x // BLOCK] + ((self.state >> 3) & 15) - 8
        self.bg = bg
        self.index = 0

    def span(self, pos, length, n):
        return int(pos * n), int((pos + length) * n)

    def next(self):
        w, h = self.w, self.h
        y = self.bg.copy()
        for (rx, ry, rw, rh, grey, tex) in self.frames[self.index]:
            x0, x1 = self.span(rx, rw, w)
            y0, y1 = self.span(ry, rh, h)
            t = tex
            for py in range(y0, y1):
                for px in range(x0, x1):
                    t = xorshift32(t)
                    if 0 <= px < w and 0 <= py < h:
                        y[py, px] = grey + ((t >> 8) & 31) - 16
        flat = y.reshape(-1)
        out = np.empty(w * h, np.uint8)
        s = self.state
        for i in range(w * h):
            s ^= (s << 13) & MASK32
            s ^= s >> 17
            s ^= (s << 5) & MASK32
            total = (s & 255) + ((s >> 8) & 255) + ((s >> 16) & 255) + (s >> 24)
            v = int(flat[i]) + (((total - 510) * 83) >> 12)
            out[i] = 0 if v < 0 else (255 if v > 255 else v)
        self.state = s
        self.index += 1
        return out.reshape(h, w)

    def truth(self, frame):
        m = np.zeros((self.h, self.w), np.uint8)
        for (rx, ry, rw, rh, _, _) in self.frames[frame]:
            x0, x1 = self.span(rx, rw, self.w)
            y0, y1 = self.span(ry, rh, self.h)
            m[max(y0, 0):max(min(y1, self.h), 0), max(x0, 0):max(min(x1, self.w), 0)] = 1
        return m


def rect(px, py, pw, ph, w, h, grey, tex):
    """A rectangle at whole pixels: half a pixel inside so truncation finds the pixel."""
    return ((px + 0.5) / w, (py + 0.5) / h, pw / w, ph / h, grey, tex)


def make_bgs_scene():
    w, h, seed, count = 192, 112, 2463534242, 300
    frames = []
    for f in range(count):
        rects = []
        if 104 <= f < 250:
            k = f - 104
            rects.append(rect(10 + k, 18 + k // 8, 32, 24, w, h, 200, 7771))
            rects.append(rect(150 - k, 72 - k // 10, 24, 20, w, h, 25, 9133))
        frames.append(rects)
    with open("scene_bgs.txt", "w") as out:
        out.write("# two textured rectangles appear at frame 104, move, and vanish at frame 250\n")
        out.write(f"size {w} {h}\nseed {seed}\n")
        for i, rects in enumerate(frames):
            out.write(f"f {i} {len(rects)}")
            for r in rects:
                out.write(" " + " ".join(repr(float(v)) if j < 4 else str(v) for j, v in enumerate(r)))
            out.write("\n")
    renderer = Renderer(w, h, seed, frames)
    mog = cv2.createBackgroundSubtractorMOG2(history=100, detectShadows=False)
    with open("scene_bgs.expect", "w") as out:
        out.write("# CRC-32 of rendered luminance planes; MOG2 (history 100, no shadows) IoU per frame\n")
        for f in range(count):
            y = renderer.next()
            if f % 50 == 0:
                out.write(f"crc {f} {zlib.crc32(y.tobytes()) & MASK32:08x}\n")
            fg = mog.apply(y) > 0
            truth = renderer.truth(f) > 0
            union = np.logical_or(fg, truth).sum()
            iou = 1.0 if union == 0 else np.logical_and(fg, truth).sum() / union
            out.write(f"mog2 {f} {iou:.4f}\n")


def box_poly(b):
    x, y, w, h = b
    return Polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)])


def make_fusion_scene():
    rng = random.Random(4103)
    w, h, seed, count = 192, 112, 1234567891, 200
    W, H = 960.0, 544.0
    frames, dets = [], []

    def jitter(b, amount=0.002):
        return tuple(float(np.float32(v + rng.uniform(-amount, amount))) for v in b)

    for f in range(count):
        rects, d = [], []
        for k in range(3):
            x = 0.08 + 0.25 * k + 0.0008 * f * (1 if k != 1 else -1)
            ped = jitter((x, 0.30 + 0.05 * k, 0.05, 0.32))
            px, py, pw, ph = ped
            top = pw * W / H  # height of the top square
            hs = jitter((px + 0.01, py + 0.004, 0.03, top * 0.8), 0.0005)
            r = W * pw / 2
            fc = (px + pw / 2, py + r / H)  # centre of the face circle
            face = jitter((fc[0] - 0.006, fc[1] - 0.012, 0.012, 0.024), 0.0003)
            assert box_poly((px, py, pw, top)).contains(Point(hs[0] + hs[2] / 2, hs[1] + hs[3] / 2))
            assert Point(W * fc[0], H * fc[1]).buffer(r).contains(Point(W * (face[0] + 0.006), H * (face[1] + 0.012)))
            d += [(1, ped, 900, f"walker{k}"), (6, hs, 850, f"walker{k}.hs"), (4, face, 800, f"walker{k}.face")]
            rects.append(((px + 0.0, py, pw, ph), 200 - 40 * k, 301 + k))
        car = jitter((0.55, 0.62, 0.22, 0.2))
        plate = jitter((car[0] + 0.09, car[1] + 0.15, 0.04, 0.02), 0.0005)
        assert box_poly(car).contains(box_poly(plate))
        d += [(2, car, 950, "car"), (8, plate, 700, "car.plate")]
        rects.append((car, 60, 401))
        sx = 0.15 + 0.001 * f
        scooter = jitter((sx, 0.70, 0.08, 0.16))
        rider = jitter((sx + 0.015, 0.62, 0.05, 0.24))
        rpx, rpy, rpw, rph = rider
        rtop = rpw * W / H
        rhs = jitter((rpx + 0.01, rpy + 0.004, 0.03, rtop * 0.8), 0.0005)
        rr = W * rpw / 2
        rface = jitter((rpx + rpw / 2 - 0.006, rpy + rr / H - 0.012, 0.012, 0.024), 0.0003)
        sxc, syc = scooter[0] + scooter[2] / 2, scooter[1] + scooter[3] / 2
        assert abs(sxc - (rpx + rpw / 2)) < scooter[2] / 2 and abs(syc - (rpy + rph / 2)) < scooter[3] / 2
        d += [(9, scooter, 900, "scooter"), (1, rider, 880, "rider"), (6, rhs, 840, "rider.hs"),
              (4, rface, 790, "rider.face")]
        d += [(10, jitter(scooter, 0.001), 600, "decoy.threewheeler")]
        rects.append((scooter, 90, 501))
        d += [(6, jitter((0.9, 0.1, 0.03, 0.05)), 820, "decoy.hs")]
        outer = jitter((0.75, 0.08, 0.03, 0.06), 0.0003)
        inner = (outer[0] + 0.002, outer[1] + 0.002, 0.026, 0.052)
        d += [(4, outer, 830, "decoy.face"), (4, tuple(float(np.float32(v)) for v in inner), 810, "decoy.innerface")]
        if f >= 120:
            rects.append(((0.42, 0.85, 0.06, 0.08), 235, 601))
        frames.append([(b[0], b[1], b[2], b[3], grey, tex) for b, grey, tex in rects])
        dets.append(d)
    with open("scene_fusion.txt", "w") as out:
        out.write("# walkers, car, scooter with rider, a bag from frame 120, decoys; d: type x y w h conf tag\n")
        out.write(f"size {w} {h}\nseed {seed}\n")
        for i, rects in enumerate(frames):
            out.write(f"f {i} {len(rects)}")
            for r in rects:
                out.write(" " + " ".join(repr(float(v)) if j < 4 else str(v) for j, v in enumerate(r)))
            out.write("\n")
            for t, b, conf, tag in dets[i]:
                out.write(f"d {t} " + " ".join(repr(v) for v in b) + f" {conf} {tag}\n")


def make_track_scene():
    """300 frames for the tracker: three walkers (0 and 1 cross), a car that stops, a scooter
    with its rider. Detections on even frames; odd frames repeat them with negated confidences."""
    rng = random.Random(4203)
    w, h, seed, count = 192, 112, 1234567893, 300
    W, H = 960.0, 544.0
    frames, dets = [], []

    def jitter(b, amount=0.002):
        return tuple(float(np.float32(v + rng.uniform(-amount, amount))) for v in b)

    def person(x, y, tag, conf=900):
        ped = jitter((x, y, 0.05, 0.32))
        px, py, pw, ph = ped
        top = pw * W / H
        hs = jitter((px + 0.01, py + 0.004, 0.03, top * 0.8), 0.0005)
        r = W * pw / 2
        face = jitter((px + pw / 2 - 0.006, py + r / H - 0.012, 0.012, 0.024), 0.0003)
        assert box_poly(ped).contains(box_poly(hs).centroid)
        return ped, [(1, ped, conf, tag), (6, hs, 850, tag + ".hs"), (4, face, 800, tag + ".face")]

    last = []
    for f in range(count):
        rects, d = [], []
        walkers = [(0.05 + 0.0025 * f, 0.30), (0.85 - 0.0025 * f, 0.33), (0.30, 0.05 + 0.0008 * f)]
        for k, (x, y) in enumerate(walkers):
            ped, parts = person(x, y, f"walker{k}")
            d += parts
            rects.append((ped, 200 - 40 * k, 311 + k))
        cx = 0.10 + 0.002 * min(f, 150)
        car = jitter((cx, 0.72, 0.22, 0.2), 0.001)
        d += [(2, car, 950, "car")]
        rects.append((car, 60, 411))
        sx = 0.60 - 0.0012 * f
        scooter = jitter((sx, 0.78, 0.08, 0.16), 0.001)
        rider, rparts = person(sx + 0.015, 0.62, "rider", 880)
        rider = (rider[0], rider[1], rider[2], 0.24)
        rparts[0] = (1, rider, 880, "rider")
        d += [(9, scooter, 900, "scooter")] + rparts
        rects.append((scooter, 90, 511))
        frames.append([(b[0], b[1], b[2], b[3], grey, tex) for b, grey, tex in rects])
        if f % 2 == 0:
            last = d
            dets.append(d)
        else:
            dets.append([(t, b, -conf, tag) for t, b, conf, tag in last])
    with open("scene_track.txt", "w") as out:
        out.write("# tracking: walkers 0 and 1 cross, a car stops at frame 150, a scooter with its rider;\n")
        out.write("# detections on even frames, odd frames repeat them negated; d: type x y w h conf tag\n")
        out.write(f"size {w} {h}\nseed {seed}\n")
        for i, rects in enumerate(frames):
            out.write(f"f {i} {len(rects)}")
            for r in rects:
                out.write(" " + " ".join(repr(float(v)) if j < 4 else str(v) for j, v in enumerate(r)))
            out.write("\n")
            for t, b, conf, tag in dets[i]:
                out.write(f"d {t} " + " ".join(repr(v) for v in b) + f" {conf} {tag}\n")


def fan_region(points):
    """Even-odd region of a closed ring: symmetric difference of its fan triangles."""
    region = Polygon()
    for i in range(1, len(points) - 1):
        tri = Polygon([points[0], points[i], points[i + 1]])
        if tri.area > 0:
            region = region.symmetric_difference(tri)
    return region


def collinear(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) == 0


def make_polygons(rng):
    W, H = 176, 144
    lines = ["# n x0 y0 .. (normalised); valid; then points x y inside"]
    made = 0
    while made < 60:
        n = rng.randint(3, 10)
        norm = [(rng.random(), rng.random()) for _ in range(n)]
        grid = [(int(W * x), int(H * y)) for x, y in norm]
        # Leave out rings whose verdict hangs on conventions rather than geometry.
        if len(set(grid)) < n or any(collinear(grid[i], grid[(i + 1) % n], grid[(i + 2) % n]) for i in range(n)):
            continue
        ring = grid + [grid[0]]
        valid = 1 if Polygon(grid).is_valid else 0
        region = fan_region(grid) if not valid else Polygon(grid)
        edges = unary_union([LineString([grid[0], grid[i]]) for i in range(2, n - 1)] + [LineString(ring)])
        pts = []
        while len(pts) < 40:
            p = (rng.randrange(W), rng.randrange(H))
            if edges.distance(Point(p)) < 1e-9:
                continue
            pts.append((p[0], p[1], 1 if region.contains(Point(p)) else 0))
        made += 1
        lines.append(f"poly {n} " + " ".join(f"{x!r} {y!r}" for x, y in norm) + f" valid {valid}")
        lines.append("pts " + " ".join(f"{x} {y} {i}" for x, y, i in pts))
    with open("geometry_polygons.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


def make_blob_masks(rng):
    lines = ["# mask W H, rows of 0/1, then the boxes cx cy rx ry in raster order of first pixel"]
    for k in range(6):
        w, h = 64, 48
        m = np.zeros((h, w), np.uint8)
        for _ in range(rng.randint(4, 14)):
            cx, cy = rng.randrange(w), rng.randrange(h)
            if rng.random() < 0.5:
                cv2.ellipse(m, (cx, cy), (rng.randint(1, 9), rng.randint(1, 7)), rng.randrange(180), 0, 360, 1, -1)
            else:
                cv2.rectangle(m, (cx, cy), (cx + rng.randint(0, 10), cy + rng.randint(0, 8)), 1, -1)
        if k % 2 == 0:  # a ring with a blob in its hole, which gives no box of its own
            cv2.rectangle(m, (20, 14), (44, 34), 1, 2)
            m[20:29, 26:38] = 0
            cv2.circle(m, (32, 24), 3, 1, -1)
        m[rng.randrange(h), rng.randrange(w)] = 1
        m[0, :] = m[-1, :] = 0
        m[:, 0] = m[:, -1] = 0
        contours, _ = cv2.findContours(m.copy(), cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
        boxes = []
        for c in contours:
            pts = c.reshape(-1, 2)
            first = min((int(p[1]), int(p[0])) for p in pts)
            x, y, bw, bh = cv2.boundingRect(c)
            x1, y1 = x + bw - 1, y + bh - 1
            boxes.append((first, ((x + x1) >> 1, (y + y1) >> 1, bw >> 1, bh >> 1)))
        boxes.sort()
        lines.append(f"mask {w} {h}")
        lines.extend("".join(str(v) for v in row) for row in m)
        lines.append("boxes " + str(len(boxes)) + " " + " ".join(" ".join(map(str, b)) for _, b in boxes))
    with open("blob_masks.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


def window_sum(a, r):
    h, w = a.shape
    out = np.zeros((h, w), np.int64)
    a = a.astype(np.int64)
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            out[r:h - r, r:w - r] += a[r + dy:h - r + dy, r + dx:w - r + dx]
    return out


def interior(values, r):
    out = np.zeros_like(values)
    out[r:-r, r:-r] = values[r:-r, r:-r]
    return out


def make_window_ops(rng):
    npr = np.random.default_rng(20240229)
    w, h = 37, 29
    plane = npr.integers(0, 256, (h, w), dtype=np.int64)
    mask = (npr.random((h, w)) < 0.35).astype(np.int64)
    s3, s5 = window_sum(plane, 1), window_sum(plane, 2)
    m3, m5 = window_sum(mask, 1), window_sum(mask, 2)
    smooth3 = interior((s3 * 7281) >> 16, 1)
    majority = interior((m3 >= 5).astype(np.int64), 1)
    dilate5 = interior(((mask != 0) | (m5 > 4)).astype(np.int64), 2)
    count3 = interior((m3 > 2).astype(np.int64), 1)
    logs = np.array([0] + [math.trunc(560 * math.log(i + 1)) for i in range(1, 256)], np.int64)
    t1, t2 = 255 * (logs + 700) * 64, 255 * logs * 64
    retinex = interior(np.clip((t1[plane] - t2[(s5 * 2622) >> 16]) >> 16, 0, 255), 2)
    with open("window_ops.txt", "w") as out:
        out.write(f"# {w}x{h}: plane, mask, then numpy's interior results (borders 0)\nsize {w} {h}\n")
        for name, a in (("plane", plane), ("mask", mask), ("smooth3", smooth3), ("majority3", majority),
                        ("dilate5_t4", dilate5), ("count3_t2", count3), ("retinex560", retinex)):
            out.write(name + " " + " ".join(str(int(v)) for v in a.reshape(-1)) + "\n")


def make_image_ops():
    npr = np.random.default_rng(4301)
    with open("image_ops.txt", "w") as out:
        out.write("# resize sw sh dw dh, source plane, cv2 INTER_CUBIC result; bgr w h, I420 bytes, cv2 BGR bytes\n")
        for sw, sh, dw, dh in ((32, 24, 16, 12), (32, 24, 48, 36), (32, 24, 64, 48), (30, 20, 37, 25), (40, 30, 23, 17)):
            noise = npr.integers(0, 256, (sh // 6 + 2, sw // 6 + 2)).astype(np.uint8)
            plane = cv2.resize(noise, (sw, sh), interpolation=cv2.INTER_LINEAR)
            plane = cv2.GaussianBlur(plane, (11, 11), 3.0)
            res = cv2.resize(plane, (dw, dh), interpolation=cv2.INTER_CUBIC)
            out.write(f"resize {sw} {sh} {dw} {dh}\n")
            out.write(" ".join(map(str, plane.reshape(-1))) + "\n")
            out.write(" ".join(map(str, res.reshape(-1))) + "\n")
        w, h = 16, 12
        i420 = npr.integers(16, 236, (h * 3 // 2, w)).astype(np.uint8)
        i420[h:, :] = npr.integers(16, 241, (h // 2, w)).astype(np.uint8)
        bgr = cv2.cvtColor(i420, cv2.COLOR_YUV2BGR_I420)
        out.write(f"bgr {w} {h}\n")
        out.write(" ".join(map(str, i420.reshape(-1))) + "\n")
        out.write(" ".join(map(str, bgr.reshape(-1))) + "\n")


def make_kalman():
    kf = cv2.KalmanFilter(4, 2)
    kf.transitionMatrix = np.array([[1, 1, 0, 0], [0, 1, 0, 0], [0, 0, 1, 1], [0, 0, 0, 1]], np.float32)
    kf.measurementMatrix = np.array([[1, 0, 0, 0], [0, 0, 1, 0]], np.float32)
    kf.processNoiseCov = np.diag([1.0, 0.5, 1.0, 0.5]).astype(np.float32) * np.float32(0.1)
    kf.measurementNoiseCov = np.array([[4.0, 0.5], [0.5, 3.0]], np.float32)
    kf.errorCovPost = np.diag([10.0, 10.0, 10.0, 10.0]).astype(np.float32)
    kf.statePost = np.array([[100.0], [0.0], [50.0], [0.0]], np.float32)
    rng = random.Random(4401)
    with open("kalman.txt", "w") as out:
        out.write("# F, H, Q, R, P0, x0 (row-major); then per step z, predicted x and P, corrected x and P\n")
        for m in (kf.transitionMatrix, kf.measurementMatrix, kf.processNoiseCov, kf.measurementNoiseCov,
                  kf.errorCovPost, kf.statePost):
            out.write(" ".join(repr(float(v)) for v in m.reshape(-1)) + "\n")
        for k in range(20):
            z = np.array([[100.0 + 3.0 * k + rng.uniform(-2, 2)], [50.0 - 1.5 * k + rng.uniform(-2, 2)]], np.float32)
            kf.predict()
            pre = (kf.statePre.copy(), kf.errorCovPre.copy())
            kf.correct(z)
            vals = [z, pre[0], pre[1], kf.statePost, kf.errorCovPost]
            out.write(" ".join(repr(float(v)) for m in vals for v in m.reshape(-1)) + "\n")


def make_mktime_dates():
    rng = random.Random(4201)
    with open("mktime_dates.txt", "w") as out:
        out.write("# year month day hour minute second, then calendar.timegm\n")
        cases = [(1970, 1, 1, 0, 0, 0), (2024, 2, 29, 12, 0, 0), (2023, 3, 1, 0, 0, 0), (2000, 2, 29, 23, 59, 59),
                 (2099, 12, 31, 23, 59, 59), (2024, 2, 29, 23, 59, 58), (2024, 3, 1, 0, 0, 0)]
        for _ in range(300):
            y, m = rng.randint(1970, 2099), rng.randint(1, 12)
            d = rng.randint(1, calendar.monthrange(y, m)[1])
            cases.append((y, m, d, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
        for c in cases:
            out.write(" ".join(map(str, c)) + f" {calendar.timegm(c + (0, 0, 0))}\n")


def make_overlap_boxes():
    rng = random.Random(4102)
    with open("overlap_boxes.txt", "w") as out:
        out.write("# ax ay aw ah bx by bw bh intersection areaA areaB enclosing (shapely)\n")
        for _ in range(200):
            boxes = []
            for _ in range(2):
                x, y = rng.random() * 0.8, rng.random() * 0.8
                boxes.append((x, y, rng.uniform(0.01, 0.3), rng.uniform(0.01, 0.3)))
            if rng.random() < 0.3:  # one inside the other, or nearly
                ax, ay, aw, ah = boxes[0]
                boxes[1] = (ax + aw * 0.05, ay + ah * 0.05, aw * rng.uniform(0.5, 0.95), ah * rng.uniform(0.5, 0.95))
            boxes = [tuple(float(np.float32(v)) for v in b) for b in boxes]
            polys = [Polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)]) for x, y, w, h in boxes]
            enclosing = unary_union(polys).envelope.area
            inter = polys[0].intersection(polys[1]).area
            vals = list(boxes[0]) + list(boxes[1]) + [inter, polys[0].area, polys[1].area, enclosing]
            out.write(" ".join(repr(v) for v in vals) + "\n")


F32 = np.float32


def trkcof_span(c, size, limit):
    first, end = math.ceil(F32(c) - F32(size) / F32(2)), math.ceil(F32(c) + F32(size) / F32(2))
    if not first < end:
        return 0, 0
    return min(max(first, 0), limit), min(max(end, 0), limit)


def trkcof_bin(v, lo, hi, bins):
    scale = F32(bins) / (F32(hi) + F32(1) - F32(lo))
    return min(max(int(scale * (F32(v) + F32(1e-5) - F32(lo))), 0), bins - 1)


def trkcof_smooth(h):
    return (F32(0.25) * np.roll(h, 1) + F32(0.5) * h + F32(0.25) * np.roll(h, -1)).astype(np.float32)


def trkcof_rect_hist(planes, rect, bins):
    y, u, v = planes
    cx, cy, w, h = rect
    x0, x1 = trkcof_span(cx, w, y.shape[1])
    y0, y1 = trkcof_span(cy, h, y.shape[0])
    out = np.zeros(3 * bins, np.float32)
    if x1 <= x0 or y1 <= y0:
        return out
    rows, cols = np.arange(y0, y1)[:, None], np.arange(x0, x1)[None, :]
    channels = (y[y0:y1, x0:x1], u[rows // 2, cols // 2], v[rows // 2, cols // 2])
    area = F32(w) * F32(h)
    divisors = (area + F32(1e-8), F32(int(area / F32(4))) + F32(1e-8), F32(int(area / F32(4))) + F32(1e-8))
    for k, (ch, weight) in enumerate(zip(channels, (1.0, 0.25, 0.25))):
        lo, hi = int(ch.min()), int(ch.max())
        counts = cv2.calcHist([np.ascontiguousarray(ch)], [0], None, [bins], [lo, hi + 1]).reshape(-1)
        mirror = np.bincount([trkcof_bin(val, lo, hi, bins) for val in ch.reshape(-1)], minlength=bins)
        assert (counts == mirror).all(), "calcHist bins differ from the toolkit's formula"
        hist = trkcof_smooth((counts * weight).astype(np.float32))
        out[k * bins:(k + 1) * bins] = hist / divisors[k] * F32(1.0 / 3.0)
    return out


def trkcof_bilinear(plane, gx, gy):
    hgt, wid = plane.shape
    x = min(max(gx, F32(0)), F32(wid - 1))
    y = min(max(gy, F32(0)), F32(hgt - 1))
    x0, y0 = int(x), int(y)
    x1, y1 = min(x0 + 1, wid - 1), min(y0 + 1, hgt - 1)
    fx, fy = x - F32(x0), y - F32(y0)
    one = F32(1)
    top = (one - fx) * F32(plane[y0, x0]) + fx * F32(plane[y0, x1])
    bottom = (one - fx) * F32(plane[y1, x0]) + fx * F32(plane[y1, x1])
    return (one - fy) * top + fy * bottom


def trkcof_grid_hist(planes, rect, bins, R, C):
    cx, cy, w, h = (F32(v) for v in rect)
    out = np.zeros(3 * bins, np.float32)
    for k, plane in enumerate(planes):
        scale = F32(1) if k == 0 else F32(0.5)
        grid = np.zeros((C, R), np.float32)
        for i in range(1, C + 1):
            gy = cy - F32(1) + F32(i - C // 2) * h / F32(C)
            for j in range(1, R + 1):
                gx = cx - F32(1) + F32(j - R // 2) * w / F32(C)
                grid[i - 1, j - 1] = trkcof_bilinear(plane, gx * scale, gy * scale)
        top = grid.max()
        grid = grid * (F32(bins) / top if top > 0 else F32(0))
        lo, hi = grid.min(), grid.max()
        hist = np.bincount([trkcof_bin(val, lo, hi, bins) for val in grid.reshape(-1)], minlength=bins)
        hist = trkcof_smooth(hist.astype(np.float32))
        out[k * bins:(k + 1) * bins] = hist / F32(R * C) / F32(3)
    return out


def make_trkcof_hist():
    rng = np.random.default_rng(4601)
    w, h, step = 40, 30, 48
    luma = np.zeros((h, step), np.uint8)
    luma[:, :w] = rng.integers(20, 231, (h, w))
    luma[0:4, 30:36] = 77  # a flat patch: one value, one bin
    chroma = [np.zeros((h // 2, step // 2), np.uint8) for _ in range(2)]
    chroma[0][:, :w // 2] = rng.integers(60, 201, (h // 2, w // 2))
    chroma[1][:, :w // 2] = rng.integers(90, 171, (h // 2, w // 2))
    chroma[0][0:2, 15:18] = 128
    chroma[1][0:2, 15:18] = 130
    planes = (luma[:, :w], chroma[0][:, :w // 2], chroma[1][:, :w // 2])
    rects = [(20, 15, 16, 12), (10.5, 8.5, 9, 7), (3, 3, 10, 10), (38, 28, 8, 6), (20.25, 14.75, 5.5, 4.5),
             (33, 2, 6, 4), (60, 40, 8, 8)]
    with open("trkcof_hist.txt", "w") as out:
        out.write("# frame w h step, luma rows (step bytes), u rows, v rows (step / 2 bytes);\n"
                  "# then 'rect cx cy w h bins' with its histogram, 'grid cx cy w h bins R C' with its histogram\n")
        out.write(f"frame {w} {h} {step}\n")
        for plane in (luma, chroma[0], chroma[1]):
            out.write(" ".join(map(str, plane.reshape(-1))) + "\n")
        for bins in (16, 5):
            for r in rects:
                out.write("rect " + " ".join(repr(float(v)) for v in r) + f" {bins}\n")
                out.write(" ".join(repr(float(v)) for v in trkcof_rect_hist(planes, r, bins)) + "\n")
        for bins, R, C in ((16, 8, 6), (8, 5, 5), (12, 3, 4)):
            for r in rects[:6]:
                out.write("grid " + " ".join(repr(float(v)) for v in r) + f" {bins} {R} {C}\n")
                out.write(" ".join(repr(float(v)) for v in trkcof_grid_hist(planes, r, bins, R, C)) + "\n")


def make_trkcof_motion():
    F = np.array([[1, 1, 0, 0], [0, 1, 0, 0], [0, 0, 1, 1], [0, 0, 0, 1]], np.float64)
    H = np.array([[1, 0, 0, 0], [0, 0, 1, 0]], np.float64)
    Q = np.diag([0.2, 0.1, 0.2, 0.1])
    R = np.array([[3.0, 0.25], [0.25, 2.0]])
    P0 = np.diag([20.0, 5.0, 20.0, 5.0])
    rng = random.Random(4602)
    centres = [(F32(60 + 2.5 * k + rng.uniform(-1.5, 1.5)), F32(40 + 1.25 * k + rng.uniform(-1.5, 1.5)))
               for k in range(12)]

    def run(zs):
        x = np.array([zs[0][0], 0.0, zs[0][1], 0.0], np.float64)
        P = P0.copy()
        for z in zs:
            x, P = F @ x, F @ P @ F.T + Q
            S = H @ P @ H.T + R
            K = P @ H.T @ np.linalg.inv(S)
            x = x + K @ (np.array(z, np.float64) - H @ x)
            P = P - K @ H @ P
            yield x, P

    with open("trkcof_motion.txt", "w") as out:
        out.write("# F, H, Q, R, P0 (row-major); centres 'cx cy' per line after 'centres N';\n"
                  "# then 'all' / 'last5': per measurement the filtered x (4) and P (16)\n")
        for m in (F, H, Q, R, P0):
            out.write(" ".join(repr(float(v)) for v in m.reshape(-1)) + "\n")
        out.write(f"centres {len(centres)}\n")
        for c in centres:
            out.write(f"{float(c[0])!r} {float(c[1])!r}\n")
        for name, zs in (("all", centres), ("last5", centres[-5:])):
            out.write(name + "\n")
            for x, P in run(zs):
                out.write(" ".join(repr(float(v)) for v in np.concatenate([x, P.reshape(-1)])) + "\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["track"]:
        make_track_scene()
        sys.exit(0)
    if sys.argv[1:] == ["trkcof"]:
        make_trkcof_hist()
        make_trkcof_motion()
        sys.exit(0)
    rng = random.Random(4001)
    make_polygons(rng)
    make_blob_masks(rng)
    make_window_ops(rng)
    make_overlap_boxes()
    make_fusion_scene()
    make_mktime_dates()
    make_image_ops()
    make_kalman()
    make_trkcof_hist()
    make_trkcof_motion()
    make_bgs_scene()
    make_track_scene()
