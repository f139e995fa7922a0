#!/bin/sh
# Makes ps_h264_444_10bit.ps: what x264enc gives when its input caps name no format, as in
# `videotestsrc ! x264enc ! mpegpsmux`: videotestsrc offers x264enc's first format, 10-bit 4:4:4,
# and the stream is H.264 High 4:4:4 Predictive (profile_idc 244, chroma_format_idc 3, bit
# depths 10). Ten pictures of 64x64 at 25 a second, a key frame every 5. Also ps_h264_lossless.ps:
# the same pictures in 8-bit 4:2:0 at quantizer 0, which x264enc codes losslessly (High 4:4:4
# Predictive, qpprime_y_zero_transform_bypass_flag 1). Run once; the outputs are committed next
# to this script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, mpegpsmux) and
# ffprobe.
#
# Outputs:
#   ps_h264_444_10bit.ps      the program stream (mpegpsmux writes a stream map at its start).
#   ps_h264_444_10bit.packets ffprobe's packets: "codec_type,pts,size,flags" per line, pts at 90 kHz.
#   ps_h264_444_10bit.frames  ffprobe's decoded frames in display order: "pts,width,height".
#   ps_h264_lossless.ps       the lossless program stream.
set -eu
cd "$(dirname "$0")"
stream=ps_h264_444_10bit
gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=64,height=64,framerate=25/1 ! \
    x264enc speed-preset=ultrafast threads=1 key-int-max=5 ! mpegpsmux ! filesink location="$stream.ps"
ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 \
    "$stream.ps" >"$stream.packets"
ffprobe -v error -select_streams v -show_frames -show_entries frame=pts,width,height -of csv=p=0 \
    "$stream.ps" | cut -d, -f1-3 | grep -v '^$' >"$stream.frames"
gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=ball ! \
    video/x-raw,format=I420,width=64,height=64,framerate=25/1 ! \
    x264enc speed-preset=ultrafast threads=1 key-int-max=5 pass=quant quantizer=0 ! mpegpsmux ! \
    filesink location=ps_h264_lossless.ps
