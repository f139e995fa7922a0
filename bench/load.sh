#!/usr/bin/env bash
# Load benchmark (not a test): LOAD_CHANNELS channels (default 64) of the service fed at once
# from one host process (bin/loadhost) for LOAD_SECONDS (default 600), each playing one of the
# inputs below over and over, in chunks of LOAD_CHUNK bytes (default 65536) as fast as its
# input ring takes them. Inputs, made with GStreamer into a temporary folder, LOAD_INPUT_SECONDS
# long each (default 10):
#   H.264 program streams (with a map) at 640x360, 1280x720 and 1920x1080, B-frames;
#   RTP streams (rtpstreampay framing) of H.264 at 640x360 and H.265 at 1280x720.
# Frames expected per pass are counted by ffprobe on the elementary stream before muxing.
# Prints the load host's table: per channel frames expected and delivered, end notices,
# refused inputs and their longest run (5 ms tries), then the process's peak memory and CPU,
# and the last line "channels N, frames lost L, end notices missing E". Exits non-zero when
# anything was lost or a channel could not be opened.
# Needs a device build with bin/loadhost (scripts/build.sh), and gst-launch-1.0 (x264enc,
# x265enc, h264parse, h265parse, mpegpsmux, rtph264pay, rtph265pay, rtpstreampay) and ffprobe:
# see bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEZ_BUILD_DIR:-$root/build/device}
channels=${LOAD_CHANNELS:-64}
seconds=${LOAD_SECONDS:-600}
chunk=${LOAD_CHUNK:-65536}
input_seconds=${LOAD_INPUT_SECONDS:-10}
frames=$((input_seconds * 25))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$build/bin/loadhost" ] || { echo "build the device tree first (scripts/build.sh)" >&2; exit 1; }

echo "inputs: ${input_seconds} s each at 25 fps in $work" >&2
# es NAME WIDTH HEIGHT CODEC: an elementary stream with B-frames.
es() {
    local enc parse
    if [ "$4" = h265 ]; then
        enc="x265enc key-int-max=50 speed-preset=ultrafast bitrate=$(($2 * $3 / 600))"
        parse="video/x-h265,stream-format=byte-stream"
    else
        enc="x264enc bframes=2 key-int-max=50 speed-preset=ultrafast threads=1 bitrate=$(($2 * $3 / 400))"
        parse="video/x-h264,stream-format=byte-stream,alignment=au"
    fi
    # shellcheck disable=SC2086
    gst-launch-1.0 -q videotestsrc num-buffers=$frames pattern=smpte ! \
        "video/x-raw,format=I420,width=$2,height=$3,framerate=25/1" ! $enc ! "$parse" ! \
        filesink location="$work/$1.$4"
}
count() { # FILE: frames as ffprobe counts them
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
streams=()
for size in 640x360 1280x720 1920x1080; do
    w=${size%x*} h=${size#*x}
    es "$size" "$w" "$h" h264
    gst-launch-1.0 -q filesrc location="$work/$size.h264" ! h264parse ! mpegpsmux ! filesink location="$work/$size.ps"
    streams+=("ps:$work/$size.ps:$(count "$work/$size.h264")")
done
es rtp640x360 640 360 h264
gst-launch-1.0 -q filesrc location="$work/rtp640x360.h264" ! h264parse ! rtph264pay mtu=1400 config-interval=-1 ! \
    rtpstreampay ! filesink location="$work/640x360-h264.rtpstream"
streams+=("rtp:$work/640x360-h264.rtpstream:$(count "$work/rtp640x360.h264"):h264")
es rtp1280x720 1280 720 h265
gst-launch-1.0 -q filesrc location="$work/rtp1280x720.h265" ! h265parse ! rtph265pay mtu=1400 config-interval=-1 ! \
    rtpstreampay ! filesink location="$work/1280x720-h265.rtpstream"
streams+=("rtp:$work/1280x720-h265.rtpstream:$(count "$work/rtp1280x720.h265"):h265")

# The run folder: no plugins, a synthetic DSP image, warnings and errors logged.
run="$work/run"
mkdir -p "$run/AI_lib" "$run/dsp" "$run/home/app"
echo "Analysis plugins go into this folder." >"$run/AI_lib/README"
printf 'log4cplus.rootLogger=WARN, FILE\nlog4cplus.appender.FILE=log4cplus::FileAppender\nlog4cplus.appender.FILE.File=%s\n' \
    "$run/service.log" >"$run/home/app/AI_log.properties"
emu=(qemu-arm -L / -E "LD_LIBRARY_PATH=./AI_lib:$build/lib")
(cd "$run" && "${emu[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin)

echo "run: $channels channels for $seconds s" >&2
status=0
(cd "$run" && AI_HOME_ROOT="$run" "${emu[@]}" "$build/bin/loadhost" -n "$channels" -t "$seconds" -c "$chunk" \
    "${streams[@]}") || status=$?
if [ -s "$run/service.log" ]; then
    echo "service log: $(grep -c . "$run/service.log") lines; the most frequent:" >&2
    # sed, not head: the pipeline must read to its end (pipefail).
    grep . "$run/service.log" | sed 's/[0-9]\+/N/g' | sort | uniq -c | sort -rn | sed -n 1,5p >&2
fi
exit "$status"
