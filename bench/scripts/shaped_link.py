#!/usr/bin/env python3
"""A link shaped like a phone's, in user space: TCP forwards from loopback ports to target ports,
all of them through one link with a rate each way (shared by every connection in that direction)
and a one-way delay. Needs no root, no namespaces and no kernel queueing discipline.

    shaped_link.py --rate-mbit 20 --delay-ms 25 --forward 0:8080 [--forward LISTEN:TARGET ...]

LISTEN 0 takes a free port. Once every forward listens, one line each goes to stdout,
"forward 127.0.0.1:LISTEN -> 127.0.0.1:TARGET", and the link runs until it is killed.

How it shapes: bytes read from one side enter their direction's link in pieces of at most
16 KiB; a piece leaves the link when the link has sent every byte before it at the rate, and
arrives the delay later. A connection's reader waits while the link has more than 10 ms (at
least 64 KiB) queued, so the link holds no more than that and what is in flight, and the
sockets' own flow control holds the rest. A new connection's first bytes to the target wait one
round trip more, as a TCP handshake over the link would make them."""
import argparse
import asyncio
import sys

PIECE = 16 * 1024
# What the link queues ahead of what it sends, as a router's buffer does, so that the link stays
# busy though a loaded machine wakes the readers late: 10 ms of its rate, at least 64 KiB.
QUEUE_SECONDS = 0.010
QUEUE_BYTES = 64 * 1024


class Direction:
    """One way of the link: its rate and delay, and when it has sent what it was given."""

    def __init__(self, bytes_per_second, delay):
        self.bytes_per_second = bytes_per_second
        self.delay = delay
        self.queue = max(QUEUE_SECONDS, QUEUE_BYTES / bytes_per_second)  # in seconds of sending
        self.free_at = 0.0

    def send(self, now, size):
        """Takes `size` bytes at `now`; returns when they have left and when they arrive."""
        self.free_at = max(now, self.free_at) + size / self.bytes_per_second
        return self.free_at, self.free_at + self.delay


async def carry(reader, writer, direction, not_before):
    """Moves bytes from `reader` to `writer` through `direction`, none arriving before
    `not_before` (a loop clock time); closes the writer's sending side at the end."""
    loop = asyncio.get_running_loop()
    arrivals = asyncio.Queue()

    async def deliver():
        while True:
            at, data = await arrivals.get()
            wait = at - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()

    delivering = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(PIECE)
            now = max(loop.time(), not_before)
            if not data:
                await arrivals.put((now + direction.delay, None))
                break
            left, arrives = direction.send(now, len(data))
            await arrivals.put((arrives, data))
            wait = left - direction.queue - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
        await delivering
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        delivering.cancel()
        writer.transport.abort()


def forward(target_port, up, down):
    async def connection(client_reader, client_writer):
        loop = asyncio.get_running_loop()
        handshake_done = loop.time() + up.delay + down.delay
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.transport.abort()
            return
        await asyncio.gather(
            carry(client_reader, server_writer, up, handshake_done),
            carry(server_reader, client_writer, down, 0.0),
        )
        server_writer.close()
        client_writer.close()

    return connection


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rate-mbit", type=float, required=True,
                        help="the link's rate each way, in Mbit/s (10**6 bits a second)")
    parser.add_argument("--delay-ms", type=float, required=True,
                        help="the one-way delay in ms (the round trip is twice this)")
    parser.add_argument("--forward", action="append", required=True, metavar="LISTEN:TARGET",
                        help="a loopback port (0 for a free one) forwarded to a loopback port")
    args = parser.parse_args()
    rate = args.rate_mbit * 1e6 / 8
    delay = args.delay_ms / 1000
    up, down = Direction(rate, delay), Direction(rate, delay)
    servers = []
    for spec in args.forward:
        listen, target = (int(p) for p in spec.split(":"))
        server = await asyncio.start_server(forward(target, up, down), "127.0.0.1", listen)
        servers.append(server)
        port = server.sockets[0].getsockname()[1]
        print(f"forward 127.0.0.1:{port} -> 127.0.0.1:{target}", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
