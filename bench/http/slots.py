#!/usr/bin/env python3
# Clients that hold slots, against one HTTP server on 127.0.0.1 (see bench/http/slots.sh): how
# long a new client waits for its file meanwhile. Loopback only; each scenario bounded in time.
#   idle PORT FILE          256 kept-alive connections from 8 addresses (127.0.0.2-9), idle after
#                           one request each; then 20 new clients (127.0.0.20) one after another
#   slow PORT FILE SECONDS  500 connections from 16 addresses (127.0.0.30-45) that send a request
#                           head a byte a second, reconnecting when closed; a new client
#                           (127.0.0.50) every half second for SECONDS
# Prints one line: the new clients' files received, the slowest and the median wait, and what the
# others got instead.
import asyncio
import statistics
import sys
import time


async def fetch(port, path, source):
    """One request on a fresh connection: (seconds to the whole file, or None, and what came)."""
    start = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), 10)
        writer.write(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        await writer.drain()
        data = await asyncio.wait_for(reader.read(-1), 10)
        writer.close()
    except (OSError, asyncio.TimeoutError) as e:
        return None, type(e).__name__
    status = data.split(b"\r\n", 1)[0].decode(errors="replace")
    if not status.endswith("200 OK"):
        return None, status or "closed without an answer"
    return time.monotonic() - start, status


def report(results):
    waits = [w for w, _ in results if w is not None]
    other = {}
    for w, what in results:
        if w is None:
            other[what] = other.get(what, 0) + 1
    line = f"files {len(waits)}/{len(results)}"
    if waits:
        line += f", slowest {max(waits) * 1000:.1f} ms, median {statistics.median(waits) * 1000:.1f} ms"
    if other:
        line += ", instead: " + ", ".join(f"{k} x{v}" for k, v in other.items())
    print(line, flush=True)


async def idle(port, path):
    held = []
    for i in range(256):
        source = f"127.0.0.{2 + i % 8}"
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        writer.write(f"GET {path} HTTP/1.0\r\nConnection: keep-alive\r\n\r\n".encode())
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        await reader.readexactly(length)
        held.append(writer)
    await asyncio.sleep(0.5)
    results = [await fetch(port, path, "127.0.0.20") for _ in range(20)]
    report(results)
    for writer in held:
        writer.close()


async def slow(port, path, seconds):
    end = time.monotonic() + seconds
    head = f"GET {path} HTTP/1.0\r\nHost: slow\r\nUser-Agent: a-slow-client\r\n\r\n".encode()

    async def trickler(source):
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.open_connection(
                    "127.0.0.1", port, local_addr=(source, 0))
                for byte in head:
                    if time.monotonic() >= end:
                        break
                    writer.write(bytes([byte]))
                    await writer.drain()
                    try:  # a byte a second, unless the server answers or closes meanwhile
                        if await asyncio.wait_for(reader.read(65536), 1) == b"":
                            break
                    except asyncio.TimeoutError:
                        pass
                writer.close()
            except OSError:
                await asyncio.sleep(0.1)

    tasks = [asyncio.create_task(trickler(f"127.0.0.{30 + i % 16}")) for i in range(500)]
    await asyncio.sleep(2)  # they have taken the slots
    results = []
    while time.monotonic() < end - 1:
        results.append(await fetch(port, path, "127.0.0.50"))
        await asyncio.sleep(0.5)
    report(results)
    await asyncio.gather(*tasks, return_exceptions=True)


if __name__ == "__main__":
    mode, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if mode == "idle":
        asyncio.run(idle(port, path))
    else:
        asyncio.run(slow(port, path, float(sys.argv[4])))
