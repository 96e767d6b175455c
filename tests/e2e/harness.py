"""Pieces of the end-to-end tests: a tmux pane to run quotewall in and read
its screen, a scripted WebSocket feed on loopback, and test certificates.

Everything listens on 127.0.0.1 only and is stopped by the test that started it.
"""

import asyncio
import itertools
import json
import logging
import os
import random
import re
import shlex
import subprocess
import tempfile
import threading
import time

import websockets

COLS, ROWS = 120, 40

# ---------------------------------------------------------------------------
# The screen, read from a tmux pane


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[A-Za-ln-z]|\][^\x07]*\x07|[()][A-Z0-9])")


class Style:
    __slots__ = ("fg", "bg", "bold", "underline")

    def __init__(self):
        self.fg, self.bg, self.bold, self.underline = "39", "49", False, False

    def copy(self):
        s = Style()
        s.fg, s.bg, s.bold, s.underline = self.fg, self.bg, self.bold, self.underline
        return s

    def apply(self, params):
        codes = [c for c in re.split("[;:]", params)] if params else ["0"]
        i = 0
        while i < len(codes):
            c = codes[i] or "0"
            n = int(c)
            if n == 0:
                self.__init__()
            elif n == 1:
                self.bold = True
            elif n == 22:
                self.bold = False
            elif n == 4:
                self.underline = True
            elif n == 24:
                self.underline = False
            elif n in (38, 48):  # extended colour: 5;n or 2;r;g;b
                take = 3 if codes[i + 1] == "5" else 5
                value = ";".join([c] + codes[i + 1:i + take])
                if n == 38:
                    self.fg = value
                else:
                    self.bg = value
                i += take - 1
            elif 30 <= n <= 37 or 90 <= n <= 97 or n == 39:
                self.fg = c
            elif 40 <= n <= 47 or 100 <= n <= 107 or n == 49:
                self.bg = c
            i += 1

    def __repr__(self):
        return f"Style(fg={self.fg}, bg={self.bg}, bold={self.bold}, underline={self.underline})"


class Screen:
    """One capture of the pane: its text lines and the style of every character."""

    def __init__(self, escaped):
        self.lines, self.styles = [], []
        style = Style()
        for raw in escaped.split("\n"):
            text, styles, pos = [], [], 0
            raw = OTHER_ESCAPE.sub("", raw)
            for m in SGR.finditer(raw + "\x1b[m"):
                for ch in raw[pos:m.start()]:
                    text.append(ch)
                    styles.append(style.copy())
                if m.end() <= len(raw):
                    style.apply(m.group(1))
                pos = m.end()
            self.lines.append("".join(text))
            self.styles.append(styles)

    def __str__(self):
        return "\n".join(self.lines)

    def find(self, needle):
        """(row, column) of the first occurrence of `needle`, or None."""
        for row, line in enumerate(self.lines):
            col = line.find(needle)
            if col >= 0:
                return row, col
        return None

    def has(self, needle):
        return self.find(needle) is not None

    def style_of(self, needle):
        """Style of the first character of `needle` on the screen."""
        where = self.find(needle)
        if where is None:
            raise AssertionError(f"{needle!r} is not on the screen:\n{self}")
        row, col = where
        return self.styles[row][col]

    def inner(self, row):
        """Text of a row inside the box borders, right-trimmed."""
        line = self.lines[row]
        return line[1:-1].rstrip() if line.startswith(("│", "┌", "└")) else line.rstrip()


class Pane:
    """A private tmux server with one pane of a fixed size, running `command`."""

    _ids = itertools.count()

    def __init__(self, command, env=None):
        self.socket = f"qw-e2e-{os.getpid()}-{next(self._ids)}"
        self.env = dict(os.environ, SHELL="/bin/sh", **(env or {}))
        self.env.pop("TMUX", None)
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), command)

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=10)
        if result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def keys(self, *keys):
        """tmux key names: "j", "PageDown", "Escape", "Enter", "C-c"."""
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def screen(self):
        return Screen(self.tmux("capture-pane", "-p", "-e"))

    def flag(self, name):
        return self.tmux("display-message", "-p", f"#{{{name}}}").strip()

    def wait_for(self, condition, timeout=5.0, what=None):
        """Polls the screen until `condition(screen)` holds; returns that screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if condition(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or condition}:\n{screen}")
            time.sleep(0.05)

    def wait_text(self, needle, timeout=5.0):
        return self.wait_for(lambda s: s.has(needle), timeout, repr(needle))

    def close(self):
        try:
            self.tmux("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass


def quotewall_command(binary, *args, marker="BEFORE-QUOTEWALL"):
    """Shell line for the pane: a marker on the primary screen, quotewall, its
    exit status, then a sleep that keeps the pane and its screen unchanged
    until the server is killed."""
    line = " ".join(shlex.quote(a) for a in (binary, *args))
    return f"echo {marker}; {line}; echo EXIT=$?; exec sleep 600"


# ---------------------------------------------------------------------------
# The scripted feed

logging.getLogger("websockets").setLevel(logging.CRITICAL)
PING = json.dumps({"type": "ping"})


class FeedServer:
    """A WebSocket feed on 127.0.0.1: each connection gets `messages`, then a
    ping every half second until the server is stopped. It can be stopped and
    started again on the same port."""

    def __init__(self, messages, ssl_context=None):
        self.messages = list(messages)
        self.ssl_context = ssl_context
        self.port = 0
        self.paths = []          # request target of each connection
        self.connect_times = []  # time.monotonic() of each connection
        self._server = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

    def _run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout=10)

    async def _handler(self, ws, path=None):
        self.paths.append(path if path is not None else ws.path)
        self.connect_times.append(time.monotonic())
        try:
            for message in self.messages:
                await ws.send(message)
            while True:
                await asyncio.sleep(0.5)
                await ws.send(PING)
        except websockets.ConnectionClosed:
            pass

    async def _start(self):
        self._server = await websockets.serve(self._handler, "127.0.0.1", self.port,
                                              ssl=self.ssl_context)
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

    def close(self):
        self.stop()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=10)
        self._loop.close()

    @property
    def url(self):
        scheme = "wss" if self.ssl_context else "ws"
        return f"{scheme}://127.0.0.1:{self.port}/api/ws/scanner"


# ---------------------------------------------------------------------------
# Certificates


def issue_server_certificate(ca_cert, ca_key, directory):
    """A server certificate for 127.0.0.1 from the test CA, made with the
    openssl tool in `directory`; returns (certificate file, key file)."""
    cert, key, csr = (os.path.join(directory, n) for n in ("server.pem", "server.key", "server.csr"))
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=30)

    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", str(random.getrandbits(62)),
            "-days", "2", "-extfile", ext, "-out", cert)
    return cert, key


def temp_dir(test_case):
    d = tempfile.TemporaryDirectory(prefix="qw-e2e-")
    test_case.addCleanup(d.cleanup)
    return d.name
