#!/usr/bin/env bash
# Benchmark of the tracker's Munkres core (on demand, not a test): seeded 100x100 and 500x500
# cost matrices solved by the core built optimised natively (no sanitizers) and for the device
# (run under qemu-arm), beside scipy's linear_sum_assignment on the same matrices. Prints per
# size the three times, both ratios to scipy and whether the totals agree.
#   bench/hungarian.sh [SIZE...]        (default: 100 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100 500)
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

native=$("$out/hungarian_native" "${sizes[@]}")
device=$(qemu-arm -L / "$out/hungarian_device" "${sizes[@]}")

"$python" - "$native" "$device" "${sizes[@]}" <<'PY'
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

native = {int(l.split()[0]): l.split()[1:] for l in sys.argv[1].splitlines()}
device = {int(l.split()[0]): l.split()[1:] for l in sys.argv[2].splitlines()}
print(f"{'size':>6} {'native s':>10} {'device s':>10} {'scipy s':>10} {'native/scipy':>13} {'device/scipy':>13}  totals")
for n in map(int, sys.argv[3:]):
    m = matrix(n)
    t0 = time.perf_counter()
    r, c = linear_sum_assignment(m)
    ts = time.perf_counter() - t0
    total = m[r, c].sum()
    tn, totn = float(native[n][0]), float(native[n][1])
    td, totd = float(device[n][0]), float(device[n][1])
    agree = all(abs(t - total) <= 1e-5 * max(1.0, abs(total)) for t in (totn, totd))
    print(f"{n:>6} {tn:>10.4f} {td:>10.4f} {ts:>10.4f} {tn / ts:>13.1f} {td / ts:>13.1f}  "
          f"{'agree' if agree else 'DIFFER'} ({total:.6f} / {totn:.6f} / {totd:.6f})")
PY
