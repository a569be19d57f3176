#!/usr/bin/env python3
"""A link shaped like a phone's, in user space: a TCP proxy with one bandwidth that all its
connections share (each way) and a one-way delay.

    python3 bench/scripts/shaped_link.py --listen PORT --target PORT --delay-ms 25 --mbit 20

listens on 127.0.0.1:PORT (0: a free port, printed as the first line of stdout once it listens)
and forwards every connection to 127.0.0.1:TARGET. Bytes each way leave in the order they came,
one connection after another on one link of --mbit megabits a second, and arrive --delay-ms after
they left it; a new connection passes its first bytes only after one round trip, as a TCP
handshake costs. Standard library only; it runs until it is killed.
"""
import argparse
import asyncio
import time

CHUNK = 64 * 1024
# Bytes that one direction of one connection may hold in the link before its reader waits: as a
# window, so that a fast sender does not pile the whole transfer up in the proxy.
WINDOW = 1 << 20


class Link:
    """One direction of the link: a queue of bytes that leave at the link's rate."""

    def __init__(self, bytes_per_second, delay):
        self.rate = bytes_per_second
        self.delay = delay
        self.free_at = 0.0

    def arrival(self, size, not_before):
        start = max(time.monotonic(), self.free_at, not_before)
        self.free_at = start + size / self.rate
        return self.free_at + self.delay


async def pump(reader, writer, link, not_before):
    queue = asyncio.Queue()
    held = asyncio.Semaphore(WINDOW // CHUNK)

    async def deliver():
        while True:
            at, data = await queue.get()
            if data is None:
                break
            pause = at - time.monotonic()
            if pause > 0:
                await asyncio.sleep(pause)
            writer.write(data)
            held.release()
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    delivery = asyncio.ensure_future(deliver())
    try:
        while True:
            await held.acquire()
            data = await reader.read(CHUNK)
            if not data:
                break
            queue.put_nowait((link.arrival(len(data), not_before), data))
    except (ConnectionError, OSError):
        pass
    # The end of the stream arrives after the last bytes, as a FIN would.
    queue.put_nowait((0, None))
    try:
        await delivery
    except (ConnectionError, OSError):
        pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--listen", type=int, default=0)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one way")
    parser.add_argument("--mbit", type=float, default=20.0, help="each way, shared")
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    rate = args.mbit * 1e6 / 8
    up, down = Link(rate, delay), Link(rate, delay)

    async def connection(client_reader, client_writer):
        handshake = time.monotonic() + 2 * delay
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(
            pump(client_reader, server_writer, up, handshake),
            pump(server_reader, client_writer, down, handshake),
        )
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(connection, "127.0.0.1", args.listen)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
