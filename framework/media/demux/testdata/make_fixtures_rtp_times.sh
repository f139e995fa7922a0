#!/bin/sh
# Makes the RTP dumps whose decoded time stamps are checked against their own RTP times.
# Run once; the outputs are committed next to this script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, x265enc, the
# RTP payloaders and rtpstreampay).
#
# Outputs (rtpstreampay framing: each RTP packet behind its 2-byte big-endian length):
#   rtp_h264_bf2_30fps.rtpstream  60 pictures of 176x144 at 30 frames per second, x264enc
#                                 with two B-frames, rtph264pay sending SPS and PPS with
#                                 every key frame (config-interval=1).
#   rtp_h265_30fps.rtpstream      the same with x265enc's defaults (B-frames, pyramid).
set -eu
cd "$(dirname "$0")"

caps=video/x-raw,width=176,height=144,framerate=30/1,format=I420

gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=ball ! $caps ! \
    x264enc bframes=2 key-int-max=25 speed-preset=ultrafast threads=1 bitrate=200 ! \
    video/x-h264,profile=main ! rtph264pay config-interval=1 pt=96 ! rtpstreampay ! \
    filesink location=rtp_h264_bf2_30fps.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=ball ! $caps ! \
    x265enc option-string="info=0" ! rtph265pay config-interval=1 pt=96 ! rtpstreampay ! \
    filesink location=rtp_h265_30fps.rtpstream
