"""The kit's scripted QUIC feed server (quic_test_server) as a child process."""

import subprocess


class QuicServer:
    """quic_test_server on a free loopback port, serving the lines of
    `messages` (a file) after the login, or replying `reply` to it; `port` is
    where it listens. It serves until close(), which ends its standard input."""

    def __init__(self, binary, cert, key, messages, reply=None):
        args = [binary, cert, key, "--address", "127.0.0.1", "--messages", messages]
        if reply is not None:
            args += ["--reply", reply]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        if ready[:1] != ["port"]:
            self.close()
            raise RuntimeError(f"the QUIC server did not start: {ready!r}")
        self.port = int(ready[1])
        self.url = f"quic://127.0.0.1:{self.port}"

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
