#!/usr/bin/env python3
# Reads serialised results of the scene plugin (get-config 20) and prints their heads and
# parts as JSON, one object per file.
#
#   python3 read_serial.py [--type 43|20|29|13] FILE...
#   python3 read_serial.py --check FILE...    (type 43: every part where the head says, the
#                                              lengths adding up to the file's; exit 1 if not)
import argparse
import json
import struct
import sys

PED_HEAD = 2432
HEADS = {43: PED_HEAD, 20: 3632, 29: 544, 13: 12544}


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def f32(b, at):
    return struct.unpack_from("<f", b, at)[0]


def ped_head(b, base):
    count = b[base + 64]
    targets = []
    for i in range(min(count, 64)):
        at = base + 80 + 32 * i
        tid, cls = struct.unpack_from("<iI", b, at)
        targets.append({"id": tid, "class": cls, "box": list(struct.unpack_from("<4f", b, at + 16))})
    head = {
        "status": u32(b, base),
        "targets": targets,
        "bAlarm": u32(b, base + 2128),
        "frame": {"width": u32(b, base + 2312), "height": u32(b, base + 2316), "stride": u32(b, base + 2320),
                  "number": u32(b, base + 2324), "timeStamp": u32(b, base + 2328)},
        "frameState": u32(b, base + 2352),
        "picture": {"width": u32(b, base + 2368), "height": u32(b, base + 2372), "length": u32(b, base + 2376)},
        "posInfoLen": u32(b, base + 2400),
        "indexLen": u32(b, base + 2404),
    }
    if head["bAlarm"]:
        n = min(u32(b, base + 2184), 10)
        head["alarm"] = {
            "level": u32(b, base + 2132), "ruleId": u32(b, base + 2160), "ruleType": u32(b, base + 2164),
            "eventType": u32(b, base + 2168),
            "polygon": [list(struct.unpack_from("<2f", b, base + 2192 + 8 * i)) for i in range(n)],
            "targetId": struct.unpack_from("<i", b, base + 2272)[0], "targetClass": u32(b, base + 2276),
            "box": list(struct.unpack_from("<4f", b, base + 2288)),
        }
    return head


def parts(b, start, lengths):
    """The parts behind the head, in order; each (name, offset, length)."""
    out, at = [], start
    for name, length in lengths:
        if length:
            out.append((name, at, length))
            at += length
    return out, at


def read(b, kind):
    if len(b) < HEADS[kind]:
        raise ValueError("shorter than the type-%d head (%d < %d)" % (kind, len(b), HEADS[kind]))
    if kind in (43, 20):
        base = 0 if kind == 43 else 1172
        head = ped_head(b, base)
        if kind == 20:
            head["compare"] = {"featId": u32(b, 8), "simValue": f32(b, 12),
                               "libId": b[16:48].rstrip(b"\0").decode("latin-1"),
                               "faceId": b[48:80].rstrip(b"\0").decode("latin-1"), "bToFilt": u32(b, 80)}
        found, end = parts(b, HEADS[kind], [("position", head["posInfoLen"]), ("index", head["indexLen"]),
                                            ("picture", head["picture"]["length"])])
    elif kind == 29:
        head = {"targetNum": u32(b, 4), "score": f32(b, 8), "class": u32(b, 12), "privDataLen": u32(b, 16)}
        found, end = [], HEADS[kind]
    else:
        head = {"featLen": u32(b, 520), "score": f32(b, 10776 + 8), "class": u32(b, 10776 + 12),
                "simValue": f32(b, 11320 + 8),
                "jpeg": {"width": u32(b, 12488), "height": u32(b, 12492), "length": u32(b, 12496)}}
        found, end = parts(b, HEADS[kind], [("jpeg", head["jpeg"]["length"])])
    if end != len(b):
        raise ValueError("parts end at %d, the block at %d" % (end, len(b)))
    head["parts"] = [{"name": n, "offset": o, "length": l} for n, o, l in found]
    return head


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--type", type=int, default=43, choices=sorted(HEADS))
    ap.add_argument("--check", action="store_true")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    ok = True
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            head = read(data, args.type)
        except (ValueError, struct.error) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            ok = False
            continue
        print(json.dumps({"file": path, "bytes": len(data), **head}))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
