#!/usr/bin/env python3
"""Download servers for the package tool's tests, bound to 127.0.0.1 on a free port that is
printed as the first line of standard output. Each ends by itself after LIFETIME seconds.

    fake_servers.py MODE FOLDER LIFETIME

What a server learns of the client that a test checks, it appends as lines to
FOLDER/report.txt: "error CODE TEXT" for a TFTP error packet received from the client,
"stray error CODE TEXT" or "stray nothing" for the answer to a packet from a stranger.

Modes:
  ftp                pyftpdlib serving FOLDER, login from VEZ_FTP_USER/VEZ_FTP_PASSWORD
                     (default "mulvok")
  ftp-530            refuses every login with 530
  ftp-550            logs in, offers passive mode, answers RETR with 550
  ftp-silent         accepts the connection and never answers
  ftp-other-address  227 names 10.9.8.7; the data listener is on 127.0.0.1; sends "payload"
  ftp-quit-silent    sends "payload" and never answers QUIT
  ftp-type-504       answers TYPE I with 504 (and would send "payload" in ASCII mode)
  ftp-split-replies  sends every reply in two segments, cut inside its line; sends "payload"
  ftp-long-lines     a greeting and a login reply of several lines, one line of each 3,000
                     characters long; sends "payload"
  ftp-slow           sends "slow" SLOW_PIECES times, SLOW_PAUSE seconds apart
  ftp-backlog        a control listener whose backlog is full and that never accepts: a
                     connection request goes unanswered
  ftp-data-backlog   logs in; 227 names a data listener whose backlog is full (never accepted)
  ftp-drip-greeting  a greeting "220 x..." of one byte every TRICKLE seconds, never a line end
  ftp-endless-lines  a greeting of "220-" lines without end, one every TRICKLE / 10 seconds
  ftp-drip-replies   every reply one byte every TRICKLE seconds; sends "payload"
  ftp-drip-transfer  answers RETR with "150 x..." of one byte every TRICKLE seconds and never
                     sends data
  ftp-pasv-425       answers PASV with 425 and waits
  ftp-421            greets with "421 Too many users, try later." and closes
  ftp-same-CODE      answers every command after the greeting with "CODE Same answer to
                     COMMAND." (CODE three digits), so the session never moves on
  ftp-paced-replies  sends every reply after a pause of PACE seconds; sends "payload"
  ftp-commands       sends "payload"; reports every line the client sends as "command LINE"
  ftp-pasv-bare      227 without parentheses: "227 Entering Passive Mode h1,h2,h3,h4,p1,p2";
                     sends "payload"
  ftp-pasv-two-lines a 227 of two lines, the address on the first; sends "payload"
  ftp-pass-202       answers PASS with 202 (no password needed); sends "payload"
  tftp-data-first    answers a request with data block 1 and no option acknowledgement, up to
                     8 times, each again once the client answered
  tftp-silent        never answers
  tftp-late          leaves a client's first request unanswered; answers the request sent again
                     with an option acknowledgement (blksize 512) and one block ("late")
  tftp-foreign       option acknowledgement (blksize 512), then data block 1 from another port
                     ("FOREIGN"), a late option acknowledgement (blksize 4), then the real
                     block 1 ("genuine") from the transfer port; reports what the other port
                     got back
  tftp-wrap          blksize 8 and 65,538 blocks, so the block number wraps: each block holds
                     its index from 1 as 8 big-endian bytes, the last one only 3 bytes
  tftp-big-block     acknowledges blksize 65464
  tftp-oversize      blksize 8192 acknowledged, then blocks 1 and 2 of 9,000 bytes and block 3
                     of 10 bytes
  tftp-long-block    blksize 512 acknowledged, then block 1 of 600 bytes and block 2 of 5 bytes
  tftp-empty-oack    an option acknowledgement without options, then block 1 "plain"
  tftp-two-blocks    blksize 8192 acknowledged, then block 1 of 8,192 bytes "a" and block 2
                     of 100 bytes "b"
  tftp-repeat        blksize 512 acknowledged, then block 1 of 512 bytes "r" sent REPEATS times
                     in a row, and once it is acknowledged block 2 "end"
  tftp-repeat-forever  blksize 512 acknowledged, then block 1 of 512 bytes "r" again and again,
                     one every REPEAT_PAUSE seconds, whatever the client answers
  tftp-replay-old    blksize 512 acknowledged, then REPLAY_BLOCKS blocks (block N of 512 bytes
                     of the letter chr(64 + N % 26), the last one "end"), each followed by copies
                     of the six blocks before it; reports "acks N", the acknowledgements it got
  tftp-range-0       acknowledges blksize 512, offset 0 and length 0 whatever was asked, then
                     block 1 "range"

A listener with a full backlog stops listening after HOLD seconds, so that a client which does
not bound its connect is refused then rather than held for the system's whole connect time.
"""
import os
import select
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
# How long a server waits for the client's next step: generous, as the client runs in the
# emulator on a machine that may be busier than its cores.
PATIENCE = 120
# How long a server that sends a packet again (a data block without an option
# acknowledgement, a block of the wrap) waits for an answer before it does.
RESEND = 3
# How often a repeating TFTP server sends one block in a row, and the pause of one that never
# stops.
REPEATS = 9
# How many blocks the replaying server sends, and how many older ones it replays after each.
REPLAY_BLOCKS = 40
REPLAYED = 6
REPEAT_PAUSE = 0.2
# How long a listener with a full backlog keeps its connection requests unanswered.
HOLD = 30
SLOW_PIECES = 20
SLOW_PAUSE = 0.5
# The pause between the bytes of a trickling server.
TRICKLE = 0.5
# The pause before each reply of a server that answers slowly.
PACE = 2


class Ended(Exception):
    """The client ended the transfer with an error packet."""


def report(folder, line):
    """Appends one line to FOLDER/report.txt, in one write."""
    with open(os.path.join(folder, "report.txt"), "a") as out:
        out.write(line + "\n")


def error_text(packet):
    code = struct.unpack("!H", packet[2:4])[0]
    return "error %d %s" % (code, packet[4:].split(b"\0", 1)[0].decode(errors="replace"))


def is_error(packet):
    return len(packet) >= 4 and struct.unpack("!H", packet[:2])[0] == 5


def receive(transfer, folder, size=1024):
    """The client's next packet; an error packet is reported and raises Ended."""
    packet, _ = transfer.recvfrom(size)
    if is_error(packet):
        report(folder, error_text(packet))
        raise Ended()
    return packet


def drip(conn, text):
    """Sends the text one byte every TRICKLE seconds."""
    for byte in text:
        conn.sendall(bytes([byte]))
        time.sleep(TRICKLE)


def announce(port):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def full_listener():
    """A listener on a free port whose backlog is full: further connection requests go
    unanswered. Closed by a timer after HOLD seconds."""
    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):  # the first fills the queue; the others stay unanswered too
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex((HOST, port))
        fillers.append(filler)
        if len(fillers) == 1:
            select.select([], [filler], [], PATIENCE)  # connected: the queue is full now
    timer = threading.Timer(HOLD, listener.close)
    timer.daemon = True
    timer.start()
    return listener, port, fillers


def serve_pyftpdlib(folder):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(os.environ.get("VEZ_FTP_USER") or "mulvok",
                        os.environ.get("VEZ_FTP_PASSWORD") or "mulvok", folder, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer((HOST, 0), handler)
    announce(server.socket.getsockname()[1])
    server.serve_forever(timeout=0.5, blocking=True)


def ftp_session(conn, mode, folder):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def reply(text):
        data = (text + "\r\n").encode()
        if mode == "ftp-drip-replies":
            drip(conn, data)
            return
        if mode == "ftp-paced-replies":
            time.sleep(PACE)
        if mode == "ftp-split-replies":  # two segments, cut inside the line
            conn.sendall(data[:2])
            time.sleep(0.1)
            data = data[2:]
        conn.sendall(data)

    if mode == "ftp-silent":
        time.sleep(3600)
        return
    if mode == "ftp-drip-greeting":
        drip(conn, b"220 " + b"x" * 100000)
        return
    if mode == "ftp-endless-lines":
        while True:
            conn.sendall(b"220-more\r\n")
            time.sleep(TRICKLE / 10)
    if mode == "ftp-421":
        conn.sendall(b"421 Too many users, try later.\r\n")
        conn.close()
        return
    if mode == "ftp-long-lines":
        reply("220-" + "x" * 3000 + "\r\n220 ready")
    else:
        # A greeting of several lines, its last line in a separate segment.
        conn.sendall(b"220-Fake server\r\n220-for tests\r\n")
        time.sleep(0.1)
        reply("220 ready")
    held = None
    data_listener = None
    data_conn = None
    buffer = b""
    while True:
        chunk = conn.recv(1024)
        if not chunk:
            return
        buffer += chunk
        while b"\r\n" in buffer:
            line, buffer = buffer.split(b"\r\n", 1)
            if mode == "ftp-commands":
                report(folder, "command " + line.decode(errors="replace"))
            command = line.decode(errors="replace").split(" ", 1)[0].upper()
            if mode.startswith("ftp-same-"):
                reply("%s Same answer to %s." % (mode[len("ftp-same-"):], command))
            elif command == "USER":
                reply("530 Login incorrect." if mode == "ftp-530" else "331 Password please.")
            elif command == "PASS":
                if mode == "ftp-pass-202":
                    reply("202 No password needed here.")
                elif mode == "ftp-long-lines":
                    reply("230-Welcome\r\n230-" + "y" * 3000 + "\r\n230 Logged in.")
                else:
                    reply("230 Logged in.")
            elif command == "TYPE":
                reply("504 Type not implemented." if mode == "ftp-type-504" else "200 Type set.")
            elif command == "PASV" and mode == "ftp-pasv-425":
                reply("425 Can't open data connection.")
            elif command == "PASV" and mode == "ftp-data-backlog":
                data_listener, port, held = full_listener()
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port >> 8, port & 255))
            elif command == "PASV":
                data_listener = socket.socket()
                data_listener.bind((HOST, 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                address = "10,9,8,7" if mode == "ftp-other-address" else "127,0,0,1"
                numbers = "%s,%d,%d" % (address, port >> 8, port & 255)
                if mode == "ftp-pasv-bare":
                    reply("227 Entering Passive Mode " + numbers)
                elif mode == "ftp-pasv-two-lines":
                    reply("227-Entering Passive Mode (%s)\r\n227 Data port open." % numbers)
                else:
                    reply("227 Entering Passive Mode (%s)." % numbers)
            elif command == "RETR":
                data_listener.settimeout(PATIENCE)
                data_conn, _ = data_listener.accept()
                if mode == "ftp-550":
                    reply("550 No such file.")
                    time.sleep(0.2)
                    data_conn.close()
                elif mode == "ftp-drip-transfer":
                    drip(conn, b"150 " + b"x" * 100000)
                else:
                    reply("150 Opening data connection.")
                    if mode == "ftp-slow":
                        for _ in range(SLOW_PIECES):
                            data_conn.sendall(b"slow")
                            time.sleep(SLOW_PAUSE)
                    else:
                        data_conn.sendall(b"payload")
                    data_conn.close()
                    reply("226 Transfer complete.")
            elif command == "QUIT":
                if mode == "ftp-quit-silent":
                    time.sleep(3600)
                reply("221 Bye.")
                return
            else:
                reply("502 Not implemented.")


def ftp_session_ending(conn, mode, folder):
    """A session; a client that hung up ends it quietly."""
    try:
        ftp_session(conn, mode, folder)
    except OSError:
        pass
    finally:
        conn.close()


def serve_fake_ftp(mode, folder):
    if mode == "ftp-backlog":
        listener, port, held = full_listener()
        announce(port)
        time.sleep(3600)
        return
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(4)
    announce(listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=ftp_session_ending, args=(conn, mode, folder), daemon=True).start()


def tftp_session(mode, client, folder):
    transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    transfer.bind((HOST, 0))
    transfer.settimeout(PATIENCE)
    try:
        tftp_mode(mode, transfer, client, folder)
    except (socket.timeout, Ended):
        pass


def tftp_mode(mode, transfer, client, folder):
    if mode == "tftp-data-first":
        transfer.settimeout(RESEND)
        for _ in range(8):
            transfer.sendto(struct.pack("!HH", 3, 1) + b"d" * 512, client)
            receive(transfer, folder)
    elif mode == "tftp-big-block":
        transfer.sendto(struct.pack("!H", 6) + b"blksize\x0065464\x00", client)
        receive(transfer, folder)
    elif mode == "tftp-wrap":
        tftp_wrap(transfer, client)
    elif mode == "tftp-oversize":
        tftp_blocks(transfer, client, folder, b"blksize\x008192\x00", [b"o" * 9000, b"O" * 9000, b"e" * 10])
    elif mode == "tftp-long-block":
        tftp_blocks(transfer, client, folder, b"blksize\x00512\x00", [b"l" * 600, b"short"])
    elif mode == "tftp-empty-oack":
        tftp_blocks(transfer, client, folder, b"", [b"plain"])
    elif mode == "tftp-two-blocks":
        tftp_blocks(transfer, client, folder, b"blksize\x008192\x00", [b"a" * 8192, b"b" * 100])
    elif mode == "tftp-repeat":
        tftp_repeat(transfer, client, folder)
    elif mode == "tftp-replay-old":
        tftp_replay_old(transfer, client, folder)
    elif mode == "tftp-range-0":
        tftp_blocks(transfer, client, folder, b"blksize\x00512\x00offset\x000\x00length\x000\x00", [b"range"])
    elif mode == "tftp-repeat-forever":
        transfer.sendto(struct.pack("!H", 6) + b"blksize\x00512\x00", client)
        receive(transfer, folder, 64)  # acknowledgement of block 0
        transfer.settimeout(REPEAT_PAUSE)
        while True:  # until the client gives up with an error packet
            transfer.sendto(struct.pack("!HH", 3, 1) + b"r" * 512, client)
            try:
                receive(transfer, folder, 64)
            except socket.timeout:
                pass
    elif mode == "tftp-late":
        transfer.sendto(struct.pack("!H", 6) + b"blksize\x00512\x00", client)
        receive(transfer, folder)  # acknowledgement of block 0
        transfer.sendto(struct.pack("!HH", 3, 1) + b"late", client)
        receive(transfer, folder)
    elif mode == "tftp-foreign":
        transfer.sendto(struct.pack("!H", 6) + b"blksize\x00512\x00", client)
        receive(transfer, folder)  # acknowledgement of block 0
        foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        foreign.bind((HOST, 0))
        foreign.sendto(struct.pack("!HH", 3, 1) + b"FOREIGN", client)
        time.sleep(0.2)
        transfer.sendto(struct.pack("!H", 6) + b"blksize\x004\x00", client)
        time.sleep(0.2)
        transfer.sendto(struct.pack("!HH", 3, 1) + b"genuine", client)
        receive(transfer, folder)
        # The client answered the stranger, if at all, before it acknowledged the block.
        foreign.setblocking(False)
        try:
            answer = foreign.recv(1024)
            report(folder, "stray " + (error_text(answer) if is_error(answer) else "packet"))
        except BlockingIOError:
            report(folder, "stray nothing")
        foreign.close()


def tftp_blocks(transfer, client, folder, options, blocks):
    """An option acknowledgement with the given option text, then the blocks, each sent once
    its predecessor was acknowledged."""
    transfer.sendto(struct.pack("!H", 6) + options, client)
    receive(transfer, folder, 64)  # acknowledgement of block 0
    for index, payload in enumerate(blocks, 1):
        transfer.sendto(struct.pack("!HH", 3, index) + payload, client)
        receive(transfer, folder, 64)


def tftp_repeat(transfer, client, folder):
    transfer.sendto(struct.pack("!H", 6) + b"blksize\x00512\x00", client)
    receive(transfer, folder, 64)  # acknowledgement of block 0
    for _ in range(REPEATS):
        transfer.sendto(struct.pack("!HH", 3, 1) + b"r" * 512, client)
    while struct.unpack("!HH", receive(transfer, folder, 64)[:4]) != (4, 1):
        pass
    transfer.sendto(struct.pack("!HH", 3, 2) + b"end", client)
    while struct.unpack("!HH", receive(transfer, folder, 64)[:4]) != (4, 2):
        pass  # the acknowledgements of the copies of block 1


def replay_block(index):
    return b"end" if index == REPLAY_BLOCKS else bytes([64 + index % 26]) * 512


def tftp_replay_old(transfer, client, folder):
    """Every new block is followed by copies of the REPLAYED blocks before it, as a network that
    delivers old datagrams late; a block is sent once, and the next once it is acknowledged."""
    transfer.sendto(struct.pack("!H", 6) + b"blksize\x00512\x00", client)
    acks = 0
    while struct.unpack("!HH", receive(transfer, folder, 64)[:4]) != (4, 0):
        pass
    acks += 1
    for index in range(1, REPLAY_BLOCKS + 1):
        transfer.sendto(struct.pack("!HH", 3, index) + replay_block(index), client)
        for old in range(max(1, index - REPLAYED), index):
            transfer.sendto(struct.pack("!HH", 3, old) + replay_block(old), client)
        while True:
            acks += 1
            if struct.unpack("!HH", receive(transfer, folder, 64)[:4]) == (4, index):
                break
    report(folder, "acks %d" % acks)


def tftp_wrap(transfer, client):
    transfer.sendto(struct.pack("!H", 6) + b"blksize\x008\x00", client)
    transfer.recvfrom(64)
    transfer.settimeout(RESEND)
    count = 65538
    index = 1
    while index <= count:
        payload = struct.pack("!Q", index)
        if index == count:
            payload = payload[:3]
        packet = struct.pack("!HH", 3, index & 0xFFFF) + payload
        transfer.sendto(packet, client)
        try:
            ack, _ = transfer.recvfrom(64)
        except socket.timeout:
            continue  # send the block again
        if struct.unpack("!HH", ack[:4]) == (4, index & 0xFFFF):
            index += 1


def serve_fake_tftp(mode, folder):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind((HOST, 0))
    announce(listener.getsockname()[1])
    seen = set()
    unanswered = set()
    while True:
        packet, client = listener.recvfrom(65536)
        if mode == "tftp-silent" or client in seen:
            continue
        if mode == "tftp-late" and client not in unanswered:
            unanswered.add(client)  # as if lost: only the request sent again is answered
            continue
        seen.add(client)
        threading.Thread(target=tftp_session, args=(mode, client, folder), daemon=True).start()


def main():
    mode, folder, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
    timer = threading.Timer(lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    if mode == "ftp":
        serve_pyftpdlib(folder)
    elif mode.startswith("ftp-"):
        serve_fake_ftp(mode, folder)
    else:
        serve_fake_tftp(mode, folder)


if __name__ == "__main__":
    main()
