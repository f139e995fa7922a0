#!/usr/bin/env bash
# Benchmark of the face kit's image preparation (on demand, not a test): the crop-and-resize of
# a 960 x 544 grey picture into 480 x 272 and a 112 x 112 warp, built optimised natively (no
# sanitizers) and for the device (run under qemu-arm), beside cv2.resize and cv2.warpAffine
# on the same picture. Prints per case the three times and both ratios to OpenCV.
#   bench/face_prep.sh [REPEATS]        (default: 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-50}
out="$root/build/bench"
mkdir -p "$out"
python=/usr/bin/python3

if ! "$python" -c "import numpy, cv2" 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-numpy python3-opencv
fi

kit="$root/face/common/src"
src=("$root/bench/face_prep_bench.cpp" "$kit/dfr_image_crop.cpp" "$kit/dfr_affine_warp.cpp" "$kit/dfr_image_align.cpp"
     "$kit/dfr_affine.cpp" "$kit/dfr_resize.cpp")
inc=(-I"$root/face/common/include" -I"$kit" -I"$root/face/include" -I"$root/engine/include" -I"$root/include")
g++ -std=c++20 -O2 -DNDEBUG -DDFR_KIT_PREFIX=Bench "${inc[@]}" "${src[@]}" -o "$out/face_prep_native"
arm-linux-gnueabihf-g++ -std=c++20 -O2 -DNDEBUG -DDFR_KIT_PREFIX=Bench -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard \
  -Wno-psabi "${inc[@]}" "${src[@]}" -o "$out/face_prep_device"

native=$("$out/face_prep_native" "$repeats")
device=$(qemu-arm -L / "$out/face_prep_device" "$repeats")

"$python" - "$native" "$device" "$repeats" <<'PY'
import sys, time
import cv2
import numpy as np

W, H = 960, 544
y, x = np.mgrid[0:H, 0:W].astype(np.uint32)
picture = (((x * 7 + y * 3) ^ (x >> 3)) & 255).astype(np.uint8)
repeats = int(sys.argv[3])

def per_call(f, n):
    f()
    t0 = time.perf_counter()
    for _ in range(n):
        f()
    return (time.perf_counter() - t0) / n

M = np.array([[0.5488, 0.1112, -230.0], [-0.1112, 0.5488, -70.0]])
opencv = {
    "crop_resize": per_call(lambda: cv2.resize(picture, (480, 272), interpolation=cv2.INTER_LINEAR), repeats),
    "warp112": per_call(lambda: cv2.warpAffine(picture, M, (112, 112), flags=cv2.INTER_LINEAR,
                                               borderMode=cv2.BORDER_REPLICATE), repeats * 10),
}
native = dict(l.split() for l in sys.argv[1].splitlines())
device = dict(l.split() for l in sys.argv[2].splitlines())
print(f"{'case':>12} {'native s':>12} {'device s':>12} {'opencv s':>12} {'native/cv':>10} {'device/cv':>10}")
for case, tc in opencv.items():
    tn, td = float(native[case]), float(device[case])
    print(f"{case:>12} {tn:>12.6f} {td:>12.6f} {tc:>12.6f} {tn / tc:>10.1f} {td / tc:>10.1f}")
PY
