#!/usr/bin/env python3
"""Edits an rtpstreampay dump (each RTP packet behind its 2-byte big-endian length) the way
mixers, renegotiating senders and networks change a stream. Pictures are counted as runs of
packets of one RTP time stamp, from 0.

    edit_rtp_dump.py IN OUT EDIT...

Edits, applied in the order given:
    csrc:N            N contributing sources (CSRC entries) in every packet
    extension:P       a header extension (RFC 8285 one-byte form, one element) behind the CSRC
                      list of every packet from picture P on
    padding:P         4 bytes of padding at the end of every packet from picture P on
    payload-type:T:P  payload type T from picture P on
    resend:P:N        the first packet of picture P sent again, unchanged, N packets later
"""
import sys


def read_dump(path):
    data = open(path, "rb").read()
    packets, at = [], 0
    while at + 2 <= len(data):
        size = data[at] << 8 | data[at + 1]
        packets.append(bytearray(data[at + 2:at + 2 + size]))
        at += 2 + size
    if at != len(data):
        sys.exit("%s: the last record is cut short" % path)
    return packets


def write_dump(path, packets):
    with open(path, "wb") as out:
        for p in packets:
            out.write(bytes([len(p) >> 8, len(p) & 0xFF]) + bytes(p))


def picture_numbers(packets):
    numbers, number, stamp = [], -1, None
    for p in packets:
        if p[4:8] != stamp:
            number, stamp = number + 1, p[4:8]
        numbers.append(number)
    return numbers


def add_csrc(p, count):
    if p[0] & 0x0F or p[0] & 0x10:
        sys.exit("csrc: the packets must come without CSRC entries or extensions")
    p[0] |= count
    p[12:12] = b"".join((0xC5C00000 + i).to_bytes(4, "big") for i in range(count))


def add_extension(p):
    if p[0] & 0x10:
        sys.exit("extension: a packet has one already")
    at = 12 + 4 * (p[0] & 0x0F)
    p[0] |= 0x10
    # Profile 0xBEDE, one word: element id 1, length 2 (three bytes of data).
    p[at:at] = bytes([0xBE, 0xDE, 0x00, 0x01, 0x12, 0xAB, 0xCD, 0xEF])


def add_padding(p):
    if p[0] & 0x20:
        sys.exit("padding: a packet has some already")
    p[0] |= 0x20
    p.extend(bytes([0, 0, 0, 4]))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    packets = read_dump(sys.argv[1])
    for edit in sys.argv[3:]:
        name, *args = edit.split(":")
        args = [int(a) for a in args]
        numbers = picture_numbers(packets)
        if name == "csrc":
            for p in packets:
                add_csrc(p, args[0])
        elif name == "extension":
            for p, n in zip(packets, numbers):
                if n >= args[0]:
                    add_extension(p)
        elif name == "padding":
            for p, n in zip(packets, numbers):
                if n >= args[0]:
                    add_padding(p)
        elif name == "payload-type":
            for p, n in zip(packets, numbers):
                if n >= args[1]:
                    p[1] = (p[1] & 0x80) | args[0]
        elif name == "resend":
            first = numbers.index(args[0])
            if first + 1 + args[1] > len(packets):
                sys.exit("resend: the dump ends before %d packets more" % args[1])
            packets.insert(first + 1 + args[1], bytearray(packets[first]))
        else:
            sys.exit("unknown edit " + edit)
    write_dump(sys.argv[2], packets)


if __name__ == "__main__":
    main()
