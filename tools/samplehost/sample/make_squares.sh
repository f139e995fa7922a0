#!/bin/sh
# Makes the detection plugin's fixture picture: 1280 x 720 mid grey with a blue square of
# 160 px on the left and a red one on the right (the shipped synthetic detector calls a blue
# square a human and a red one a vehicle). Run once; the output is committed next to this script.
#
# Needs ffmpeg (lavfi colour source and drawbox).
set -eu
cd "$(dirname "$0")"
ffmpeg -loglevel error -y -f lavfi -i color=c=0x808080:s=1280x720:d=1 -frames:v 1 \
    -vf "drawbox=x=240:y=280:w=160:h=160:color=0x0000FF:t=fill,drawbox=x=880:y=280:w=160:h=160:color=0xFF0000:t=fill" \
    -q:v 2 squares_1280x720.jpg
