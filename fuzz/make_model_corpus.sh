#!/usr/bin/env bash
# Makes the seeds of fuzz_model_blob (corpus/model_blob/) and fuzz_model_package
# (corpus/model_package/) with the model kit program of a device build (BUILD, default
# build/device). Blobs: hardware blobs, scrambled and plain, and the three DSP-path networks;
# each seed starts with the two control bytes (input width and height - 1: 31, 31). Packages:
# the kit's packages of both versions, with and without a model head, and the detection plugin's
# colour-square detector and classifier; each seed starts with the reader byte (0 detector,
# 1 classifier).
# The regression-* seeds are written here by hand (blobs refused since: a net section too short
# for the kit's header, one whose kit header announces parts past the blob, and a scrambled net
# section over the header).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/device}
out=$here/corpus/model_blob
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kit() { qemu-arm -L / "$build/bin/vez_modelkit" "$@"; }
kit "$tmp/hw.bin"
kit --plain "$tmp/hw_plain.bin"
kit --tag n1 --output 4x4x2x1 --output 2x2x8x1 "$tmp/hw_two_outputs.bin"
for n in a b c; do kit --dsp $n --plain "$tmp/dsp_$n.bin"; kit --dsp $n "$tmp/dsp_${n}_scrambled.bin"; done
for f in "$tmp"/*.bin; do
  { printf '\037\037'; cat "$f"; } >"$out/$(basename "$f" .bin)"
done
packages=$here/corpus/model_package
mkdir -p "$packages"
kit --package v1 "$tmp/p1.pkg"
kit --package v0 "$tmp/p0.pkg"
kit --package v1 --head B "$tmp/p1_head.pkg"
kit --frcnn "$tmp/frcnn"
for f in "$tmp"/*.pkg; do
  { printf '\000'; cat "$f"; } >"$packages/detector_$(basename "$f" .pkg)"
  { printf '\001'; cat "$f"; } >"$packages/classifier_$(basename "$f" .pkg)"
done
for f in "$tmp"/frcnn/model/FRCNN/*; do
  { printf '\000'; cat "$f"; } >"$packages/detector_frcnn_$(basename "$f")"
  { printf '\001'; cat "$f"; } >"$packages/classifier_frcnn_$(basename "$f")"
done
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def blob(size, words, extra=b""):
    b = bytearray(size)
    for at, value in words.items():
        struct.pack_into("<I", b, at, value)
    b[256:256 + len(extra)] = extra
    return b"\x1f\x1f" + bytes(b)
snn1 = struct.pack("<16I", 0x314E4E53, 1, 1, 0, 1, 0, 4096, 0, 0, 1, 64, 64, 0, 0, 0, 0)
open(out + "/regression-net-section-empty", "wb").write(blob(256, {204: 256, 208: 256}))
open(out + "/regression-kit-header-part1-past-end", "wb").write(blob(320, {196: 256, 204: 256, 208: 320}, snn1))
open(out + "/regression-scrambled-net-over-header", "wb").write(blob(256, {204: 0, 208: 256, 216: 1}))
PY
