#!/usr/bin/env python3
"""A websocket peer for the network layer's interop suite: Python's websockets client against the
firmware's echo server. Text and binary messages, fragmented ones, 1 MiB ones whole and in
fragments, then the close handshake. Prints one line per step; exit status 0 when every echo came
back the same and the close ended with 1000."""
import asyncio
import random
import sys

import websockets


async def exchange(url):
    rng = random.Random(49)
    big = bytes(rng.getrandbits(8) for _ in range(1 << 20))
    steps = [
        ("text", "hello, desk", "hello, desk"),
        ("binary", bytes(range(256)) * 4, bytes(range(256)) * 4),
        ("fragmented text", ["frag", "men", "ted"], "fragmented"),
        ("fragmented binary", [b"\x01" * 1000, b"\x02" * 3000], b"\x01" * 1000 + b"\x02" * 3000),
        ("1 MiB binary", big, big),
        ("1 MiB in fragments", [big[:300000], big[300000:]], big),
        ("1 MiB text", "x" * (1 << 20), "x" * (1 << 20)),
    ]
    async with websockets.connect(url, max_size=None, open_timeout=30, close_timeout=30) as ws:
        for name, sent, expected in steps:
            await ws.send(sent)
            got = await asyncio.wait_for(ws.recv(), 60)
            if got != expected:
                print(f"{name}: came back different ({len(got)} of {len(expected)})")
                return 1
            print(f"{name}: echoed")
        await ws.close()
        print(f"close: {ws.close_code}")
        return 0 if ws.close_code == 1000 else 1


def main():
    return asyncio.run(asyncio.wait_for(exchange(sys.argv[1]), 240))


if __name__ == "__main__":
    sys.exit(main())
