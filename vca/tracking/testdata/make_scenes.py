#!/usr/bin/python3
"""Writes the tracker's scripted scenes (scene_*.txt) for mot_replay and the scene tests.

Every scene follows the system's calling pattern: scene type 12, 960x544, 24 targets, the
wrapper's label configuration, configuration 3 = 256 and 5 = 0 once, then every frame
6 = 1, 1 = 2 and 8 = 0; every second frame repeats the previous detections (frameCopy 1) with
the same time stamp. Box noise comes from a fixed seed, so the files are reproducible.

Command: /usr/bin/python3 vca/tracking/testdata/make_scenes.py vca/tracking/testdata
"""
import random
import sys
from pathlib import Path

HEADER = """param 12 24 960 544
labels 3 1 32 0 64 1 96 1 112 1 128 1 130 1 2 2
config 3 256
config 5 0
"""


def scene(name, frames, comment, equal_stamps=False):
    """frames: list of lists of (class, x, y, w, h, conf, sourceRef); repeats are inserted."""
    lines = ["# " + comment, "# written by make_scenes.py", HEADER.rstrip("\n")]
    time_ms, count = 1000, 0
    for dets in frames:
        for copy in (0, 1):
            count += 1
            if copy == 0 or not equal_stamps:
                time_ms += 40
            lines.append(f"frame {time_ms} {count} {copy}")
            lines.append("set 6 1\nset 1 2\nset 8 0")
            for (c, x, y, w, h, conf, ref) in dets:
                lines.append(f"det {c} {x} {y} {w} {h} {conf:.2f} {ref}")
    return name, "\n".join(lines) + "\n"


def noisy(rng, v, amount=2):
    return int(round(v + rng.uniform(-amount, amount)))


def walkers(rng):
    frames = []
    for k in range(20):
        a = (64, noisy(rng, 100 + 8 * k), noisy(rng, 200), noisy(rng, 40, 1), noisy(rng, 100, 1), 0.9, 1)
        b = (64, noisy(rng, 700 - 8 * k), noisy(rng, 300), noisy(rng, 40, 1), noisy(rng, 100, 1), 0.8, 2)
        frames.append([a, b])
    return scene("scene_walkers.txt", frames, "two straight walkers with box noise")


def crossing(rng):
    frames = []
    for k in range(24):
        a = (64, noisy(rng, 300 + 10 * k, 1), 220, 40, 100, 0.9, 1)
        b = (64, noisy(rng, 530 - 10 * k, 1), 230, 40, 100, 0.9, 2)
        frames.append([a, b])
    return scene("scene_crossing.txt", frames, "two walkers crossing each other")


def leaving(rng):
    frames = []
    for k in range(20):
        x = noisy(rng, 820 + 12 * k, 1)
        w = min(40, 960 - x)  # the detector's box ends at the frame's edge
        frames.append([(64, x, 200, w, 100, 0.9, 1)] if w >= 20 else [])
    return scene("scene_leaving.txt", frames, "a walker leaving the frame on the right")


def parked(rng):
    frames = [[(128, noisy(rng, 400, 1), noisy(rng, 300, 1), 120, 80, 0.95, 1)] for _ in range(16)]
    return scene("scene_parked.txt", frames, "a parked car")


def duplicates(rng):
    frames = []
    for k in range(12):
        x = 200 + 6 * k
        frames.append([(112, x, 150, 120, 90, 0.9, 1), (32, x + 2, 151, 120, 90, 0.8, 2)])
    return scene("scene_duplicates.txt", frames, "class 112 and 32 detections of one vehicle")


def equal_stamps(rng):
    frames = []
    for k in range(12):
        frames.append([(64, noisy(rng, 300 + 8 * k), noisy(rng, 200), 40, 100, 0.9, 1)])
    return scene("scene_equal_stamps.txt", frames, "a walker; repeats carry the time stamp they repeat", True)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    rng = random.Random(29)
    for make in (walkers, crossing, leaving, parked, duplicates, equal_stamps):
        name, text = make(rng)
        (out / name).write_text(text)


if __name__ == "__main__":
    main()
