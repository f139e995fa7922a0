#!/bin/sh
# Makes the RTP dump of the sample host's judgement of a dump's video format: ffmpeg's RTP muxer
# sending MPEG-4 Part 2 (RFC 6416, MP4V-ES), whose payloads are no H.264 or H.265 payload. Run
# once; the output is committed next to this script.
#
# Needs ffmpeg and python3 (rtp_udp_dump.py, which takes the datagrams from 127.0.0.1 and fails
# when one was lost on the way).
#
# Output: rtp_ffmpeg_mpeg4.rtp (each RTP packet behind its 2-byte big-endian length): 6 moving
# 128x96 pictures of ffmpeg's mpeg4 encoder, 25 a second, a key picture every 3.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=41236

python3 rtp_udp_dump.py $port rtp_ffmpeg_mpeg4.rtp 3 6 >"$work/ready" &
receiver=$!
while ! grep -q ready "$work/ready" 2>/dev/null; do
  kill -0 $receiver 2>/dev/null || exit 1 # the receiver could not start
  sleep 0.1
done
ffmpeg -hide_banner -loglevel error -readrate 8 -f lavfi -i "testsrc2=size=128x96:rate=25" -frames:v 6 \
  -c:v mpeg4 -g 3 -q:v 10 -f rtp "rtp://127.0.0.1:$port?pkt_size=1200" >/dev/null
wait $receiver
