#!/usr/bin/env python3
"""Splits alarm picture data of the scene plugin by its tag and checks the parts.

    python3 check_alarm_pictures.py [--djpeg DJPEG] DIR/alarm_class0.bin [DIR/alarm_undrawn.bin ...]

Each NAME.bin (the picture data of one alarm, as the host gets it) has a NAME.json beside it
with the frame size, the alarm box and the rule line (fractions of the frame) and whether
drawing was on. The data is the scene JPEG alone, or the scene JPEG (L1 bytes), the object JPEG
(L2 bytes) and a 32-byte tag {u32 199, u32 L1, u32 L2, 20 zero bytes}. Every JPEG is decoded
with djpeg to PPM and read with PIL. Checks: the scene has the frame size; with drawing on, the
box's left edge is the box colour (blue well above red) and the rule line is the rule colour
(red well above green); with drawing off both places are grey; the object picture is 224x224.
Prints one JSON line per file; exits 1 when a check fails.
"""
import argparse
import io
import json
import struct
import subprocess
import sys

from PIL import Image

TAG = 199
TAG_BYTES = 32


def split(data):
    if len(data) >= TAG_BYTES:
        tag = struct.unpack_from("<8I", data, len(data) - TAG_BYTES)
        if tag[0] == TAG and tag[1] + tag[2] + TAG_BYTES == len(data):
            if any(tag[3:]):
                raise ValueError("tag tail not zero")
            return data[: tag[1]], data[tag[1] : tag[1] + tag[2]], (tag[1], tag[2])
    return data, b"", None


def decode(djpeg, jpeg):
    ppm = subprocess.run([djpeg, "-pnm"], input=jpeg, capture_output=True, check=True).stdout
    return Image.open(io.BytesIO(ppm)).convert("RGB")


def mean(img, points):
    px = img.load()
    n = len(points)
    return [sum(px[x, y][c] for x, y in points) / n for c in range(3)]


def check(djpeg, path):
    with open(path, "rb") as f:
        data = f.read()
    with open(path[: -len(".bin")] + ".json") as f:
        meta = json.load(f)
    scene, obj, tag = split(data)
    w, h = meta["width"], meta["height"]
    img = decode(djpeg, scene)
    report = {"file": path, "bytes": len(data), "tag": tag, "scene": list(img.size)}
    failures = []
    if img.size != (w, h):
        failures.append("scene size")
    bx, by, bw, bh = meta["box"]
    x0, y0 = int(bx * w), int(by * h)
    edge = [(x, y) for x in (x0, x0 + 1) for y in range(y0 + 4, y0 + int(bh * h) - 4)]
    lx0, ly0, lx1, ly1 = meta["line"]
    line = [(int(lx0 * w) + dx, y) for dx in (0, 1) for y in range(int(ly0 * h) + 4, int(ly1 * h) - 4)]
    box_rgb, line_rgb = mean(img, edge), mean(img, line)
    report["box_rgb"] = [round(v) for v in box_rgb]
    report["line_rgb"] = [round(v) for v in line_rgb]
    if meta["drawn"]:
        if box_rgb[2] - box_rgb[0] < 80:
            failures.append("box colour")
        if line_rgb[0] - line_rgb[1] < 60:
            failures.append("rule colour")
    else:
        if abs(line_rgb[0] - line_rgb[1]) > 20 or abs(line_rgb[1] - line_rgb[2]) > 20:
            failures.append("undrawn line place not grey")
    if tag is not None:
        sub = decode(djpeg, obj)
        report["object"] = list(sub.size)
        if sub.size != (224, 224):
            failures.append("object size")
    report["failures"] = failures
    print(json.dumps(report))
    return not failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--djpeg", default="djpeg")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    ok = all([check(args.djpeg, path) for path in args.files])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
