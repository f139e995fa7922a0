#!/bin/sh
# Makes still_3840x2160_h264.ps: ten seconds of a grey 3840 x 2160 picture that does not change,
# H.264 at 25 pictures per second with one key frame, in an MPEG-2 program stream (ffmpeg writes
# no program stream map, so add_psm.py puts one behind the first pack header). Its pictures are
# some hundred bytes each but costly to decode: the remote road test joins copies of it into a
# stream of minutes that the device takes in whole long before it has analysed it. Run once; the
# output is committed next to this script.
#
# Needs ffmpeg with libx264, and python3.
set -eu
cd "$(dirname "$0")"
ffmpeg -loglevel error -y -f lavfi -i color=c=gray:size=3840x2160:rate=25 -frames:v 250 -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -x264-params keyint=250 -bf 0 -f vob still_nomap.tmp
python3 ../../../framework/media/demux/testdata/add_psm.py still_nomap.tmp still_3840x2160_h264.ps 0x1b
rm -f still_nomap.tmp
