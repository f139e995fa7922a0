#!/bin/sh
# Makes program streams the way common tools write them, for the road tests of the media
# input: what a new user would feed the service. Run once; the outputs are committed next to
# this script, and the tests read only those.
#
# Needs gst-launch-1.0 (plugins base, good, bad, ugly: videotestsrc, x264enc, mpegpsmux),
# ffmpeg (lavfi, libx264, libx265), ffprobe and python3.
#
# Outputs:
#   ps_h264_aud.ps        H.264 from x264enc with its default access-unit delimiters (every key
#                         frame begins with one), key frame every 25, no B-frames, 320x240.
#   ps_h264_bf3.ps        x264enc with 3 B-frames and delimiters, 176x144 (a size the
#                         destination rules round up to a 192x144 canvas), key frame every 25.
#   ps_h264_bf2_noaud.ps  x264enc with 2 B-frames and no delimiters, 320x240.
#   ps_h264_ffmpeg.ps     ffmpeg's MPEG-2 program stream (-f vob): PES packets start anywhere in
#                         a picture and only every other picture has a PTS; ffmpeg writes no
#                         stream map, so add_psm.py puts one behind the first pack header.
#   ps_h265_ffmpeg.ps     the same with H.265 (libx265), 176x144.
#   ps_h264_ffmpeg_bf.ps  ffmpeg (-f vob) with libx264's default B-frames, main profile,
#                         334x188 (coded 336x192 with a crop window): several small pictures
#                         begin in one PES packet, and only the first has a PTS.
#   ps_h265_ffmpeg_bf.ps  the same with libx265 and three B-frames, 332x186 (coded 336x192).
#   ps_h264_ffmpeg_idr.ps  ffmpeg (-f vob) with libx264, two B-frames, 30 pictures a second,
#                         333x187 asked (testsrc2 gives 332x186), a key frame every 48: the
#                         second key frame begins in a PES packet whose PTS is an earlier
#                         picture's, so it has no PTS of its own.
#   ps_h264_ffmpeg_split.ps  ffmpeg (-f vob) with libx264's default B-frames, main profile, four
#                         seconds of 333x187 asked (testsrc2 gives 332x186): a picture whose
#                         start code begins with the last byte of one PES packet leaves the
#                         next packet's PTS to the picture after it (ffprobe gives that PTS to
#                         both).
#   ps_h264_size_change.ps  25 pictures of 320x240, then 25 of 1280x720 (two x264enc streams
#                         joined with cat).
#   ps_h264_noise.ps      5 pictures of noise (videotestsrc's snow), 320x240, no B-frames,
#                         quantiser 12: 86,000 to 97,000 bytes a picture, more than half of the
#                         smallest stream buffer the platform decoder gives a channel (152,064
#                         bytes).
#   ps_h264_slices.ps     libx264 with three slices a picture, one second of 176x144, in
#                         PES packets of 600 bytes written by cut_slices_ps.py, three of which end
#                         inside a slice's head: right behind the start code and NAL header of a P
#                         picture's third slice (picture 5) and of the key picture's second
#                         (picture 12), and behind the start code alone (picture 8's third slice).
#   ps_h264_joined.ps     two ffmpeg program streams (-f vob) joined with cat, the second written
#                         with -output_ts_offset 3600: 12 pictures a second (x264 names the rate in
#                         its sequence parameter set), several pictures begin in one PES packet,
#                         only the first with a PTS, at the start of each as well.
#   ps_h264_ffmpeg_packed.ps  ffmpeg (-f vob) with libx264, preset medium, two B-frames, a key frame
#                         every 20: two squares walking over grey at 704x576, 10 pictures a second,
#                         100 pictures of 40 to 70 bytes, about 20 of which begin in one PES packet,
#                         only the first with a PTS (4 of the 100); the sequence parameter set, which
#                         names the rate, is cut by the end of a PES packet before the second key
#                         frame.
#   <name>.packets        ffprobe's packets: "codec_type,pts,size,flags" per line, pts at 90 kHz.
#   <name>.frames         ffprobe's decoded frames in display order: "pts,width,height" (the
#                         best-effort time stamp for the *_bf and *_idr streams; N/A where it
#                         has none).
set -eu
cd "$(dirname "$0")"

x264ps() { # output, width, height, frames, x264enc options
    out=$1 w=$2 h=$3 n=$4
    shift 4
    gst-launch-1.0 -q mpegpsmux name=m ! filesink location="$out" \
        videotestsrc num-buffers="$n" pattern=ball ! video/x-raw,format=I420,width="$w",height="$h",framerate=25/1 ! \
        x264enc speed-preset=ultrafast threads=1 "$@" ! video/x-h264,stream-format=byte-stream,alignment=au ! m.
}

x264ps ps_h264_aud.ps 320 240 50 key-int-max=25 bframes=0 bitrate=100
x264ps ps_h264_bf3.ps 176 144 50 key-int-max=25 bframes=3 bitrate=100
x264ps ps_h264_bf2_noaud.ps 320 240 50 key-int-max=25 bframes=2 aud=false bitrate=100
x264ps size_a.tmp 320 240 25 key-int-max=25 bframes=0 bitrate=100
x264ps size_b.tmp 1280 720 25 key-int-max=25 bframes=0 bitrate=200
cat size_a.tmp size_b.tmp >ps_h264_size_change.ps
rm -f size_a.tmp size_b.tmp
gst-launch-1.0 -q mpegpsmux name=m ! filesink location=ps_h264_noise.ps \
    videotestsrc num-buffers=5 pattern=snow ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! \
    x264enc speed-preset=ultrafast threads=1 key-int-max=5 bframes=0 pass=quant quantizer=12 ! \
    video/x-h264,stream-format=byte-stream,alignment=au ! m.

ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -g 25 -bf 0 -b:v 150k -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_ffmpeg.ps 0x1b
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 50 -pix_fmt yuv420p \
    -c:v libx265 -x265-params log-level=error:bframes=0:keyint=25 -b:v 100k -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h265_ffmpeg.ps 0x24
ffmpeg -v error -y -f lavfi -i testsrc2=s=334x188:r=25:d=2 -c:v libx264 -profile:v main -g 25 \
    -pix_fmt yuv420p -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_ffmpeg_bf.ps 0x1b
ffmpeg -v error -y -f lavfi -i testsrc2=s=332x186:r=25:d=2 -pix_fmt yuv420p -c:v libx265 \
    -x265-params log-level=error:bframes=3:keyint=25 -b:v 150k -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h265_ffmpeg_bf.ps 0x24
ffmpeg -v error -y -f lavfi -i testsrc2=s=333x187:r=30:d=2 -c:v libx264 -bf 2 -g 48 -pix_fmt yuv420p \
    -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_ffmpeg_idr.ps 0x1b
ffmpeg -v error -y -f lavfi -i testsrc2=s=333x187:r=25:d=4 -c:v libx264 -profile:v main -g 25 -pix_fmt yuv420p \
    -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_ffmpeg_split.ps 0x1b
rm -f nomap.tmp
ffmpeg -v error -y -f lavfi -i testsrc=s=176x144:r=25:d=1 -c:v libx264 -preset ultrafast -tune zerolatency -threads 1 \
    -x264-params slices=3 -crf 30 -g 12 -bf 0 -pix_fmt yuv420p -f h264 slices.tmp
python3 cut_slices_ps.py slices.tmp ps_h264_slices.ps 25 600 5:2:4 8:2:3 12:1:4
rm -f slices.tmp
square() { # output, ffmpeg output options: a textured square walking over grey, 12 a second
    out=$1
    shift
    ffmpeg -v error -y -filter_complex \
        "color=c=gray:s=176x144:r=12:d=2[bg];testsrc=s=48x48:r=12:d=2[sq];[bg][sq]overlay=x='8+4*n':y=48" \
        -c:v libx264 -preset ultrafast -tune zerolatency -threads 1 -crf 26 -g 12 -bf 0 -pix_fmt yuv420p "$@" -f vob "$out"
}
square part1.tmp
square part2.tmp -output_ts_offset 3600
cat part1.tmp part2.tmp >nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_joined.ps 0x1b
rm -f nomap.tmp part1.tmp part2.tmp

i=0
while [ "$i" -lt 100 ]; do # each square's left edge at picture i: 4 pixels a picture to the right
    printf '%d.%d drawbox@a x %d, drawbox@b x %d;\n' $((i / 10)) $((i % 10)) $((96 + 4 * i)) $((64 + 4 * i))
    i=$((i + 1))
done >walk.tmp
ffmpeg -v error -y -f lavfi -i color=c=gray:s=704x576:r=10:d=10 \
    -vf "sendcmd=f=walk.tmp,drawbox@a=x=96:y=230:w=32:h=32:color=0x1D0888:t=fill,drawbox@b=x=64:y=384:w=32:h=32:color=0x1D0888:t=fill" \
    -c:v libx264 -preset medium -g 20 -bf 2 -pix_fmt yuv420p -f vob nomap.tmp
python3 add_psm.py nomap.tmp ps_h264_ffmpeg_packed.ps 0x1b
rm -f nomap.tmp walk.tmp

for stream in ps_h264_aud ps_h264_bf3 ps_h264_bf2_noaud ps_h264_ffmpeg ps_h265_ffmpeg ps_h264_size_change \
    ps_h264_noise ps_h264_ffmpeg_split ps_h264_slices ps_h264_joined ps_h264_ffmpeg_packed; do
    ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 \
        "$stream.ps" >"$stream.packets"
    ffprobe -v error -select_streams v -show_frames -show_entries frame=pts,width,height -of csv=p=0 \
        "$stream.ps" | cut -d, -f1-3 | grep -v '^$' >"$stream.frames"
done
for stream in ps_h264_ffmpeg_bf ps_h265_ffmpeg_bf ps_h264_ffmpeg_idr; do
    ffprobe -v error -show_packets -show_entries packet=codec_type,pts,size,flags -of csv=p=0 \
        "$stream.ps" >"$stream.packets"
    ffprobe -v error -select_streams v -show_frames -show_entries frame=best_effort_timestamp,width,height \
        -of csv=p=0 "$stream.ps" | cut -d, -f1-3 | grep -v '^$' >"$stream.frames"
done
