#!/usr/bin/env python3
"""The screen routes of a running simulator (a screen probe build), from this machine.

    screen_stream_client.py --http-port P --telnet-port T --log SIM_OUT --simctl SIMCTL --state DIR

Single frames with curl, streams with the websockets client, heartbeats with a plain socket
client that decides itself whether to answer pings. Frames are compared with the CRC-32 the probe
logs of the GUI's buffers, and the back frame with the back panel's glass. Every wait is bounded.
Prints "FAIL: ..." lines and exits 1 on a failure.
"""

import argparse
import asyncio
import base64
import os
import re
import socket
import struct
import subprocess
import sys
import time
import zlib

import websockets

FRONT_SIZE = 72 * 16 * 3
BACK_SIZE = 160 * 80 // 2
failures = []


def fail(text):
    print("FAIL: " + text, flush=True)
    failures.append(text)


def rle_decode(data, block):
    """Runs of a header byte each: bit 7 set, (h & 0x7F) literal blocks follow; clear, one block
    repeated h times."""
    out = bytearray()
    i = 0
    while i < len(data):
        h = data[i]
        i += 1
        n = h & 0x7F
        if h & 0x80:
            if i + n * block > len(data):
                raise ValueError("literal run past the end")
            out += data[i:i + n * block]
            i += n * block
        else:
            if i + block > len(data):
                raise ValueError("repeat run past the end")
            out += data[i:i + block] * n
            i += block
    return bytes(out)


def probe_crcs(log):
    """The last CRC the probe logged of each display's frame."""
    text = open(log, errors="replace").read()
    crcs = {}
    for name, display in (("front", 0), ("back", 1)):
        found = re.findall(r"screen probe %s crc ([0-9a-f]{8})" % name, text)
        if found:
            crcs[display] = int(found[-1], 16)
    return crcs


def curl(port, query):
    out = subprocess.run(
        ["curl", "-s", "--max-time", "20", "-D", "-", "http://127.0.0.1:%d/api/screen%s" % (port, query)],
        capture_output=True, timeout=30).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    status = int(head.split()[1]) if head else 0
    return status, head.decode(errors="replace"), body


def glass(simctl, state):
    subprocess.run([simctl, state, "back-display", "frame"], capture_output=True, timeout=30)
    words = subprocess.run([simctl, state, "back-display", "image"], capture_output=True,
                           timeout=30).stdout.split()
    if len(words) != 6 or words[0] != b"image":
        return None
    return base64.b64decode(words[5])


def check_single_frames(args, crcs):
    for display, size in ((0, FRONT_SIZE), (1, BACK_SIZE)):
        status, head, body = curl(args.http_port, "?display=%d" % display)
        if status != 200 or "image/bmp" not in head.lower() or not body.endswith(b"\r\n"):
            fail("display=%d: %d %r" % (display, status, head))
            continue
        frame = base64.b64decode(body.strip())
        if len(frame) != size or zlib.crc32(frame) != crcs[display]:
            fail("display=%d: %d bytes, not the GUI's frame" % (display, len(frame)))
        if display == 1:
            g = glass(args.simctl, args.state)
            want = bytes(v for b in frame for v in ((b & 0xF) * 17, (b >> 4) * 17))
            if g != want:
                fail("display=1 is not what the back panel's glass shows")
    for query in ("?display=2", "?display=01", "", "?display=", "?display=-1"):
        status, _, body = curl(args.http_port, query)
        if status != 400 or b'"Wrong display"' not in body:
            fail("%r: %d %r" % (query, status, body))


async def next_text(ws, limit=60):
    """The next text message, skipping binary frames (at most `limit` of them)."""
    for _ in range(limit):
        msg = await asyncio.wait_for(ws.recv(), 10)
        if isinstance(msg, str):
            return msg
    raise AssertionError("no text after %d frames" % limit)


async def frame_of(ws, block, crc, limit=30):
    """Whether one of the next binary frames decodes to the frame with that CRC."""
    for _ in range(limit):
        msg = await asyncio.wait_for(ws.recv(), 10)
        if isinstance(msg, bytes) and zlib.crc32(rle_decode(msg, block)) == crc:
            return True
    return False


def url(args):
    return "ws://127.0.0.1:%d/api/screen/ws" % args.http_port


async def check_protocol(args, crcs):
    async with websockets.connect(url(args), ping_interval=None) as ws:
        answers = []
        await ws.send('{"display":0}')
        answers.append(await next_text(ws))
        if not await frame_of(ws, 3, crcs[0]):
            fail("no front frame decoded to the GUI's front buffer")
        await ws.send('{"display":1}')
        answers.append(await next_text(ws))
        if not await frame_of(ws, 2, crcs[1]):
            fail("no back frame decoded to the GUI's back buffer")
        for text in ('{"display":1}', '{"display":7}', '{"display":"1"}', '{"display":0.5}',
                     '{"other":0}'):
            await ws.send(text)
            answers.append(await next_text(ws))
        await ws.send(b"\x01\x02")  # binary from a client: ignored
        want = ["Start streaming...", "Change screen", "Same screen ignore",
                "Wrong display value", "Wrong display value", "Wrong display value",
                "Wrong display value"]
        if answers != want:
            fail("answers %r, not %r" % (answers, want))
        await ws.send("not json")
        try:
            for _ in range(200):
                await asyncio.wait_for(ws.recv(), 10)
            fail("a text that is no JSON did not close the socket")
        except websockets.ConnectionClosed:
            pass


def log_count(log, text):
    return open(log, errors="replace").read().count(text)


async def wait_log(log, text, count, tries=100):
    for _ in range(tries):
        if log_count(log, text) >= count:
            return True
        await asyncio.sleep(0.1)
    return False


async def check_modes_and_limit(args, crcs):
    dual = log_count(args.log, "Streaming mode DualScreen")
    single = log_count(args.log, "Streaming mode SingleScreen")
    a = await websockets.connect(url(args), ping_interval=None)
    b = await websockets.connect(url(args), ping_interval=None)
    await a.send('{"display":0}')
    await b.send('{"display":1}')
    await next_text(a)
    await next_text(b)
    if not await wait_log(args.log, "Streaming mode DualScreen", dual + 1):
        fail("two clients on both displays: no DualScreen")
    if not await frame_of(a, 3, crcs[0]) or not await frame_of(b, 2, crcs[1]):
        fail("in DualScreen a client did not get its display's frames")
    c = await websockets.connect(url(args), ping_interval=None)
    d = await websockets.connect(url(args), ping_interval=None)
    try:
        e = await websockets.connect(url(args), ping_interval=None, open_timeout=20)
        await e.close()
        fail("a fifth client was taken")
    except websockets.InvalidStatusCode as refused:
        if refused.status_code != 400:
            fail("the fifth client got %d" % refused.status_code)
    body = raw_upgrade(args.http_port)
    if b"400" not in body.split(b"\r\n")[0] or b'"Exceed max clients count"' not in body:
        fail("the fifth client's reply: %r" % body)
    for ws in (b, c, d):
        await ws.close()
    if not await wait_log(args.log, "Streaming mode SingleScreen", single + 2):
        fail("one display left: no SingleScreen again")
    if not await frame_of(a, 3, crcs[0]):
        fail("after the others left the front client got no frames")
    await a.close()


def raw_upgrade(port):
    """A websocket upgrade request by hand; the head and body of the reply."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"GET /api/screen/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              b"Sec-WebSocket-Version: 13\r\n\r\n")
    data = b""
    deadline = time.monotonic() + 20
    while b"\r\n\r\n" not in data or not data.rstrip().endswith(b"}"):
        if time.monotonic() > deadline:
            break
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return data


class RawClient:
    """A websocket client over a plain socket that answers pings only when told to."""

    def __init__(self, port, answer_pings, receive_buffer=None):
        self.s = socket.socket()
        if receive_buffer:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.s.settimeout(30)
        self.s.connect(("127.0.0.1", port))
        self.answer = answer_pings
        self.buf = b""
        self.s.sendall(b"GET /api/screen/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       b"Sec-WebSocket-Version: 13\r\n\r\n")
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("no upgrade: %r" % head)

    def fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError
        self.buf += chunk

    def send(self, op, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | op]) + (bytes([0x80 | n]) if n < 126 else bytes([0xFE]) + struct.pack(">H", n))
        self.s.sendall(head + mask + bytes(b ^ mask[i & 3] for i, b in enumerate(payload)))

    def frame(self):
        """The next frame (opcode, payload); pings answered when told to."""
        while True:
            while len(self.buf) < 2:
                self.fill()
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            at = 2
            if n == 126:
                while len(self.buf) < 4:
                    self.fill()
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            while len(self.buf) < at + n:
                self.fill()
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if op == 9 and self.answer:
                self.send(10, payload)
            return op, payload


def heartbeat_client(port, answer, result):
    """Answering: two pings, no frame in between, then a choice that brings frames.
    Ignoring: one ping, then the end of the connection."""
    c = RawClient(port, answer)
    start = time.monotonic()
    pings = binaries = 0
    try:
        while time.monotonic() - start < 40:
            op, payload = c.frame()
            if op == 9:
                pings += 1
                if answer and pings == 2:
                    break
            elif op == 2:
                binaries += 1
        if answer:
            c.send(1, b'{"display":0}')
            while True:
                op, payload = c.frame()
                if op == 2:
                    result["frame_after_choice"] = True
                    break
    except (EOFError, ConnectionError, socket.timeout):
        result["closed_after"] = time.monotonic() - start
    result.update(pings=pings, binaries=binaries)
    c.s.close()


async def check_heartbeats(args):
    answering, ignoring = {}, {}
    loop = asyncio.get_running_loop()
    await asyncio.gather(
        loop.run_in_executor(None, heartbeat_client, args.http_port, True, answering),
        loop.run_in_executor(None, heartbeat_client, args.http_port, False, ignoring))
    if answering.get("pings") != 2 or answering.get("binaries") or not answering.get("frame_after_choice"):
        fail("a client that answers pings and chooses late: %r" % answering)
    if ignoring.get("pings") != 1 or "closed_after" not in ignoring:
        fail("a client that ignores pings: %r" % ignoring)
        return
    # On the board's clock (the log's milliseconds): closed at the second heartbeat, 20 s after
    # it connected, give or take the manager's 1 s poll.
    text = open(args.log, errors="replace").read()
    gone = re.findall(r"^(\d+) .*Client (\d+) did not answer its ping", text, re.M)
    came = dict((cid, int(ms)) for ms, cid in re.findall(r"^(\d+) .*Client (\d+) connected", text, re.M))
    if len(gone) != 1 or gone[0][1] not in came:
        fail("no single client closed for its ping: %r" % gone)
        return
    lived = int(gone[0][0]) - came[gone[0][1]]
    if not 19000 <= lived <= 21000:
        fail("the client that ignores pings lived %d ms on the board" % lived)


class Shell:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""

    def run(self, command, marker):
        self.s.sendall(command + b"\r\n")
        deadline = time.monotonic() + 20
        while marker not in self.buf:
            if time.monotonic() > deadline:
                raise TimeoutError("no %r from %r: %r" % (marker, command, self.buf[-300:]))
            self.buf += self.s.recv(4096)
        at = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:at], self.buf[at:]
        return out

    def free(self):
        return max(int(re.search(rb"Free heap size: ([0-9]+)", self.run(b"free", b"Maximum pool block")).group(1))
                   for _ in range(3))

    def threads(self):
        self.buf = b""
        return self.run(b"top 0", b">: ")


async def check_stalled_reader(args, crcs):
    """A client that chose the back display and stops reading: the front client's frames keep
    coming and the device's heap does not follow the frames the other cannot take. (On the
    user-mode network the simulator's forwarder takes up much of what the host does not read,
    so this bounds the heap rather than proving the skip itself.)"""
    shell = Shell(args.telnet_port)
    shell.run(b"", b">: ")
    before = shell.free()
    stalled = RawClient(args.http_port, True, receive_buffer=4096)
    stalled.send(1, b'{"display":1}')
    async with websockets.connect(url(args), ping_interval=None) as ws:
        await ws.send('{"display":0}')
        await next_text(ws)
        frames = 0
        for _ in range(200):
            msg = await asyncio.wait_for(ws.recv(), 10)
            if isinstance(msg, bytes):
                frames += 1
                if frames == 40:
                    break
        during = shell.free()
    stalled.s.close()
    print("screen: free heap %d before a stalled reader, %d with it" % (before, during))
    if frames < 40:
        fail("the front client got %d frames next to a stalled reader" % frames)
    if before - during > 32 * 1024:
        fail("a stalled reader took %d bytes of heap" % (before - during))


async def check_idle_and_heap(args):
    shell = Shell(args.telnet_port)
    shell.run(b"", b">: ")
    ws = await websockets.connect(url(args), ping_interval=None)
    await ws.close()
    await asyncio.sleep(0)
    for _ in range(100):
        if b"FrameUpd" not in shell.threads():
            break
        await asyncio.sleep(0.1)
    else:
        fail("FrameUpd still runs after a client left without choosing")
    before = shell.free()
    for _ in range(50):
        ws = await websockets.connect(url(args), ping_interval=None)
        await ws.close()
    # A block lost per cycle shows fifty times over; the other services may hold a small block
    # of their own at the moment of either reading (the heap's smallest block is 8 bytes).
    slack = 64
    after = shell.free()
    for _ in range(20):
        if after >= before:
            break
        await asyncio.sleep(0.5)
        after = shell.free()
    print("screen: free heap %d before 50 cycles, %d after" % (before, after))
    if after < before - slack:
        fail("50 connect-and-close cycles: heap %d -> %d" % (before, after))
    if b"FrameUpd" in shell.threads():
        fail("FrameUpd runs with no client")


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--http-port", type=int, required=True)
    p.add_argument("--telnet-port", type=int, required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--simctl", required=True)
    p.add_argument("--state", required=True)
    args = p.parse_args()
    crcs = probe_crcs(args.log)
    if len(crcs) != 2:
        fail("the probe logged no frames: %r" % crcs)
        return 1
    check_single_frames(args, crcs)
    await check_protocol(args, crcs)
    await check_modes_and_limit(args, crcs)
    await check_heartbeats(args)
    await check_stalled_reader(args, crcs)
    await check_idle_and_heap(args)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
