#!/usr/bin/env bash
# Benchmark of the face feature library service's 1:N search (on demand, not a test): one
# library of 10,000 seeded 272-byte features searched by seeded probes the way the service's
# compare and sort tasks do it (one 1v1 comparison per slot, the ten best selected), built -O2
# natively (no sanitizers) and for the device (run under qemu-arm). In the same run numpy
# searches the same features: int32 dot products, the compare table through np.interp,
# argpartition for the top 10. It prints the time per probe of each side, the ratios and
# whether every probe's top-10 list agrees. Goal: native within 2 x numpy's time per probe.
#   bench/face_search.sh [PROBES] [REPEATS]        (defaults: 20, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probes=${1:-20}
repeats=${2:-3}
out="$root/build/bench/face_search"
mkdir -p "$out/native" "$out/device"
python=/usr/bin/python3

if ! "$python" -c "import numpy" 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-numpy
fi

lib="$root/face/compare/src"
src=("$root/bench/face_search_bench.cpp" "$lib"/compare_*.cpp "$root/face/common/src/dfr_mem_buf.cpp"
     "$root/tools/modelkit/face_compare_kit.cpp" "$root/plugins/facerecog/frc/src/frc_rank.cpp")
inc=(-I"$root/face/compare/include" -I"$root/face/common/include" -I"$root/face/common/src" -I"$root/face/include"
     -I"$root/engine/include" -I"$root/include" -I"$root/platform/include" -I"$root/tools/modelkit"
     -I"$root/plugins/facerecog/frc/include" -I"$root/plugins/facerecog/frc/src" -I"$root/plugins/kit/include"
     -I"$root/framework/queue/include" -I"$root/framework/util/include")
flags=(-std=c++20 -O2 -DNDEBUG -DDFR_KIT_PREFIX= -ffp-contract=off)
g++ "${flags[@]}" "${inc[@]}" "${src[@]}" -o "$out/face_search_native"
arm-linux-gnueabihf-g++ "${flags[@]}" -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Wno-psabi "${inc[@]}" "${src[@]}" \
  -o "$out/face_search_device"

native=$("$out/face_search_native" "$out/native" "$probes" "$repeats")
device=$(qemu-arm -L / "$out/face_search_device" "$out/device" "$probes" "$repeats")

"$python" - "$out" "$repeats" "$native" "$device" <<'PY'
import struct, sys, time
import numpy as np

folder, repeats = sys.argv[1], int(sys.argv[2])
f32 = np.float32


def parse(text):
    return {k: float(v) for k, v in (line.split() for line in text.splitlines())}


native, device = parse(sys.argv[3]), parse(sys.argv[4])
n, p = int(native["slots"]), int(native["probes"])
length, top = 272, 10
model = np.fromfile(folder + "/native/model.bin", dtype=np.uint8).tobytes()
e, f = struct.unpack_from("<II", model, 108)
floats = np.frombuffer(model, dtype="<f4", offset=136, count=2 * e + f)
A, B, C = floats[:e], floats[e:2 * e], floats[2 * e:2 * e + f]
# The table's knots: segment k runs from C0 + k C1; its line B[k] + x A[k] at both ends.
xs = (C[0] + C[1] * np.arange(e + 1)).astype(np.float64)
ys = np.array([B[min(k, e - 1)] + xs[k] * A[min(k, e - 1)] for k in range(e + 1)], dtype=np.float64)
rows = np.fromfile(folder + "/native/rows.bin", dtype=np.int8).reshape(n, length)[:, 16:].astype(np.int32)
probes = np.fromfile(folder + "/native/probes.bin", dtype=np.int8).reshape(p, length)[:, 16:].astype(np.int32)


def search(probe):
    d = rows @ probe
    s = np.clip(np.interp(d, xs, ys), 0.0, 1.0).astype(f32)
    best = np.argpartition(-s, top)[:top]
    return best[np.lexsort((best, -s[best]))]


best = 1e30
for _ in range(repeats):
    t0 = time.perf_counter()
    found = [search(q) for q in probes]
    best = min(best, time.perf_counter() - t0)
per = best / p
agree = {}
for side in ("native", "device"):
    tops = np.fromfile(folder + "/%s/tops.bin" % side, dtype=np.uint32).reshape(p, top)
    agree[side] = sum(1 for k in range(p) if list(tops[k]) == list(found[k]))
print("%d slots of %d bytes, %d probes, best of %d runs" % (n, length, p, repeats))
print("%-16s %14s %12s" % ("search", "ms per probe", "vs numpy"))
print("%-16s %14.3f %12s" % ("numpy", per * 1e3, "1.00"))
for side, r in (("native", native), ("device (qemu)", device)):
    print("%-16s %14.3f %12.2f" % (side, r["per_probe"] * 1e3, r["per_probe"] / per))
for side in ("native", "device"):
    print("top-10 lists agreeing with numpy (%s): %d of %d" % (side, agree[side], p))
goal = native["per_probe"] <= 2 * per
print("goal: native within 2 x numpy per probe: %s" % ("met" if goal else "missed"))
sys.exit(0 if agree["native"] == p and agree["device"] == p else 1)
PY
