#!/usr/bin/env python3
"""Remote host for the sample host's remote mode (samplehost -l): drives the service over the
connect plugin's TCP protocol and prints the result lines that come back.

  remote_client.py [--host H] [--port P] STREAM.ps          feed a program stream
  remote_client.py [--host H] [--port P] PIC.jpg [PIC.jpg...]  feed JPEG pictures
  remote_client.py --status | --channels                      chip status / channel-use table

The device serves one remote host at a time on link channel 0: the client asks for the channel
first (host command 104, saying whether it sends a stream or pictures), names its claim in its
stream's media head or in each picture, renews the claim every second while it streams and gives
it back at the end (host command 105). A device busy with another remote host refuses it at once, and so does a
device whose analysis types take no input of that kind.

Exit status: 0 when every input gave its lines; 1 when the link fails (the claim lost among it,
or no claim token to be had), the lines do not come in time, or the lines that came are not all
of this client's inputs (a line of a type missing, or an end line before the stream's end was
sent); 2 for an input that is neither a JPEG picture nor
a program stream, or of a kind the device's analysis types do not take (nothing is sent); 3 when
the device is busy with another remote host (nothing is sent); 4 when the service refused an
input (an error line says why).

The lines are read while the inputs are still being sent: on a long stream the socket buffers
fill, and a device whose result sends are held back holds back its input too. Only the Python
standard library is used. Every wait is bounded: it gives up after --timeout seconds in which
neither a line came nor an input went out."""

import argparse
import json
import signal
import socket
import struct
import sys
import threading
import time

MAGIC = 0x11223344
CMD_START_SEND = 0x70000D
CMD_START_RECV = 0x70000E
CMD_START_STATUS = 0x70000F
CMD_ANALYZE_DATA = 0x700005
CMD_ANALYZE_RESULT = 0x70000A
CMD_GET_CHIP_STATUS = 0x700015
CMD_GET_DEV_SEND_INFO = 0x70001B
CMD_START_CMD = 0x700010
CMD_SEND_CMD = 0x700011
HOST_CMD_CLAIM, HOST_CMD_RELEASE = 104, 105

DATA_HEADER, DATA_END, BIT_STREAM, VIDEO_PIC = 0, 1, 2, 3
FORMAT_JPEG, FORMAT_BIT_STREAM = 0, 1
INFO_SIZE, PARAM_SIZE = 240, 66128
LINK_CHANNEL = 0
CHUNK = 4096
PACK_SEARCH = 4 << 20  # a program stream's first pack header lies within its first 4 MiB
EXIT_BAD_INPUT, EXIT_BUSY, EXIT_REFUSED = 2, 3, 4
CMD_HEAD_SIZE = 64
CHIP_STATUS_SIZE = 204  # the words printed, up to bResetRecvThread at byte 200
CLAIM_ANSWER = 12  # answer data of a claim: its token, the end lines of a stream, the lines of a picture
ASK_SAYING = 0x80000000  # a claim's param with this bit asks anew, saying what the client sends:
FEED_STREAM, FEED_PICTURES = 1, 2
NOT_TAKEN = 0x1000001  # a claim's answer: the device's analysis types take no input of that kind
NO_TOKEN = 0x1000006  # a claim's answer: the device's random source gave no claim token
LAPSED = 0x1000015  # a renewal's answer: the claim lapsed, not renewed for ten seconds
RENEW_EVERY = 1.0  # seconds; the device lets a claim lapse after ten without renewal
MAX_MESSAGE = 16 << 20  # bytes; no answer or result frame of the device is larger
POLL_STEP = 0.5  # seconds; how often a blocked send or read looks whether the link still moves


def head(cmd, total, chan=0):
    return struct.pack(">5I", MAGIC, 1, cmd, total, chan) + bytes(44)


def recv_exact(sock, n, keep_waiting=None):
    """n bytes from sock. A time-out of sock ends the wait, unless keep_waiting() says to wait on."""
    out = bytearray()
    while len(out) < n:
        try:
            part = sock.recv(n - len(out))
        except socket.timeout:
            if keep_waiting is not None and keep_waiting():
                continue
            raise
        if not part:
            raise ConnectionError("the device closed the connection")
        out += part
    return bytes(out)


def send_all(sock, payload, keep_waiting=None):
    """All of payload into sock. A time-out of sock ends the wait, unless keep_waiting() says to
    wait on."""
    if keep_waiting is None:
        sock.sendall(payload)
        return
    view = memoryview(payload)
    while view:
        try:
            view = view[sock.send(view):]
        except socket.timeout:
            if not keep_waiting():
                raise


def recv_ret(sock):
    length, ret = struct.unpack(">Ii", recv_exact(sock, 16)[:8])
    return length, ret


def open_role(args, cmd, chan=0):
    sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(head(cmd, 64, chan))
    return sock


def expect_ok(sock, what):
    """The length of the answer, its 16-byte head (read here) included."""
    length, ret = recv_ret(sock)
    if ret != 1:
        raise ConnectionError(f"{what} refused ({length}, {ret})")
    if length < 16 or length > MAX_MESSAGE:
        raise ConnectionError(f"{what}: an answer of {length} bytes")
    return length


def read_answer(sock, what, need=0, keep_waiting=None):
    """The data of an answer (behind its head), at least need bytes of it."""
    answer = recv_exact(sock, expect_ok(sock, what) - 16, keep_waiting)
    if len(answer) < need:
        raise ConnectionError(f"{what}: a short answer ({len(answer)} bytes)")
    return answer


class Busy(Exception):
    pass


class NotTaken(Exception):
    pass


class Claim:
    """Link channel 0, asked for on a command connection, renewed while the client streams and
    given back at the end. A device that hands out no claims (its answer holds no token) is
    streamed to all the same."""

    def __init__(self, args, feed=0):
        self.sock = open_role(args, CMD_START_CMD)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.lost = None
        self.on_loss = None
        try:
            expect_ok(self.sock, "command connection")
            ret, answer = self.command(HOST_CMD_CLAIM, ASK_SAYING | feed if feed else 0)
        except BaseException:
            self.sock.close()
            raise
        if ret == NOT_TAKEN:
            self.sock.close()
            kind = "program streams" if feed == FEED_STREAM else "JPEG pictures"
            raise NotTaken(f"the device's analysis types take no {kind} ({ret:#x}): nothing was sent")
        if ret == NO_TOKEN:
            self.sock.close()
            raise ConnectionError(f"the device's random source gave no claim token for link channel {LINK_CHANNEL} "
                                  f"({ret:#x}): nothing was sent")
        if ret != 0:
            self.sock.close()
            raise Busy(f"the device is busy with another remote host on link channel {LINK_CHANNEL} "
                       f"({ret:#x}); try again when it has finished")
        self.token, self.end_lines, self.picture_lines = struct.unpack("<3I", answer)
        self.end_lines = max(self.end_lines, 1)
        # A device that does not say gives each picture one line.
        self.picture_lines = max(self.picture_lines, 1)
        self.renewer = None
        if self.token != 0:
            self.renewer = threading.Thread(target=self.renew, daemon=True)
            self.renewer.start()

    def command(self, index, param):
        """Runs a host command on the link channel: its result code and answer data."""
        share = struct.pack("<10I", MAGIC, 1, LINK_CHANNEL, index, param, 0, 0, 1, CLAIM_ANSWER, 0)
        body = share.ljust(CMD_HEAD_SIZE, b"\0") + bytes(CLAIM_ANSWER)
        with self.lock:
            self.sock.sendall(head(CMD_SEND_CMD, 64 + len(body)) + body)
            answer = read_answer(self.sock, f"host command {index}", CMD_HEAD_SIZE + CLAIM_ANSWER)
        return struct.unpack_from("<I", answer, 24)[0], answer[CMD_HEAD_SIZE:CMD_HEAD_SIZE + CLAIM_ANSWER]

    def renew(self):
        while not self.stop.wait(RENEW_EVERY):
            try:
                ret, _ = self.command(HOST_CMD_CLAIM, self.token)
                if ret == LAPSED:
                    self.lost = ("the claim on link channel 0 lapsed: the device had no renewal from this client "
                                 f"for ten seconds ({ret:#x})")
                elif ret != 0:
                    self.lost = "the device gave link channel 0 to another remote host"
            except (OSError, ConnectionError) as error:
                self.lost = f"the claim on link channel 0 could not be renewed: {error}"
            if self.lost:
                try:
                    if self.on_loss:
                        self.on_loss()
                except OSError:
                    pass
                return

    def close(self):
        if self.stop.is_set():
            return
        self.stop.set()
        if self.renewer:
            self.renewer.join()
        try:
            if self.token != 0 and not self.lost:
                self.command(HOST_CMD_RELEASE, self.token)
        except (OSError, ConnectionError):
            pass
        finally:
            self.sock.close()


def data_info(data_type, data_format=0, payload=b"", frame_num=0, media=b"", with_param=False):
    """The 240-byte frame record, little-endian as the device keeps it."""
    packet = struct.pack("<8I", data_format, len(payload), 0, 0, 0, frame_num, 0, 0) + bytes(16)
    packet += struct.pack("<I", data_type) + bytes(12)
    record = struct.pack("<3I", 0, len(payload), 0) + packet + media.ljust(40, b"\0")
    record += struct.pack("<7I", 1 if with_param else 0, LINK_CHANNEL, 0, 0, 0, 0, data_type)
    return record.ljust(INFO_SIZE, b"\0")


def private_param(*words):
    """A parameter record of no analysis type with these words as its private data."""
    param = bytearray(PARAM_SIZE)
    struct.pack_into("<I", param, 65580, 4 * len(words))  # privDataLen
    struct.pack_into(f"<{len(words)}I", param, 65584, *words)  # privData
    return bytes(param)


def picture_param(number, token=0):
    """The parameter record of a picture: its number as private data, then the claim token when
    there is one (the device feeds no picture that does not name the claim while it holds)."""
    return private_param(number, token) if token else private_param(number)


def stream_head(token):
    """The media head of a program stream carrying H.264, naming the claim token (0: none)."""
    media = struct.pack("<IHHHH", 0, 0, 0, 2, 0x100)
    return data_info(DATA_HEADER, media=media, with_param=True) + private_param(token)


def send_frame(sock, body, keep_waiting=None):
    send_all(sock, head(CMD_ANALYZE_DATA, 64 + len(body)) + body, keep_waiting)


def read_result(sock, keep_waiting=None):
    """One result frame: its payload (the JSON line)."""
    h = recv_exact(sock, 64, keep_waiting)
    magic, _, cmd, total, _ = struct.unpack(">5I", h[:20])
    if magic != MAGIC or cmd != CMD_ANALYZE_RESULT:
        raise ConnectionError(f"unexpected message {magic:#x} {cmd:#x}")
    if total < 64 + INFO_SIZE or total > MAX_MESSAGE:
        raise ConnectionError(f"a result frame of {total} bytes")
    rest = recv_exact(sock, total - 64, keep_waiting)
    real_len = struct.unpack_from("<I", rest, 8)[0]
    has_param = struct.unpack_from("<I", rest, 116)[0] == 1
    start = INFO_SIZE + (PARAM_SIZE if has_param else 0)
    if start + real_len > len(rest):
        raise ConnectionError(f"a result frame of {total} bytes holding a line of {real_len}")
    return rest[start:start + real_len].decode("utf-8", "replace")


def is_jpeg(data):
    return data[:3] == b"\xff\xd8\xff"


def is_program_stream(data):
    return b"\x00\x00\x01\xba" in data[:PACK_SEARCH]


def input_problem(paths, files):
    """Why the inputs cannot be fed (nothing is sent then), or None."""
    for path, data in zip(paths, files):
        if not is_jpeg(data) and not is_program_stream(data):
            return f"{path} is neither a JPEG picture nor a program stream"
    if len(files) > 1 and not all(is_jpeg(data) for data in files):
        return "give one program stream or JPEG pictures"
    return None


def feed(args):
    files = [open(path, "rb").read() for path in args.inputs]
    problem = input_problem(args.inputs, files)
    if problem:
        print(f"remote_client: {problem}", file=sys.stderr)
        return EXIT_BAD_INPUT
    try:
        claim = Claim(args, FEED_PICTURES if is_jpeg(files[0]) else FEED_STREAM)
    except NotTaken as refusal:
        print(f"remote_client: {refusal}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except Busy as busy:
        print(f"remote_client: {busy}", file=sys.stderr)
        return EXIT_BUSY
    try:
        return feed_claimed(args, files, claim)
    finally:
        claim.close()


class Link:
    """Whether the link still moves: when an input last went out or a line last came, and the
    first failure of either way (the other way is then shut, so that it does not wait on)."""

    def __init__(self, timeout):
        self.timeout = timeout
        self.last = time.monotonic()
        self.failure = None
        self.lock = threading.Lock()
        self.on_failure = []

    def moved(self):
        self.last = time.monotonic()

    def still_moving(self):
        return self.failure is None and time.monotonic() - self.last < self.timeout

    def fail(self, error):
        with self.lock:
            first = self.failure is None
            if first:
                self.failure = error
        if first:
            for shut in self.on_failure:
                try:
                    shut()
                except OSError:
                    pass


class Lines(threading.Thread):
    """Prints the result lines as they come, until the end lines (a stream: one from each type
    that ends a stream) or the lines of every picture (one from each type that takes pictures),
    or silence. The lines of each type are numbered from 1 for a client's inputs, and a stream's
    end line comes last of its type, once the stream's end was sent (end_sent)."""

    def __init__(self, sock, link, pictures, end_lines, end_sent):
        super().__init__(daemon=True)
        self.sock = sock
        self.link = link
        self.pictures = pictures
        self.end_lines = end_lines
        self.end_sent = end_sent
        self.refused = 0
        self.indexes = {}  # type: the indexes of its lines
        self.ends = {}  # type: the index of its end line
        self.early_end = None

    def run(self):
        seen = 0
        try:
            while True:
                line = read_result(self.sock, self.link.still_moving)
                self.link.moved()
                print(line, flush=True)
                if '"event":"error"' in line:
                    self.refused += 1
                self.note(line)
                if self.early_end is not None:
                    # Another stream's end: what this client still sends would go nowhere.
                    self.link.fail(ConnectionError(f"the lines that came are not all this client's: {self.not_own()}"))
                    return
                if self.pictures:
                    seen += 1
                    if seen >= self.pictures:
                        return
                elif '"event":"end"' in line and len(self.ends) >= self.end_lines:
                    return
        except (OSError, ConnectionError) as error:
            self.link.fail(error)

    def note(self, line):
        try:
            record = json.loads(line)
        except ValueError:
            return
        kind, index = record.get("type"), record.get("index")
        if not isinstance(kind, int) or not isinstance(index, int):
            return
        self.indexes.setdefault(kind, []).append(index)
        if record.get("event") == "end":
            self.ends[kind] = index
            if not self.end_sent.is_set() and self.early_end is None:
                self.early_end = line

    def not_own(self):
        """Why the lines that came are not all this client's own, or None."""
        if self.early_end is not None:
            return f"an end line came before this stream's end was sent: {self.early_end}"
        for kind, indexes in sorted(self.indexes.items()):
            if sorted(indexes) != list(range(1, len(indexes) + 1)):
                return f"the lines of type {kind} that came are numbered {sorted(indexes)[:20]}, not 1 on"
            if kind in self.ends and self.ends[kind] != len(indexes):
                return f"the end line of type {kind} is line {self.ends[kind]}, and {len(indexes)} lines came"
        return None


def send_inputs(data, files, link, token, end_sent):
    if is_jpeg(files[0]):
        for number, jpeg in enumerate(files, start=1):
            send_frame(data, data_info(VIDEO_PIC, FORMAT_JPEG, jpeg, number, with_param=True)
                       + picture_param(number, token) + jpeg, link.still_moving)
            link.moved()
        return
    send_frame(data, stream_head(token), link.still_moving)
    stream = files[0]
    for at in range(0, len(stream), CHUNK):
        chunk = stream[at:at + CHUNK]
        send_frame(data, data_info(BIT_STREAM, FORMAT_BIT_STREAM, chunk) + chunk, link.still_moving)
        link.moved()
    # The stream's own end line can come only after this.
    end_sent.set()
    send_frame(data, data_info(DATA_END), link.still_moving)
    link.moved()


def feed_claimed(args, files, claim):
    pictures = len(files) * claim.picture_lines if is_jpeg(files[0]) else 0
    results = open_role(args, CMD_START_RECV, LINK_CHANNEL)
    data = None
    link = Link(args.timeout)
    # A claim lost ends the wait for lines at once.
    claim.on_loss = lambda: results.shutdown(socket.SHUT_RDWR)
    try:
        expect_ok(results, "result connection")
        data = open_role(args, CMD_START_SEND)
        expect_ok(data, "data connection")
        # Each way waits on as long as the link moves, looking every POLL_STEP seconds.
        for sock in (results, data):
            sock.settimeout(min(args.timeout, POLL_STEP))
        link.on_failure = [lambda: results.shutdown(socket.SHUT_RDWR), lambda: data.shutdown(socket.SHUT_RDWR)]
        link.moved()
        end_sent = threading.Event()
        lines = Lines(results, link, pictures, claim.end_lines, end_sent)
        lines.start()
        try:
            send_inputs(data, files, link, claim.token, end_sent)
        except (OSError, ConnectionError) as error:
            link.fail(error)
        lines.join()
        if link.failure is not None:
            raise link.failure
    except (socket.timeout, OSError, ConnectionError) as error:
        print(f"remote_client: {claim.lost or error}", file=sys.stderr)
        return 1
    finally:
        claim.on_loss = None
        # The claim goes back before the connections close (at the end, and when the client is
        # terminated midway), so that the device hears the channel was given back rather than
        # finding its remote host gone.
        claim.close()
        if data:
            data.close()
        results.close()
    not_own = lines.not_own()
    if not_own:
        print(f"remote_client: the lines that came are not all this client's: {not_own}", file=sys.stderr)
        return 1
    if lines.refused:
        print(f"remote_client: the service refused {lines.refused} of the inputs", file=sys.stderr)
        return EXIT_REFUSED
    return 0


def status(args):
    sock = open_role(args, CMD_START_STATUS)
    expect_ok(sock, "status connection")
    sock.sendall(head(CMD_GET_CHIP_STATUS, 64))
    chip = read_answer(sock, "chip status", CHIP_STATUS_SIZE)
    sock.close()
    words = struct.unpack_from("<12I", chip, 0)
    names = ["bootInfo", "bOnline", "devTemp", "moduleTemp", "totalMemSize", "reserved0", "osMemSize",
             "gpuMemSize", "bVcaInitSuccess", "bAlgResReady", "bAlgResOk", "bNeedReset"]
    for name, value in zip(names, words):
        print(f"{name} {value}")
    print(f"bResetRecvThread {struct.unpack_from('<I', chip, 200)[0]}")
    # The service keeps three of these words (its connect plugin writes them); the others are
    # the host application's to fill, and the sample host fills none of them.
    print("(kept by the service: bootInfo once the host has asked for the shared memory, bAlgResReady after an "
          "uploaded package is installed, bResetRecvThread while a result connection is missing; the other "
          "fields are the host's to fill and read 0 here)")
    return 0


def channels(args):
    sock = open_role(args, CMD_GET_DEV_SEND_INFO)
    table = struct.unpack_from("<20I", read_answer(sock, "channel-use query", 20 * 4))
    sock.close()
    used = [str(i) for i, flag in enumerate(table) if flag]
    if not used:
        print("no connect channel in use")
    elif len(used) == 1:
        print(f"channel {used[0]} in use")
    else:
        print("channels " + ", ".join(used) + " in use")
    return 0


def main():
    # Terminated, the client still gives its claim back.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8001)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--status", action="store_true", help="print the chip status")
    parser.add_argument("--channels", action="store_true", help="print the channel-use table")
    parser.add_argument("inputs", nargs="*")
    args = parser.parse_args()
    try:
        if args.status:
            return status(args)
        if args.channels:
            return channels(args)
        if not args.inputs:
            parser.error("give a program stream or JPEG pictures")
        return feed(args)
    except (OSError, ConnectionError) as error:
        print(f"remote_client: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 128 + signal.SIGINT


if __name__ == "__main__":
    sys.exit(main())
