#!/usr/bin/env bash
# Memory benchmark (not a test): whether the sample host's whole process levels off on a long
# stream. Makes a long H.264 program stream (default 60,000 pictures of 640x480 at 25 a second,
# GStreamer's ball test picture, x264enc ultrafast with a key frame every 50 pictures, through
# mpegpsmux; with ffmpeg instead when GStreamer is missing, a map put in by add_psm.py), feeds it
# to the sample host with type 41 under qemu-arm, and reads the process's resident memory
# (VmRSS) every few seconds beside the frame lines that have come so far. Prints the samples,
# then the growth per 1,000 frames over the first and the second half of the run.
# Needs a device build (scripts/build.sh or scripts/run.sh) and gst-launch-1.0 (x264enc,
# mpegpsmux) or ffmpeg with libx264.
# MEMORY_FRAMES sets the pictures (default 60000), MEMORY_SIZE their size (default 640x480),
# MEMORY_BITRATE the kbit/s of the stream (default 500), MEMORY_EVERY the seconds between
# samples (default 10); VEZ_BEFORE_DIR names a second device build (bin/ and lib/, e.g. a copy
# of an older tree) measured the same way after this one.
# MEMORY_TYPE=66 measures object detection instead: MEMORY_FRAMES (default 1000) JPEG pictures
# of MEMORY_SIZE (default 1280x720, ffmpeg's testsrc2, each its own) handed to samplehost -t 66
# with the detection plugin of this build and the model kit's models in the run folder.
# MEMORY_TYPE=3 measures face capture: MEMORY_MINUTES (default 30) of the capture sample's faces
# coming and going (tools/samplehost/sample/make_capture_faces.py --minutes: 960 x 544 at 12 a
# second, three tracks every ten seconds, each with an interim and a final snapshot), the capture
# plugin of each build (plugins/facecapture/out/ beside its bin/ and lib/) with the kit's face
# models; the samples count snapshot lines and the growth is per 1,000 snapshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEZ_BUILD_DIR:-$root/build/device}
before=${VEZ_BEFORE_DIR:-}
type=${MEMORY_TYPE:-41}
case "$type" in
41) frames=${MEMORY_FRAMES:-60000} size=${MEMORY_SIZE:-640x480} warm=1000 ;;
66) frames=${MEMORY_FRAMES:-1000} size=${MEMORY_SIZE:-1280x720} warm=50 ;;
3) frames=0 size=960x544 warm=20 minutes=${MEMORY_MINUTES:-30} ;;
*) echo "MEMORY_TYPE is 41, 66 or 3" >&2; exit 1 ;;
esac
bitrate=${MEMORY_BITRATE:-500}
every=${MEMORY_EVERY:-10}
work=$(mktemp -d)
host_pid=""
cleanup() {
    [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

[ -x "$build/bin/samplehost" ] || { echo "build the device tree first (scripts/build.sh)" >&2; exit 1; }
w=${size%x*} h=${size#*x}
stream="$work/long.ps"
if [ "$type" = 3 ]; then
    echo "input: $minutes minutes of the capture sample's faces into $work" >&2
    python3 "$root/tools/samplehost/sample/make_capture_faces.py" --minutes "$minutes" "$stream"
elif [ "$type" = 66 ]; then
    command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: no pictures, no measurement" >&2; exit 1; }
    echo "input: $frames JPEG pictures of $size by ffmpeg into $work/pictures" >&2
    mkdir -p "$work/pictures"
    ffmpeg -v error -f lavfi -i "testsrc2=s=$size:r=25" -frames:v "$frames" -q:v 12 "$work/pictures/%06d.jpg"
elif command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 x264enc >/dev/null 2>&1 &&
    gst-inspect-1.0 mpegpsmux >/dev/null 2>&1; then
    echo "input: $frames pictures of $size by GStreamer into $work" >&2
    gst-launch-1.0 -q mpegpsmux name=m ! filesink location="$stream" \
        videotestsrc num-buffers="$frames" pattern=ball ! video/x-raw,format=I420,width="$w",height="$h",framerate=25/1 ! \
        x264enc speed-preset=ultrafast key-int-max=50 bitrate="$bitrate" ! \
        video/x-h264,stream-format=byte-stream,alignment=au ! m.
elif command -v ffmpeg >/dev/null; then
    echo "input: GStreamer (x264enc, mpegpsmux) missing; $frames pictures of $size by ffmpeg into $work" >&2
    ffmpeg -v error -f lavfi -i "testsrc2=s=$size:r=25" -frames:v "$frames" -c:v libx264 -preset ultrafast -g 50 \
        -b:v "${bitrate}k" -pix_fmt yuv420p -f vob "$work/nomap.ps"
    python3 "$root/framework/media/demux/testdata/add_psm.py" "$work/nomap.ps" "$stream" 0x1b
    rm -f "$work/nomap.ps"
else
    echo "neither GStreamer (gst-launch-1.0 with x264enc and mpegpsmux) nor ffmpeg is installed: no input, no" \
        "measurement" >&2
    exit 1
fi

# The run folder: no plugins, a synthetic DSP image, warnings and errors logged to a file.
run="$work/run"
mkdir -p "$run/AI_lib" "$run/dsp" "$run/home/app"
echo "Analysis plugins go into this folder." >"$run/AI_lib/README"
printf 'log4cplus.rootLogger=WARN, FILE\nlog4cplus.appender.FILE=log4cplus::FileAppender\nlog4cplus.appender.FILE.File=%s\n' \
    "$run/service.log" >"$run/home/app/AI_log.properties"
(cd "$run" && qemu-arm -L / -E "LD_LIBRARY_PATH=$build/lib" "$build/bin/vez_dspimage" dsp/DSP1.bin)
# What a line counts, and the sample host's options.
if [ "$type" = 66 ]; then
    cp "$build/plugins/objectfind/plugin/out/libAIVcaObjectfind.so" "$run/AI_lib/"
    (cd "$run" && qemu-arm -L / -E "LD_LIBRARY_PATH=$build/lib" "$build/bin/vez_modelkit" --frcnn . >/dev/null)
    inputs=("$work"/pictures/*.jpg)
    unit=pictures lines='"kind":"detection"' options=(-t 66 -w 600000)
elif [ "$type" = 3 ]; then
    (cd "$run" && qemu-arm -L / -E "LD_LIBRARY_PATH=$build/lib" "$build/bin/vez_modelkit" --face . >/dev/null)
    # The feed and the wait for the stream's end go on while results come; -w bounds a spell without one.
    inputs=("$stream")
    unit=snapshots lines='"kind":"snapshot"' options=(-t 3 -w 7200000)
else
    inputs=("$stream")
    unit=frames lines='"timestamp"' options=(-t 41 -w 600000 -c 65536)
fi

# measure NAME TREE: runs TREE's sample host on the input and prints "seconds lines RSS-MiB"
# every $every seconds, then the growth per 1,000 lines (frames, pictures or snapshots) of each half.
measure() {
    local name=$1 tree=$2 out="$work/$1.out" samples="$work/$1.samples" status=0
    : >"$samples"
    if [ "$type" = 3 ]; then
        local plugin="$tree/plugins/facecapture/out/libAIVcaFacecapture.so"
        [ -f "$plugin" ] || { echo "$name: no capture plugin at $plugin" >&2; return 1; }
        cp "$plugin" "$run/AI_lib/"
    fi
    (cd "$run" && AI_HOME_ROOT="$run" exec qemu-arm -L / -E "LD_LIBRARY_PATH=./AI_lib:$tree/lib" \
        "$tree/bin/samplehost" "${options[@]}" "${inputs[@]}" >"$out" 2>"$work/$name.err") &
    host_pid=$!
    local start=$SECONDS
    while kill -0 "$host_pid" 2>/dev/null; do
        local rss
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status" 2>/dev/null || true)
        [ -z "$rss" ] || echo "$((SECONDS - start)) $(grep -c "$lines" "$out" || true) $rss" >>"$samples"
        sleep "$every"
    done
    wait "$host_pid" || status=$?
    host_pid=""
    echo "$name: $(grep -c "$lines" "$out" || true) $unit lines, exit status $status, $((SECONDS - start)) s"
    printf '  %8s %9s %10s\n' seconds "$unit" "RSS MiB"
    awk '{ printf "  %8d %9d %10.1f\n", $1, $2, $3 / 1024 }' "$samples"
    # Least-squares slope of RSS over lines in each half of the samples (past the first $warm).
    awk -v name="$name" -v unit="$unit" -v warm="$warm" 'BEGIN { n = 0 } $2 > warm { f[n] = $2; r[n] = $3; n++ }
        function slope(a, b,   i, k, sf, sr, sff, sfr) {
            k = b - a; if (k < 2) return "-"
            for (i = a; i < b; i++) { sf += f[i]; sr += r[i]; sff += f[i] * f[i]; sfr += f[i] * r[i] }
            if (k * sff - sf * sf == 0) return "-"
            return sprintf("%.1f", (k * sfr - sf * sr) / (k * sff - sf * sf) * 1000)
        }
        END {
            if (n < 4) { print "  " name ": too few samples for a slope"; exit }
            printf "  %s: growth per 1,000 %s, first half %s KiB, second half %s KiB (RSS %.1f -> %.1f MiB)\n",
                name, unit, slope(0, int(n / 2)), slope(int(n / 2), n), r[0] / 1024, r[n - 1] / 1024
        }' "$samples"
}

measure host "$build"
[ -z "$before" ] || measure before "$before"
