#!/usr/bin/env python3
"""The screen routes' streaming speed, with an animated picture on both displays.

    tools/bench_screen_stream.py --binary build/sim/tests/system/firmware_host_screen_probe
        [--simctl tools/simctl] [--seconds 10]

Starts the screen probe's test build of the simulator (user-mode network, a fresh state folder,
its HTTP port forwarded from a free loopback port), starts the probe's animation (a short Ok:
both displays redrawn every 50 ms), then runs two rounds of --seconds each: SingleScreen (one
websocket client on the front display) and DualScreen (one client on each display). In each
round a client polls GET /api/screen?display=0 as fast as it can, one request after the other
on a keep-alive connection. Prints per client the frames per second, the bytes per second and
the RLE ratio (raw frame bytes over compressed bytes, each frame decoded to check it), and the
poller's frames per second.

Needs a Python with the websockets package (Debian's python3-websockets). A benchmark, not a
test: the figures depend on the machine and its load. Exit code 2 when the simulator did not
start, 1 when a frame did not decode.
"""

import argparse
import asyncio
import base64
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import websockets

# The system test's decoder of the streamed frames.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from screen_stream_client import rle_decode  # noqa: E402

RAW_SIZE = {0: 72 * 16 * 3, 1: 160 * 80 // 2}
BLOCK = {0: 3, 1: 2}


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_log(path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.2)
    return False


def poll_frames(port, stop, result):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    count = 0
    while not stop.is_set():
        conn.request("GET", "/api/screen?display=0")
        body = conn.getresponse().read()
        if len(base64.b64decode(body.strip())) == RAW_SIZE[0]:
            count += 1
    result["frames"] = count


async def stream(port, display, seconds, result):
    async with websockets.connect("ws://127.0.0.1:%d/api/screen/ws" % port) as ws:
        await ws.send('{"display":%d}' % display)
        frames = wire = bad = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                msg = await asyncio.wait_for(ws.recv(), max(0.01, deadline - time.monotonic()))
            except asyncio.TimeoutError:
                break
            if isinstance(msg, bytes):
                frames += 1
                wire += len(msg)
                if len(rle_decode(msg, BLOCK[display])) != RAW_SIZE[display]:
                    bad += 1
        result.update(frames=frames, wire=wire, bad=bad)


async def round_of(port, displays, seconds):
    stop = threading.Event()
    poll = {}
    poller = threading.Thread(target=poll_frames, args=(port, stop, poll))
    poller.start()
    results = [{} for _ in displays]
    await asyncio.gather(*(stream(port, d, seconds, r) for d, r in zip(displays, results)))
    stop.set()
    poller.join()
    bad = 0
    for d, r in zip(displays, results):
        ratio = (r["frames"] * RAW_SIZE[d]) / r["wire"] if r["wire"] else 0.0
        print("  client on display %d: %.1f frames/s, %.0f bytes/s, RLE ratio %.2f%s" %
              (d, r["frames"] / seconds, r["wire"] / seconds, ratio,
               ", %d frames did not decode" % r["bad"] if r["bad"] else ""))
        bad += r["bad"]
    print("  GET /api/screen poller: %.1f frames/s" % (poll.get("frames", 0) / seconds))
    return bad


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", default="build/sim/tests/system/firmware_host_screen_probe")
    p.add_argument("--simctl", default="tools/simctl")
    p.add_argument("--seconds", type=float, default=10)
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="bench_screen_")
    http_port, telnet_port = free_port(), free_port()
    log = os.path.join(work, "sim.out")
    with open(log, "w") as out:
        sim = subprocess.Popen([args.binary, "--state-dir=" + os.path.join(work, "state"),
                                "--network=user", "--http-port=%d" % http_port,
                                "--telnet-port=%d" % telnet_port],
                               stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        if not (wait_log(log, "Startup complete", 120) and wait_log(log, "screen probe drawn", 60)):
            print("bench_screen_stream: the simulator did not start")
            return 2
        # Taps until the input service has its channel and the probe takes one.
        for _ in range(30):
            subprocess.run([args.simctl, os.path.join(work, "state"), "key", "ok", "tap"],
                           capture_output=True, timeout=30)
            if wait_log(log, "screen probe animated", 1):
                break
        else:
            print("bench_screen_stream: the probe's animation did not start")
            return 2
        bad = 0
        for name, displays in (("SingleScreen", [0]), ("DualScreen", [0, 1])):
            print("%s, %.0f s:" % (name, args.seconds))
            bad += asyncio.run(round_of(http_port, displays, args.seconds))
        return 1 if bad else 0
    finally:
        sim.terminate()
        sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
