#!/bin/sh
# Makes paramsets_h264.rtp: 30 pictures (176x144, 25 a second, a key frame every 25) as an RTP
# dump in which every key frame carries its parameter sets twice, as rtph264pay's
# config-interval=1 sends them beside those of the stream (after the access-unit delimiter:
# SPS, PPS, SEI, SPS, PPS, IDR). Each RTP packet behind its 2-byte length (rtpstreampay,
# RFC 4571 framing).
# Run once; the output is committed next to this script.
#
# Needs gst-launch-1.0 with the base, good, bad and ugly plugins (videotestsrc, x264enc,
# h264parse, rtph264pay, rtpstreampay).
set -eu
cd "$(dirname "$0")"
gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball ! \
    video/x-raw,width=176,height=144,framerate=25/1,format=I420 ! \
    x264enc key-int-max=25 bframes=0 speed-preset=ultrafast threads=1 ! h264parse ! \
    rtph264pay config-interval=1 ! rtpstreampay ! filesink location=paramsets_h264.rtp
