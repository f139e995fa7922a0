#!/usr/bin/env python3
# Checks the features the feature model wrote for plain colours (picture test, features/):
# each file is the 32-byte feature head ("VPSL", letter, major, minor, revision, year, month,
# day, zeros) and 2,048 finite little-endian floats; pictures of one colour lie within cosine
# distance 0.3 of each other, blue and red far apart. Prints one JSON line per file.
#
#   python3 check_features.py --letter E --version 1.1.0 FEATURE_DIR
#   (exit 1 when a check fails)
import argparse
import json
import os
import struct
import sys

import numpy as np

HEAD = 32
VALUES = 2048


def read_feature(path):
    data = open(path, "rb").read()
    if len(data) != HEAD + 4 * VALUES:
        raise ValueError(f"{path}: {len(data)} bytes, not {HEAD + 4 * VALUES}")
    magic, letter, major, minor, revision, year, month, day = struct.unpack_from("<4s7B", data, 0)
    if magic != b"VPSL" or any(data[11:HEAD]):
        raise ValueError(f"{path}: bad head {data[:HEAD].hex()}")
    values = np.frombuffer(data, dtype="<f4", offset=HEAD, count=VALUES)
    if not np.all(np.isfinite(values)):
        raise ValueError(f"{path}: values that are not finite")
    head = {"letter": chr(letter), "version": f"{major}.{minor}.{revision}", "date": f"{year}-{month}-{day}"}
    return head, values.astype(np.float64)


def cosine_distance(a, b):
    return 1.0 - float(np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--letter", default="E")
    ap.add_argument("--version", default="1.1.0")
    ap.add_argument("folder")
    args = ap.parse_args()
    ok = True
    features = {}
    for name in ("blue.bin", "blue_cut.bin", "red.bin"):
        path = os.path.join(args.folder, name)
        try:
            head, values = read_feature(path)
        except (OSError, ValueError) as e:
            print(json.dumps({"file": name, "error": str(e)}))
            ok = False
            continue
        features[name] = values
        good = head["letter"] == args.letter and head["version"] == args.version
        ok = ok and good
        print(json.dumps({"file": name, **head, "values": VALUES, "ok": good}))
    if len(features) == 3:
        same = cosine_distance(features["blue.bin"], features["blue_cut.bin"])
        apart = cosine_distance(features["blue.bin"], features["red.bin"])
        good = same < 0.3 and apart > 1.0
        ok = ok and good
        print(json.dumps({"blue~blue_cut": round(same, 4), "blue~red": round(apart, 4), "ok": good}))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
