#!/bin/sh
# Makes the RTP dumps of the senders road test's rows as senders vary: rates from 1 to 60
# pictures a second and 1 to 300 packets a picture, a rate that changes, stamps with jitter,
# intra refresh, open GOPs, H.265 IDR pictures with leading pictures, WebRTC's padding-only
# probes, and the audio a camera sends beside its video. Each video dump lies beside the
# elementary stream that was sent (what the test decodes with libavcodec as the reference of every
# delivered picture). What networks and other senders do to them (losses, outages, replays, second
# cameras, restarts) the test does to the packets itself. Run once; the outputs are committed next
# to this script (make_fixtures_rtp_senders.sh makes the 25-a-second dumps the rows share).
#
# Needs ffmpeg (libx264, libx265, libopus), gst-launch-1.0 (plugins base, good, bad, ugly:
# videotestsrc, x264enc, jpegenc, jpegparse, the RTP payloaders, rtpstreampay), cjpeg
# (libjpeg-turbo-progs) and python3 (rtp_udp_dump.py, edit_rtp_dump.py, set_rtp_jpeg_q.py). ffmpeg's dumps are taken from 127.0.0.1 by rtp_udp_dump.py, which fails
# when a datagram was lost on the way. Given names, it makes those outputs only.
#
# Outputs: NAME.rtp (each RTP packet behind its 2-byte big-endian length) and NAME.es, from
# moving test pictures (ffmpeg's testsrc2, GStreamer's smpte pattern):
#   rtp_ffmpeg_h264_1fps        1 a second, 320x240 in slices of one macroblock, one a packet
#                               (-rtpflags h264_mode0): 300 packets a picture; -g 3, 6 pictures
#   rtp_ffmpeg_h264_5fps        5 a second, 160x90, -g 10, 30 pictures, packets of 300 bytes
#   rtp_ffmpeg_h264_60fps       60 a second, 64x48, -g 30, 600 pictures of one packet each
#   rtp_ffmpeg_h264_60fps_mbs   60 a second, 64x48 in slices of one macroblock (12 packets a
#                               picture), -g 60, 420 pictures: over 3,000 packets in 5 s
#   rtp_ffmpeg_h264_25fps_60mbs 25 a second, 160x96 in slices of one macroblock (60 packets a
#                               picture: 1,500 packets a second), -g 25, 150 pictures
#   rtp_ffmpeg_h264_rate_change_mbs  64x48 in slices of one macroblock, -g 60, 300 pictures 60 a
#                               second, then 300 at 30: over 3,000 packets on either side
#   rtp_ffmpeg_h264_rate_change 160x90, -g 20, 40 pictures 25 a second, then 40 at 12.5
#   rtp_ffmpeg_h264_bf2_speedup 160x90, -bf 2 -g 300 (one key picture), 10 pictures 1 a second,
#                               then 100 at 15 a second
#   rtp_ffmpeg_h264_jitter      160x90, 25 a second with 0.9 to 1.8 ms of jitter on most
#                               stamps, -g 20, 60 pictures
#   rtp_ffmpeg_h264_intra_refresh  160x90, -x264-params intra-refresh=1:keyint=25 (one IDR
#                               picture, then recovery points with a count above 0 every 25,
#                               parameter sets beside each; B-frames), 100 pictures
#   rtp_ffmpeg_h264_open_gop    160x90, -bf 3 -g 25 -x264-params open-gop=1 (I pictures
#                               with recovery points of count 0, B pictures that lead them
#                               referring to the group before), 100 pictures
#   rtp_ffmpeg_h264_refresh     192x108, -bf 0 -x264-params intra-refresh=1:keyint=20 (recovery
#                               points with a count above 0, no B-frames), 80 pictures
#   rtp_ffmpeg_h264_opengop     192x108, -bf 3 -g 20 -x264-params open-gop=1, 80 pictures
#   rtp_ffmpeg_h265_radl        160x96, libx265 keyint=25:open-gop=0:radl=2 (IDR_W_RADL
#                               pictures led by two RADL pictures, which decode), 60 pictures
#   rtp_gst_h264_1fps           x264enc, 1 a second, 64x48, key-int-max=4, 8 pictures
#                               (a delimiter, parameter sets and supplemental data before
#                               each key picture's slice, as x264enc sends by default)
#   rtp_gst_h264_5fps           x264enc slice-max-size=150, 5 a second, 160x96,
#                               key-int-max=10, 20 pictures: some 10 packets a picture
#   rtp_gst_h264_60fps          x264enc bframes=0, 60 a second, 160x96, key-int-max=60,
#                               120 pictures
#   rtp_ffmpeg_h264_probes      rtp_ffmpeg_h264_slices.rtp (its .es is the stream sent) with
#                               a padding-only packet after every 10th picture (edit_rtp_dump.py
#                               probe:10) and a header-extension-only keep-alive a second after
#                               the last (keepalive:1); no .es of its own
#   rtp_ffmpeg_pcma             4 s of pink noise (as speech gives A-law samples of every
#                               kind), PCMA (static payload type 8) in packets of 20 ms, no .es
#   rtp_ffmpeg_opus             4 s of a 440 Hz tone, Opus at 32 kbit/s, no .es
#   rtp_gst_mjpeg_422           RTP/JPEG type 0: jpegenc quality=85 of 4:2:2 pictures (Y42B),
#                               rtpjpegpay mtu=400, 96x64, 25 a second, 12 pictures
#   rtp_gst_mjpeg_restart       RTP/JPEG type 65: ffmpeg's testsrc2 pictures made JPEG by cjpeg
#                               -quality 85 -restart 1 (a restart marker after every MCU row),
#                               rtpjpegpay mtu=400, 96x64, 25 a second, 12 pictures
#                               Both made Q 85 without in-band tables by set_rtp_jpeg_q.py (NAME.es:
#                               the JPEG pictures one after the other).
#   rtp_gst_h264_ulpfec         x264enc slice-max-size=300, 160x96, 25 a second, key-int-max=20,
#                               40 pictures, rtph264pay ! rtpulpfecenc pt=122 percentage=20: ULPFEC
#                               (RFC 5109) on the video's source, in its numbering
#   rtp_gst_h264_rtx            the same video, rtph264pay ! rtprtxsend: RTX (RFC 4588, payload type
#                               97, a source of its own) of the last packet of pictures 1, 11, 21
#                               and 31 and of the last picture's packets, as a receiver asked for
#                               them (gst_rtx_dump.py, which needs python3-gi and
#                               gir1.2-gstreamer-1.0); no .es of its own (rtp_gst_h264_ulpfec's)
#   rtp_gst_h264_rtxqueue       the same with rtprtxqueue: the packets asked for sent again as they
#                               were, each before the payloader's next packet (none after the last)
#   rtp_gst_h264_rtx_7c3a       rtp_gst_h264_rtx with the payloader's numbers from 0x7c3a (so the
#   rtp_gst_h264_rtx_41f0       original number in front of an RTX payload reads as an FU-A
#                               indicator), and from 0x41f0 (as a P slice's NAL header)
#   rtp_gst_h264_rtx_late       rtp_gst_h264_rtx_41f0 with the middle packet of pictures 13, 26 and 38
#                               asked for again after the last picture too (a receiver that lost
#                               them, its NACKs answered at the capture's end)
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=41271
only=" $* "

# wanted NAME: whether to make NAME (every output when no names were given)
wanted() {
  [ "$only" = "  " ] || case "$only" in *" $1 "*) true ;; *) false ;; esac
}

# receive NAME [PICTURES]: rtp_udp_dump.py takes NAME.rtp on the port in the background, once
# its socket is ready; `wait $receiver` ends it.
receive() {
  python3 rtp_udp_dump.py $port "$1.rtp" 3 ${2:-} >"$work/ready" &
  receiver=$!
  while ! grep -q ready "$work/ready" 2>/dev/null; do
    kill -0 $receiver 2>/dev/null || exit 1 # the receiver could not start
    sleep 0.1
  done
}

# ffmpeg_rtp NAME CODEC_ES_FORMAT FRAMES SIZE RATE RTPFLAGS PACKET_SIZE ARGS...: ARGS are the
# filters and the encoder's.
ffmpeg_rtp() {
  name=$1 esformat=$2 frames=$3 size=$4 rate=$5 flags=$6 pkt=$7
  shift 7
  wanted "$name" || return 0
  receive "$name" "$frames"
  ffmpeg -hide_banner -loglevel error -readrate 8 -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v "$frames" \
    -pix_fmt yuv420p "$@" -f tee -map 0:v \
    "[f=rtp:rtpflags=skip_rtcp$flags]rtp://127.0.0.1:$port?pkt_size=$pkt|[f=$esformat]$name.es" >/dev/null
  wait $receiver
  rm "$work/ready"
}

# ffmpeg_audio NAME SOURCE ENCODER_ARGS...: 4 s of the lavfi source.
ffmpeg_audio() {
  name=$1 source=$2
  shift 2
  wanted "$name" || return 0
  receive "$name"
  ffmpeg -hide_banner -loglevel error -readrate 8 -f lavfi -i "$source:sample_rate=48000:duration=4" \
    "$@" -f rtp "rtp://127.0.0.1:$port?pkt_size=1200" >/dev/null
  wait $receiver
  rm "$work/ready"
}

mbs="-x264-params slice-max-mbs=1"
ffmpeg_rtp rtp_ffmpeg_h264_1fps h264 6 320x240 1 "+h264_mode0" 1200 -c:v libx264 -bf 0 -g 3 -crf 42 $mbs
ffmpeg_rtp rtp_ffmpeg_h264_5fps h264 30 160x90 5 "" 300 -c:v libx264 -g 10 -crf 30
ffmpeg_rtp rtp_ffmpeg_h264_60fps h264 600 64x48 60 "" 1200 -c:v libx264 -g 30 -crf 40
ffmpeg_rtp rtp_ffmpeg_h264_60fps_mbs h264 420 64x48 60 "+h264_mode0" 1200 -c:v libx264 -bf 0 -g 60 -crf 44 $mbs
ffmpeg_rtp rtp_ffmpeg_h264_25fps_60mbs h264 150 160x96 25 "+h264_mode0" 1200 -c:v libx264 -bf 0 -g 25 -crf 44 $mbs
ffmpeg_rtp rtp_ffmpeg_h264_rate_change_mbs h264 600 64x48 60 "+h264_mode0" 1200 \
  -vf "settb=1/90000,setpts=if(lt(N\,300)\,N\,2*N-300)/60/TB" -enc_time_base 1/90000 -fps_mode passthrough \
  -c:v libx264 -bf 0 -g 60 -crf 44 $mbs
ffmpeg_rtp rtp_ffmpeg_h264_rate_change h264 80 160x90 25 "" 1200 -vf "setpts=if(lt(N\,40)\,N\,2*N-40)/25/TB" \
  -fps_mode passthrough -c:v libx264 -g 20 -crf 32
ffmpeg_rtp rtp_ffmpeg_h264_bf2_speedup h264 110 160x90 15 "" 1200 \
  -vf "settb=1/90000,setpts=if(lt(N\,10)\,15*N\,N+140)/15/TB" -enc_time_base 1/90000 \
  -fps_mode passthrough -c:v libx264 -bf 2 -g 300 -crf 32
ffmpeg_rtp rtp_ffmpeg_h264_jitter h264 60 160x90 25 "" 1200 \
  -vf "settb=1/90000,setpts=N/25/TB+(mod(N*7\,5)-2)*0.0009/TB" -fps_mode passthrough -enc_time_base 1/90000 \
  -c:v libx264 -g 20 -crf 32
ffmpeg_rtp rtp_ffmpeg_h264_intra_refresh h264 100 160x90 25 "" 1200 -c:v libx264 -crf 32 \
  -x264-params intra-refresh=1:keyint=25
ffmpeg_rtp rtp_ffmpeg_h264_open_gop h264 100 160x90 25 "" 1200 -c:v libx264 -bf 3 -g 25 -crf 32 -x264-params open-gop=1
ffmpeg_rtp rtp_ffmpeg_h264_refresh h264 80 192x108 25 "" 1200 -c:v libx264 -bf 0 -crf 28 \
  -x264-params intra-refresh=1:keyint=20
ffmpeg_rtp rtp_ffmpeg_h264_opengop h264 80 192x108 25 "" 1200 -c:v libx264 -bf 3 -g 20 -crf 28 -x264-params open-gop=1
ffmpeg_rtp rtp_ffmpeg_h265_radl hevc 60 160x96 25 "" 1200 -c:v libx265 -crf 32 \
  -x265-params keyint=25:min-keyint=25:open-gop=0:radl=2:log-level=error

ffmpeg_audio rtp_ffmpeg_pcma anoisesrc=color=pink:amplitude=0.3 -af aresample=8000,asetnsamples=n=160:p=0 -c:a pcm_alaw
ffmpeg_audio rtp_ffmpeg_opus sine=frequency=440 -c:a libopus -b:a 32k

# gst_rtp NAME FRAMES WIDTH HEIGHT RATE ENCODER PAYLOADER
gst_rtp() {
  name=$1 frames=$2 width=$3 height=$4 rate=$5 encoder=$6 payloader=$7
  wanted "$name" || return 0
  gst-launch-1.0 -q videotestsrc num-buffers="$frames" pattern=smpte horizontal-speed=3 ! \
    "video/x-raw,width=$width,height=$height,framerate=$rate/1,format=I420" ! $encoder ! \
    video/x-h264,stream-format=byte-stream,alignment=au ! tee name=t \
    t. ! queue ! filesink location="$name.es" \
    t. ! queue ! $payloader ! rtpstreampay ! filesink location="$name.rtp"
}

gst_rtp rtp_gst_h264_1fps 8 64 48 1 "x264enc key-int-max=4 bitrate=30 speed-preset=faster threads=1" \
  "rtph264pay mtu=1200 pt=96"
gst_rtp rtp_gst_h264_5fps 20 160 96 5 \
  "x264enc key-int-max=10 bitrate=60 speed-preset=faster threads=1 option-string=slice-max-size=150" \
  "rtph264pay mtu=1200 pt=96"
gst_rtp rtp_gst_h264_60fps 120 160 96 60 "x264enc key-int-max=60 bframes=0 bitrate=120 speed-preset=faster threads=1" \
  "rtph264pay mtu=1200 pt=96"

fec_video="x264enc key-int-max=20 bframes=0 bitrate=120 speed-preset=faster threads=1 option-string=slice-max-size=300"
gst_rtp rtp_gst_h264_ulpfec 40 160 96 25 "$fec_video" "rtph264pay mtu=1200 pt=96 ! rtpulpfecenc pt=122 percentage=20"
for rtx in rtprtxsend:rtp_gst_h264_rtx rtprtxqueue:rtp_gst_h264_rtxqueue rtprtxsend:rtp_gst_h264_rtx_7c3a:0x7c3a \
  rtprtxsend:rtp_gst_h264_rtx_41f0:0x41f0 rtprtxsend:rtp_gst_h264_rtx_late:0x41f0:13,26,38; do
  element=${rtx%%:*} rest=${rtx#*:}
  name=${rest%%:*} more=${rest#"$name"}
  if wanted "$name"; then
    # shellcheck disable=SC2046 # the offset and the late pictures, each a word, where given
    /usr/bin/python3 gst_rtx_dump.py "$element" "$name.rtp" "$work/rtx.es" 40 160 96 25 "$fec_video" \
      $(echo "${more#:}" | tr ':' ' ')
    cmp "$work/rtx.es" rtp_gst_h264_ulpfec.es # the stream sent is the FEC dump's
  fi
done

if wanted rtp_gst_mjpeg_422; then
  gst-launch-1.0 -q videotestsrc num-buffers=12 pattern=smpte horizontal-speed=3 ! \
    video/x-raw,width=96,height=64,framerate=25/1,format=Y42B ! jpegenc quality=85 ! tee name=t \
    t. ! queue ! filesink location=rtp_gst_mjpeg_422.es \
    t. ! queue ! rtpjpegpay mtu=400 ! rtpstreampay ! filesink location="$work/mjpeg_422_q255.rtp"
  python3 set_rtp_jpeg_q.py "$work/mjpeg_422_q255.rtp" rtp_gst_mjpeg_422.rtp 85
fi
if wanted rtp_gst_mjpeg_restart; then
  ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 12 "$work/picture%02d.ppm"
  for ppm in "$work"/picture*.ppm; do
    cjpeg -baseline -quality 85 -restart 1 -outfile "${ppm%.ppm}.jpg" "$ppm"
  done
  cat "$work"/picture*.jpg >rtp_gst_mjpeg_restart.es
  # Put in a container (the bytes as they are) for their time stamps, 25 a second.
  ffmpeg -hide_banner -loglevel error -framerate 25 -i "$work/picture%02d.jpg" -c copy "$work/restart.mkv"
  gst-launch-1.0 -q filesrc location="$work/restart.mkv" ! matroskademux ! rtpjpegpay mtu=400 ! rtpstreampay ! \
    filesink location="$work/mjpeg_restart_q255.rtp"
  python3 set_rtp_jpeg_q.py "$work/mjpeg_restart_q255.rtp" rtp_gst_mjpeg_restart.rtp 85
fi

if wanted rtp_ffmpeg_h264_probes; then
  python3 edit_rtp_dump.py rtp_ffmpeg_h264_slices.rtp rtp_ffmpeg_h264_probes.rtp probe:10 keepalive:1
fi

# A camera that changes its picture size on its source, 640x360 then 1280x720 (its encoder begun
# again at the new size, the sender's source, numbering and clock going on): two encodes of
# testsrc2, 25 pictures then 40, 25 a second, -g 20, sent one after the other.
#   rtp_ffmpeg_h264_size_change  libx264 in four slices a picture (-x264-params slices=4), sent by
#                                ffmpeg's RTP muxer (parameter sets aggregated in front of each key
#                                picture's slices)
#   rtp_gst_h265_size_change     libx265, sent by rtph265pay (VPS, SPS and PPS each in a packet)
size_change_es() {
  out=$1 codec=$2
  shift 2
  for size in 640x360:25 1280x720:40; do
    ffmpeg -y -hide_banner -loglevel error -f lavfi -i "testsrc2=size=${size%%:*}:rate=25" -frames:v "${size#*:}" \
      -pix_fmt yuv420p -bf 0 -g 20 "$@" -f "$codec" "$work/part_${size%%:*}"
  done
  cat "$work/part_640x360" "$work/part_1280x720" >"$out"
}
if wanted rtp_ffmpeg_h264_size_change; then
  size_change_es rtp_ffmpeg_h264_size_change.es h264 -c:v libx264 -crf 40 -x264-params slices=4
  receive rtp_ffmpeg_h264_size_change 65
  ffmpeg -hide_banner -loglevel error -readrate 8 -framerate 25 -f h264 -i rtp_ffmpeg_h264_size_change.es -c copy \
    -f rtp "rtp://127.0.0.1:$port?pkt_size=1200" >/dev/null
  wait $receiver
  rm "$work/ready"
fi
if wanted rtp_gst_h265_size_change; then
  size_change_es rtp_gst_h265_size_change.es hevc -c:v libx265 -crf 40 -x265-params log-level=error
  # Put in a container (the bytes as they are) for their time stamps, 25 a second.
  ffmpeg -hide_banner -loglevel error -framerate 25 -f hevc -i rtp_gst_h265_size_change.es -c copy "$work/size.mkv"
  gst-launch-1.0 -q filesrc location="$work/size.mkv" ! matroskademux ! h265parse ! rtph265pay mtu=1200 pt=96 ! \
    rtpstreampay ! filesink location=rtp_gst_h265_size_change.rtp
fi
