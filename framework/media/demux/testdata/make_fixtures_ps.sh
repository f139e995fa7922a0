#!/bin/sh
# Makes the program-stream fixtures of the demultiplexer tests and the packet lists they
# are checked against. Run once; the outputs are committed next to this script.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly, libav: videotestsrc, concat, x264enc,
# avenc_mp2, matroskademux, mpegvideoparse, mpeg4videoparse, mpegpsmux) and ffmpeg/ffprobe.
#
# Outputs (mpegpsmux writes a program stream map at the start of each):
#   ps_h264_mp2.ps  H.264 (no AUD, key frame every 10) with MPEG-1 layer II audio. The first
#                   picture is noise, so that its key frame spans two PES packets.
#   ps_mpeg2.ps     MPEG-2 video with B-frames (encoded by ffmpeg, muxed by mpegpsmux).
#   ps_mpeg4.ps     MPEG-4 part 2 video with B-frames (encoded by ffmpeg, muxed by mpegpsmux).
#   ps_nopsm.ps     MPEG-2 video in ffmpeg's VOB muxer, which writes no program stream map.
#   *.packets       ffprobe's packets of each stream: "codec_type,pts,size,flags" per line,
#                   pts at 90 kHz.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

caps=video/x-raw,width=384,height=288,framerate=25/1,format=I420
gst-launch-1.0 -q mpegpsmux name=mux ! filesink location=ps_h264_mp2.ps \
    concat name=c ! x264enc aud=false key-int-max=10 bframes=0 speed-preset=ultrafast \
        pass=qual quantizer=12 threads=1 ! video/x-h264,stream-format=byte-stream,alignment=au ! mux. \
    videotestsrc num-buffers=1 pattern=snow ! $caps ! c. \
    videotestsrc num-buffers=24 pattern=ball ! $caps ! c. \
    audiotestsrc num-buffers=20 samplesperbuffer=1152 ! audio/x-raw,rate=32000,channels=1 ! \
        avenc_mp2 bitrate=32000 ! mux.

lavfi() {  # lavfi <output> <ffmpeg output options...>
    out=$1
    shift
    ffmpeg -hide_banner -loglevel error -nostats -y -f lavfi -i testsrc=size=176x144:rate=25 \
        -frames:v 25 "$@" "$out"
}

lavfi "$work/mpeg2.mkv" -c:v mpeg2video -g 8 -bf 2 -q:v 4
gst-launch-1.0 -q filesrc location="$work/mpeg2.mkv" ! matroskademux ! mpegvideoparse ! \
    mpegpsmux ! filesink location=ps_mpeg2.ps

lavfi "$work/mpeg4.mkv" -c:v mpeg4 -g 8 -bf 2 -q:v 4
gst-launch-1.0 -q filesrc location="$work/mpeg4.mkv" ! matroskademux ! mpeg4videoparse ! \
    mpegpsmux ! filesink location=ps_mpeg4.ps

ffmpeg -hide_banner -loglevel error -nostats -y -f lavfi -i testsrc=size=176x144:rate=25 \
    -frames:v 10 -c:v mpeg2video -q:v 6 -f vob ps_nopsm.ps

for stream in ps_h264_mp2 ps_mpeg2 ps_mpeg4; do
    ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 \
        "$stream.ps" >"$stream.packets"
done
