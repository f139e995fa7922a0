#!/usr/bin/python3
"""Writes an RTP dump of an H.264 video as GStreamer sends it when a receiver asks for packets
again: the payloader's packets, and retransmissions of those asked for, by rtprtxsend (RFC 4588: a
source and payload type of their own, the original sequence number in front of the payload) or
rtprtxqueue (the packets as they were sent, before the payloader's next). The requests are the retransmission events a receiver's RTP session sends upstream on a NACK: here
the last packet of every tenth picture (from the second on) once the next picture began, and
every packet of the last picture once it ended. Each packet behind its 2-byte big-endian length
(as rtpstreampay writes them), and the elementary stream sent beside it.

    gst_rtx_dump.py rtprtxsend|rtprtxqueue OUT.rtp OUT.es PICTURES WIDTH HEIGHT RATE ENCODER [SEQNUM_OFFSET [LATE]]

SEQNUM_OFFSET is the payloader's first sequence number (random when not given, as RFC 3550 asks;
"random" says so where LATE follows). LATE, pictures by number ("13,26,38"), asks again for the
middle packet of each once the last picture ended, as a receiver's NACKs of packets it lost answered
at the end of a capture.

Needs GStreamer's Python bindings (python3-gi, gir1.2-gstreamer-1.0) and its plugins good
(rtprtxsend, rtprtxqueue, rtph264pay), ugly (x264enc) and base (videotestsrc).
"""
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

VIDEO_TYPE = 96
RTX_TYPE = 97


def main():
    if len(sys.argv) not in (9, 10, 11) or sys.argv[1] not in ("rtprtxsend", "rtprtxqueue"):
        sys.exit(__doc__)
    element, out, es, pictures, width, height, rate, encoder = sys.argv[1:9]
    offset = f" seqnum-offset={int(sys.argv[9], 0)}" if len(sys.argv) >= 10 and sys.argv[9] != "random" else ""
    late = [int(n) for n in sys.argv[10].split(",")] if len(sys.argv) == 11 else []
    if element == "rtprtxsend":
        element += f' payload-type-map="application/x-rtp-pt-map,{VIDEO_TYPE}=(uint){RTX_TYPE}"'

    Gst.init(None)
    pipeline = Gst.parse_launch(
        f"videotestsrc num-buffers={pictures} pattern=smpte horizontal-speed=3 ! "
        f"video/x-raw,width={width},height={height},framerate={rate}/1,format=I420 ! {encoder} ! "
        "video/x-h264,stream-format=byte-stream,alignment=au ! tee name=t "
        f"t. ! queue ! filesink location={es} "
        f"t. ! queue ! rtph264pay mtu=1200 pt={VIDEO_TYPE}{offset} ! "
        f"{element} name=rtx ! rtpstreampay ! filesink location={out}"
    )
    rtx = pipeline.get_by_name("rtx")
    src = rtx.get_static_pad("src")
    # The sequence numbers of the picture being sent, and of the last packet of the one before.
    state = {"picture": 0, "packets": [], "before": None, "asked": set(), "middles": []}

    def ask(seq, ssrc):
        state["asked"].add(seq)
        request = Gst.Structure.new_from_string(f"GstRTPRetransmissionRequest, seqnum=(uint){seq}, ssrc=(uint){ssrc}")
        src.send_event(Gst.Event.new_custom(Gst.EventType.CUSTOM_UPSTREAM, request))

    def sent(pad, info):
        buffer = info.get_buffer()
        header = buffer.extract_dup(0, 12)
        seq = struct.unpack(">H", header[2:4])[0]
        if header[1] & 0x7F != VIDEO_TYPE or seq in state["asked"]:
            return Gst.PadProbeReturn.OK  # a retransmission
        ssrc = struct.unpack(">I", header[8:12])[0]
        if not state["packets"] and state["picture"] % 10 == 2:
            ask(state["before"], ssrc)
        state["packets"].append(seq)
        if header[1] & 0x80:  # the marker ends the picture
            state["picture"] += 1
            state["middles"].append(state["packets"][len(state["packets"]) // 2])
            if state["picture"] == int(pictures):
                for last in state["packets"]:
                    ask(last, ssrc)
                for n in late:
                    ask(state["middles"][n], ssrc)
            state["before"] = state["packets"][-1]
            state["packets"] = []
        return Gst.PadProbeReturn.OK

    src.add_probe(Gst.PadProbeType.BUFFER, sent)
    loop = GLib.MainLoop()
    bus = pipeline.get_bus()
    bus.add_signal_watch()

    def message(_, msg):
        if msg.type == Gst.MessageType.EOS:
            loop.quit()
        elif msg.type == Gst.MessageType.ERROR:
            sys.stderr.write(f"{msg.parse_error()}\n")
            sys.exit(1)

    bus.connect("message", message)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
