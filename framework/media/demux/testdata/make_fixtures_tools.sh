#!/bin/sh
# Makes program streams the way common tools write them, for the road tests of the media
# input: what a new user would feed the service. Run once; the outputs are committed next to
# this script, and the tests read only those.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, mpegpsmux) and
# ffprobe.
#
# Outputs:
#   ps_h264_aud.ps       H.264 from x264enc with its default access-unit delimiters (every key
#                        frame begins with one), key frame every 25, no B-frames, 320x240.
#   ps_h264_aud.packets  ffprobe's packets: "codec_type,pts,size,flags" per line, pts at 90 kHz.
set -eu
cd "$(dirname "$0")"

gst-launch-1.0 -q mpegpsmux name=m ! filesink location=ps_h264_aud.ps \
    videotestsrc num-buffers=50 pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! \
    x264enc key-int-max=25 bframes=0 speed-preset=ultrafast threads=1 bitrate=100 ! \
    video/x-h264,stream-format=byte-stream,alignment=au ! m.

for stream in ps_h264_aud; do
    ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 \
        "$stream.ps" >"$stream.packets"
done
