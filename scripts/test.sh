#!/usr/bin/env bash
# Sets up the machine, checks the house style of every source (scripts/format.sh --check),
# builds everything and runs every test: the device build under qemu-arm, then the pure parser
# libraries natively with AddressSanitizer and UBSan, then the thread tests natively with
# ThreadSanitizer (build/tsan, label tsan), then each libFuzzer target for a few seconds
# (scripts/fuzz.sh runs them longer by hand).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"
"$root/scripts/format.sh" --check
"$root/scripts/build.sh"
(cd "$root/build/device" && ctest --output-on-failure -j "$jobs")

cmake -S "$root" -B "$root/build/native" -G Ninja -DVEZ_NATIVE_PURE=ON >/dev/null
cmake --build "$root/build/native"
(cd "$root/build/native" && ctest --output-on-failure -j "$jobs" --no-tests=ignore)

cmake -S "$root" -B "$root/build/tsan" -G Ninja -DVEZ_NATIVE_TSAN=ON >/dev/null
cmake --build "$root/build/tsan" --target vez_tsan_tests
(cd "$root/build/tsan" && ctest --output-on-failure -j "$jobs" -L '^tsan$')

FUZZ_SECONDS=${FUZZ_SECONDS:-3} "$root/scripts/fuzz.sh"
