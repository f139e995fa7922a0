#!/bin/sh
# Makes the elementary-stream fixtures of the header-reader tests and the reference values
# they are checked against. Run once; the outputs are committed next to this script.
#
# Needs ffmpeg/ffprobe (libx264, libx265, mpeg4 encoders, trace_headers filter), cjpeg
# (libjpeg-turbo-progs) and python3.
#
# Outputs:
#   *.h264, *.h265   Annex-B streams of a few frames.
#   *.trace          One line per NAL unit in stream order, "name=value ..." with the syntax
#                    element values that ffmpeg's trace_headers filter reports.
#   *.m4v            MPEG-4 part 2 streams; *.m4v.ref holds ffprobe's size and field order
#                    and the decoder's time base and low_delay.
#   jpeg_*.jpg       cjpeg output of one test picture at several qualities.
set -eu
cd "$(dirname "$0")"

encode() {  # encode <output> <lavfi source> <ffmpeg output options...>
    out=$1 src=$2
    shift 2
    ffmpeg -hide_banner -loglevel error -nostats -y -f lavfi -i "$src" "$@" "$out"
}

# Writes <stream>.trace from trace_headers: the fields of every NAL unit of the packets
# (the extradata copy printed before the first packet is left out).
trace() {
    ffmpeg -hide_banner -nostats -i "$1" -c copy -bsf:v trace_headers -f null - 2>&1 |
        python3 -c '
import re, sys
field = re.compile(r"^\[trace_headers @ [^\]]+\] \d+\s+(\S+)\s+\S*\s*= (-?\d+)\s*$")
started, units = False, []
for line in sys.stdin:
    if "] Packet:" in line:
        started = True
        continue
    m = field.match(line.rstrip("\n"))
    if not started or not m:
        continue
    name, value = m.groups()
    if name == "forbidden_zero_bit":
        units.append([])
    units[-1].append(f"{name}={value}")
# Supplemental enhancement information keeps only its NAL header.
sei = {"h264": ("6",), "h265": ("39", "40")}[sys.argv[1].rsplit(".", 1)[1]]
for u in units:
    header = 4 if sys.argv[1].endswith("h265") else 3
    if any(f == f"nal_unit_type={t}" for f in u[:header] for t in sei):
        del u[header:]
print("\n".join(" ".join(u) for u in units))
' "$1" > "$1.trace"
}

# ---- H.264 (x264) ----
x264opts="b-adapt=0:scenecut=0"
encode h264_176x144_baseline.h264 testsrc=size=176x144:rate=25 -frames:v 6 -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -refs 1 -g 3 -x264-params "$x264opts"
encode h264_320x240_main_b.h264 testsrc=size=320x240:rate=30000/1001 -frames:v 8 -pix_fmt yuv420p \
    -c:v libx264 -profile:v main -bf 2 -refs 3 -g 8 -x264-params "$x264opts"
encode h264_854x480_high_crop.h264 testsrc=size=854x480:rate=25 -frames:v 4 -pix_fmt yuv420p \
    -c:v libx264 -profile:v high -bf 1 -refs 2 -crf 40 -x264-params "$x264opts"
encode h264_1920x1080_high.h264 smptebars=size=1920x1080:rate=50 -frames:v 3 -pix_fmt yuv420p \
    -c:v libx264 -profile:v high -bf 1 -refs 4 -crf 45 -x264-params "$x264opts"
encode h264_720x576_interlaced.h264 testsrc=size=720x576:rate=25 -frames:v 3 -pix_fmt yuv420p \
    -c:v libx264 -profile:v high -flags +ildct+ilme -crf 45 -x264-params "$x264opts"
for f in h264_*.h264; do trace "$f"; done

# ---- H.265 (x265) ----
# A scaling-list file in the encoder's text format: rising coefficients, chroma lists equal
# to luma ones (so that the encoder codes some of them as predictions).
python3 -c '
for size, count in (("4X4", 16), ("8X8", 64), ("16X16", 64), ("32X32", 64)):
    for mode in ("INTRA", "INTER"):
        for comp in ("LUMA", "CHROMAU", "CHROMAV"):
            if size == "32X32" and comp != "LUMA":
                continue
            base = 16 if mode == "INTRA" else 18
            print(f"{mode}{size}_{comp} =")
            print(",".join(str(base + i // 4) for i in range(count)))
            if size in ("16X16", "32X32"):
                print(f"{mode}{size}_{comp}_DC =")
                print(base + 4)
' > scaling_h5a.txt
encode h265_176x144.h265 testsrc=size=176x144:rate=25 -frames:v 8 -pix_fmt yuv420p \
    -c:v libx265 -x265-params "log-level=error:bframes=3:ref=3:keyint=8"
encode h265_1920x1080_cu16.h265 smptebars=size=1920x1080:rate=25 -frames:v 3 -pix_fmt yuv420p \
    -c:v libx265 -crf 45 -x265-params "log-level=error:min-cu-size=16:ctu=32:wpp=0:ref=2"
encode h265_854x480_10bit.h265 testsrc=size=854x480:rate=25 -frames:v 3 -pix_fmt yuv420p10le \
    -c:v libx265 -crf 40 -x265-params "log-level=error"
encode h265_320x240_scaling.h265 testsrc=size=320x240:rate=25 -frames:v 3 -pix_fmt yuv420p \
    -c:v libx265 -crf 40 -x265-params "log-level=error:scaling-list=scaling_h5a.txt"
encode h265_320x240_422.h265 testsrc=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p \
    -c:v libx265 -crf 40 -x265-params "log-level=error"
rm -f scaling_h5a.txt
for f in h265_*.h265; do trace "$f"; done

# ---- MPEG-4 part 2 ----
encode m4v_352x288_low_delay.m4v testsrc=size=352x288:rate=25 -frames:v 3 -c:v mpeg4 -bf 0 -q:v 20 -f m4v
encode m4v_320x240_bframes.m4v testsrc=size=320x240:rate=30000/1001 -frames:v 4 -c:v mpeg4 -bf 2 -q:v 20 -f m4v
encode m4v_720x576_interlaced.m4v testsrc=size=720x576:rate=25 -frames:v 2 -c:v mpeg4 -flags +ildct -q:v 31 -f m4v
encode m4v_176x144_xvid.m4v testsrc=size=176x144:rate=15 -frames:v 3 -c:v libxvid -q:v 20 -f m4v
for f in m4v_*.m4v; do
    {
        ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1 "$f"
        # The decoder's picture debug gives the VOL's "tb <increment>/<resolution>" and
        # low_delay, and for each VOP its type letter and "pro:" (progressive_sequence).
        ffmpeg -hide_banner -nostats -threads 1 -debug pict -i "$f" -f null - 2>&1 | python3 -c '
import re, sys
text = sys.stdin.read()
# Stream probing decodes the first pictures once more: the last pass holds one entry per VOP.
count = open(sys.argv[1], "rb").read().count(b"\x00\x00\x01\xb6")
vol = re.search(r"tb (\d+)/(\d+),.*low_delay:(\d+)", text)
vops = re.findall(r"\] qp:\d+ fc:\d+,\d+ ([IPBS]) size:\d+ pro:(\d)", text)[-count:]
print(f"resolution={vol.group(2)}")
print(f"low_delay={vol.group(3)}")
print(f"interlaced={1 - int(vops[0][1])}")
print("vop_types=" + "".join(t for t, _ in vops))
' "$f"
    } > "$f.ref"
done

# ---- JPEG (cjpeg) ----
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 picture_h5a.ppm
# -baseline keeps every quantisation value within 8 bits, as baseline encoders do.
for q in 1 5 10 20 21 35 50 75 90 99 100; do
    cjpeg -baseline -quality "$q" -outfile "jpeg_q${q}_64x48.jpg" picture_h5a.ppm
done
cjpeg -quality 80 -progressive -outfile jpeg_q80_64x48_progressive.jpg picture_h5a.ppm
rm -f picture_h5a.ppm
