#!/usr/bin/env bash
# Benchmark of the face feature comparison (on demand, not a test): 100,000 seeded single-patch
# features against one probe, as the face feature library service runs them (one 1v1 call per
# feature) and as one 1vN call, built -O2 natively (no sanitizers) and for the device (run
# under qemu-arm, reported only). In the same run numpy takes the int32 dot products of the
# same rows and maps them through the same table, vectorised; its scores must equal the
# library's. A plain sum over the same rows gives the rate at which memory yields them.
# Goals (native): 1vN at least 4 times numpy's rate, the 1v1 loop at least 2 times; the
# dot-product kernel at a quarter or more of the plain sum's read rate (1vN, with the
# mapping to scores, is reported beside it).
#   bench/face_compare.sh [REPEATS]        (default: 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-5}
out="$root/build/bench/face_compare"
mkdir -p "$out/native" "$out/device"
python=/usr/bin/python3

if ! "$python" -c "import numpy" 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-numpy
fi

lib="$root/face/compare/src"
src=("$root/bench/face_compare_bench.cpp" "$lib"/compare_*.cpp "$root/face/common/src/dfr_mem_buf.cpp"
     "$root/tools/modelkit/face_compare_kit.cpp")
inc=(-I"$root/face/compare/include" -I"$root/face/common/include" -I"$root/face/common/src" -I"$root/face/include"
     -I"$root/engine/include" -I"$root/include" -I"$root/tools/modelkit")
flags=(-std=c++20 -O2 -DNDEBUG -DDFR_KIT_PREFIX= -ffp-contract=off)
g++ "${flags[@]}" "${inc[@]}" "${src[@]}" -o "$out/face_compare_native"
arm-linux-gnueabihf-g++ "${flags[@]}" -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Wno-psabi "${inc[@]}" "${src[@]}" \
  -o "$out/face_compare_device"

native=$("$out/face_compare_native" "$out/native" "$repeats")
device=$(qemu-arm -L / "$out/face_compare_device" "$out/device" "$repeats")

"$python" - "$out" "$repeats" "$native" "$device" <<'PY'
import struct, sys, time
import numpy as np

folder, repeats = sys.argv[1], int(sys.argv[2])
f32 = np.float32


def parse(text):
    return {k: float(v) for k, v in (line.split() for line in text.splitlines())}


native, device = parse(sys.argv[3]), parse(sys.argv[4])
n, values = int(native["features"]), int(native["value_bytes"])
length = 16 + values
model = np.fromfile(folder + "/native/model.bin", dtype=np.uint8).tobytes()
e, f = struct.unpack_from("<II", model, 108)
floats = np.frombuffer(model, dtype="<f4", offset=136, count=2 * e + f)
A, B, C = floats[:e], floats[e:2 * e], floats[2 * e:2 * e + f]
rows = np.fromfile(folder + "/native/rows.bin", dtype=np.int8).reshape(n, length)[:, 16:]
probe = np.fromfile(folder + "/native/probe.bin", dtype=np.int8)[16:16 + values]
norm = f32(1.0)  # one patch against one


def scores():
    d = rows.astype(np.int32) @ probe.astype(np.int32)
    df = d.astype(f32)
    t = (df * norm - C[0]) / C[1]
    i = np.where(t >= e - 1, e - 1, np.where(t >= 1, t.astype(np.int64, casting="unsafe"), 0))
    return np.clip(B[i] + df * A[i], f32(0), f32(1)).astype(f32)


best = 1e30
for _ in range(repeats):
    t0 = time.perf_counter()
    s = scores()
    best = min(best, time.perf_counter() - t0)
mismatch = 0
for side in ("native", "device"):
    theirs = np.fromfile(folder + "/%s/scores.bin" % side, dtype=f32)
    mismatch += int(np.count_nonzero(theirs.view(np.uint32) != s.view(np.uint32)))
rate = lambda seconds: n / seconds
print("%d features of %d values; best of %d runs; scores in [%.3f, %.3f]" % (n, values, repeats, s.min(), s.max()))
print("%-22s %12s %14s %10s" % ("measure", "seconds", "features/s", "vs numpy"))
print("%-22s %12.6f %14.0f %10s" % ("numpy dot + map", best, rate(best), "1.0"))
for side, r in (("native", native), ("device (qemu)", device)):
    for key, name in (("one_to_n", "1vN"), ("one_to_one", "1v1 loop")):
        print("%-22s %12.6f %14.0f %10.1f" % ("%s %s" % (side, name), r[key], rate(r[key]), best / r[key]))
    read = n * values / r["plain_sum"]
    print("%-22s %12.6f %11.2f GB/s" % (side + " plain sum", r["plain_sum"], read / 1e9))
    for key, name in (("kernel", "kernel"), ("one_to_n", "1vN")):
        print("%-22s %12.6f %11.2f GB/s   %.2f of the read rate" % ("%s %s" % (side, name), r[key],
                                                                    n * values / r[key] / 1e9,
                                                                    r["plain_sum"] / r[key]))
print("scores agree with numpy (native and device): %s" % ("yes" if mismatch == 0 else "NO, %d differ" % mismatch))
goals = (best / native["one_to_n"] >= 4, best / native["one_to_one"] >= 2,
         native["plain_sum"] / native["kernel"] >= 0.25)
print("goals: native 1vN >= 4 x numpy: %s; 1v1 loop >= 2 x numpy: %s; kernel >= 1/4 of the read rate: %s"
      % tuple("met" if g else "missed" for g in goals))
sys.exit(0 if mismatch == 0 else 1)
PY
