#!/bin/sh
# Makes the RTP fixtures of the unpacker tests and the references they are checked against.
# Run once; the outputs are committed next to this script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, concat, x264enc,
# x265enc, jpegenc, h264parse, mpegvideoparse, mpeg4videoparse, avenc_mpeg4, the RTP
# payloaders and rtpstreampay), ffmpeg/ffprobe, cjpeg (libjpeg-turbo-progs) and perl.
#
# Every *.rtpstream is rtpstreampay output: each RTP packet behind its 2-byte big-endian
# length. The tests convert it to the ring framing of the demultiplexer library.
#
# Outputs:
#   rtp_h264.rtpstream  rtph264pay (mtu 400, SPS and PPS in STAP-A) of a 12-picture H.264
#                       stream with B-frames; the first picture is noise, so that its IDR
#                       slice spans many FU-A fragments.
#   rtp_h264.ref        ffprobe's access units of the same H.264 stream after its three-byte
#                       start codes were made four bytes long (the unpacker writes four):
#                       "size,flags,adler32:hash" per line, in decode order. The last unit
#                       runs to the end of the stream.
#   rtp_h265.rtpstream, rtp_h265.ref
#                       The same for H.265 (rtph265pay without aggregation packets).
#   rtp_mpeg2.rtpstream rtpmpvpay (RFC 2250 header in every packet) of an ffmpeg MPEG-2
#                       stream with B-frames; rtp_mpeg2.ref: size and adler32 of that whole
#                       stream (the payloader joins small pictures into one packet).
#   rtp_mpeg4.rtpstream rtpmp4vpay (configuration kept in-band) of an MPEG-4 part 2 stream;
#                       rtp_mpeg4.m4v is that stream as the encoder made it. The payloader
#                       joins small pictures into one packet, so the test compares whole
#                       streams.
#   rtp_mjpeg_q255.rtpstream
#                       rtpjpegpay of two jpegenc pictures: Q 255, quantisation tables
#                       in-band, which the unpacker does not take.
#   rtp_mjpeg_q85.rtpstream
#                       rtpjpegpay of 25 jpegenc pictures (64x48, 25 a second) of quality 85,
#                       rewritten by set_rtp_jpeg_q.py to Q 85 without the in-band tables
#                       (they are those of Q 85, which the script checks); GStreamer's
#                       rtpjpegdepay ! jpegdec decodes it to the same pictures as before.
#   rtp_jpeg_qNN.jpg    cjpeg -baseline -quality NN (4:2:0, standard Huffman tables) of one
#                       64x48 test picture, for Q across 1..99.
#   rtp_jpeg_422.jpg, rtp_jpeg_420_restart.jpg, rtp_jpeg_422_restart.jpg
#                       The same picture at quality 85 as the other RTP/JPEG types carry it:
#                       4:2:2 (cjpeg -sample 2x1: type 0), 4:2:0 with a restart marker after
#                       every MCU (-restart 1B: type 65, 11 markers) and 4:2:2 with one after
#                       every MCU row (-sample 2x1 -restart 1: type 64, an interval of 4).
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

caps=video/x-raw,width=176,height=144,framerate=25/1,format=I420

# Writes <name>.ref from the Annex-B stream <source> with every start code four bytes long:
# ffprobe's access units, each taken from the start of its start code (the HEVC parser
# leaves the first zero of a four-byte start code at the end of the unit before it).
annexb_ref() {
    perl -0777 -pe 's/(?<!\x00)\x00\x00\x01/\x00\x00\x00\x01/g' "$2" >"$work/$1.norm"
    ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of csv=p=0 -f "$3" \
        "$work/$1.norm" >"$work/$1.packets"
    python3 - "$work/$1.norm" "$work/$1.packets" >"$1.ref" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
units = [line.split(",") for line in open(sys.argv[2]).read().split()]
starts = []
for size, pos, flags in units:
    start = int(pos)
    if start > 0 and data[start - 1] == 0 and data[start:start + 3] == b"\x00\x00\x01":
        start -= 1
    starts.append(start)
starts.append(len(data))
for (size, pos, flags), begin, end in zip(units, starts, starts[1:]):
    unit = data[begin:end]
    print(f"{len(unit)},{flags},adler32:{zlib.adler32(unit):08x}")
PY
}

gst-launch-1.0 -q concat name=c ! x264enc aud=false key-int-max=6 bframes=2 speed-preset=ultrafast \
        pass=qual quantizer=34 threads=1 ! \
        video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! tee name=t \
    t. ! queue ! filesink location="$work/h264.h264" \
    t. ! queue ! rtph264pay mtu=400 aggregate-mode=zero-latency pt=96 ! rtpstreampay ! \
        filesink location=rtp_h264.rtpstream \
    videotestsrc num-buffers=1 pattern=snow ! $caps ! c. \
    videotestsrc num-buffers=11 pattern=ball ! $caps ! c.
annexb_ref rtp_h264 "$work/h264.h264" h264

gst-launch-1.0 -q concat name=c ! x265enc key-int-max=6 speed-preset=ultrafast qp=36 \
        option-string="bframes=2:repeat-headers=0:info=0" ! \
        video/x-h265,stream-format=byte-stream,alignment=au ! tee name=t \
    t. ! queue ! filesink location="$work/h265.h265" \
    t. ! queue ! rtph265pay mtu=400 aggregate-mode=none pt=96 ! rtpstreampay ! \
        filesink location=rtp_h265.rtpstream \
    videotestsrc num-buffers=1 pattern=snow ! $caps ! c. \
    videotestsrc num-buffers=11 pattern=ball ! $caps ! c.
annexb_ref rtp_h265 "$work/h265.h265" hevc

ffmpeg -hide_banner -loglevel error -nostats -y -f lavfi -i testsrc=size=176x144:rate=25 \
    -frames:v 8 -c:v mpeg2video -g 4 -bf 2 -q:v 10 "$work/mpeg2.m2v"
gst-launch-1.0 -q filesrc location="$work/mpeg2.m2v" ! mpegvideoparse ! rtpmpvpay mtu=400 ! \
    rtpstreampay ! filesink location=rtp_mpeg2.rtpstream
python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(f"{len(d)},_,adler32:{zlib.adler32(d):08x}")' \
    "$work/mpeg2.m2v" >rtp_mpeg2.ref

gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=ball ! $caps ! \
        avenc_mpeg4 gop-size=5 max-bframes=0 bitrate=300000 ! mpeg4videoparse ! tee name=t \
    t. ! queue ! filesink location=rtp_mpeg4.m4v \
    t. ! queue ! rtpmp4vpay mtu=400 config-interval=1 pt=96 ! rtpstreampay ! \
        filesink location=rtp_mpeg4.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=2 pattern=ball ! \
        video/x-raw,width=64,height=48,framerate=25/1,format=I420 ! jpegenc quality=50 ! \
        rtpjpegpay mtu=400 ! rtpstreampay ! filesink location=rtp_mjpeg_q255.rtpstream

gst-launch-1.0 -q videotestsrc num-buffers=25 pattern=ball ! \
        video/x-raw,width=64,height=48,framerate=25/1,format=I420 ! jpegenc quality=85 ! \
        rtpjpegpay mtu=400 ! rtpstreampay ! filesink location="$work/mjpeg_q255.rtpstream"
python3 set_rtp_jpeg_q.py "$work/mjpeg_q255.rtpstream" rtp_mjpeg_q85.rtpstream 85
for stream in "$work/mjpeg_q255.rtpstream" rtp_mjpeg_q85.rtpstream; do
    gst-launch-1.0 -q filesrc location="$stream" ! \
        application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=JPEG ! rtpstreamdepay ! \
        rtpjpegdepay ! jpegdec ! video/x-raw,format=I420 ! filesink location="$stream.yuv"
done
cmp "$work/mjpeg_q255.rtpstream.yuv" rtp_mjpeg_q85.rtpstream.yuv
rm rtp_mjpeg_q85.rtpstream.yuv

ffmpeg -hide_banner -loglevel error -nostats -y -f lavfi -i testsrc=size=64x48 -frames:v 1 \
    "$work/picture.ppm"
for q in 1 2 5 10 17 24 25 37 49 50 51 66 75 90 98 99; do
    cjpeg -baseline -quality "$q" -outfile "rtp_jpeg_q$(printf %02d "$q").jpg" "$work/picture.ppm"
done
cjpeg -baseline -quality 85 -sample 2x1 -outfile rtp_jpeg_422.jpg "$work/picture.ppm"
cjpeg -baseline -quality 85 -restart 1B -outfile rtp_jpeg_420_restart.jpg "$work/picture.ppm"
cjpeg -baseline -quality 85 -sample 2x1 -restart 1 -outfile rtp_jpeg_422_restart.jpg "$work/picture.ppm"
