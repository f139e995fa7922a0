#!/bin/sh
# Makes the RTP dumps of the packet-loss tests: streams of several packets a picture, from
# which the tests take packets out (a picture's first, middle or last one, or 2 % of all at
# random with a few neighbours swapped). Run once; the outputs are committed next to this
# script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, x265enc,
# jpegenc, the RTP payloaders and rtpstreampay) and python3 (set_rtp_jpeg_q.py).
#
# Outputs (rtpstreampay framing: each RTP packet behind its 2-byte big-endian length):
#   rtp_loss_h264.rtpstream   50 moving 176x144 pictures, 25 a second, x264enc without
#                             B-frames (access-unit delimiters on, as by default), a key
#                             frame every 25 pictures; rtph264pay mtu=400: each picture is
#                             its delimiter and three or more fragments of its slice.
#   rtp_loss_h265.rtpstream   the same through x265enc (parameter sets with every key
#                             frame) and rtph265pay: three or more fragments a picture.
#   rtp_loss_mjpeg.rtpstream  24 moving 96x64 pictures of jpegenc quality 85, rtpjpegpay
#                             mtu=400 (five or six packets a picture), rewritten by
#                             set_rtp_jpeg_q.py to Q 85 without in-band tables.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

caps=video/x-raw,width=176,height=144,framerate=25/1,format=I420

gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=smpte horizontal-speed=2 ! $caps ! \
    x264enc key-int-max=25 speed-preset=ultrafast threads=1 pass=qual quantizer=34 ! \
    video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! \
    rtph264pay mtu=400 pt=96 ! rtpstreampay ! filesink location=rtp_loss_h264.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=smpte horizontal-speed=2 ! $caps ! \
    x265enc key-int-max=25 speed-preset=ultrafast qp=34 option-string="bframes=0:repeat-headers=1:info=0" ! \
    video/x-h265,stream-format=byte-stream,alignment=au ! \
    rtph265pay mtu=400 pt=96 ! rtpstreampay ! filesink location=rtp_loss_h265.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=24 pattern=smpte horizontal-speed=2 ! \
    video/x-raw,width=96,height=64,framerate=25/1,format=I420 ! jpegenc quality=85 ! \
    rtpjpegpay mtu=400 ! rtpstreampay ! filesink location="$work/mjpeg_q255.rtpstream"
python3 set_rtp_jpeg_q.py "$work/mjpeg_q255.rtpstream" rtp_loss_mjpeg.rtpstream 85
