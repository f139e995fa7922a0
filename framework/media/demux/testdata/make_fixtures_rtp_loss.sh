#!/bin/sh
# Makes the RTP dumps of the packet-loss tests: streams of one or several packets a picture, from
# which the tests take packets out (a picture's first, middle or last one, a slice, whole
# pictures, a key picture, a burst, or 2 % of all at random with a few neighbours swapped). Run
# once; the outputs are committed next to this script.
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
#   rtp_loss_h264_onepkt.rtpstream
#                             60 moving 176x144 pictures at 60 kbit/s without delimiters, a
#                             key frame every 20 pictures; rtph264pay mtu=1400: all but the
#                             key pictures are one packet each.
#   rtp_loss_h264_slices.rtpstream
#                             40 moving 176x144 pictures in four slices each (x264enc
#                             slices=4), a key frame every 20; rtph264pay mtu=1400: a
#                             delimiter and four single-unit packets a picture (key pictures
#                             their parameter sets too).
#   rtp_loss_h265_slices.rtpstream
#                             the same through x265enc slices=4 and rtph265pay.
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

small=video/x-raw,width=176,height=144,framerate=25/1,format=I420

gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=smpte horizontal-speed=2 ! $small ! \
    x264enc key-int-max=20 speed-preset=ultrafast threads=1 bitrate=60 aud=false ! \
    video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! \
    rtph264pay mtu=1400 pt=96 ! rtpstreampay ! filesink location=rtp_loss_h264_onepkt.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=40 pattern=smpte horizontal-speed=2 ! $small ! \
    x264enc key-int-max=20 speed-preset=ultrafast threads=1 pass=qual quantizer=36 option-string=slices=4 ! \
    video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! \
    rtph264pay mtu=1400 pt=96 ! rtpstreampay ! filesink location=rtp_loss_h264_slices.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=40 pattern=smpte horizontal-speed=2 ! $small ! \
    x265enc key-int-max=20 speed-preset=ultrafast qp=36 option-string="bframes=0:repeat-headers=1:info=0:slices=4" ! \
    video/x-h265,stream-format=byte-stream,alignment=au ! \
    rtph265pay mtu=1400 pt=96 ! rtpstreampay ! filesink location=rtp_loss_h265_slices.rtpstream
