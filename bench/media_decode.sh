#!/usr/bin/env bash
# Media benchmark (not a test): the service's media road against plain decoding, side by side
# in one sitting. Makes its inputs with GStreamer into a temporary folder (30 s of 1280x720 and
# of 1920x1080 H.264 with B-frames, as a program stream with a map and as RTP), then measures
# with /usr/bin/time -v, all ARM programs under the same qemu-arm:
#   (a) the sample host, type 41, without and with a destination size (-s 640x360);
#   (b) a plain libavformat + libavcodec decoder (plain_decode.c, one thread);
#   (c) the PS demultiplexer alone (demux_only.cpp) against libavformat's read loop, and the
#       RTP unpacker alone against GStreamer's depayloader (native: there is no ARM GStreamer
#       here, so both run natively for that pair, five times over). Each reads its file as it
#       goes, as libavformat and GStreamer do.
# and prints CPU time (user + system), wall time and peak memory with the ratios.
# Needs a device build (scripts/build.sh or scripts/run.sh), gst-launch-1.0 with x264enc,
# mpegpsmux, rtph264pay/depay and rtpstreampay/depay, and libavformat-dev:armhf (setup.sh).
# BENCH_SECONDS shortens the inputs (default 30); BENCH_SIZES picks the sizes (default
# "1280x720 1920x1080"); VEZ_BEFORE_DIR names a second device build (bin/ and lib/, e.g. a
# copy of an older tree) whose sample host runs beside this one as "before-host41-*".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEZ_BUILD_DIR:-$root/build/device}
before=${VEZ_BEFORE_DIR:-}
sizes=${BENCH_SIZES:-1280x720 1920x1080}
seconds=${BENCH_SECONDS:-30}
frames=$((seconds * 25))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demux="$root/framework/media/demux"

[ -x "$build/bin/samplehost" ] || { echo "build the device tree first (scripts/build.sh)" >&2; exit 1; }

echo "inputs: ${seconds} s at 25 fps in $work" >&2
encode() { # width height: x264enc with B-frames
    echo "videotestsrc num-buffers=$frames pattern=smpte ! video/x-raw,format=I420,width=$1,height=$2,framerate=25/1 !" \
        "x264enc bframes=2 key-int-max=50 speed-preset=ultrafast threads=1 bitrate=$(($1 * $2 / 400)) !" \
        "video/x-h264,stream-format=byte-stream,alignment=au"
}
for size in $sizes; do
    w=${size%x*} h=${size#*x}
    # shellcheck disable=SC2046
    gst-launch-1.0 -q mpegpsmux name=m ! filesink location="$work/$size.ps" $(encode "$w" "$h") ! m.
done
# shellcheck disable=SC2046
gst-launch-1.0 -q $(encode 1280 720) ! rtph264pay mtu=1400 config-interval=-1 ! rtpstreampay ! \
    filesink location="$work/1280x720.rtpstream"

echo "programs" >&2
arm-linux-gnueabihf-gcc -O2 -o "$work/plain_decode" "$root/bench/plain_decode.c" -lavformat -lavcodec -lavutil
demux_sources=$(ls "$demux"/*.cpp | grep -v _test.cpp)
# shellcheck disable=SC2086
arm-linux-gnueabihf-g++ -std=c++20 -O2 -I"$demux/include" -I"$demux/testing" -I"$demux" -I"$root/include" \
    -DVEZ_SOURCE_DIR='"/"' -o "$work/demux_only_arm" "$root/bench/demux_only.cpp" $demux_sources
# shellcheck disable=SC2086
g++ -std=c++20 -O2 -I"$demux/include" -I"$demux/testing" -I"$demux" -I"$root/include" \
    -DVEZ_SOURCE_DIR='"/"' -o "$work/demux_only" "$root/bench/demux_only.cpp" $demux_sources

# The sample host's run folder: no plugins, a synthetic DSP image, warnings and errors logged.
run="$work/run"
mkdir -p "$run/AI_lib" "$run/dsp" "$run/home/app"
echo "Analysis plugins go into this folder." >"$run/AI_lib/README"
printf 'log4cplus.rootLogger=WARN, FILE\nlog4cplus.appender.FILE=log4cplus::FileAppender\nlog4cplus.appender.FILE.File=%s\n' \
    "$run/service.log" >"$run/home/app/AI_log.properties"
emu=(qemu-arm -L / -E "LD_LIBRARY_PATH=./AI_lib:$build/lib")
(cd "$run" && "${emu[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin)

results="$work/results"
: >"$results"
# measure NAME COMMAND...: one line "name cpu wall peakKiB status frames output" into the
# results; frames is what a decoding run delivered (- for the runs that do not decode).
measure() {
    local name=$1
    shift
    local out="$work/$name.out" timing="$work/$name.time" status=0
    (cd "$run" && AI_HOME_ROOT="$run" /usr/bin/time -v "$@" >"$out" 2>"$timing") || status=$?
    local user sys wall peak what frames=-
    user=$(awk -F': ' '/User time/ {print $2}' "$timing")
    sys=$(awk -F': ' '/System time/ {print $2}' "$timing")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$timing" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$timing")
    if grep -q '"type":41' "$out" || [[ $name == *host41-* ]]; then
        frames=$(grep -c '"width"' "$out" || true)
        what="$frames frames"
    else
        what=$(tail -n 1 "$out")
        [[ $what == "frames "* ]] && frames=${what#frames }
    fi
    echo "$name $(echo "$user + $sys" | bc) $wall $peak $status $frames $what" >>"$results"
    echo "  $name done" >&2
}

host=("${emu[@]}" "$build/bin/samplehost" -w 600000 -c 65536)
[ -z "$before" ] || beforehost=(qemu-arm -L / -E "LD_LIBRARY_PATH=./AI_lib:$before/lib" "$before/bin/samplehost" -w 600000 -c 65536)
echo "runs" >&2
for size in $sizes; do
    measure "plain-$size" qemu-arm -L / "$work/plain_decode" "$work/$size.ps"
    [ -z "$before" ] || measure "before-host41-$size" "${beforehost[@]}" "$work/$size.ps"
    measure "host41-$size" "${host[@]}" "$work/$size.ps"
    measure "host41-s640x360-$size" "${host[@]}" -s 640x360 "$work/$size.ps"
done
# The demultiplexer pair reads the program stream of the first size.
first=${sizes%% *}
measure "psdemux-$first" qemu-arm -L / "$work/demux_only_arm" ps "$work/$first.ps"
measure "avformat-read-$first" qemu-arm -L / "$work/plain_decode" -r "$work/$first.ps"
# Natively each of the pair takes a tenth of a second or so: both run $repeats times over, so
# that the timer's 10 ms steps do not decide the ratio.
repeats=5
# shellcheck disable=SC2016
measure "rtpunpack-native-1280x720" bash -c 'for i in $(seq "$1"); do "$2" rtp "$3"; done' - "$repeats" \
    "$work/demux_only" "$work/1280x720.rtpstream"
# shellcheck disable=SC2016
measure "gst-depay-native-1280x720" bash -c 'for i in $(seq "$1"); do gst-launch-1.0 -q filesrc location="$2" ! \
    "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264" ! rtpstreamdepay ! rtph264depay ! \
    fakesink; done' - "$repeats" "$work/1280x720.rtpstream"

# The table: each run against its reference (plain decoder, libavformat's read loop,
# GStreamer's depayloader).
reference() {
    case $1 in
    host41-s640x360-*) echo "plain-${1#host41-s640x360-}" ;;
    host41-*) echo "plain-${1#host41-}" ;;
    before-host41-*) echo "plain-${1#before-host41-}" ;;
    psdemux-*) echo "avformat-read-${1#psdemux-}" ;;
    rtpunpack-native-*) echo "gst-depay-native-${1#rtpunpack-native-}" ;;
    *) echo "" ;;
    esac
}
# A decoding run that delivers fewer frames than its plain decoder, or fails, has no ratio:
# it is named on a line of its own and the benchmark exits non-zero.
failed=()
printf '%-28s %9s %9s %10s %8s %8s %8s  %s\n' run "cpu s" "wall s" "peak MiB" "cpu x" "wall x" "mem x" output
while read -r name cpu wall peak status frames what; do
    ref=$(reference "$name")
    rcpu=- rwall=- rmem=-
    if [ "$status" != 0 ]; then
        failed+=("$name exited with status $status ($what)")
        ref=""
    fi
    if [ -n "$ref" ]; then
        read -r _ refcpu refwall refpeak _ refframes _ < <(grep "^$ref " "$results")
        if [ "$frames" != - ] && { [ "$refframes" = - ] || [ "$frames" -lt "$refframes" ]; }; then
            failed+=("$name delivered $frames of the $refframes frames $ref decoded")
            ref=""
        fi
    fi
    if [ -n "$ref" ]; then
        rcpu=$(echo "scale=2; $cpu / $refcpu" | bc)
        rwall=$(echo "scale=2; $wall / $refwall" | bc)
        rmem=$(echo "scale=2; $peak / $refpeak" | bc)
    fi
    printf '%-28s %9.2f %9.2f %10.1f %8s %8s %8s  %s\n' "$name" "$cpu" "$wall" "$(echo "scale=1; $peak / 1024" | bc)" \
        "$rcpu" "$rwall" "$rmem" "$what"
done <"$results"
for f in "${failed[@]}"; do
    echo "FAILED: $f" >&2
done
[ ${#failed[@]} -eq 0 ] || exit 1
