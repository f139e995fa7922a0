#!/bin/sh
# Checks that GStreamer's depayloaders accept what the RTP packer writes. Run by hand, outside
# the test suite: it needs a native build of the tests, gst-launch-1.0 (plugins good and
# bad: rtpstreamdepay, the depayloaders and parsers) and ffmpeg.
#
#   check_rtp_pack_gst.sh <build dir>     (a build configured with -DVEZ_NATIVE_PURE=ON)
#
# The packer's round-trip tests write each stream they pack (rtpstreampay framing) and the
# elementary stream it came from; each stream is depayloaded by GStreamer and both sides
# are decoded by ffmpeg: the decoded frames must be identical.
set -eu
build=${1:?usage: check_rtp_pack_gst.sh <native build dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

RTP_PACK_DUMP_DIR=$work "$build/bin/streamdemux_tests" --gtest_filter='RtpPackRoundTrip.*' >/dev/null

status=0
check() {  # check <name> <encoding-name> <payload type> <depayloader chain> <ffmpeg format>
    name=$1 encoding=$2 pt=$3 chain=$4 format=$5
    # shellcheck disable=SC2086
    gst-launch-1.0 -q filesrc location="$work/$name.rtpstream" ! \
        "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=$encoding,payload=$pt" ! \
        rtpstreamdepay ! $chain ! filesink location="$work/$name.gst"
    # The frame lines only: the header lines tell the container's aspect ratio, which a
    # JFIF file has and a rebuilt RTP/JPEG header has not.
    ffmpeg -hide_banner -loglevel error -f "$format" -i "$work/$name.es" -f framemd5 - | grep -v '^#' \
        >"$work/$name.want"
    ffmpeg -hide_banner -loglevel error -f "$format" -i "$work/$name.gst" -f framemd5 - | grep -v '^#' \
        >"$work/$name.got"
    frames=$(wc -l <"$work/$name.want")
    if diff -q "$work/$name.want" "$work/$name.got" >/dev/null && [ "$frames" -gt 0 ]; then
        echo "ok   $name ($frames frames)"
    else
        echo "FAIL $name"
        status=1
    fi
}

check pack_h264 H264 96 "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream" h264
check pack_h264_padded H264 96 "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream" h264
check pack_h265_padded H265 96 "rtph265depay ! h265parse ! video/x-h265,stream-format=byte-stream" hevc
check pack_mpeg4 MP4V-ES 96 "rtpmp4vdepay" m4v
check pack_mpeg2 MPV 32 "rtpmpvdepay" mpegvideo
check pack_mjpeg JPEG 26 "rtpjpegdepay" mjpeg
exit $status
