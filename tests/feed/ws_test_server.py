"""A scripted WebSocket server for the feed tests, on loopback only.

Every connection runs the same list of actions (JSON, --actions). The server
reports what it sees on standard output, one event per line, and reads "go"
lines on standard input to release "wait_go" actions:

  listening <port>                     once per listener, in order
  connect <n>                          a handshake was accepted
  path <request target>
  header <name>: <value>               each request header, in order
  sni <server name or ->
  end-request
  pong <payload>                       the client answered our ping
  disconnect <n>

Actions: ["text", s], ["binary_utf8", s], ["binary_hex", h], ["ping", s],
["pong", s], ["close", code, reason], ["fragments", size, ...] (one binary
message of frames of the given sizes), ["wait_go"], ["sleep", seconds],
["hold"] (until the client goes).
"""

import argparse
import asyncio
import json
import os
import ssl
import sys
import threading

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit"))

from qwkit import ws_frame_header  # noqa: E402


async def send_fragments(ws, sizes):
    """One binary message in frames of the given sizes, written straight to
    the transport in slices: the library's own framing copies large
    payloads far too slowly for the size tests."""
    chunk = b"x" * (1 << 20)
    for i, size in enumerate(sizes):
        ws.transport.write(ws_frame_header(0x2 if i == 0 else 0x0, size, fin=i == len(sizes) - 1))
        left = size
        while left:
            n = min(left, len(chunk))
            ws.transport.write(chunk[:n])
            left -= n
            await ws.drain()


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    # One listener per "--tls CERT KEY" (several may be given) or, without
    # any, one plain listener; all run the same actions.
    parser.add_argument("--tls", nargs=2, action="append", metavar=("CERT", "KEY"))
    parser.add_argument("--actions", default='[["hold"]]')
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "::1"):
        raise SystemExit("loopback only")
    actions = json.loads(args.actions)

    loop = asyncio.get_running_loop()
    go = asyncio.Semaphore(0)

    def read_stdin():
        for line in sys.stdin:
            if line.strip() == "go":
                loop.call_soon_threadsafe(go.release)

    threading.Thread(target=read_stdin, daemon=True).start()

    server_names = {}

    def on_server_name(ssl_object, name, _context):
        server_names[id(ssl_object)] = name

    contexts = []
    for cert, key in args.tls or []:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.sni_callback = on_server_name
        contexts.append(context)
    if not contexts:
        contexts.append(None)

    connections = 0

    async def handler(ws, path=None):
        nonlocal connections
        connections += 1
        n = connections
        emit(f"connect {n}")
        emit(f"path {ws.path}")
        for name, value in ws.request_headers.raw_items():
            emit(f"header {name}: {value}")
        ssl_object = ws.transport.get_extra_info("ssl_object")
        sni = server_names.get(id(ssl_object)) if ssl_object is not None else None
        emit(f"sni {sni or '-'}")
        emit("end-request")
        try:
            for action in actions:
                kind = action[0]
                if kind == "text":
                    await ws.send(action[1])
                elif kind == "binary_utf8":
                    await ws.send(action[1].encode())
                elif kind == "binary_hex":
                    await ws.send(bytes.fromhex(action[1]))
                elif kind == "ping":
                    waiter = await ws.ping(action[1].encode())
                    await asyncio.wait_for(waiter, 10)
                    emit(f"pong {action[1]}")
                elif kind == "pong":
                    await ws.pong(action[1].encode())
                elif kind == "close":
                    await ws.close(action[1], action[2])
                elif kind == "fragments":
                    await send_fragments(ws, action[1:])
                elif kind == "wait_go":
                    await go.acquire()
                elif kind == "sleep":
                    await asyncio.sleep(action[1])
                elif kind == "hold":
                    await ws.wait_closed()
                else:
                    raise ValueError(f"unknown action {kind}")
            await ws.wait_closed()
        except websockets.ConnectionClosed:
            pass
        finally:
            emit(f"disconnect {n}")

    servers = []
    for context in contexts:
        server = await websockets.serve(
            handler, args.host, args.port, ssl=context, compression=None,
            ping_interval=None, max_size=None, close_timeout=2,
        )
        servers.append(server)
        emit(f"listening {next(iter(server.sockets)).getsockname()[1]}")
    await asyncio.Future()


asyncio.run(main())
