#!/usr/bin/env python3
"""Puts a program stream map behind the first pack header of a program stream that has none,
as ffmpeg's muxer writes them: one entry, the stream type given for the id of the first video
PES packet."""
import re
import struct
import sys


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def program_stream_map(stream_type, stream_id):
    entries = bytes([stream_type, stream_id, 0x00, 0x00])
    body = bytes([0x80, 0x01]) + struct.pack(">H", 0) + struct.pack(">H", len(entries)) + entries
    head = b"\x00\x00\x01\xbc" + struct.pack(">H", len(body) + 4)
    return head + body + struct.pack(">I", crc32_mpeg(head + body))


def main():
    src, dst, stream_type = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    data = open(src, "rb").read()
    if not data.startswith(b"\x00\x00\x01\xba"):
        sys.exit("no pack header at the start")
    pack_len = 14 + (data[13] & 0x07)
    video = re.search(rb"\x00\x00\x01[\xe0-\xef]", data)
    if video is None:
        sys.exit("no video PES packet")
    stream_id = data[video.start() + 3]
    open(dst, "wb").write(data[:pack_len] + program_stream_map(stream_type, stream_id) + data[pack_len:])


if __name__ == "__main__":
    main()
