#!/bin/sh
# Prints how many frames of a stream an analysis type analyses, against the stream's pictures
# (counted by ffprobe) and the frames the service decoded for it:
#   analysed_frames.sh TYPE STREAM [SAMPLEHOST OPTIONS...]
# Run it in a run folder (./AI_lib, ./dsp, ./model); SAMPLEHOST names the program (default
# ../bin/samplehost, through qemu-arm -L / on a machine that is not ARM).
#   e.g. (in build/device/samplehost-run) analysed_frames.sh 43 ../../../tools/samplehost/sample/walking_late_h264.ps
set -eu
if [ $# -lt 2 ]; then
  sed -n '2,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
type=$1
stream=$2
shift 2
host=${SAMPLEHOST:-../bin/samplehost}
case $(uname -m) in
  arm*|aarch64) run="$host" ;;
  *) run="qemu-arm -L / -E LD_LIBRARY_PATH=./AI_lib $host" ;;
esac
pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$stream")
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
AI_HOME_ROOT=${AI_HOME_ROOT:-$PWD} $run -t "$type" "$@" "$stream" >/dev/null 2>"$errors" || status=$?
line=$(grep -o "type $type analysed [0-9]* of the [0-9]* frames the service decoded" "$errors" || true)
if [ -z "$line" ]; then
  grep '^samplehost:' "$errors" >&2 || true
  echo "no count of analysed frames (exit status $status)" >&2
  exit 1
fi
analysed=$(echo "$line" | cut -d' ' -f4)
decoded=$(echo "$line" | cut -d' ' -f7)
echo "type $type: $analysed frames analysed of the stream's $pictures pictures" \
  "($((analysed * 100 / pictures))%; the service decoded $decoded for it; exit status $status)"
