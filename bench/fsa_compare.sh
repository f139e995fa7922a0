#!/usr/bin/env bash
# Benchmark of the feature similarity library (on demand, not a test): one cosine query against
# a library of 1,000 seeded headed features of 2,048 values (L 2,056 words), as the compare
# module runs it, built -O2 natively (no sanitizers) and for the device (run under qemu-arm).
# Beside it in the same run: a plain read of the same library bytes (the memory-bandwidth floor)
# and scipy's cdist (cosine) on the same data, whose best index and value the library's must
# match. Goal: a query within 2 times the plain read, natively and on the device.
# Then one whole compare request of the scene plugin's compare module (SendData to the result
# callback on its task) against a library of 1,000 models, on the device build (fsa_request_bench,
# built into build/device, which scripts/build.sh or CMake's configure makes), under qemu-arm
# with the service's log settings, beside the library's copy of those 1,000 models.
#   bench/fsa_compare.sh [REPEATS]        (default: 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-20}
out="$root/build/bench/fsa_compare"
mkdir -p "$out/native" "$out/device"
python=/usr/bin/python3

if ! "$python" -c "import numpy, scipy" 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3-numpy \
    python3-scipy
fi

lib="$root/plugins/scenewatch/fsa"
src=("$root/bench/fsa_compare_bench.cpp" "$lib/fsa_lib.cpp" "$lib/vez_fsa_lib.cpp")
inc=(-I"$lib" -I"$lib/include" -I"$root/include" -I"$root/include/objectfind" -I"$root/engine/include")
flags=(-std=c++20 -O2 -DNDEBUG -fno-strict-aliasing -ffp-contract=off)
g++ "${flags[@]}" "${inc[@]}" "${src[@]}" -o "$out/fsa_compare_native"
arm-linux-gnueabihf-g++ "${flags[@]}" -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -Wno-psabi "${inc[@]}" "${src[@]}" \
  -o "$out/fsa_compare_device"

native=$("$out/fsa_compare_native" "$out/native" "$repeats")
device=$(qemu-arm -L / "$out/fsa_compare_device" "$out/device" "$repeats")

build="$root/build/device"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" >/dev/null
fi
ninja -C "$build" -j4 fsa_request_bench >/dev/null
home="$out/request"
rm -rf "$home" && mkdir -p "$home/home/app"
sed "s|@SERVICE_LOG@|$home/service.log|" "$root/scripts/AI_log.properties.in" >"$home/AI_log.properties"
request=$(cd "$home" && AI_HOME_ROOT="$home" qemu-arm -L / "$build/bin/fsa_request_bench" "$home/AI_log.properties" \
  "$repeats" | grep -E '^[a-z_]+ [0-9.]+$')

"$python" - "$out" "$repeats" "$native" "$device" "$request" <<'PY'
import sys, time
import numpy as np
from scipy.spatial.distance import cdist

folder, repeats = sys.argv[1], int(sys.argv[2])


def parse(text):
    return {k: float(v) for k, v in (line.split() for line in text.splitlines())}


native, device, request = parse(sys.argv[3]), parse(sys.argv[4]), parse(sys.argv[5])
n, words = int(native["features"]), int(native["words"])
library = np.fromfile(folder + "/native/library.bin", dtype="<f4").reshape(n, words)[:, 8:]
query = np.fromfile(folder + "/native/query.bin", dtype="<f4")[8:].reshape(1, -1)
best = 1e30
for _ in range(repeats):
    t0 = time.perf_counter()
    d = cdist(query, library, "cosine")[0]
    index = int(np.argmin(d))
    best = min(best, time.perf_counter() - t0)
value = d[index]
print("1:%d cosine, %d words a feature (%.1f MB); best of %d runs" % (n, words, n * words * 4 / 1e6, repeats))
print("%-24s %12s %12s %14s" % ("measure", "seconds", "GB/s", "x plain read"))
ok = True
for side, r in (("native", native), ("device (qemu)", device)):
    gbs = lambda s: n * words * 4 / s / 1e9
    print("%-24s %12.6f %12.2f %14s" % (side + " plain read", r["plain_read"], gbs(r["plain_read"]), "1.00"))
    ratio = r["process"] / r["plain_read"]
    print("%-24s %12.6f %12.2f %14.2f" % (side + " query", r["process"], gbs(r["process"]), ratio))
    agree = int(r["best_index"]) == index and abs(r["value"] - value) <= 1e-4 * max(abs(value), 1e-2)
    ok = ok and agree
    print("%-24s best %d value %.6f (cdist: %d %.6f) %s" % (side + " answer", r["best_index"], r["value"], index, value,
                                                           "agrees" if agree else "DIFFERS"))
print("%-24s %12.6f %12.2f %14.2f" % ("scipy cdist", best, n * (words - 8) * 4 / best / 1e9,
                                      best / native["plain_read"]))
print("ratios: native query / plain read %.2f, device query / plain read %.2f, cdist / native query %.2f"
      % (native["process"] / native["plain_read"], device["process"] / device["plain_read"], best / native["process"]))
print("compare request, 1:%d (device, qemu): best %.6f s, median %.6f s; the library's copy of the %d models: "
      "best %.6f s, median %.6f s" % (request["models"], request["request_best"], request["request_median"],
                                      request["copied"], request["copy_best"], request["copy_median"]))
goals = [r["process"] <= 2 * r["plain_read"] for r in (native, device)]
print("goal (query within 2 x the plain read): native %s, device %s" % tuple("met" if g else "missed" for g in goals))
sys.exit(0 if ok else 1)
PY
