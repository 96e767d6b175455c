"""A hostile WebSocket server for the feed tests, on raw sockets, loopback only.

Every connection gets the same behaviour (--behaviour). The server reports on
standard output, one event per line:

  listening <port>
  connect <n> <time>       a TCP connection was accepted, at this monotonic time in seconds
  trigger <n>              the step that should end the connection was taken
  flooded <m> MiB <n>      the continuation frames sent, in whole MiB, once the client is gone
  client-close <n> <code>  the client's close frame arrived
  disconnect <n>           the client closed its side

Behaviours:
  silent                   accepts, then never reads nor writes
  accept_close             accepts and closes at once
  drip_header              answers the upgrade one byte a second
  unauthorized             answers the upgrade with 401 Unauthorized and closes
  deflate                  upgrades with an unrequested permessage-deflate, sends --message
  subprotocol              upgrades with an unrequested subprotocol, sends --message
  close_held_open          upgrades, sends a close frame, reads the client's, keeps TCP open
  bad_utf8_then_silence    upgrades, sends --message, then a text frame of invalid UTF-8; then silence
  compressed_then_silence  upgrades, sends --message, then a frame with RSV1 set; then silence
  continuation_flood       upgrades, then one binary message whose continuation frames never end
  invalid_json_flood       upgrades, sends 10,000 invalid JSON texts a second for a second, then --message
  size_limit               upgrades, sends --message padded with blanks to exactly 64 MiB, then holds
  over_size_limit_then_silence
                           upgrades, sends a binary message of 64 MiB in frames of 16 MiB and one
                           byte more in a last frame of its own; then silence
"""

import argparse
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit"))

from qwkit import ws_frame  # noqa: E402

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MESSAGE_MAX = 64 * 1024 * 1024
FRAME_MAX = 16 * 1024 * 1024
# The step that ends a connection comes this long after the upgrade, so that
# the client is seen connected first.
TRIGGER_AFTER = 0.3

print_lock = threading.Lock()


def emit(line):
    with print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    for line in data.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            return value.strip()
    return None


def response(key, extra=b""):
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\n" + extra + b"\r\n")


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_client_frames(conn, n):
    """Reads the client's frames until its side ends, reporting its close."""
    try:
        read_frames(conn, n)
    except OSError:
        pass


def read_frames(conn, n):
    while True:
        head = read_exact(conn, 2)
        if head is None:
            return
        size = head[1] & 0x7F
        if size == 126:
            size = struct.unpack("!H", read_exact(conn, 2))[0]
        elif size == 127:
            size = struct.unpack("!Q", read_exact(conn, 8))[0]
        mask = read_exact(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = read_exact(conn, size)
        if mask is None or payload is None:
            return
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        if head[0] & 0x0F == 0x8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
            emit(f"client-close {n} {code}")


def drain(conn):
    while conn.recv(65536):
        pass


def serve(conn, n, behaviour, message):
    if behaviour == "silent":
        drain(conn)
        return
    if behaviour == "accept_close":
        return
    key = read_request(conn)
    if key is None:
        return
    if behaviour == "unauthorized":
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    if behaviour == "drip_header":
        for byte in response(key):
            conn.sendall(bytes([byte]))
            time.sleep(1)
        drain(conn)
        return
    if behaviour == "deflate":
        conn.sendall(response(key, b"Sec-WebSocket-Extensions: permessage-deflate\r\n"))
        conn.sendall(ws_frame(0x1, message))
        drain(conn)
        return
    if behaviour == "subprotocol":
        conn.sendall(response(key, b"Sec-WebSocket-Protocol: feed\r\n"))
        conn.sendall(ws_frame(0x1, message))
        drain(conn)
        return

    conn.sendall(response(key))
    if behaviour == "continuation_flood":
        threading.Thread(target=read_client_frames, args=(conn, n), daemon=True).start()
        chunk = b"x" * 65536
        conn.sendall(ws_frame(0x2, chunk, fin=False))
        emit(f"trigger {n}")
        block = ws_frame(0x0, chunk, fin=False) * 64
        blocks = 0
        try:
            while True:
                conn.sendall(block)
                blocks += 1
        finally:
            emit(f"flooded {blocks * 4} MiB {n}")
    if behaviour == "invalid_json_flood":
        bad = ws_frame(0x1, b'{"type":"update","symbols":[')
        for _ in range(100):
            start = time.monotonic()
            conn.sendall(bad * 100)
            time.sleep(max(0.0, 0.01 - (time.monotonic() - start)))
        conn.sendall(ws_frame(0x1, message))
        drain(conn)
        return
    if behaviour == "size_limit":
        payload = message + b" " * (MESSAGE_MAX - len(message))
        conn.sendall(ws_frame(0x1, payload[:FRAME_MAX], fin=False))
        for offset in range(FRAME_MAX, MESSAGE_MAX, FRAME_MAX):
            last = offset + FRAME_MAX >= MESSAGE_MAX
            conn.sendall(ws_frame(0x0, payload[offset:offset + FRAME_MAX], fin=last))
        drain(conn)
        return

    time.sleep(TRIGGER_AFTER)
    if behaviour == "over_size_limit_then_silence":
        # Only the last frame's one byte is past the limit: nothing of the
        # message is left in flight to end the client's teardown early.
        block = b" " * FRAME_MAX
        conn.sendall(ws_frame(0x2, block, fin=False))
        for _ in range(MESSAGE_MAX // FRAME_MAX - 1):
            conn.sendall(ws_frame(0x0, block, fin=False))
        conn.sendall(ws_frame(0x0, b" "))
    elif behaviour == "close_held_open":
        conn.sendall(ws_frame(0x8, struct.pack("!H", 1000)))
    elif behaviour == "bad_utf8_then_silence":
        conn.sendall(ws_frame(0x1, message))
        conn.sendall(ws_frame(0x1, b'"\xff\xfe"'))
    elif behaviour == "compressed_then_silence":
        conn.sendall(ws_frame(0x1, message))
        conn.sendall(ws_frame(0x1, b"\x00\x00\xff\xff", rsv1=True))
    else:
        raise SystemExit(f"unknown behaviour {behaviour}")
    emit(f"trigger {n}")
    # Reads whatever the client sends, answers nothing and keeps the
    # connection open, even once the client has ended its side.
    read_client_frames(conn, n)
    threading.Event().wait()


def handle(conn, n, behaviour, message):
    try:
        serve(conn, n, behaviour, message)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass
        emit(f"disconnect {n}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--behaviour", required=True)
    parser.add_argument("--message", default='{"type":"update","symbols":[]}')
    args = parser.parse_args()
    message = args.message.encode()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    emit(f"listening {listener.getsockname()[1]}")
    n = 0
    while True:
        conn, _ = listener.accept()
        n += 1
        emit(f"connect {n} {time.monotonic():.6f}")
        if args.behaviour == "accept_close":
            conn.close()
            continue
        threading.Thread(target=handle, args=(conn, n, args.behaviour, message), daemon=True).start()


main()
