#!/bin/sh
# Makes the sample stream of the sample host: four seconds of a moving test picture with a
# running clock, H.264 at 25 pictures per second with a key frame every second, in an MPEG-2
# program stream (mpegpsmux writes the program stream map the demultiplexer starts from).
# The same pictures as an RTP dump: rtph264pay's packets (the parameter sets in-band, as x264enc
# wrote them before every key frame), each behind its 2-byte length (rtpstreampay, RFC 4571 framing).
# Run once; the outputs are committed next to this script.
#
# Needs gst-launch-1.0 with the base, good, bad and ugly plugins (videotestsrc, timeoverlay,
# x264enc, mpegpsmux, matroskademux, h264parse, rtph264pay, rtpstreampay) and ffmpeg.
set -eu
cd "$(dirname "$0")"
gst-launch-1.0 -q mpegpsmux ! filesink location=sample_h264.ps \
    videotestsrc num-buffers=100 pattern=ball ! \
    video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! \
    timeoverlay font-desc="Sans 20" ! \
    x264enc aud=false key-int-max=25 bframes=0 speed-preset=ultrafast threads=1 bitrate=300 ! \
    video/x-h264,stream-format=byte-stream,alignment=au ! mpegpsmux0.
# (ffmpeg takes the pictures out of the program stream with their time stamps; GStreamer's own
# demultiplexer and parser would leave out the first ones.)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -i sample_h264.ps -c copy "$work/sample.mkv"
gst-launch-1.0 -q filesrc location="$work/sample.mkv" ! matroskademux ! h264parse ! \
    rtph264pay ! rtpstreampay ! filesink location=sample_h264.rtp
