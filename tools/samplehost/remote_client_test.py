#!/usr/bin/env python3
"""Tests of remote_client.py against a device of the test's own on 127.0.0.1: it grants or
refuses the claim and its renewals and sends the result lines a case gives it when the client's
media head or end arrives. The client exits 0 only with all the lines of its own stream; lines
of another stream (an end line before its end was sent, a line of a type missing), a claim that
lapsed and a device without a claim token make it exit 1, saying which, and a device whose types
take no stream refuses it at once (exit 2)."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written beside the sources
import remote_client as rc  # noqa: E402

RET_OK = 1
DATA_TYPE_AT = 60  # of an analysis frame's record: its data type
CMD_RET_AT = 24  # of a host command's share head: its result code


def recv_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        part = sock.recv(n - len(out))
        if not part:
            raise ConnectionError("closed")
        out += part
    return bytes(out)


def send_ret(sock, payload=b""):
    sock.sendall(struct.pack(">Ii", 16 + len(payload), RET_OK) + bytes(8) + payload)


def result_frame(line):
    payload = line.encode()
    record = struct.pack("<3I", 0, 0, len(payload)).ljust(rc.INFO_SIZE, b"\0")  # the line's length at 8
    body = record + payload
    return rc.head(rc.CMD_ANALYZE_RESULT, 64 + len(body)) + body


class Device(threading.Thread):
    """Serves one client: the claim answered with claim_ret (a token, one end line a stream, one
    line a picture) and its renewals with renew_ret, and lines[event] sent on the result
    connection when the client's media head ("head") or end ("end") arrives. With lines for the
    head, nothing more of the data connection is read: the client cannot send its end before it
    has read them."""

    def __init__(self, claim_ret, lines, renew_ret=0):
        super().__init__(daemon=True)
        self.claim_ret = claim_ret
        self.renew_ret = renew_ret
        self.lines = lines
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.results = None
        self.results_open = threading.Event()
        self.unread = None
        self.head_seen = threading.Event()
        # What the client did last, in order: "release" (it gave its claim back), "data closed".
        self.events = []
        self.changed = threading.Condition()

    def run(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            cmd = struct.unpack(">5I", recv_exact(conn, 64)[:20])[2]
            send_ret(conn)
            if cmd == rc.CMD_START_RECV:
                self.results = conn
                self.results_open.set()
                return
            while True:
                try:
                    total = struct.unpack(">5I", recv_exact(conn, 64)[:20])[3]
                    body = recv_exact(conn, total - 64)
                except ConnectionError:
                    if cmd == rc.CMD_START_SEND:
                        self.note("data closed")
                    return
                if cmd == rc.CMD_START_CMD:
                    self.command(conn, body)
                elif cmd == rc.CMD_START_SEND and self.frame(body) == "head" and "head" in self.lines:
                    self.unread = conn  # kept open, never read again
                    return
        except (OSError, ConnectionError):
            pass

    def note(self, event):
        with self.changed:
            self.events.append(event)
            self.changed.notify_all()

    def wait_events(self, count, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.events) >= count, seconds)

    def command(self, conn, body):
        share = bytearray(body[:rc.CMD_HEAD_SIZE])
        index, param = struct.unpack_from("<2I", share, 12)
        ret = 0
        if index == rc.HOST_CMD_CLAIM:
            ret = self.renew_ret if 0 < param < rc.ASK_SAYING else self.claim_ret
        elif index == rc.HOST_CMD_RELEASE:
            self.note("release")
        struct.pack_into("<I", share, CMD_RET_AT, ret)
        send_ret(conn, bytes(share) + struct.pack("<3I", 7, 1, 1))

    def frame(self, body):
        data_type = struct.unpack_from("<I", body, DATA_TYPE_AT)[0]
        event = {rc.DATA_HEADER: "head", rc.DATA_END: "end"}.get(data_type)
        if event == "head":
            self.head_seen.set()
        if event in self.lines:
            self.results_open.wait(30)
            for line in self.lines[event]:
                self.results.sendall(result_frame(line))
        return event

    def close(self):
        self.server.close()


def write_stream(work):
    """32 MiB of program stream: more than the socket buffers hold when the device reads no more."""
    stream = os.path.join(work, "stream.ps")
    with open(stream, "wb") as out:
        out.write((b"\x00\x00\x01\xba" + bytes(1020)) * (32 << 10))
    return stream


def client_command(device, stream):
    return [sys.executable, os.path.join(HERE, "remote_client.py"), "--port", str(device.port), "--timeout", "60",
            stream]


class Client(unittest.TestCase):
    def run_client(self, claim_ret, lines, renew_ret=0):
        device = Device(claim_ret, lines, renew_ret)
        device.start()
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(client_command(device, write_stream(work)), capture_output=True, text=True,
                                  timeout=300)
        device.close()
        return done

    # Terminated midway, the client gives its claim back before its data connection closes, so
    # that the device hears the stream was given back rather than finding its host gone.
    def test_terminated_gives_its_claim_back_first(self):
        device = Device(0, {})
        device.start()
        with tempfile.TemporaryDirectory() as work:
            client = subprocess.Popen(client_command(device, write_stream(work)), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(device.head_seen.wait(120), "the client sent no media head within 120 s")
                client.terminate()
                self.assertEqual(client.wait(120), 128 + 15)
            finally:
                client.kill()
                client.wait()
        arrived = device.wait_events(2, 120)
        device.close()
        self.assertTrue(arrived, f"the claim given back and the data connection closed: only {device.events}")
        self.assertEqual(device.events[:2], ["release", "data closed"])

    def test_statuses(self):
        frame = '{"type":43,"index":%d,"callback":1,"frame":0,"code":"0x0"}'
        end = '{"type":43,"index":%d,"event":"end"}'
        cases = [
            ("its own stream's lines", 0, {"end": [frame % 1, frame % 2, end % 3]}, 0, ""),
            ("an end line before its end was sent", 0, {"head": [end % 1]}, 1,
             "an end line came before this stream's end was sent"),
            ("a line of its stream missing", 0, {"end": [frame % 1, end % 3]}, 1, "numbered [1, 3]"),
            ("a device whose types take no stream", rc.NOT_TAKEN, {}, 2, "take no program streams"),
            ("a device whose random source gives no token", rc.NO_TOKEN, {}, 1, "random source gave no claim token"),
            # The device reads nothing after the head: the client, held up, renews too late.
            ("a claim that lapsed", 0, {"head": []}, 1, "the claim on link channel 0 lapsed", rc.LAPSED),
        ]
        for name, claim_ret, lines, status, said, *renew_ret in cases:
            with self.subTest(name):
                done = self.run_client(claim_ret, lines, *renew_ret)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr)


if __name__ == "__main__":
    unittest.main()
