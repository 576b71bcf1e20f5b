#!/usr/bin/python3
"""The input route's websocket from this machine (Debian's python3-websockets): the steps of the
key-state case, each followed by a ping whose pong shows that the device has handled what came
before on that socket. Prints "closed" when the device ends the socket that sent no JSON.

    web_input_ws_client.py PORT

Every wait is bounded (the library's open and close time-outs, 10 s for each answer)."""
import asyncio
import sys

import websockets


async def settled(ws):
    await asyncio.wait_for(await ws.ping(), 10)


async def main(port):
    url = f"ws://127.0.0.1:{port}/api/input"
    async with websockets.connect(url) as a, websockets.connect(url) as b:
        # Pressed once, held: the second press changes nothing; then released.
        for message in ('{"ok":1}', '{"ok":1}', '{"ok":0}'):
            await a.send(message)
        await settled(a)
        # One key state for both sockets: what one holds the other releases.
        await a.send('{"start":1}')
        await settled(a)
        await b.send('{"start":0}')
        await settled(b)
        # "up" is the encoder's other sense; values other than 0 and 1 change nothing.
        await a.send('{"up":1,"down":2,"ok":true}')
        await a.send('{"up":0}')
        # Held when its socket closes: released.
        await a.send('{"ok":1}')
        await settled(a)
    async with websockets.connect(url) as c:
        await c.send("not json")
        try:
            await asyncio.wait_for(c.recv(), 10)
        except websockets.ConnectionClosed:
            print("closed")


asyncio.run(main(int(sys.argv[1])))
