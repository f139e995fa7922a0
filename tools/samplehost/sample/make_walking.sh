#!/bin/sh
# Makes the walking-square stream of the sample host's scene analysis (type 43): four seconds
# at 12 pictures per second, 800x480, a pale blue 32-pixel square (one cell of the kit's scene
# detector) walking 4 pixels a picture to the right over grey, H.264 with a key frame every
# second, in an MPEG-2 program stream (mpegpsmux writes the program stream map the
# demultiplexer starts from). ffmpeg draws and encodes the pictures; drawbox takes the square's
# place for every picture from sendcmd. Run once; the output is committed next to this script.
#
# Needs ffmpeg (lavfi, libx264) and gst-launch-1.0 with the good and bad plugins (h264parse,
# mpegpsmux).
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=48
i=0
while [ "$i" -lt "$frames" ]; do
  # The square's left edge at picture i (times in seconds, twelve pictures a second).
  printf '%d.%04d drawbox x %d;\n' $((i / 12)) $((i % 12 * 10000 / 12)) $((96 + 4 * i))
  i=$((i + 1))
done >"$work/walk.cmd"
ffmpeg -v error -y -f lavfi -i "color=c=gray:s=800x480:r=12:d=4" \
    -vf "sendcmd=f=$work/walk.cmd,drawbox=x=96:y=192:w=32:h=32:color=0x1D0888:t=fill" \
    -c:v libx264 -preset ultrafast -tune zerolatency -g 12 -bf 0 -pix_fmt yuv420p -f h264 "$work/walk.h264"
gst-launch-1.0 -q filesrc location="$work/walk.h264" ! video/x-h264,stream-format=byte-stream,framerate=12/1 ! \
    h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! mpegpsmux ! \
    filesink location=walking_h264.ps
