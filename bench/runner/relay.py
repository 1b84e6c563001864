"""A delaying TCP relay: every chunk waits `delay` seconds before it is
passed on, in each direction, so a relay with 25 ms adds 50 ms of round-trip
time without limiting throughput (the kernel's traffic shaping is not
available in an unprivileged namespace).

Run as: python3 relay.py LISTEN_ADDR:PORT TARGET_ADDR:PORT DELAY_S
It prints "ready" once it listens and runs until killed.
"""

import asyncio
import sys

CHUNK = 256 * 1024
QUEUED_CHUNKS = 128  # per direction: bounds the relay's memory, keeps flow control


async def pump(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(QUEUED_CHUNKS)

    async def receive():
        while True:
            data = await reader.read(CHUNK)
            await queue.put((loop.time() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        writer.close()


async def main(listen, target, delay):
    listen_host, listen_port = listen.rsplit(":", 1)
    target_host, target_port = target.rsplit(":", 1)

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(target_host, int(target_port))
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay),
                             return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(handle, listen_host, int(listen_port), backlog=256)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], float(sys.argv[3])))
