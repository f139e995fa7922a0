#!/usr/bin/env bash
# Makes the seeds of the face model targets (corpus/face_*/) from the model kit's face models,
# written by the kit program of a device build (BUILD, default build/device; vez_modelkit
# --face), each net blob cut to 256 bytes (the scripted engine does not read them). Each seed is the options byte, the engine script's length (two bytes, big-endian),
# the script and the model file; the scripts give rows the libraries read (a detection row of
# 7 floats, a short output, an output of bytes). The compare seeds are the model's length, the
# kit's binary compare model and two features of its form (magic "FR50", platform '5', patch
# mask 15, 4 x 256 values). The kit program writes no liveness model: its seeds are built
# here after the kit's (face_liveness_kit.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/device}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
qemu-arm -L / "$build/bin/vez_modelkit" --face "$tmp" >/dev/null
python3 - "$tmp/model" "$here/corpus" <<'PY'
import os, struct, sys
models, corpus = sys.argv[1], sys.argv[2]
def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]
def shrink(b, keep=256):
    # The file with every net blob cut to its first `keep` bytes (the scripted engine does not
    # read them) and the bytes nothing points at left out; every offset moved with its bytes.
    ranges, pointers = [(0, 96 + 56 * u32(b, 52))], []
    for i in range(u32(b, 52)):
        entry = 96 + 56 * i
        head = u32(b, entry + 48)
        pointers.append(entry + 48)
        nets = u32(b, head + 96)
        ranges.append((head, head + 112 + 104 * nets))
        pointers.append(head + 100)
        ranges.append((u32(b, head + 100), u32(b, head + 100) + u32(b, head + 104)))
        for k in range(nets):
            desc = head + 112 + 104 * k
            blob, size, config = u32(b, desc + 80), u32(b, desc + 84), u32(b, desc + 88)
            ranges += [(blob, blob + min(size, keep)), (config, config + 940)]
            pointers += [desc + 80, desc + 88]
    merged = []
    for start, end in sorted(ranges):
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        else:
            merged.append([start, end])
    out, moved = bytearray(), []
    for start, end in merged:
        moved.append((start, end, len(out)))
        out += b[start:end]
    def where(o):
        return next(n + o - s for s, e, n in moved if s <= o < e or o == e)
    for at in pointers:
        struct.pack_into("<I", out, where(at), where(u32(b, at)))
    for i in range(u32(b, 52)):
        head = u32(b, 96 + 56 * i + 48)
        for k in range(u32(b, head + 96)):
            desc = where(head + 112 + 104 * k)
            struct.pack_into("<I", out, desc + 84, min(u32(b, head + 112 + 104 * k + 84), keep))
    return bytes(out)
def net_config(channels, side, outputs):
    # faceNetConfig of the kit: one 4-dimensional u8 input (format 6) of channels x side x side.
    c = bytearray(940)
    struct.pack_into("<I", c, 0, 1)
    struct.pack_into("<I", c, 4, 4)
    struct.pack_into("<4I", c, 36, 1, channels, side, side)
    struct.pack_into("<4I", c, 292, 1, channels, side, side)
    struct.pack_into("<I", c, 580, 1)  # dataType[0]
    struct.pack_into("<I", c, 612, 6)  # format[0]
    struct.pack_into("<I", c, 676, outputs)
    return bytes(c)
def liveness_model():
    # The kit's liveness model (faceLivenessModel) laid out as the kit lays a face file out, its
    # two nets' blobs 256 bytes each: colour net 3 x 32 x 32, grey net 1 x 32 x 32, the
    # reference points eye (16, 10) and mouth (16, 24) of both nets.
    head, nets = 96 + 56, 2
    descs = head + 112
    blobs = descs + 104 * nets
    configs = blobs + 256 * nets
    private = configs + 940 * nets
    param = struct.pack("<10f", 0.5, 0.5, 16, 10, 16, 24, 16, 10, 16, 24) + bytes(72)
    b = bytearray(private + len(param))
    b[0:8] = b"KITFACE\0"
    struct.pack_into("<I", b, 52, 1)
    b[96:104] = b"Liveness"
    struct.pack_into("<I", b, 96 + 48, head)
    b[head:head + 8] = b"Liveness"
    b[head + 16:head + 36] = b"kit-face-liveness v1"
    b[head + 80:head + 87] = b"Cascade"
    struct.pack_into("<3I", b, head + 96, nets, private, len(param))
    for k, channels in enumerate((3, 1)):
        struct.pack_into("<3I", b, descs + 104 * k + 80, blobs + 256 * k, 256, configs + 940 * k)
        b[blobs + 256 * k:blobs + 256 * (k + 1)] = bytes([0x40 + k]) * 256
        b[configs + 940 * k:configs + 940 * (k + 1)] = net_config(channels, 32, 1)
    b[private:] = param
    return bytes(b)
def find(folder, stem):
    names = [n for n in os.listdir(os.path.join(models, folder)) if n.startswith(stem)]
    return shrink(open(os.path.join(models, folder, names[0]), "rb").read())
def value(v):  # one script byte per value: signed / 16
    return struct.pack("b", max(-127, min(126, round(v * 16))))
def output(shape, values, dtype=0):
    return bytes(shape) + bytes([dtype]) + b"".join(value(v) for v in values)
# Scripts: one output of one detection row; a row of 2 floats; no output; bytes, not floats;
# two outputs of 10 and 1 values (landmark points and a score).
row = [0, 0.9, 2, 2, 6, 6, 0]
scripts = {
    "row": bytes([1]) + output([1, 7, 1, 1], row),
    "short": bytes([1]) + output([1, 2, 1, 1], [0, 0.9]),
    "none": bytes([0]),
    "bytes": bytes([1]) + output([1, 7, 1, 1], row, 0xF0),
    "two": bytes([2]) + output([1, 10, 1, 1], [0.5] * 10) + output([1, 1, 1, 1], [0.9]),
}
targets = {
    "face_detect_fr": find("DFR", "DetectFR"), "face_detect_fd": find("FD", "DetectFD"),
    "face_landmark": find("DFR", "Landmark"), "face_quality_fr": find("DFR", "QualityFR"),
    "face_quality_fd": find("FD", "QualityFD"), "face_attribute": find("DFR", "Attribute"),
    "face_feature": find("DFR", "Feature"), "face_track_model": find("FD", "Track"),
    "face_liveness": liveness_model(),
}
for target, model in targets.items():
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    # Large models (the quality private data) get two seeds only.
    for name, script in scripts.items() if len(model) < 65536 else ((n, scripts[n]) for n in ("row", "two")):
        for options, suffix in ((0, ""), (1, "_mode1"), (2 | 4, "_mode2_batch2")) if len(model) < 65536 else ((1, ""),):
            seed = bytes([options]) + struct.pack(">H", len(script)) + script + model
            open(os.path.join(corpus, target, name + suffix), "wb").write(seed)
compare = open(os.path.join(models, "DFR", [n for n in os.listdir(os.path.join(models, "DFR")) if n.startswith("Compare")][0]), "rb").read()
def feature(level):
    values = bytes((level + 37 * i) % 256 for i in range(1024))
    return b"FR50" + b"\0\0\0" + b"5" + bytes([15]) + b"\0" * 7 + values
os.makedirs(os.path.join(corpus, "face_compare"), exist_ok=True)
for name, (a, b) in {"same": (3, 3), "other": (3, 90)}.items():
    seed = struct.pack(">H", len(compare)) + compare + feature(a) + feature(b)
    open(os.path.join(corpus, "face_compare", name), "wb").write(seed)
PY
