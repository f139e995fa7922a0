#!/usr/bin/env python3
"""Writes the rule scene of the walking square for the rule replay (scene_replay --rules):

    python3 plugins/scenewatch/tests/make_walk_rule_scene.py > plugins/scenewatch/tests/data/walk_line.txt

The square of tests/walking_scene.h (32x32 pixels of an 800x480 frame at x = 96 + 4 i, y = 192 in
frame i, counted from 0) as a person target, and one line rule across its path at x = 0.28:
rule 1, traverse plane (event 1), sensitivity 50, both directions. Scene frame f is walking
frame f - 1. The kit's detector finds the square by 32-pixel cells (0.04 of the width), so the
tracked box moves in steps; at x = 0.28 the step into the next cell and the square's own centre
pass the line in the same frame, which lets the chain's alarm be held to the replay's frame.
"""

FRAMES = 48
W, H = 800.0, 480.0
LINE_X = 0.28


def main():
    print(f"scene walk_line {FRAMES}")
    print(f"rule 1 1 50 0 0 2 {LINE_X} 0.1 {LINE_X} 0.9")
    for f in range(1, FRAMES + 1):
        x = (96 + 4 * (f - 1)) / W
        print(f"frame {f} 1 1 person {x:.6f} {192 / H:.6f} {32 / W:.6f} {32 / H:.6f}")


if __name__ == "__main__":
    main()
