#!/bin/sh
# Makes the face pictures of the recognition run (types 10 and 11). Run once; the outputs are
# committed in faces/ next to this script.
#   alice.jpg, bob.jpg, carol.jpg  enrolment pictures: 960 x 544 on a ground of 60, one bright
#                                  square of 64 pixels, of 250, 225 and 205: the kit's feature
#                                  model sees the inside of the face, so its brightness tells the
#                                  three identities apart
#   bob_again.jpg                  a fresh picture of bob: the same square elsewhere
#   bob_1280x720.jpg               bob in a 1280 x 720 picture, which the plugin fits into
#                                  960 x 528: his square covers the cell at (192, 96) of the
#                                  detector's 480 x 264 input
#   tiny.jpg                       a 24 x 24 picture: too small for the detector, refused
# The kit's detector halves the picture and finds a square of one 32-pixel cell there, so the
# squares sit on multiples of 64. Needs python3 and cjpeg (libjpeg-turbo-progs).
set -eu
cd "$(dirname "$0")/faces"
face() { # name brightness x y [width height side-x side-y]
    python3 - "$@" <<'PY'
import sys
name, bright, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
w, h, sx, sy = (int(v) for v in sys.argv[5:9]) if len(sys.argv) > 5 else (960, 544, 64, 64)
rows = bytearray([60]) * (w * h)
for r in range(y, y + sy):
    rows[r * w + x:r * w + x + sx] = bytes([bright]) * sx
with open(name + ".pgm", "wb") as f:
    f.write(b"P5 %d %d 255\n" % (w, h) + bytes(rows))
PY
    cjpeg -quality 95 -outfile "$1.jpg" "$1.pgm"
    rm -f "$1.pgm"
}
face alice 250 128 128
face bob 225 384 192
face carol 205 640 320
face bob_again 225 256 384
# 1280 / 480 and 720 / 264 picture pixels to one detector pixel: the cell (192, 96) to (224, 128).
face bob_1280x720 225 512 262 1280 720 85 87
face tiny 225 0 0 24 24 0 0
