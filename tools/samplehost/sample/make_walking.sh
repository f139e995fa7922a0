#!/bin/sh
# Makes the walking-square stream of the sample host's scene analysis (type 43): ten seconds
# at 12 pictures per second, 800x480, over grey two pale blue 32-pixel squares (one cell of the
# kit's scene detector each) walking 4 pixels a picture to the right: the upper one leaves the
# picture after two seconds, the lower one after three and a half, so that both index records are
# written and the second one's flushes the packet of the first. H.264 with a key frame every
# second, in an MPEG-2 program stream (mpegpsmux writes the program stream map the
# demultiplexer starts from). ffmpeg draws and encodes the pictures; drawbox takes each
# square's place for every picture from sendcmd. Run once; the output is committed next to
# this script.
#
# Needs ffmpeg (lavfi, libx264, matroska) and gst-launch-1.0 with the good and bad plugins
# (matroskademux, h264parse, mpegpsmux).
#
# With "late" it makes walking_late_h264.ps instead: 24 seconds (288 pictures), the upper
# square walking as above, the lower one standing at its start until picture 200 and only then
# walking, so that it crosses the sample host's line late in the stream (about picture 224).
#
# With "fast" it makes walking_fast_h264.ps instead: 6 seconds (72 pictures), both squares side
# by side, one above the other, walking twice as fast (8 pixels a picture) from x 224 across the
# middle of the picture (about picture 22) until they leave it at the right edge.
#
# With "size WxH" it makes walking_WxH_h264.ps instead: the walk of the squares scaled to a
# picture of W x H (their side, steps and places scaled by W / 800, their rows by H / 480; the
# squares stay square): 6 seconds, both side by side walking 4 pixels a picture (at 800x480)
# from x 224 across the middle of the picture (about picture 44). The sample host's road tests
# run it at sizes below and above 800x480.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=120
late=0
fast=0
sized=0
width=800
height=480
output=walking_h264.ps
if [ "${1:-}" = late ]; then
  frames=288
  late=200
  output=walking_late_h264.ps
elif [ "${1:-}" = fast ]; then
  frames=72
  fast=1
  output=walking_fast_h264.ps
elif [ "${1:-}" = size ]; then
  frames=72
  sized=1
  width=${2%x*}
  height=${2#*x}
  output=walking_${width}x${height}_h264.ps
fi
# Places at 800x480 scaled to the picture (x by the width, y by the height).
sx() { echo $(($1 * width / 800)); }
sy() { echo $(($1 * height / 480)); }
i=0
while [ "$i" -lt "$frames" ]; do
  # Each square's left edge at picture i (times in seconds, twelve pictures a second); a
  # square that has left is drawn outside the picture.
  a=$((96 + 4 * i))
  b=$((64 + 4 * i))
  if [ "$late" -ne 0 ]; then
    b=64
    [ "$i" -lt "$late" ] || b=$((64 + 4 * (i - late)))
  fi
  if [ "$fast" -ne 0 ]; then
    a=$((224 + 8 * i))
    b=$a
  elif [ "$sized" -ne 0 ]; then
    a=$(sx $((224 + 4 * i)))
    b=$a
  else
    [ "$i" -lt 24 ] || a=900
    [ "$i" -lt $((late + 42)) ] || b=900
  fi
  printf '%d.%04d drawbox@a x %d, drawbox@b x %d;\n' $((i / 12)) $((i % 12 * 10000 / 12)) "$a" "$b"
  i=$((i + 1))
done >"$work/walk.cmd"
side=$(sx 32)
ffmpeg -v error -y -f lavfi -i "color=c=gray:s=${width}x${height}:r=12:d=$((frames / 12))" \
    -vf "sendcmd=f=$work/walk.cmd,drawbox@a=x=$(sx 96):y=$(sy 192):w=$side:h=$side:color=0x1D0888:t=fill,drawbox@b=x=$(sx 64):y=$(sy 320):w=$side:h=$side:color=0x1D0888:t=fill" \
    -c:v libx264 -preset ultrafast -tune zerolatency -g 12 -bf 0 -pix_fmt yuv420p "$work/walk.mkv"
# (Matroska keeps every picture's time stamp on the way to the program stream.)
gst-launch-1.0 -q filesrc location="$work/walk.mkv" ! matroskademux ! h264parse ! \
    video/x-h264,stream-format=byte-stream,alignment=au ! mpegpsmux ! filesink location=$output
