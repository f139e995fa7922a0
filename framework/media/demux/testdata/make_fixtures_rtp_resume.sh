#!/bin/sh
# Makes the RTP dumps of the senders road test whose decoding begins again at points other than
# IDR pictures: ffmpeg's RTP muxer sending libx264's periodic intra refresh (no IDR after the
# first; recovery point SEI messages of a count above 0 in front of every refresh) and its open
# GOPs (non-IDR I pictures with a recovery point of count 0, B pictures that lead them), each
# beside the elementary stream that was sent (what the test decodes with libavcodec as the
# reference of every delivered picture). Run once; the outputs are committed next to this
# script.
#
# Needs ffmpeg (libx264) and python3 (rtp_udp_dump.py, which fails when a datagram was lost on
# the way from ffmpeg to it over 127.0.0.1).
#
# Outputs: NAME.rtp (each RTP packet behind its 2-byte big-endian length) and NAME.es, from
# ffmpeg's moving testsrc2, 25 pictures a second:
#   rtp_ffmpeg_h264_refresh  libx264 intra-refresh=1 keyint=20, no B-frames, 192x108, 80 pictures
#   rtp_ffmpeg_h264_opengop  libx264 open-gop=1 -bf 3 -g 20, 192x108, 80 pictures
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=41236

# ffmpeg_rtp NAME FRAMES SIZE ENCODER_ARGS...
ffmpeg_rtp() {
  name=$1 frames=$2 size=$3
  shift 3
  python3 rtp_udp_dump.py $port "$name.rtp" 3 "$frames" >"$work/ready" &
  receiver=$!
  while ! grep -q ready "$work/ready" 2>/dev/null; do
    kill -0 $receiver 2>/dev/null || exit 1 # the receiver could not start
    sleep 0.1
  done
  ffmpeg -hide_banner -loglevel error -readrate 8 -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
    -pix_fmt yuv420p "$@" -f tee -map 0:v \
    "[f=rtp:rtpflags=skip_rtcp]rtp://127.0.0.1:$port?pkt_size=1200|[f=h264]$name.es"
  wait $receiver
  rm "$work/ready"
}

ffmpeg_rtp rtp_ffmpeg_h264_refresh 80 192x108 -c:v libx264 -bf 0 -crf 28 -x264-params intra-refresh=1:keyint=20
ffmpeg_rtp rtp_ffmpeg_h264_opengop 80 192x108 -c:v libx264 -bf 3 -g 20 -crf 28 -x264-params open-gop=1
