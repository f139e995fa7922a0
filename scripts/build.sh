#!/usr/bin/env bash
# Configures and builds the device (armhf) tree into build/device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/device" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" >/dev/null
cmake --build "$root/build/device"
