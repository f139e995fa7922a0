#!/bin/sh
# Makes the RTP dumps of the packet-header and packet-order road tests: small streams made by
# GStreamer, edited by edit_rtp_dump.py as mixers, renegotiating senders and networks change
# them. Run once; the outputs are committed next to this script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, x265enc, jpegenc,
# the RTP payloaders and rtpstreampay) and python3 (set_rtp_jpeg_q.py, edit_rtp_dump.py).
#
# Sources (not kept): 24 moving 128x96 pictures, 25 a second, of x264enc and x265enc without
# B-frames (a key frame every 12 pictures), rtph264pay / rtph265pay mtu=300 (two to five packets
# a picture); 24 moving 64x48 pictures of jpegenc quality 85 through rtpjpegpay mtu=300, made Q 85
# without in-band tables by set_rtp_jpeg_q.py; 1,200 still 96x64 H.264 pictures (one packet
# each, a key frame every 50) through rtph264pay.
#
# Outputs (rtpstreampay framing):
#   rtp_csrc_{h264,h265,mjpeg}.rtpstream
#       two CSRC entries in every packet, a header extension behind them from picture 8 on,
#       4 bytes of padding from picture 16 on.
#   rtp_pt_{h264,h265,mjpeg}.rtpstream
#       payload type 97 from picture 12 on (the sender changed it).
#   rtp_pt_back_h264.rtpstream
#       payload type 97 for pictures 5 to 7, then 96 again.
#   rtp_stale_h264.rtpstream
#       the 1,200 still pictures, the first packet of picture 100 sent again 1,100 packets later.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

caps=video/x-raw,width=128,height=96,framerate=25/1,format=I420

gst-launch-1.0 -q videotestsrc num-buffers=24 pattern=smpte horizontal-speed=2 ! $caps ! \
    x264enc key-int-max=12 speed-preset=ultrafast threads=1 pass=qual quantizer=34 ! \
    video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! \
    rtph264pay mtu=300 pt=96 ! rtpstreampay ! filesink location="$work/h264.rtpstream"

gst-launch-1.0 -q videotestsrc num-buffers=24 pattern=smpte horizontal-speed=2 ! $caps ! \
    x265enc key-int-max=12 speed-preset=ultrafast qp=34 option-string="bframes=0:repeat-headers=1:info=0" ! \
    video/x-h265,stream-format=byte-stream,alignment=au ! \
    rtph265pay mtu=300 pt=96 ! rtpstreampay ! filesink location="$work/h265.rtpstream"

gst-launch-1.0 -q videotestsrc num-buffers=24 pattern=smpte horizontal-speed=2 ! \
    video/x-raw,width=64,height=48,framerate=25/1,format=I420 ! jpegenc quality=85 ! \
    rtpjpegpay mtu=300 ! rtpstreampay ! filesink location="$work/mjpeg_q255.rtpstream"
python3 set_rtp_jpeg_q.py "$work/mjpeg_q255.rtpstream" "$work/mjpeg.rtpstream" 85

gst-launch-1.0 -q videotestsrc num-buffers=1200 pattern=gradient ! \
    video/x-raw,width=96,height=64,framerate=25/1,format=I420 ! \
    x264enc key-int-max=50 speed-preset=ultrafast threads=1 pass=qual quantizer=45 aud=false ! \
    video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! \
    rtph264pay mtu=1400 pt=96 ! rtpstreampay ! filesink location="$work/still_h264.rtpstream"

for codec in h264 h265 mjpeg; do
    python3 edit_rtp_dump.py "$work/$codec.rtpstream" rtp_csrc_$codec.rtpstream csrc:2 extension:8 padding:16
    python3 edit_rtp_dump.py "$work/$codec.rtpstream" rtp_pt_$codec.rtpstream payload-type:97:12
done
python3 edit_rtp_dump.py "$work/h264.rtpstream" rtp_pt_back_h264.rtpstream payload-type:97:5 payload-type:96:8
python3 edit_rtp_dump.py "$work/still_h264.rtpstream" rtp_stale_h264.rtpstream resend:100:1100
