#!/bin/sh
# Makes the JPEG pictures of the picture road tests that common tools write, and broken ones.
# Run once; the outputs are committed next to this script, and the tests read only those.
# Needs ffmpeg, python3, cc, libjpeg (libjpeg62-turbo-dev) and cjpeg/djpeg (libjpeg-turbo-progs).
#
# Outputs:
#   jpeg_wide_4100x300.jpg     wider than 4,096: decode control scales it itself (ffmpeg testsrc).
#   jpeg_cmyk_32x16.jpg        four-component CMYK picture (make_cmyk_jpeg.c over libjpeg).
#   jpeg_cut_after_headers.jpg jpeg_q75_64x48.jpg cut right behind its scan header: no coded data.
#   jpeg_cut_in_scan.jpg       the same cut two thirds of the way into its scan.
#   jpeg_arith_64x48.jpg       jpeg_q75_64x48.jpg coded again with arithmetic coding (SOF9).
set -eu
cd "$(dirname "$0")"

ffmpeg -v error -y -f lavfi -i testsrc=size=4100x300 -frames:v 1 -pix_fmt yuvj420p -q:v 12 jpeg_wide_4100x300.jpg

cc -O1 -o make_cmyk_jpeg.tmp make_cmyk_jpeg.c -ljpeg
./make_cmyk_jpeg.tmp jpeg_cmyk_32x16.jpg
rm -f make_cmyk_jpeg.tmp

python3 - <<'PY'
data = open("jpeg_q75_64x48.jpg", "rb").read()
sos = data.index(b"\xff\xda")
scan = sos + 2 + int.from_bytes(data[sos + 2:sos + 4], "big")
open("jpeg_cut_after_headers.jpg", "wb").write(data[:scan])
open("jpeg_cut_in_scan.jpg", "wb").write(data[:scan + (len(data) - scan) * 2 // 3])
PY

djpeg jpeg_q75_64x48.jpg | cjpeg -arithmetic -quality 75 >jpeg_arith_64x48.jpg
