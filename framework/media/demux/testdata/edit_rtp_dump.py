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
    probe:E           a padding-only packet (P bit, 200 bytes of padding, no payload) after the
                      last packet of every E-th picture, as a WebRTC sender probes the link: it
                      takes the next sequence number (those after it move up by one) and the
                      picture's time stamp
    keepalive:S       a header-extension-only packet (no payload) after the last picture, S
                      seconds of the 90 kHz clock after it: the next sequence number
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


def set_seq(p, seq):
    p[2:4] = (seq & 0xFFFF).to_bytes(2, "big")


def insert_in_numbering(packets, at, packet):
    """Inserts the packet at the index, numbered as the sender numbers it: the number of the
    packet before it plus one, the packets after it one further on."""
    seq = int.from_bytes(packets[at - 1][2:4], "big") + 1
    set_seq(packet, seq)
    for p in packets[at:]:
        set_seq(p, int.from_bytes(p[2:4], "big") + 1)
    packets.insert(at, packet)


def padding_only(after):
    """A packet of the source and time stamp of `after`, no marker, 200 bytes of padding."""
    p = bytearray(after[:12])
    p[0] = 0x80 | 0x20
    p[1] &= 0x7F
    p.extend(bytes(199) + bytes([200]))
    return p


def extension_only(after, seconds):
    """A packet of the source of `after` that carries a header extension (RFC 8285 one-byte
    form, an abs-send-time element) and no payload, its time stamp `seconds` later."""
    p = bytearray(after[:12])
    p[0] = 0x80 | 0x10
    p[1] &= 0x7F
    stamp = (int.from_bytes(after[4:8], "big") + int(seconds * 90000)) & 0xFFFFFFFF
    p[4:8] = stamp.to_bytes(4, "big")
    p.extend(bytes([0xBE, 0xDE, 0x00, 0x01, 0x32, 0x12, 0x34, 0x56]))
    return p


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
        elif name == "probe":
            last = [k for k in range(len(packets)) if k + 1 == len(packets) or numbers[k + 1] != numbers[k]]
            for k in reversed(last):
                if (numbers[k] + 1) % args[0] == 0:
                    insert_in_numbering(packets, k + 1, padding_only(packets[k]))
        elif name == "keepalive":
            insert_in_numbering(packets, len(packets), extension_only(packets[-1], args[0]))
        else:
            sys.exit("unknown edit " + edit)
    write_dump(sys.argv[2], packets)


if __name__ == "__main__":
    main()
