#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets (corpus/<target>/) from the committed fixtures:
the control bytes each target reads first, then fixture data cut to at most 16 KiB so that
the seeds stay small. Run once after a fixture changes; the seeds are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "..", "framework", "media", "demux", "testdata")
LIMIT = 16 * 1024


def fixture(name):
    with open(os.path.join(TESTDATA, name), "rb") as f:
        return f.read()


def rtp_packets(name):
    data = fixture(name)
    packets, at = [], 0
    while at + 2 <= len(data):
        n = struct.unpack(">H", data[at:at + 2])[0]
        packets.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return packets


def ring_framed(packets):
    """The ring framing of the demultiplexer library: 03 00, a two-byte length, the packet."""
    out = b""
    for p in packets:
        out += b"\x03\x00" + struct.pack(">H", len(p)) + p
    filler = b"\x80\x7f" + b"\x5a" * 298
    return out + b"\x03\x00" + struct.pack(">H", len(filler)) + filler


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data[:LIMIT])


PS = ["ps_h264_aud.ps", "ps_h264_bf3.ps", "ps_h264_ffmpeg.ps", "ps_h265_ffmpeg.ps", "ps_mpeg2.ps",
      "ps_mpeg4.ps", "ps_h264_mp2.ps", "ps_nopsm.ps"]
for name in PS:
    stem = name[:-3]
    # Ring of 65 000 bytes, chunks of up to 4 KiB, no refusals.
    write("ps_ring", stem, struct.pack(">HHB", 64700, 4095, 0) + fixture(name))
    # The channel's decode buffer of 2 MiB.
    write("ps_grouping", stem, struct.pack(">HHB", 65000, 2047, 0) + fixture(name))



def pack_header():
    """A pack header of SCR 0 without stuffing."""
    return bytes([0, 0, 1, 0xBA, 0x44, 0, 0x04, 0, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8])


def stream_map(stream_type):
    """A program stream map of one stream (id E0) without descriptors, with a dummy CRC."""
    body = b"\xe0\xff" + struct.pack(">HH", 0, 4) + bytes([stream_type, 0xE0, 0, 0]) + b"\x12\x34\x56\x78"
    return b"\x00\x00\x01\xbc" + struct.pack(">H", len(body)) + body


def video_pes(pts45k, payload):
    """A video PES packet (id E0) with a PTS."""
    v = pts45k * 2
    pts = bytes([0x21 | ((v >> 29) & 0x0E), (v >> 22) & 0xFF, ((v >> 14) & 0xFE) | 1, (v >> 7) & 0xFF,
                 ((v << 1) & 0xFE) | 1])
    return b"\x00\x00\x01\xe0" + struct.pack(">H", 8 + len(payload)) + b"\x80\x80\x05" + pts + payload


# A group header written over data (the PsGrouping test that keeps this stream): MPEG-1 video,
# which the descriptor grouping forms no unit of, a frame start of 18 bytes, a map naming H.265,
# and 173 bytes without a start code that the access-unit grouping adds to the open frame; a
# decode buffer of 1 KiB.
write("ps_grouping", "regression-group-header-over-data",
      struct.pack(">HHB", 65000, 2047, 1) + pack_header() + stream_map(0x01) + video_pes(45000, b"\x5a" * 18)
      + stream_map(0x24) + video_pes(46800, b"\xa5" * 173))

RTP = [("rtp_h264.rtpstream", 5, 0), ("rtp_h265.rtpstream", 6, 0), ("rtp_mpeg2.rtpstream", 4, 1),
       ("rtp_mpeg4.rtpstream", 2, 0), ("rtp_mjpeg_q255.rtpstream", 3, 2)]
for name, video, payload in RTP:
    stem = name.split(".")[0]
    packets = rtp_packets(name)
    kinds = video + 7 * payload
    write("rtp_ring", stem, struct.pack(">HHB", 8000, 1500, kinds) + ring_framed(packets))
    write("rtp_grouping", stem, struct.pack(">HHB", 8000, 1500, kinds) + ring_framed(packets))
    write("rtp_unpack", stem, struct.pack(">HB", 65000, payload) + fixture(name))

# The RTP pictures target reads its stream from control bytes alone: ring length, chunk size,
# the sender's varieties (14 bytes: rate, where the rate changes and to what, jitter, probes and a
# keep-alive, a second camera's rate, packets a picture, start, length and slice size, an outage's
# place and size, a replayed run's length and place; zeros choose none), shape (codec, key
# interval, B pictures when its top bit is set), picture count, one form byte a picture (slices,
# packets a slice), the sender's doings (how many, three bytes each: what, at which picture, a
# parameter), then the losses (how many, two bytes each: where and how) and the swaps.
SENDER = {"new_source_ahead": 0, "new_source_behind": 1, "restart_forward": 2, "restart_back": 3,
          "cut_by_new_source": 4, "other_payload_type": 5, "sent_again": 6, "second_source": 7}
VARIETY = ["rate", "change_at", "new_rate", "jitter", "probes", "camera_rate", "camera_packets", "camera_start",
           "camera_length", "camera_slice", "outage_at", "outage_packets", "stale_length", "stale_at"]
PICTURE_SEEDS = (
    ("h264_intact", 2 * 5, [], [], {}),
    ("h264_losses", 2 * 9, [], [0x0400, 0x2001, 0x3002, 0x5003], {}),
    ("h265_losses", 2 * 4 + 1, [], [0x0800, 0x1801, 0x4402, 0x6003], {}),
    ("h264_bframes_losses", 0x80 + 2 * 8, [], [0x0400, 0x2001, 0x3002], {}),
    ("h265_bframes_intact", 0x80 + 2 * 8 + 1, [], [], {}),
    ("h264_new_source", 2 * 5, [("new_source_ahead", 20, 3)], [0x0400], {}),
    ("h265_new_source_behind", 2 * 5 + 1, [("new_source_behind", 15, 9)], [0x6002], {}),
    ("h264_restarts", 0x80 + 2 * 6, [("restart_forward", 10, 0), ("restart_back", 25, 0)], [0x1000], {}),
    ("h264_cut", 2 * 7, [("cut_by_new_source", 18, 1)], [], {}),
    ("h264_other_type_lost", 2 * 9, [("other_payload_type", 12, 3)], [0x3402], {}),
    ("h265_sent_again", 2 * 6 + 1, [("sent_again", 30, 2)], [], {}),
    ("h264_second_source", 0x80 + 2 * 5, [("second_source", 5, 5)], [0x2001], {}),
    # Senders as they vary (rates are 1 + (byte - 1) % 60 pictures a second).
    ("h264_1fps_losses", 2 * 5, [], [0x0400, 0x3002], {"rate": 1}),
    ("h265_60fps_bframes_losses", 0x80 + 2 * 6 + 1, [], [0x0800, 0x2001], {"rate": 60}),
    ("h264_rate_halved", 0x80 + 2 * 8, [], [0x6002], {"rate": 25, "change_at": 10, "new_rate": 12}),
    ("h264_jitter_losses", 2 * 7, [], [0x2002, 0x5002], {"jitter": 77}),
    ("h264_probes_keepalive", 2 * 5, [], [0x3000], {"probes": 0x80 + 10}),
    ("h265_second_camera", 2 * 5 + 1, [("new_source_ahead", 20, 3)], [],
     {"rate": 3, "camera_rate": 25, "camera_packets": 2, "camera_start": 10, "camera_length": 200}),
    ("h264_large_camera", 2 * 5, [], [],
     {"camera_rate": 25, "camera_packets": 39, "camera_start": 40, "camera_length": 60, "camera_slice": 60}),
    ("h264_outage", 2 * 9, [], [], {"outage_at": 12, "outage_packets": 20}),
    ("h264_replayed_run", 2 * 9, [], [], {"outage_at": 5, "stale_length": 70, "stale_at": 20}),
)
# The doings read after the swaps (bytes missing choose none): how many times the capture is
# played, which lost packets are sent again as RTX (a bit of every eight) and how many places later
# (top bit: after the video's last packet), the video's and the RTX source's number bases, and the
# pictures from one RTCP report to the next.
TRAILER = [("plays", ">B"), ("rtx_mask", ">B"), ("rtx_delay", ">B"), ("seq_base", ">H"), ("rtx_base", ">H"),
           ("rtcp_every", ">B")]
# Seeds of those doings (FUZZ_RTP_DOINGS=replayedCaptures,longOutages,rtx,rtcp), shows-<doing>-*
# where the receiver still fails them: a stem, shape, losses, varieties, the form byte of every
# picture (None: as above) and the trailer (a seed of a new source has one at picture 20). A stream of
# 60 pictures a second whose pictures are four slices of three packets each (form 11) sends 720
# packets a second: an outage of 32,769 packets (outage_packets 0x80) spans 45 s of it.
TRAILER_SEEDS = (
    ("shows-replayedCaptures-played-three-times-the-third-uncounted", 2 * 9, [0x0400], {}, None, {"plays": 2}),
    ("h265_bframes_played_four_times", 0x80 + 2 * 6 + 1, [], {}, None, {"plays": 3}),
    ("shows-longOutages-32769-packets-at-60-a-second-read-as-a-restart", 2 * 9, [], {"rate": 60, "outage_at": 12, "outage_packets": 0x80}, bytes([11] * 40),
     {}),
    ("shows-longOutages-33769-packets-b-pictures-read-as-a-restart", 0x80 + 2 * 9, [],
     {"rate": 60, "outage_at": 20, "outage_packets": 0x85}, bytes([11] * 40), {}),
    ("shows-rtx-sent-again-after-the-last-from-base-0x7c3a-counts-a-picture", 2 * 9, [0x0400, 0x2001, 0x3002, 0x5003], {}, None,
     {"rtx_mask": 0xFF, "rtx_delay": 0x80, "seq_base": 0x7C3A, "rtx_base": 0xD3A1}),
    ("h265_rtx_of_lost_packets_nearby", 2 * 4 + 1, [0x0800, 0x1801, 0x4402, 0x6003], {}, None,
     {"rtx_mask": 0x55, "rtx_delay": 5, "seq_base": 0x4E01, "rtx_base": 0x0102}),
    ("shows-rtx-beside-a-new-source-later-numbers-one-off", 2 * 5, [0x0400, 0x6002], {}, None,
     {"rtx_mask": 0xFF, "rtx_delay": 12, "seq_base": 0x6512, "rtx_base": 0x2222}),
    ("h264_rtcp_losses", 2 * 9, [0x0400, 0x2001, 0x3002, 0x5003], {}, None, {"rtcp_every": 24}),
    ("h265_bframes_rtcp_every_picture", 0x80 + 2 * 6 + 1, [0x0800, 0x2001], {}, None, {"rtcp_every": 30}),
)


def picture_seed(shape, doings, losses, varieties, forms=None, trailer=b""):
    forms = forms if forms is not None else bytes((n * 29 + 7) % 256 for n in range(40))
    block = bytes(varieties.get(name, 0) for name in VARIETY)
    return (struct.pack(">HH", 20000, 1500) + block + struct.pack(">BB", shape, 36) + forms +
            struct.pack(">B", len(doings)) + b"".join(struct.pack(">BBB", SENDER[k], at - 4, p) for k, at, p in doings) +
            struct.pack(">B", len(losses)) + b"".join(struct.pack(">H", h) for h in losses) + b"\x02\x00\x10\x00\x30" +
            trailer)


for stem, shape, doings, losses, varieties in PICTURE_SEEDS:
    write("rtp_pictures", stem, picture_seed(shape, doings, losses, varieties))
for stem, shape, losses, varieties, forms, trailer in TRAILER_SEEDS:
    doings = [("new_source_ahead", 20, 3)] if "a-new-source" in stem else []
    write("rtp_pictures", stem, picture_seed(shape, doings, losses, varieties, forms,
                                             b"".join(struct.pack(f, trailer.get(name, 0)) for name, f in TRAILER)))

for q in (1, 50, 99):
    write("rtp_jpeg_header", "q%02d" % q, struct.pack(">BHHH", 0, 1000 + q, 64, 48))
write("rtp_jpeg_header", "linear", struct.pack(">BHHH", 1, 1050, 1920, 1080))

ES = [(0, "h264_176x144_baseline.h264"), (0, "h264_1920x1080_high.h264"), (1, "h265_176x144.h265"),
      (1, "h265_854x480_10bit.h265"), (2, "m4v_352x288_low_delay.m4v"), (3, "jpeg_q75_64x48.jpg"),
      (3, "jpeg_q80_64x48_progressive.jpg")]
for reader, name in ES:
    data = fixture(name)
    if reader in (0, 1):  # the readers take one unit: the first, start code first
        start = data.find(b"\x00\x00\x01")
        data = data[start:start + 400] if start >= 0 else data
    write("es_headers", name.split(".")[0], bytes([reader]) + data)

# The descriptor areas of the maker's own stream (ps_h264_mp2.ps has them in its map).
ps = fixture("ps_h264_mp2.ps")
psm = ps.find(b"\x00\x00\x01\xbc")
if psm >= 0:
    info_len = struct.unpack(">H", ps[psm + 8:psm + 10])[0]
    write("descriptors", "map_info", b"\x00" + ps[psm + 10:psm + 10 + info_len])
    write("descriptors", "map_info_streams", b"\x01" + ps[psm + 10:psm + 10 + info_len])
write("descriptors", "empty", b"\x00")

# The package tool: the committed two-file package, and what servers and the boot loader send
# (the first byte of a fw_replies seed: 0 TFTP option acknowledgement, 1 FTP reply block,
# 2 boot arguments).
with open(os.path.join(HERE, "..", "tools", "fwupgrade", "fixtures", "package_two_files.fpk"), "rb") as f:
    write("fw_package", "package_two_files", f.read())
REPLIES = {
    "oack": b"\x00" + b"\x00\x06blksize\x001024\x00timeout\x005\x00offset\x000\x00length\x00100\x00",
    "oack_upper": b"\x00" + b"\x00\x06BLKSIZE\x00512\x00",
    "ftp_greeting": b"\x01" + b"220-Fake server\r\n220-for tests\r\n220 ready\r\n",
    "ftp_pasv": b"\x01" + b"227 Entering Passive Mode (127,0,0,1,195,80).\r\n",
    "ftp_transfer": b"\x01" + b"150 Opening data connection.\r\n226 Transfer complete.\r\n",
    "cmdline_ip": b"\x02" + b"console=ttyAMA0,115200 ip=192.168.1.20:192.168.1.2:192.168.1.1:255.255.255.0"
                         b":Vez-eth0:eth0:off mem=512M",
    "cmdline_serverip": b"\x02" + b"console=ttyAMA0 serverip:192.168.1.2, factory=200000@82000000, root=/dev/mtd",
}
for name, data in REPLIES.items():
    write("fw_replies", name, data)

# Rule-engine records (fuzz_rule_config; first byte: 0 list of 16, 1 list of 64, 2 shields,
# 3 key, 4 global size filter, 5 mask resampling): an intrusion box, a crossing line, an enter
# area with a size filter, a triangle shield, key 0x10002 = 1.


def rule(rid, event, points, sensitivity=50, sizefilter=None):
    r = bytearray(184)
    struct.pack_into("<BBBBI", r, 0, rid, 1, 0 if len(points) == 2 else 1, 0, event)
    struct.pack_into("<BBB", r, 8, 0, 1, 0)
    struct.pack_into("<I", r, 16, sensitivity)
    struct.pack_into("<I", r, 40, 5)  # seconds
    if sizefilter is not None:
        struct.pack_into("<II8f", r, 60, 1, 0, *sizefilter)
    struct.pack_into("<I", r, 100, len(points))
    for i, (x, y) in enumerate(points):
        struct.pack_into("<ff", r, 104 + 8 * i, x, y)
    return bytes(r)


def rule_list(rules, slots):
    return struct.pack("<I", len(rules)) + b"".join(rules) + bytes(184 * (slots - len(rules)))


BOX = [(0.2, 0.2), (0.8, 0.2), (0.8, 0.8), (0.2, 0.8)]
RULES = [rule(1, 8, BOX), rule(2, 1, [(0.1, 0.5), (0.9, 0.5)]),
         rule(3, 2, BOX, sizefilter=(0.0, 0.0, 0.05, 0.05, 0.0, 0.0, 0.5, 0.5))]
write("rule_config", "rules16", b"\x00" + rule_list(RULES, 16))
write("rule_config", "rules64", b"\x01" + rule_list(RULES, 64))
shield = struct.pack("<BBxxI", 1, 1, 3) + struct.pack("<6f", 0.1, 0.1, 0.4, 0.1, 0.25, 0.4) + bytes(8 * 7)
write("rule_config", "shields", b"\x02" + struct.pack("<I", 1) + shield + bytes(len(shield) * 3))
write("rule_config", "key", b"\x03" + struct.pack("<II", 0x10002, 1))
write("rule_config", "global_filter", b"\x04" + struct.pack("<II8f", 1, 0, 0.0, 0.0, 0.05, 0.05, 0.0, 0.0, 0.5, 0.5))
write("rule_config", "mask", b"\x05" + struct.pack(">BBHH", 0, 1, 96, 56))

# Face tracker core records (fuzz_face_track; first byte: 0 rule list, 1 shield list, 2 type
# and value, 3 labels, 4 clear, 5 frames): a half-frame rule with a size filter, one shield,
# trackNum 5, the face label, and three frames of two faces.
face_rule = bytearray(184)
struct.pack_into("<BBB", face_rule, 0, 1, 1, 1)
struct.pack_into("<II8f", face_rule, 60, 1, 0, 0, 0, 0.05, 0.05, 0, 0, 0.5, 0.5)
struct.pack_into("<I8f", face_rule, 100, 4, 0.5, 0, 1, 0, 1, 1, 0.5, 1)
write("face_track", "rules", b"\x00" + struct.pack("<I", 1) + bytes(face_rule) + bytes(184 * 7))
face_shield = struct.pack("<BBxxI", 1, 1, 3) + struct.pack("<6f", 0.1, 0.1, 0.4, 0.1, 0.25, 0.4) + bytes(8 * 7)
write("face_track", "shields", b"\x01" + struct.pack("<I", 1) + face_shield + bytes(len(face_shield) * 3))
write("face_track", "track_num", b"\x02\x03" + struct.pack("<i", 5))
write("face_track", "labels", b"\x03" + struct.pack("<33i", *([128] + [0] * 31 + [1])) + bytes([0] * 32 + [1, 1]))
face_frame = b"".join(bytes([2]) + struct.pack(">hhhhBB", 40 + 4 * k, 60, 40, 40, 0, 230)
                      + struct.pack(">hhhhBB", 200, 100 - 3 * k, 36, 44, 0, 120)[:] + bytes([3]) for k in range(3))
write("face_track", "frames", b"\x05" + face_frame)
write("face_track", "clear", b"\x04")

# Feature vectors behind their 32-byte head (fuzz_feat_head): a 128-float vector and the
# shortest buffer the stripping takes.
feat_head = struct.pack("<8I", 0x53534C46, 1, 128, 4, 0, 0, 0, 0)
write("feat_head", "vector128", feat_head + struct.pack("<128f", *[i / 128.0 for i in range(128)]))
write("feat_head", "shortest", feat_head + bytes(5))

# Scene-analysis records (fuzz_scene_config; first byte: record 0 key, 1 list, 2 shields,
# 3 defaults, 4 restart; bit 7 picks the tracking instance).
for inst in (0x00, 0x80):
    write("scene_config", "key_%02x" % inst, bytes([inst]) + struct.pack("<Ii", 0x20003, 1))
    pairs = [(0x20001, 1), (0x20003, 0), (0x20004, 1), (0x20005, 3)]
    plist = struct.pack("<I", len(pairs)) + b"".join(struct.pack("<Ii", k, v) for k, v in pairs)
    write("scene_config", "list_%02x" % inst, bytes([inst | 1]) + plist)
    write("scene_config", "shields_%02x" % inst, bytes([inst | 2]) + struct.pack("<I", 1) + shield + bytes(len(shield) * 7))
    write("scene_config", "defaults_%02x" % inst, bytes([inst | 3]))
    write("scene_config", "restart_%02x" % inst, bytes([inst | 4]))

# Data-message bodies of the connect plugin (fuzz_net_data): the 240-byte record, the optional
# 66,128-byte parameter record, then the payload: an 8 x 4 NV12 picture without parameters, and
# a JPEG fixture with a parameter record of one analysis type and a short configuration.


def data_info(fmt, payload, width, height, stride, with_param, chan=0):
    rec = bytearray(240)
    struct.pack_into("<III", rec, 0, 0, len(payload), len(payload))
    struct.pack_into("<IIIII", rec, 12, fmt, len(payload), width, height, stride)
    struct.pack_into("<III", rec, 116, 1 if with_param else 0, chan, 66)
    return bytes(rec)


nv12 = bytes(range(48))
write("net_data", "nv12_8x4", data_info(5, nv12, 8, 4, 8, False) + nv12)
jpeg = fixture("jpeg_q75_64x48.jpg")
param = bytearray(66128)
struct.pack_into("<II", param, 0, 1, 66)  # one analysis type: 66
struct.pack_into("<I", param, 8 + 65536, 16)  # configuration length
folder = os.path.join(HERE, "corpus", "net_data")
with open(os.path.join(folder, "jpeg_with_param"), "wb") as f:
    f.write(data_info(0, jpeg, 64, 48, 64, True) + bytes(param) + jpeg)

# The compare module's serialised library requests (fuzz_fsa_blob): a first byte that picks the
# reader (even: set-config 14, odd: get-config 10), then the blob. The committed delete blob,
# an add of two 64-byte models with extras, and a get request with trailing data.
FSA_FIXTURES = os.path.join(HERE, "..", "plugins", "scenewatch", "fsa", "tests", "fixtures")
with open(os.path.join(FSA_FIXTURES, "del_blob.bin"), "rb") as f:
    write("fsa_blob", "delete_one", b"\x00" + f.read())
fsa_heads = b"".join(struct.pack("<32s32sIIII", b"lib-A", face, 0, 0, 0, 0) for face in (b"face-1", b"face-2"))
fsa_add = struct.pack("<III36x", 1, 6, 60) + struct.pack("<IIIIIIII44x", 1, 0, 2, 1, 1, 64, 0, 4)
write("fsa_blob", "add_two_small", b"\x00" + fsa_add + fsa_heads + bytes(range(128)) + b"ex01ex02")
fsa_get = bytearray(256 + 8)
struct.pack_into("<III", fsa_get, 0, 1, 6, 204)
struct.pack_into("<I", fsa_get, 48, 3)
struct.pack_into("<I", fsa_get, 180, 8)
fsa_get[256:] = b"trailing"
write("fsa_blob", "get_trailing", b"\x01" + bytes(fsa_get))
# Flat library requests of the face feature library service (fuzz_frc_flat): the two-model add
# of its Python packer fixture, and a slot query with 16 bytes of model data behind its body.
with open(os.path.join(HERE, "..", "plugins", "facerecog", "frc", "tests", "fixtures", "flat_forms.txt")) as f:
    forms = dict(line.split() for line in f if line.strip())
write("frc_flat", "add_two", bytes.fromhex(forms["add"]))
query = bytearray(48 + 18660 + 16)
struct.pack_into("<III", query, 0, 1, 1, 18656)
struct.pack_into("<I", query, 48, 4)  # infoType 4: check a slot
struct.pack_into("<I", query, 48 + 18584, 16)  # dataLen
write("frc_flat", "slot_query", bytes(query))
