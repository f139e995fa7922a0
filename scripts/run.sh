#!/usr/bin/env bash
# Sets up the machine and builds the service for the device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
echo "built: $(ls "$root"/build/device/lib*.so 2>/dev/null | wc -l) service libraries in build/device"
