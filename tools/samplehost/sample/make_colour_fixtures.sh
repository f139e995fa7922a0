#!/bin/sh
# Makes the colour fixtures of the road tests. Run once; the outputs are committed next to
# this script.
#   squares_h264.ps           the squares picture (squares_1280x720.jpg, make_squares.sh) as five
#                             pictures of H.264 at 25 per second in video range (yuv420p), in an
#                             MPEG-2 program stream; ffmpeg writes no program stream map, so
#                             add_psm.py puts one behind the first pack header
#   sample_frame26_ffmpeg.jpg ffmpeg's own decode of the 26th picture of sample_h264.ps (the
#                             first the sample host keeps after the first), as ffmpeg writes it
#                             as a JPEG picture (full range)
#
# Needs ffmpeg with libx264, and python3.
set -eu
cd "$(dirname "$0")"
ffmpeg -loglevel error -y -loop 1 -i squares_1280x720.jpg -frames:v 5 -r 25 -pix_fmt yuv420p \
    -c:v libx264 -preset medium -crf 18 -x264-params keyint=25 -f vob squares_nomap.tmp
python3 ../../../framework/media/demux/testdata/add_psm.py squares_nomap.tmp squares_h264.ps 0x1b
rm -f squares_nomap.tmp
ffmpeg -loglevel error -y -i sample_h264.ps -vf 'select=eq(n\,25)' -frames:v 1 -q:v 1 sample_frame26_ffmpeg.jpg
