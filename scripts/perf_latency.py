#!/usr/bin/python3
"""How soon the screen follows the feed: server -> terminal latency of an
update, key -> frame latency, frames a second under a busy stream, and the
CPU of the client, for one or more release builds side by side.

    scripts/perf_latency.py [BUILD_DIR ...] [--samples N] [--only NAME,...] [--json FILE]

Each BUILD_DIR is a release build (default build/release) with
src/app/quotewall; the simulator is taken from the first one. The program
runs in a 200x60 pseudo-terminal; the feeds are served from this process on
127.0.0.1, from a WebSocket server small enough to stream 10,000 messages a
second without getting in the way, or by quotewall-sim. A latency is the time
from the server handing an update with a value shown nowhere else to its
socket, to the read of the frame that first shows that value on the terminal
side. Samples whose frame never shows their value (a later update overtook
them) are counted apart. Frames are read as they come and only timed then; the screen is worked
out after each run, so the measuring side stays light while it runs.

The load average is printed with every figure: on a shared machine the
figures are only as good as the quiet they were taken in.
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))

from qwkit import Screen, Simulator  # noqa: E402

COLS, ROWS = 200, 60
SEED = 7
SYNC_END = b"\x1b[?2026l"
CONNECTED = re.compile(r"Connected\s+│\s+(\d+) symbols")
POSITION = re.compile(r"q:quit\s+(\d+)/(\d+)")
TARGET = "PERF"


def load_average():
    with open("/proc/loadavg") as f:
        return " / ".join(f.read().split()[:3])


def row(sym, last, vol, chg=1.0):
    return {"sym": sym, "name": f"{sym} Holdings", "last": last, "chg": chg, "vol": vol, "rvol": 1.5,
            "float": 10_000_000, "gap": 0.5, "hod": 999.0, "hodc": 0, "dvol": last * vol, "mcap": 1e9,
            "sector": "Technology", "tc": 100, "vpm": 1000}


def symbol(i):
    """A distinct symbol of up to four letters for each i below 26**4."""
    letters = ""
    for _ in range(4):
        letters = chr(65 + i % 26) + letters
        i //= 26
    return "Q" + letters


# ---------------------------------------------------------------------------
# A WebSocket feed served from a thread: the handshake, then whatever is
# sent, as unmasked text frames. The client sends nothing that matters.

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_frames(text, fragment=8 << 20):
    """One text message as frames of at most `fragment` bytes."""
    data = text.encode()
    out = []
    for start in range(0, max(len(data), 1), fragment):
        part = data[start:start + fragment]
        fin = start + fragment >= len(data)
        opcode = 0x1 if start == 0 else 0x0
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(part)
        if n < 126:
            head += bytes([n])
        elif n < 1 << 16:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        out.append(head + part)
    return b"".join(out)


class Feed:
    """A feed on 127.0.0.1 for one client: `first` messages on connect, then
    a stream of `rate` messages a second drawn from `stream` in turn, and
    whatever `send` is given."""

    def __init__(self, first, stream=(), rate=0):
        self.first = [ws_frames(m) for m in first]
        self.stream = [ws_frames(m) for m in stream]
        self.rate = rate
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.url = f"ws://127.0.0.1:{self.port}/api/ws/scanner"
        self.conn = None
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.stop = threading.Event()
        self.streaming = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.listener.accept()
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
        # In batches every 10 ms, on a schedule that does not drift.
        tick = 0.01
        per_tick = self.rate * tick
        owed, i, next_at = 0.0, 0, time.monotonic()
        while not self.stop.is_set():
            next_at += tick
            left = next_at - time.monotonic()
            if left > 0:
                time.sleep(left)
            if not self.streaming.is_set():
                continue
            owed += per_tick
            count = int(owed)
            owed -= count
            batch = b"".join(self.stream[(i + k) % len(self.stream)] for k in range(count))
            i += count
            try:
                with self.lock:
                    self.conn.sendall(batch)
            except OSError:
                return

    def send(self, text):
        """Sends one message; returns time.monotonic() from just before it
        goes to the socket (after the stream's batch in flight, if any):
        taken after the send, a fast client's frame can come first."""
        frame = ws_frames(text)
        with self.lock:
            sent = time.monotonic()
            self.conn.sendall(frame)
            return sent

    def close(self):
        self.stop.set()
        for s in (self.conn, self.listener):
            try:
                if s:
                    s.close()
            except OSError:
                pass


# ---------------------------------------------------------------------------
# quotewall in a pseudo-terminal


class Client:
    """The program on the slave side of a pty. A thread keeps every chunk it
    writes with the time it was read; `catch_up` runs them through the screen
    model frame by frame, calling `on_frame(time, screen)` after each."""

    def __init__(self, binary, *args):
        self.master, slave = os.openpty()
        import fcntl
        import termios
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        # 24-bit colour, as perf-report: the output does not depend on the COLORTERM of whoever runs it.
        env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.proc = subprocess.Popen([binary, *args], stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.chunks = []
        self.parsed = 0
        self.pending = b""
        self.frames = 0
        self.screen = Screen(COLS, ROWS)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                break
            if not chunk:
                break
            self.chunks.append((time.monotonic(), chunk))

    def catch_up(self, on_frame=None):
        end = len(self.chunks)
        for t, chunk in self.chunks[self.parsed:end]:
            self.pending += chunk
            while True:
                cut = self.pending.find(SYNC_END)
                if cut < 0:
                    break
                cut += len(SYNC_END)
                frame, self.pending = self.pending[:cut], self.pending[cut:]
                self.screen.feed(frame.decode("utf-8", "replace"))
                self.frames += 1
                if on_frame:
                    on_frame(t, self.screen)
        self.parsed = end

    def frames_written(self):
        """Frames written so far, counted without the screen model."""
        return sum(chunk.count(SYNC_END) for _, chunk in list(self.chunks))

    def wait_for(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            self.catch_up()
            value = condition(self.screen)
            if value:
                return value
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"timed out waiting for {what}:\n{self.screen.text()}")
            time.sleep(0.05)

    def wait_connected(self, at_least, timeout=60.0):
        def connected(screen):
            for line in screen.lines[:8]:
                m = CONNECTED.search(line)
                if m and int(m.group(1)) >= at_least:
                    return int(m.group(1))
            return None
        return self.wait_for(connected, timeout, f"Connected with at least {at_least} symbols")

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        if self.proc.poll() is None:
            try:
                os.write(self.master, b"q")
                self.proc.wait(timeout=3)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        self.reader.join(timeout=3)
        try:
            os.close(self.master)
        except OSError:
            pass


# ---------------------------------------------------------------------------
# The measurements


def update(sym, last, vol):
    return json.dumps({"type": "update", "symbols": [row(sym, last, vol)]})


def market(count, top_vol):
    """`count` symbols below `top_vol` in volume, and their stream of one-row updates."""
    rng = random.Random(SEED)
    rows = [row(symbol(i), round(rng.uniform(1, 90), 2), rng.randrange(1000, top_vol // 2),
                round(rng.uniform(-9, 9), 2)) for i in range(count)]
    stream = [json.dumps({"type": "update", "symbols": [row(r["sym"], round(rng.uniform(1, 90), 2),
                                                            rng.randrange(1000, top_vol // 2),
                                                            round(rng.uniform(-9, 9), 2))]})
              for r in (rows[rng.randrange(count)] for _ in range(min(count, 20000)))]
    return rows, stream


def latency_samples(client, feed, count, gap):
    """`count` updates of the target, `gap()` seconds apart, each with a price
    shown nowhere else; returns the latencies in ms (samples never seen are left out)."""
    rng = random.Random(SEED)
    probes = []
    for i in range(count):
        price = f"{2000 + i}.{rng.randrange(100):02d}"  # other rows stay below 100
        probes.append([f" {price} ", feed.send(update(TARGET, float(price), 10**12)), None])
        time.sleep(gap())
    time.sleep(0.5)
    unresolved = 0

    def on_frame(t, screen):
        nonlocal unresolved
        while unresolved < len(probes) and probes[unresolved][1] <= t:
            text, sent, _ = probes[unresolved]
            line = next((line for line in screen.lines if line.startswith(f"│ {TARGET} ")), "")
            if text in line:
                probes[unresolved][2] = t
                unresolved += 1
            elif unresolved + 1 < len(probes) and probes[unresolved + 1][1] <= t:
                unresolved += 1  # overtaken by the next one before it showed
            else:
                break
    client.catch_up(on_frame)
    return [(seen - sent) * 1000.0 for _, sent, seen in probes if seen is not None]


def key_samples(client, count):
    """j and k in turn, each seen when the position moves; ms."""
    rng = random.Random(SEED)
    probes = []
    for i in range(count):
        down = i % 2 == 0
        sent = time.monotonic()
        os.write(client.master, b"j" if down else b"k")
        probes.append(["2" if down else "1", sent, None])
        time.sleep(rng.uniform(0.08, 0.16))
    time.sleep(0.5)
    index = 0

    def on_frame(t, screen):
        nonlocal index
        while index < len(probes) and probes[index][1] <= t:
            want = probes[index][0]
            if any((m := POSITION.search(line)) and m.group(1) == want for line in screen.lines[-3:]):
                probes[index][2] = t
                index += 1
            else:
                break
    client.catch_up(on_frame)
    return [(seen - sent) * 1000.0 for _, sent, seen in probes if seen is not None]


def summary(samples):
    if not samples:
        return {"samples": 0}
    s = sorted(samples)
    return {"samples": len(s), "median_ms": round(statistics.median(s), 2),
            "p99_ms": round(s[min(len(s) - 1, int(len(s) * 0.99))], 2), "max_ms": round(s[-1], 2)}


def run_feed(binary, extra, first, stream=(), rate=0):
    feed = Feed(first, stream, rate)
    client = Client(binary, "--url", feed.url, *extra)
    return feed, client


def measure_sparse(binary, extra, args, others=0, rate=0):
    rows, stream = market(max(others, 20), 10**9)
    first = [json.dumps({"type": "snapshot", "symbols": rows + [row(TARGET, 100.0, 10**12)]})]
    feed, client = run_feed(binary, extra, first, stream if rate else (), rate)
    try:
        client.wait_connected(len(rows) + 1)
        feed.streaming.set()
        time.sleep(1.0)
        client.catch_up()
        load = load_average()
        samples = latency_samples(client, feed, args.samples, lambda: random.uniform(0.15, 0.35))
        return dict(summary(samples), missed=args.samples - len(samples), load=load)
    finally:
        client.close()
        feed.close()


def measure_large(binary, extra, args):
    """100,000 symbols while 10,000 one-row messages a second stream: update
    latency, key latency and frames a second."""
    rows, stream = market(100_000, 10**9)
    first = [json.dumps({"type": "snapshot", "symbols": rows + [row(TARGET, 100.0, 10**12)]})]
    feed, client = run_feed(binary, extra, first, stream, 10_000)
    out = {}
    try:
        client.wait_connected(100_001, timeout=120)
        feed.streaming.set()
        time.sleep(2.0)
        client.catch_up()
        samples = latency_samples(client, feed, args.samples, lambda: random.uniform(0.15, 0.35))
        out["update"] = dict(summary(samples), missed=args.samples - len(samples), load=load_average())
        samples = key_samples(client, args.key_samples)
        out["key"] = dict(summary(samples), missed=args.key_samples - len(samples), load=load_average())
        client.catch_up()
        frames0, cpu0, t0 = client.frames_written(), client.cpu_seconds(), time.monotonic()
        time.sleep(10.0)
        frames1, cpu1, t1 = client.frames_written(), client.cpu_seconds(), time.monotonic()
        out["frames_per_second"] = {"value": round((frames1 - frames0) / (t1 - t0), 1),
                                    "cpu_percent": round(100.0 * (cpu1 - cpu0) / (t1 - t0), 1), "load": load_average()}
    finally:
        client.close()
        feed.close()
    return out


def measure_cpu(binary, extra, sim, sim_args, at_least):
    simulator = Simulator(sim, *sim_args, seed=str(SEED))
    client = None
    try:
        client = Client(binary, "--url", simulator.url, *extra)
        client.wait_connected(at_least, timeout=120)
        time.sleep(2.0)
        client.catch_up()
        cpu0, t0 = client.cpu_seconds(), time.monotonic()
        time.sleep(10.0)
        cpu1, t1 = client.cpu_seconds(), time.monotonic()
        return {"cpu_percent": round(100.0 * (cpu1 - cpu0) / (t1 - t0), 2), "load": load_average()}
    finally:
        if client:
            client.close()
        simulator.close()


MEASUREMENTS = ("sparse", "sparse_1k_stream", "large", "idle_10k", "busy_100k")


def measure(build, sim, args):
    binary = os.path.join(build, "src", "app", "quotewall")
    helped = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    extra = ["--max-fps", str(args.max_fps)] if "--max-fps" in helped and args.max_fps else []
    results = {"binary": binary, "args": extra}
    for name in MEASUREMENTS:
        if args.only and name not in args.only:
            continue
        print(f"perf_latency: {build}: {name} (load {load_average()})", file=sys.stderr)
        if name == "sparse":
            results[name] = measure_sparse(binary, extra, args)
        elif name == "sparse_1k_stream":
            results[name] = measure_sparse(binary, extra, args, others=1000, rate=1000)
        elif name == "large":
            results.update({f"large_{k}": v for k, v in measure_large(binary, extra, args).items()})
        elif name == "idle_10k":
            results[name] = measure_cpu(binary, extra, sim, ("--static", "--symbols", "10000"), 9000)
        elif name == "busy_100k":
            results[name] = measure_cpu(binary, extra, sim, ("--symbols", "100000", "--rate", "1000"), 90000)
        print(f"perf_latency:   {json.dumps(results.get(name) or {k: v for k, v in results.items() if k.startswith(name)})}",
              file=sys.stderr)
    return results


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="*", default=[os.path.join(root, "build", "release")])
    parser.add_argument("--samples", type=int, default=200, help="update latency samples a run (200)")
    parser.add_argument("--key-samples", type=int, default=200, help="key latency samples (200)")
    parser.add_argument("--max-fps", type=int, default=0, help="passed on to builds that take it")
    parser.add_argument("--only", type=lambda s: s.split(","), default=None,
                        help="a comma-separated subset of " + ",".join(MEASUREMENTS))
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    sim = os.path.join(args.builds[0], "tools", "sim", "quotewall-sim")
    report = {build: measure(build, sim, args) for build in args.builds}
    print(json.dumps(report, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=2)


if __name__ == "__main__":
    main()
