#!/bin/sh
# Makes tiny_64x64_h264.ps: one second of ffmpeg's test picture at 64 x 64, H.264 at 25
# pictures per second with one key frame, in an MPEG-2 program stream (ffmpeg writes no program
# stream map, so add_psm.py puts one behind the first pack header). The remote road test joins
# many copies of it into a long stream that costs little to decode. Run once; the output is
# committed next to this script.
#
# Needs ffmpeg with libx264, and python3.
set -eu
cd "$(dirname "$0")"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=25 -frames:v 25 -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -x264-params keyint=25 -bf 0 -f vob tiny_nomap.tmp
python3 ../../../framework/media/demux/testdata/add_psm.py tiny_nomap.tmp tiny_64x64_h264.ps 0x1b
rm -f tiny_nomap.tmp
