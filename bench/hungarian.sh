#!/usr/bin/env bash
# Benchmark of the trackers' Munkres solvers (on demand, not a test): seeded 100x100 and 500x500
# cost matrices solved by the scene tracker's core and by the face tracker's solver (sizes up to
# its 256 x 256 buffers), each built optimised natively (no sanitizers) and for the device (run
# under qemu-arm), beside scipy's linear_sum_assignment on the same matrices. Prints per size
# the times, their ratios to scipy and whether the totals agree.
#   bench/hungarian.sh [SIZE...]        (default: 100 120 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100 120 500)
out="$root/build/bench"
mkdir -p "$out"
python=/usr/bin/python3

if ! "$python" -c "import numpy, scipy" 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-numpy python3-scipy
fi

src=("$root/bench/hungarian_bench.cpp" "$root/vca/tracking/src/mot_asso.cpp" "$root/vca/tracking/src/mot_pool.cpp")
inc=(-I"$root/vca/tracking/include" -I"$root/vca/tracking/src")
g++ -std=c++20 -O2 -DNDEBUG "${inc[@]}" "${src[@]}" -o "$out/hungarian_native"
arm-linux-gnueabihf-g++ -std=c++20 -O2 -DNDEBUG -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Wno-psabi \
  "${inc[@]}" "${src[@]}" -o "$out/hungarian_device"

face_src=("$root/bench/hungarian_face_bench.cpp" "$root/face/track/src/fd_mot_asso.cpp"
  "$root/face/track/src/fd_mot_region.cpp")
face_inc=(-I"$root/face/track/include" -I"$root/face/track/src" -I"$root/face/include" -I"$root/include"
  -I"$root/engine/include" -I"$root/vca/tracking/include")
g++ -std=c++20 -O2 -DNDEBUG "${face_inc[@]}" "${face_src[@]}" -o "$out/hungarian_face_native"
arm-linux-gnueabihf-g++ -std=c++20 -O2 -DNDEBUG -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Wno-psabi \
  "${face_inc[@]}" "${face_src[@]}" -o "$out/hungarian_face_device"

native=$("$out/hungarian_native" "${sizes[@]}")
device=$(qemu-arm -L / "$out/hungarian_device" "${sizes[@]}")
face_native=$("$out/hungarian_face_native" "${sizes[@]}")
face_device=$(qemu-arm -L / "$out/hungarian_face_device" "${sizes[@]}")

"$python" - "$native" "$device" "$face_native" "$face_device" "${sizes[@]}" <<'PY'
import sys, time
import numpy as np
from scipy.optimize import linear_sum_assignment

def matrix(n):
    # The benchmark's xorshift32 stream, seed 1000 + n, values 2 * (x >> 8) / 2^24.
    x = (1000 + n) & 0xFFFFFFFF
    vals = np.empty(n * n, dtype=np.float32)
    for i in range(n * n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        vals[i] = np.float32(2.0) * np.float32((x >> 8) * (1.0 / 16777216.0))
    return vals.reshape(n, n).astype(np.float64)

def table(text):
    return {int(l.split()[0]): l.split()[1:] for l in text.splitlines()}

builds = [("scene native", table(sys.argv[1])), ("scene device", table(sys.argv[2])),
          ("face native", table(sys.argv[3])), ("face device", table(sys.argv[4]))]
print(f"{'size':>6} {'scipy s':>10} " + " ".join(f"{name + ' s':>16} {'/scipy':>8}" for name, _ in builds)
      + "  totals")
for n in map(int, sys.argv[5:]):
    m = matrix(n)
    t0 = time.perf_counter()
    r, c = linear_sum_assignment(m)
    ts = time.perf_counter() - t0
    total = m[r, c].sum()
    cells, totals = [], []
    for name, rows in builds:
        if rows[n][0] == "n/a":
            cells.append(f"{'n/a':>16} {'':>8}")
            continue
        t, tot = float(rows[n][0]), float(rows[n][1])
        cells.append(f"{t:>16.4f} {t / ts:>8.1f}")
        totals.append(tot)
    agree = all(abs(t - total) <= 1e-5 * max(1.0, abs(total)) for t in totals)
    print(f"{n:>6} {ts:>10.4f} " + " ".join(cells) + f"  {'agree' if agree else 'DIFFER'} ({total:.6f})")
PY
