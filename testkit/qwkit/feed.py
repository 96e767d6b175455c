"""Two WebSocket feeds served from threads of this process, on 127.0.0.1
only: `FeedServer`, scripted messages and pings over the websockets library
(TLS, reconnections, many clients), and `StreamingFeed`, thousands of
messages a second from a plain socket, for measuring how soon the screen
follows."""

import asyncio
import base64
import hashlib
import logging
import re
import socket
import struct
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


# ---------------------------------------------------------------------------
# A feed at a steady rate

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_frame_header(opcode, size, fin=True, rsv1=False):
    """The header of an unmasked (server) frame of `size` payload bytes."""
    first = (0x80 if fin else 0) | (0x40 if rsv1 else 0) | opcode
    if size < 126:
        return bytes([first, size])
    if size < 1 << 16:
        return bytes([first, 126]) + struct.pack("!H", size)
    return bytes([first, 127]) + struct.pack("!Q", size)


def ws_frame(opcode, payload, fin=True, rsv1=False):
    """An unmasked (server) frame: its header, then `payload`."""
    return ws_frame_header(opcode, len(payload), fin, rsv1) + payload


def ws_frames(text, fragment=8 << 20):
    """One text message as unmasked server frames of at most `fragment` bytes."""
    data = text.encode()
    out = []
    for start in range(0, max(len(data), 1), fragment):
        part = data[start:start + fragment]
        out.append(ws_frame(0x1 if start == 0 else 0x0, part, fin=start + fragment >= len(data)))
    return b"".join(out)


class StreamingFeed:
    """A feed for one client: `first` on connect, then, once `streaming` is
    set, `rate` messages a second taken from `stream` in turn, and whatever
    `send` is given in between.

    The websockets library costs a good part of a core at 10,000 messages a
    second, taken from the program being measured on a small machine; here
    the stream goes out in batches every 10 ms, each a single write of
    frames made in advance. What the client sends is read and dropped."""

    TICK = 0.01

    def __init__(self, first, stream=(), rate=0):
        self.first = [ws_frames(m) for m in first]
        self.stream = [ws_frames(m) for m in stream]
        self.rate = rate
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.url = f"ws://127.0.0.1:{self.listener.getsockname()[1]}{FEED_PATH}"
        self.conn = None
        self.ready = threading.Event()  # set once `first` is sent
        self.streaming = threading.Event()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return  # closed before a client came
        request = b""
        while b"\r\n\r\n" not in request:
            request += conn.recv(4096)
        key = re.search(rb"Sec-WebSocket-Key:\s*(\S+)", request, re.I).group(1)
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID.encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for frame in self.first:
            conn.sendall(frame)
        self.conn = conn
        self.ready.set()
        threading.Thread(target=self._drain, daemon=True).start()
        if self.stream and self.rate:
            self._stream()

    def _drain(self):
        try:
            while self.conn.recv(65536):
                pass
        except OSError:
            pass

    def _stream(self):
        # On a schedule that does not drift: what a late tick owes goes out with the next.
        owed, i, next_at = 0.0, 0, time.monotonic()
        while not self._stop.is_set():
            next_at += self.TICK
            left = next_at - time.monotonic()
            if left > 0:
                time.sleep(left)
            if not self.streaming.is_set():
                continue
            owed += self.rate * self.TICK
            count = int(owed)
            owed -= count
            batch = b"".join(self.stream[(i + k) % len(self.stream)] for k in range(count))
            i += count
            try:
                with self._lock:
                    self.conn.sendall(batch)
            except OSError:
                return

    def send(self, text):
        """Sends one message after the stream's batch in flight, if any;
        returns time.monotonic() from just before it goes to the socket
        (taken after, a fast client's frame could come first)."""
        frame = ws_frames(text)
        with self._lock:
            sent = time.monotonic()
            self.conn.sendall(frame)
            return sent

    def close(self):
        self._stop.set()
        for s in (self.conn, self.listener):
            try:
                if s:
                    s.close()
            except OSError:
                pass
