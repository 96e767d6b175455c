"""A scripted WebSocket feed, served by an event loop in a thread of this
process, on 127.0.0.1 only."""

import asyncio
import logging
import threading
import time

import websockets

FEED_PATH = "/api/ws/scanner"

logging.getLogger("websockets").setLevel(logging.CRITICAL)
PING = '{"type":"ping"}'


class FeedServer:
    """A WebSocket feed on 127.0.0.1: each connection gets `messages`, then
    whatever `send` is given, and a ping every `ping_every` seconds until the
    server is stopped. It can be stopped and started again on the same port."""

    def __init__(self, messages, ssl_context=None, ping_every=0.5):
        self.messages = list(messages)
        self.ssl_context = ssl_context
        self.ping_every = ping_every
        self.port = 0
        self.paths = []          # request target of each connection
        self.connect_times = []  # time.monotonic() of each connection
        self.clients = []        # connections that got every message
        self.connected = threading.Event()  # set once the first one did
        self._server = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

    def _run(self, coroutine, timeout=10):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout=timeout)

    async def _handler(self, ws, path=None):
        self.paths.append(path if path is not None else ws.path)
        self.connect_times.append(time.monotonic())
        try:
            for message in self.messages:
                await ws.send(message)
            self.clients.append(ws)
            self.connected.set()
            while True:
                await asyncio.sleep(self.ping_every)
                await ws.send(PING)
        except websockets.ConnectionClosed:
            pass

    async def _start(self):
        self._server = await websockets.serve(self._handler, "127.0.0.1", self.port, ssl=self.ssl_context,
                                              max_size=None)
        self.port = self._server.sockets[0].getsockname()[1]

    async def _stop(self):
        self._server.close()
        await self._server.wait_closed()
        self._server = None

    def start(self):
        self._run(self._start())
        return self.port

    def stop(self):
        if self._server is not None:
            self._run(self._stop())

    def send(self, text, timeout=30):
        """Sends `text` (or a list of texts: the fragments of one message) to
        the first client; returns time.monotonic() just after the frame was
        handed to the socket."""
        async def send():
            await self.clients[0].send(text)
            return time.monotonic()
        return self._run(send(), timeout=timeout)

    def close(self):
        try:
            self.stop()
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=10)
            self._loop.close()

    @property
    def url(self):
        scheme = "wss" if self.ssl_context else "ws"
        return f"{scheme}://127.0.0.1:{self.port}{FEED_PATH}"
