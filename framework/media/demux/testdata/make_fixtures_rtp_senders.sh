#!/bin/sh
# Makes the RTP dumps of the senders road test: streams as ffmpeg's RTP muxer and GStreamer's
# payloaders send them, each beside the elementary stream that was sent (what the test decodes
# with libavcodec as the reference of every delivered picture). Run once; the outputs are
# committed next to this script.
#
# Needs ffmpeg (libx264, libx265), gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc,
# x264enc, x265enc, jpegenc, the RTP payloaders, rtpstreampay) and python3 (rtp_udp_dump.py,
# set_rtp_jpeg_q.py). ffmpeg's dumps are taken from 127.0.0.1 by rtp_udp_dump.py, which fails
# when a datagram was lost on the way.
#
# Outputs: NAME.rtp (each RTP packet behind its 2-byte big-endian length) and NAME.es, from
# moving test pictures (ffmpeg's testsrc2, GStreamer's smpte pattern), 25 a second:
#   rtp_ffmpeg_h264_bf2      libx264 -bf 2 -g 50, 320x180, 100 pictures (B-frames, pyramid)
#   rtp_ffmpeg_h264_slices   libx264 slices=4, no B-frames, -g 25, 320x180, 50 pictures
#   rtp_ffmpeg_h264_smax     libx264 slice-max-size=1000 (a slice a packet), -g 25, 640x360,
#                            30 pictures: key pictures of 15 and more NAL units
#   rtp_ffmpeg_h264_mode0    -rtpflags h264_mode0 (one NAL unit a packet, no fragments) with
#                            slice-max-size=1100, -g 20, 320x180, 40 pictures
#   rtp_ffmpeg_h264_1080p    1920x1080 in 68 slices (one a macroblock row), -g 6, 6 pictures
#   rtp_ffmpeg_h264_long     libx264 -g 50, 64x48, 1100 pictures of one packet each (long enough
#                            for packets sent again more than 1,024 numbers late)
#   rtp_ffmpeg_h265          libx265 keyint=25 (open GOP: CRA pictures and their RASL leading
#                            pictures, B-frames; VPS, SPS and PPS in one aggregation packet),
#                            320x180, 60 pictures
#   rtp_gst_h264_sets        x264enc slices=4 ! rtph264pay config-interval=-1
#                            aggregate-mode=zero-latency (SPS and PPS in a STAP-A in front of
#                            every slice of a key picture), key-int-max=25, 320x180, 50 pictures
#   rtp_gst_h264_bf2         x264enc bframes=2 key-int-max=25, 320x180, 60 pictures
#   rtp_gst_h264_720p        x264enc slice-max-size=1200 key-int-max=10 at 3 Mbit/s, 1280x720,
#                            12 pictures: 20 to 50 NAL units a picture
#   rtp_gst_h265_slices      x265enc slices=4 key-int-max=25 (no B-frames), 320x180, 50 pictures
#   rtp_gst_mjpeg            jpegenc quality=85 ! rtpjpegpay, 320x180, 20 pictures, made Q 85
#                            without in-band tables by set_rtp_jpeg_q.py (NAME.es: the JPEG
#                            pictures one after the other)
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=41234

# ffmpeg_rtp NAME CODEC_ES_FORMAT FRAMES SIZE RTPFLAGS ENCODER_ARGS...
ffmpeg_rtp() {
  name=$1 esformat=$2 frames=$3 size=$4 flags=$5
  shift 5
  python3 rtp_udp_dump.py $port "$name.rtp" 3 "$frames" >"$work/ready" &
  receiver=$!
  while ! grep -q ready "$work/ready" 2>/dev/null; do
    kill -0 $receiver 2>/dev/null || exit 1 # the receiver could not start
    sleep 0.1
  done
  ffmpeg -hide_banner -loglevel error -readrate 8 -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p \
    "$@" -f tee -map 0:v \
    "[f=rtp:rtpflags=skip_rtcp$flags]rtp://127.0.0.1:$port?pkt_size=1200|[f=$esformat]$name.es"
  wait $receiver
  rm "$work/ready"
}

ffmpeg_rtp rtp_ffmpeg_h264_bf2 h264 100 320x180 "" -c:v libx264 -bf 2 -g 50 -crf 30
ffmpeg_rtp rtp_ffmpeg_h264_slices h264 50 320x180 "" -c:v libx264 -bf 0 -g 25 -crf 30 -x264-params slices=4
ffmpeg_rtp rtp_ffmpeg_h264_smax h264 30 640x360 "" -c:v libx264 -g 25 -crf 28 -x264-params slice-max-size=1000
ffmpeg_rtp rtp_ffmpeg_h264_mode0 h264 40 320x180 "+h264_mode0" -c:v libx264 -g 20 -crf 30 \
  -x264-params slice-max-size=1100
ffmpeg_rtp rtp_ffmpeg_h264_1080p h264 6 1920x1080 "" -c:v libx264 -g 6 -crf 36 -x264-params slices=68
ffmpeg_rtp rtp_ffmpeg_h264_long h264 1100 64x48 "" -c:v libx264 -g 50 -crf 40
ffmpeg_rtp rtp_ffmpeg_h265 hevc 60 320x180 "" -c:v libx265 -crf 32 -x265-params keyint=25:log-level=error

# gst_rtp NAME FRAMES WIDTH HEIGHT ENCODER PARSE_CAPS PAYLOADER
gst_rtp() {
  name=$1 frames=$2 width=$3 height=$4 encoder=$5 caps=$6 payloader=$7
  gst-launch-1.0 -q videotestsrc num-buffers="$frames" pattern=smpte horizontal-speed=3 ! \
    "video/x-raw,width=$width,height=$height,framerate=25/1,format=I420" ! $encoder ! $caps ! tee name=t \
    t. ! queue ! filesink location="$name.es" \
    t. ! queue ! $payloader ! rtpstreampay ! filesink location="$name.rtp"
}

h264caps="video/x-h264,stream-format=byte-stream,alignment=au"
h265caps="video/x-h265,stream-format=byte-stream,alignment=au"
gst_rtp rtp_gst_h264_sets 50 320 180 "x264enc key-int-max=25 bframes=0 bitrate=250 speed-preset=ultrafast threads=1 option-string=slices=4" \
  "$h264caps" "rtph264pay config-interval=-1 aggregate-mode=zero-latency mtu=1200 pt=96"
gst_rtp rtp_gst_h264_bf2 60 320 180 "x264enc key-int-max=25 bframes=2 bitrate=250 speed-preset=faster threads=1" \
  "$h264caps" "rtph264pay mtu=1200 pt=96"
gst_rtp rtp_gst_h264_720p 10 1280 720 "x264enc key-int-max=10 bitrate=800 speed-preset=ultrafast threads=1 option-string=slice-max-size=1200" \
  "$h264caps" "rtph264pay mtu=1300 pt=96"
gst_rtp rtp_gst_h265_slices 50 320 180 "x265enc key-int-max=25 bitrate=250 speed-preset=ultrafast option-string=bframes=0:repeat-headers=1:info=0:slices=4" \
  "$h265caps" "rtph265pay mtu=1200 pt=96"
gst-launch-1.0 -q videotestsrc num-buffers=8 pattern=smpte horizontal-speed=3 ! \
  "video/x-raw,width=192,height=112,framerate=25/1,format=I420" ! jpegenc quality=85 ! tee name=t \
  t. ! queue ! filesink location=rtp_gst_mjpeg.es \
  t. ! queue ! rtpjpegpay mtu=1000 ! rtpstreampay ! filesink location="$work/mjpeg_q255.rtp"
python3 set_rtp_jpeg_q.py "$work/mjpeg_q255.rtp" rtp_gst_mjpeg.rtp 85
