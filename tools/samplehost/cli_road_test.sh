#!/usr/bin/env bash
# Road test of the sample host's command line as a script uses it: the exit status of a good
# run and of runs that can give no frame, the misuses told before the service starts, the RTP
# dump of the sample stream giving its 100 frame lines, frame numbers of an RTP dump that sends
# its parameter sets twice, RTP/JPEG with its tables in the packets told at once, random bytes
# named .ps told as neither kind (or, with a pack header among them, as a stream without a
# map), no progress lines in a pipe, what a run beside a plugin it does not need says, an RTP
# dump whose packets tell no video format refused naming -f, an RTP dump that loses every frame
# told once, what type 41 gets beside type 43, a decode-only run beside a plugin that serves none
# of its types, runs on CPU 1, streams refused before the service starts, and runs refused
# before they start: a folder for kept pictures that cannot be written, a plugin without its
# models.
# Arguments: BUILD_DIR SOURCE_DIR [EMULATOR...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/AI_lib" "$work/dsp" "$work/home/app"
echo "no plugins" >"$work/AI_lib/README"
# The run folder's log properties, as scripts/run.sh writes them: the service log in service.log.
sed "s|@SERVICE_LOG@|$work/service.log|" "$src/scripts/AI_log.properties.in" >"$work/home/app/AI_log.properties"
cd "$work"
"${emulator[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin
export AI_HOME_ROOT="$work"
sample="$src/tools/samplehost/sample"
testdata="$src/framework/media/demux/testdata"

failures=0
# expect STATUS NAME ARGS...: runs the sample host, its lines into NAME.out and NAME.err.
expect() {
  local want=$1 name=$2
  shift 2
  local got=0
  "${emulator[@]}" "$build/bin/samplehost" "$@" >"$name.out" 2>"$name.err" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "$name: exit status $got, expected $want"
    tail -n 5 "$name.err"
    failures=$((failures + 1))
  fi
}

expect 0 stream "$sample/sample_h264.ps"
expect 0 rtp "$sample/sample_h264.rtp"
expect 4 nomap "$testdata/ps_nopsm.ps"
expect 4 mpeg2 "$testdata/ps_mpeg2.ps"
expect 4 arithmetic "$testdata/jpeg_arith_64x48.jpg"
expect 0 format -f h265 "$sample/sample_h264.ps"
# 3,000 bytes of noise inside a pack: the demultiplexer's diagnostics go to the service log, and
# the picture the noise cut, which the decoder gives nothing for, is counted as dropped (exit 3).
{ head -c 20000 "$sample/sample_h264.ps"; head -c 3000 /dev/zero | tr '\0' U; tail -c +20001 "$sample/sample_h264.ps"; } >noise.ps
expect 3 noise noise.ps
expect 2 size -s 5000x100 "$sample/sample_h264.ps"
expect 2 detection -t 66 "$sample/sample_h264.ps"
expect 2 unserved -t 7 "$sample/sample_h264.ps"
expect 2 noplugin -t 66 "$sample/squares_1280x720.jpg"
expect 2 pictures41 -t 41 "$testdata/jpeg_q75_64x48.jpg"
expect 2 live41 -L -t 41 "$sample/sample_h264.ps"
expect 2 liveremote -l -L -t 43
expect 2 featureremote -l -t 13
expect 0 picturesize -s 100x50 "$testdata/jpeg_q75_64x48.jpg"
expect 0 help -h
expect 0 paramsets "$sample/paramsets_h264.rtp"
expect 4 rtpjpeg "$testdata/rtp_mjpeg_q255.rtpstream"
# 1 MiB of random bytes named .ps (their first two records happen to look like RTP packets), the
# same bytes with one pack header in them, and 5 MiB so, more than the host looks at before it
# feeds a stream: no frame can come of any, and the run says why.
randombytes() { # randombytes MIB [pack]: random bytes, with a pack header at byte 1000 when asked
  python3 - "$@" <<'PY'
import random, sys
b = bytearray(random.Random(16).randbytes(int(sys.argv[1]) << 20))
if len(sys.argv) > 2:
    b[1000:1004] = b"\0\0\1\xba"
sys.stdout.buffer.write(b)
PY
}
randombytes 1 >random.ps
randombytes 1 pack >randompack.ps
randombytes 5 pack >randomlong.ps
expect 2 random random.ps
expect 4 randompack randompack.ps
expect 4 randomlong randomlong.ps

check() { # check NAME CONDITION-TEXT: the last command's status decides
  if ! "${@:3}"; then
    echo "$1: $2"
    failures=$((failures + 1))
  fi
}
frames() { grep -c '"timestamp"' "$1" || true; }
check stream "100 frame lines then the end" test "$(frames stream.out)" -eq 100 -a "$(tail -n 1 stream.out)" = '{"type":41,"index":101,"event":"end"}'
check rtp "the program stream's 100 frame lines" test "$(frames rtp.out)" -eq 100
check rtp "the same sizes as the program stream" \
  diff <(grep -o '"width":[0-9]*,"height":[0-9]*' stream.out) <(grep -o '"width":[0-9]*,"height":[0-9]*' rtp.out)
check stream "no progress lines when standard error is a file" sh -c '! grep -q "so far" stream.err'
check nomap "the reason at once" grep -q "no program stream map before the first video packet" nomap.err
check mpeg2 "the decoder's reason" grep -q "AI_DECODE_ERR_TYPE_NOT_SUPPORT" mpeg2.out
check detection "detection takes pictures" grep -q "type 66) takes pictures" detection.err
check featureremote "the types remote mode serves" grep -q -- "-l -t 13: in remote mode this host serves types 3, 40, 41, 43 and 66 only" featureremote.err
check unserved "the host serves no such type" grep -q -- "-t 7: this host feeds types" unserved.err
check noplugin "the plugin file the type needs" \
  grep -q "serves analysis type 66 (none was loaded): it needs libAIVcaObjectfind.so in ./AI_lib" noplugin.err
check size "the largest size" grep -q "up to 4096x4096" size.err
check noise "the cut picture counted" grep -q "the service dropped 1 of the 93 frames it received" noise.err
check noise "the demultiplexer's diagnostics in the service log, not on standard error" \
  sh -c 'grep -q "<DEMUX_ERR>" service.log && ! grep -q "DEMUX_ERR" noise.err noise.out'
check format "the map's codec decodes, and the user is told" \
  sh -c 'grep -q "stream map names video stream type 0x1b (h264)" format.err && test "$(grep -c "\"timestamp\"" format.out)" -eq 100'
check rtpjpeg "the reason at once" grep -q "RTP/JPEG with Q 255 (quantisation tables in the packets)" rtpjpeg.err
check random "the kinds looked for named" grep -q "random.ps is neither a program stream (no pack header found)" random.err
check randompack "why no frame came" grep -q "no program stream map in randompack.ps" randompack.err
check randomlong "why no frame came" \
  grep -q "no decoded frame: no program stream map in the first 4 MiB of randomlong.ps" randomlong.err
check live41 "-L refused without the types it is for" grep -q -- "-L feeds a stream as a live camera" live41.err
check liveremote "-L refused in remote mode, which analyses every frame" grep -q -- "in remote mode every frame" liveremote.err
check picturesize "no note of the size of stream frames, for there are none" sh -c '! grep -q "stream frames" picturesize.err'
check help "type 66 gets each picture as the JPEG it is" grep -q "gets each picture as JPEG with a detection request" help.out
# Key frames whose parameter sets come twice: the frame numbers still count the pictures.
check paramsets "frames 0 to 29, one a picture" \
  test "$(grep -o '"frame":[0-9]*' paramsets.out | cut -d: -f2 | tr '\n' ' ')" = "$(seq -s ' ' 0 29) "

# RTP as other senders send it: ffmpeg's H.265 (VPS, SPS and PPS in an aggregation packet) and
# GStreamer's parameter sets in front of every slice give every picture, exit 0; a sender that
# changes its source and its payload type at once from picture 30 on has those pictures counted as
# dropped, exit 3, and the change named.
expect 0 ffmpeg265 "$testdata/rtp_ffmpeg_h265.rtp"
expect 0 gstsets "$testdata/rtp_gst_h264_sets.rtp"
check ffmpeg265 "every picture" test "$(frames ffmpeg265.out)" -eq 60
check gstsets "every picture" test "$(frames gstsets.out)" -eq 50
python3 - "$testdata/rtp_gst_h264_bf2.rtp" changed.rtp <<'PY'
import sys
data, out, at, stamps = open(sys.argv[1], "rb").read(), bytearray(), 0, []
while at + 2 <= len(data):
    size = data[at] << 8 | data[at + 1]
    p = bytearray(data[at + 2:at + 2 + size])
    at += 2 + size
    if not stamps or stamps[-1] != p[4:8]:
        stamps.append(bytes(p[4:8]))
    if len(stamps) > 30:
        p[1] = (p[1] & 0x80) | 97
        p[8:12] = b"\xc0\xff\xee\x01"
    out += bytes([len(p) >> 8, len(p) & 0xFF]) + p
open(sys.argv[2], "wb").write(out)
PY
expect 3 changed changed.rtp
check changed "the first 30 pictures" test "$(frames changed.out)" -eq 30
check changed "the other 30 counted" grep -q "the service dropped 30 of the 60 frames it received" changed.err
check changed "the change named" grep -q "video now comes in RTP payload type 97" service.log

# ffmpeg's MPEG-4 Part 2 (MP4V-ES), whose packets tell no format the host knows: refused at once,
# naming -f; with -f mpeg4 its 6 pictures are grouped, and refused by the decoder here, which
# decodes no MPEG-4 (exit 4).
expect 2 mpeg4 "$testdata/rtp_ffmpeg_mpeg4.rtp"
check mpeg4 "not read, its start codes and -f named" \
  grep -q "payload type 96) begin with a start code, as MPEG-4 Part 2 and MPEG-2 video do): it is not read; give the format with -f" mpeg4.err
expect 4 mpeg4f -f mpeg4 "$testdata/rtp_ffmpeg_mpeg4.rtp"
check mpeg4f "its 6 pictures grouped, refused by the decoder" \
  sh -c 'grep -q "the service dropped 6 of the 6 frames it received" mpeg4f.err && grep -q AI_DECODE_ERR_TYPE_NOT_SUPPORT mpeg4f.out'

# The sample dump's stream all in RED (RFC 2198, payload type 122, each packet's payload behind a
# one-byte header naming payload type 96), run as H.264: the decoder takes nothing (exit 4), and the
# service log says the packets were left out, with their count.
python3 - "$sample/sample_h264.rtp" red.rtp >red.count <<'PY'
import sys
data, out, at, n = open(sys.argv[1], "rb").read(), bytearray(), 0, 0
while at + 2 <= len(data):
    size = data[at] << 8 | data[at + 1]
    p = bytearray(data[at + 2:at + 2 + size])
    at += 2 + size
    p[1] = (p[1] & 0x80) | 122
    p[12:12] = b"\x60"
    out += bytes([len(p) >> 8, len(p) & 0xFF]) + p
    n += 1
open(sys.argv[2], "wb").write(out)
print(n)
PY
expect 4 red -f h264 red.rtp
check red "the decoder took nothing" grep -q "decoder took nothing" red.err
check red "its $(cat red.count) packets left out, in the service log" \
  grep -q "$(cat red.count) rtp packets in payload types that are neither the video's (96) nor the audio's were left out (the first in payload type 122)" service.log

# The sample dump with the length word of its tenth record one more than its packet: that packet is
# handed on with the next record's first byte, the next length read inside a packet (its first
# bytes and the packet's version bits in its payload-type byte). The framing
# broke there: the run says so and counts the bytes skipped to the next record (the rest of that
# packet), and goes on from there (its picture lost: exit 3).
python3 - "$sample/sample_h264.rtp" broken.rtp >broken.expect <<'PY'
import sys
data, out, at, n = open(sys.argv[1], "rb").read(), bytearray(), 0, 0
while at + 2 <= len(data):
    size = data[at] << 8 | data[at + 1]
    n += 1
    if n == 10:
        out += bytes([(size + 1) >> 8, (size + 1) & 0xFF])
        broke_at = len(out) + size + 1
        next_size = data[at + 2 + size] << 8 | data[at + 3 + size]
        skipped = 2 + next_size - 1
    else:
        out += data[at:at + 2]
    out += data[at + 2:at + 2 + size]
    at += 2 + size
open(sys.argv[2], "wb").write(out)
print(f"the dump's framing broke 1 times (first at byte {broke_at}: a length that leads to no RTP packet): "
      f"{skipped} bytes were skipped to the next record")
PY
expect 3 broken broken.rtp
check broken "the break and the bytes skipped told" grep -qF "$(cat broken.expect)" broken.err

# A picture too large for the service's picture ring (a small one with 5 MiB after its end),
# refused for good, before a good one: its error line at once and the run goes on with the good
# one's frame line, then exit 4 telling how many were refused.
{ cat "$testdata/jpeg_q75_64x48.jpg"; head -c 5242880 /dev/zero; } >oversized.jpg
expect 4 oversized oversized.jpg "$testdata/jpeg_q75_64x48.jpg"
check oversized "the refused picture's error line, then the good one's frame line" \
  sh -c 'head -n 1 oversized.out | grep "\"frame\":1," | grep -q "\"code\":\"0x1000001" &&
    sed -n 2p oversized.out | grep "\"frame\":2," | grep -q "\"timestamp\""'
check oversized "how many were refused" grep -q "1 of the 2 pictures were refused" oversized.err

# A plugin in ./AI_lib that the channel's types do not need and that does not load (the capture
# plugin without its models): the run goes on, and says so.
if [ -f "$build/plugins/facecapture/out/libAIVcaFacecapture.so" ]; then
  mkdir -p unneeded/AI_lib unneeded/dsp unneeded/home/app
  cp "$build/plugins/facecapture/out/libAIVcaFacecapture.so" unneeded/AI_lib/
  cp dsp/DSP1.bin unneeded/dsp/
  status=0
  (cd unneeded && AI_HOME_ROOT="$work/unneeded" "${emulator[@]}" "$build/bin/samplehost" "$sample/sample_h264.ps" \
    >../unneeded.out 2>../unneeded.err) || status=$?
  check unneeded "a good run beside a plugin it does not need" test "$status" -eq 0
  check unneeded "that it is not needed, and no failure code" \
    grep -qx "samplehost: the channel's types do not need libAIVcaFacecapture.so: not loaded" unneeded.err
fi

# Every picture of the sample dump's RTP stream lost with one packet of each key picture (its
# first fragment): the decoder gets no picture to start from, the service drops every frame and
# says so, and the run tells that one account, not that the service told no error (exit 4: no
# decoded frame).
python3 - "$sample/sample_h264.rtp" keyslost.rtp <<'PY'
import struct
import sys
data = open(sys.argv[1], "rb").read()
at, out, key, cut = 0, bytearray(), None, set()
while at + 2 <= len(data):
    size = struct.unpack(">H", data[at:at + 2])[0]
    packet = data[at + 2:at + 2 + size]
    at += 2 + size
    stamp, nal = struct.unpack(">I", packet[4:8])[0], packet[12] & 0x1F
    if nal == 7:  # a sequence parameter set: a key picture begins
        key = stamp
    if nal == 28 and stamp == key and stamp not in cut:
        cut.add(stamp)
        continue
    out += data[at - 2 - size:at]
open(sys.argv[2], "wb").write(out)
print(f"{len(cut)} key pictures cut", file=sys.stderr)
PY
expect 4 keyslost keyslost.rtp
check keyslost "every frame dropped, told once" \
  sh -c 'grep -q "the service dropped 100 of the 100 frames it received" keyslost.err &&
    grep -q "no decoded frame: the service dropped the frames it received, as told above" keyslost.err &&
    ! grep -q "told no error" keyslost.err'

# Type 41 beside scene analysis (type 43) on one channel: the channel's decoder decodes at the rate
# type 43 asks for (10 a second), so type 41 gets the frames type 43 analyses, and the run says
# so: decoded and passed over make the stream's pictures (ffprobe's count).
scene_plugin="$build/plugins/scenewatch/out/libAIVcaScenewatch.so"
if [ -f "$scene_plugin" ] && [ -x "$build/bin/vez_modelkit" ] && command -v ffprobe >/dev/null; then
  mkdir -p rated/AI_lib rated/dsp rated/home/app
  cp "$scene_plugin" rated/AI_lib/
  cp dsp/DSP1.bin rated/dsp/
  (cd rated && "${emulator[@]}" "$build/bin/vez_modelkit" --ped . >/dev/null)
  tiny="$sample/tiny_64x64_h264.ps"
  pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$tiny")
  status=0
  (cd rated && AI_HOME_ROOT="$work/rated" "${emulator[@]}" "$build/bin/samplehost" -w 180000 -t 41,43 "$tiny" \
    >../rated.out 2>../rated.err) || status=$?
  check rated "exit status 0, not $status" test "$status" -eq 0
  got41=$(grep -c '"type":41,.*"timestamp"' rated.out || true)
  got43=$(grep -o 'type 43 analysed [0-9]* of the [0-9]* frames' rated.err | cut -d' ' -f4)
  check rated "type 41 got the frames type 43 analysed ($got41 and $got43)" test "$got41" -eq "${got43:-x}"
  check rated "the rate told, decoded and passed over making the stream's $pictures pictures" \
    grep -q "type 41 got the $got41 frames the service decoded: the channel's decoder decodes at the rate type 43 asks for, and passed over $((pictures - got41)) frames of the stream (no loss)" rated.err
fi

# A decode-only run beside a plugin that takes a load of all its types (the scene plugin with its
# models): the plugin stays loaded, and the run says that it serves none of the channel's types.
# The same folder on CPU 1, which has no platform memory for the plugin's models: the run ends
# at once with exit status 1, saying so.
if [ -f "$scene_plugin" ] && [ -x "$build/bin/vez_modelkit" ]; then
  mkdir -p decodeonly/AI_lib decodeonly/dsp
  cp "$scene_plugin" decodeonly/AI_lib/
  cp dsp/DSP1.bin decodeonly/dsp/
  (cd decodeonly && "${emulator[@]}" "$build/bin/vez_modelkit" --ped . >/dev/null)
  status=0
  (cd decodeonly && AI_HOME_ROOT="$work/decodeonly" "${emulator[@]}" "$build/bin/samplehost" \
    "$sample/tiny_64x64_h264.ps" >../decodeonly.out 2>../decodeonly.err) || status=$?
  check decodeonly "exit status 0, not $status" test "$status" -eq 0
  check decodeonly "the scene plugin told as serving none of the channel's types" grep -qx \
    "samplehost: loaded libAIVcaScenewatch.so (library type 31) for all its types: it serves none of the channel's types" \
    decodeonly.err
  status=0
  (cd decodeonly && AI_HOME_ROOT="$work/decodeonly" "${emulator[@]}" "$build/bin/samplehost" -p 1 -t 43 \
    "$sample/tiny_64x64_h264.ps" >../cpu1scene.out 2>../cpu1scene.err) || status=$?
  check cpu1scene "exit status 1, not $status" test "$status" -eq 1
  check cpu1scene "CPU 1 named as the reason" \
    grep -q "serves analysis type 43 (none was loaded): on CPU 1 the service has no platform memory" cpu1scene.err
fi
# A stream on CPU 1: its channel's decoder finds no platform memory, and the run ends at once.
expect 1 cpu1 -p 1 "$sample/sample_h264.ps"
check cpu1 "the code and CPU 0 named, no line" \
  sh -c 'grep -q "AI_createHandle failed (0x5000002 AI_ERR_MEM_ALLOC_FAILED): decoding needs CPU 0" cpu1.err &&
    test ! -s cpu1.out'

# Streams the service would decode nothing of, or whose format the host cannot tell, are refused
# before the service starts: in a folder without ./AI_lib, where AI_init would fail, each gets its
# own status and reason.
mkdir bare
# NAME|STATUS|REASON|FILE
while IFS='|' read -r name want reason file; do
  got=0
  (cd bare && "${emulator[@]}" "$build/bin/samplehost" "$file" >"../$name.out" 2>"../$name.err") || got=$?
  check "$name" "exit status $want before the service starts, not $got" test "$got" -eq "$want"
  check "$name" "the reason, and no start-up" sh -c "grep -q '$reason' $name.err && ! grep -q AI_init $name.err"
done <<EOF2
bareformat|2|it is not read; give the format with -f|$testdata/rtp_ffmpeg_mpeg4.rtp
barejpeg|4|RTP/JPEG with Q 255|$testdata/rtp_mjpeg_q255.rtpstream
barenomap|4|no program stream map before the first video packet|$testdata/ps_nopsm.ps
EOF2

# A folder for kept pictures that cannot be written, even by root: refused before the run.
expect 2 outdir -o /proc "$testdata/jpeg_q75_64x48.jpg"
check outdir "the folder named at once, no picture tried" \
  sh -c 'grep -q "cannot write /proc" outdir.err && ! grep -q "type40_" outdir.err'

# A plugin in a run folder without its models: the run is refused, naming the model files
# that are missing and the command that writes them.
# nomodels NAME PLUGIN-FILE MODEL-FOLDER KIT-COMMAND ARGS...
nomodels() {
  local name=$1 plugin=$2 folder=$3 kit=$4 status=0
  shift 4
  [ -f "$plugin" ] || return 0
  mkdir -p "$name/AI_lib" "$name/dsp"
  cp "$plugin" "$name/AI_lib/"
  cp dsp/DSP1.bin "$name/dsp/"
  (cd "$name" && AI_HOME_ROOT="$work/$name" "${emulator[@]}" "$build/bin/samplehost" "$@" >"../$name.out" \
    2>"../$name.err") || status=$?
  check "$name" "exit status 2, not $status" test "$status" -eq 2
  check "$name" "the missing model files and \`$kit\` named" \
    sh -c "grep 'serves analysis type' $name.err | grep -F '$folder' | grep -qF '\`$kit\`'"
  check "$name" "not told that the channel does not need the plugin" sh -c "! grep -q 'do not need' $name.err"
}
nomodels nomodels66 "$build/plugins/objectfind/plugin/out/libAIVcaObjectfind.so" ./model/FRCNN/ \
  "vez_modelkit --frcnn ." -t 66 "$sample/squares_1280x720.jpg"
nomodels nomodels43 "$build/plugins/scenewatch/out/libAIVcaScenewatch.so" ./model/ped/FRCNN/ \
  "vez_modelkit --ped ." -t 43 "$sample/walking_h264.ps"
nomodels nomodels29 "$build/plugins/scenewatch/out/libAIVcaScenewatch.so" ./model/ped/CLS/ \
  "vez_modelkit --ped ." -t 29 -b 0.1,0.1,0.2,0.2 "$sample/squares_1280x720.jpg"
nomodels nomodels3 "$build/plugins/facecapture/out/libAIVcaFacecapture.so" ./model/FD/ \
  "vez_modelkit --face ." -t 3 "$sample/capture_faces_h264.ps"
nomodels nomodels10 "$build/plugins/facerecog/out/libAIVcaFacerecog.so" ./model/DFR/ \
  "vez_modelkit --face ." -t 10,11 "$sample/faces/alice.jpg"

if [ "$failures" -ne 0 ]; then
  echo "sample host command line: $failures failures"
  exit 1
fi
echo "sample host command line: all statuses and lines as expected"
