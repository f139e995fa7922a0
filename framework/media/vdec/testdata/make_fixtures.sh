#!/usr/bin/env bash
# Makes the decode-channel fixtures once, with ffmpeg (libx264, libx265), cjpeg and djpeg.
# The outputs are committed; the tests never run these tools.
#   *.h264 / *.h265        Annex B streams with an access-unit delimiter before every picture
#   *.packets              one line per access unit in decode order: offset, size, display index
#   *.framemd5             ffmpeg's own decode, one line per picture in display order (NV12)
#   jpeg_*.jpg             100x60 pictures in 4:2:0 (also progressive), 4:2:2, 4:4:4 and grey
#   jpeg_*.yuv             djpeg's decode of each, converted to full-range planar 4:2:0
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y)

# 30 pictures, 320x240, two B-frames between references.
"${ff[@]}" -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 30 -pix_fmt yuv420p \
  -c:v libx264 -preset medium -bf 2 -b-pyramid none -g 30 -crf 30 \
  -x264-params aud=1:scenecut=0 -f h264 h264_320x240_bf2.h264
# 12 pictures, 176x144, H.265 with B-frames.
"${ff[@]}" -f lavfi -i testsrc=size=176x144:rate=30 -frames:v 12 -pix_fmt yuv420p \
  -c:v libx265 -preset fast -crf 32 -x265-params aud=1:bframes=2:keyint=12:log-level=error \
  -f hevc h265_176x144.h265
# 3 pictures, 320x232: coded in 240 rows; its framemd5 is of all the coded rows.
"${ff[@]}" -f lavfi -i testsrc=size=320x232:rate=30 -frames:v 3 -pix_fmt yuv420p \
  -c:v libx264 -preset medium -bf 0 -g 30 -crf 30 -x264-params aud=1:scenecut=0 -f h264 h264_320x232.h264
# One flat 1920x1080 key frame: the coded height is 1088.
"${ff[@]}" -f lavfi -i color=c=0x306090:size=1920x1080:rate=30 -frames:v 1 -pix_fmt yuv420p \
  -c:v libx264 -preset ultrafast -x264-params aud=1 -f h264 h264_1920x1080_flat.h264


for s in h264_320x240_bf2.h264 h265_176x144.h265 h264_320x232.h264; do
  # "<byte offset> <size> <display index>" for every access unit in decode order.
  ffprobe -v error -show_entries frame=pkt_pos -of compact "$s" | sed -n 's/^frame|pkt_pos=\([0-9]*\).*/\1/p' > frames.txt
  ffprobe -v error -show_entries packet=pos,size -of compact "$s" | sed -n 's/^packet|size=\([0-9]*\)|pos=\([0-9]*\).*/\2 \1/p' |
    awk 'NR == FNR { display[$1] = FNR - 1; next } { print $1, $2, display[$1] }' frames.txt - > "${s%.*}.packets"
  "${ff[@]}" -i "$s" -f framemd5 -pix_fmt nv12 - | grep -v '^#' > "${s%.*}.framemd5"
done

"${ff[@]}" -apply_cropping 0 -i h264_320x232.h264 -f framemd5 -pix_fmt nv12 - | grep -v '^#' > h264_320x232.framemd5

# JPEG pictures of one test frame, softened and desaturated so that djpeg's way through RGB
# does not clip.
"${ff[@]}" -f lavfi -i testsrc2=size=100x60 -frames:v 1 \
  -vf "eq=saturation=0.5,gblur=sigma=1" -pix_fmt rgb24 source.ppm
cjpeg -quality 90 -sample 2x2 source.ppm > jpeg_420.jpg
cjpeg -quality 90 -sample 2x1 source.ppm > jpeg_422.jpg
cjpeg -quality 90 -sample 1x1 source.ppm > jpeg_444.jpg
cjpeg -quality 90 -grayscale source.ppm > jpeg_grey.jpg
cjpeg -quality 90 -sample 2x2 -progressive source.ppm > jpeg_420_progressive.jpg
for s in 420 422 444; do
  djpeg -ppm jpeg_$s.jpg > decoded.ppm
  "${ff[@]}" -i decoded.ppm -pix_fmt yuvj420p -f rawvideo jpeg_$s.yuv
done
djpeg -pnm jpeg_grey.jpg > decoded.pgm
"${ff[@]}" -i decoded.pgm -pix_fmt yuvj420p -f rawvideo jpeg_grey.yuv
rm -f frames.txt source.ppm decoded.ppm decoded.pgm
