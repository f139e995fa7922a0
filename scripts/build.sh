#!/usr/bin/env bash
# Configures and builds the device (armhf) tree into build/device: the product (the default
# target, what ./scripts/run.sh builds) and every test program with what it loads (vez_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/device" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" >/dev/null
cmake --build "$root/build/device" --target all vez_tests
