#!/usr/bin/python3
"""Writes the face scenes that face_track_replay and the scene test run (committed; CI does not
run this). Command, from the repository root:

    python3 face/track/testdata/make_face_scenes.py face/track/testdata

Scene lines are those of face/track/tests/track_replay.h; every detection carries the label of
the face it belongs to.
- scene_three_faces.txt: 60 frames on 960 x 544. Faces A and B cross (A left to right, B right
  to left, 32 pixels apart vertically); face C stands still, is missed in frames 20 to 30 (11
  frames) and returns in frame 31 a few pixels away.
- scene_rules.txt: a rule over the right half, a shield, a refused trackNum, a reset and
  faces on both sides.
"""
import sys

W, H = 960, 544
SIDE_W, SIDE_H = 0.08, 0.14


def det(label, x, y, conf=0.92, w=SIDE_W, h=SIDE_H):
    return f"{label} {x:.5f} {y:.5f} {w:.5f} {h:.5f} {conf:.3f}"


def three_faces():
    lines = ["# three faces: A and B cross, C is missed for 11 frames and returns", f"size {W} {H}"]
    for f in range(1, 61):
        dets = []
        ax = 0.05 + 0.02 * (f - 1)
        bx = 0.85 - 0.02 * (f - 1)
        if ax + SIDE_W <= 1.0:
            dets.append(det("A", ax, 0.30))
        if bx >= 0.0:
            dets.append(det("B", bx, 0.36))
        if not 20 <= f <= 30:
            cx = 0.80 if f < 20 else 0.805
            dets.append(det("C", cx, 0.70, 0.85))
        lines.append("frame " + " ".join(dets))
    return lines


def rules():
    lines = ["# a rule over the right half, a shield in its top, a refused key, a reset"]
    lines.append("key 2 5")
    lines.append("key 4 0.5 0 1 0 1 1 0.5 1")
    lines.append("key 5 0.5 0 1 0 1 0.25 0.5 0.25")
    lines.append("key 3 121")
    for _ in range(3):
        lines.append("frame " + " ".join([det("L", 0.1, 0.5), det("S", 0.7, 0.05), det("R", 0.7, 0.5)]))
    lines.append("reset")
    lines.append("key 2 5")
    for _ in range(2):
        lines.append("frame " + " ".join([det("L", 0.1, 0.5), det("S", 0.7, 0.05), det("R", 0.7, 0.5)]))
    return lines


if __name__ == "__main__":
    folder = sys.argv[1]
    for name, lines in (("scene_three_faces.txt", three_faces()), ("scene_rules.txt", rules())):
        with open(f"{folder}/{name}", "w") as f:
            f.write("\n".join(lines) + "\n")
