#!/usr/bin/env bash
# Stands in for the emulator of a sample host road test (road_folder.cmake) to replay a run:
# `samplehost` prints the lines of LINES and keeps a copy of PICTURE as each picture they name,
# and says on standard error how many frames were analysed (the lines of frames: state 0 or 3);
# the run folder's other programs do nothing.
#   replay_device.sh LINES PICTURE [-E NAME=VALUE] PROGRAM ARGS...
set -euo pipefail
lines=$1
picture=$2
shift 2
if [ "$1" = -E ]; then shift 2; fi
[ "$(basename "$1")" = samplehost ] || exit 0
for file in $(grep -o '"file":"[^"]*"' "$lines" | cut -d'"' -f4); do
  mkdir -p "$(dirname "$file")"
  cp "$picture" "$file"
done
cat "$lines"
frames=$(grep -c '"state":[03],' "$lines")
echo "samplehost: type 43 analysed $frames of the $frames frames the service decoded" >&2
