"""Pieces of the end-to-end tests: a tmux pane to run quotewall in and read
its screen, and test certificates; the screen model, the scripted WebSocket
feed and the simulator come from the kit (tools/testkit/qwkit.py).

Everything listens on 127.0.0.1 only and is stopped by the test that started it.
"""

import itertools
import os
import random
import shlex
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testkit"))

from qwkit import FeedServer, Screen, Simulator  # noqa: E402

__all__ = ["FeedServer", "Pane", "Screen", "Simulator", "issue_server_certificate", "quotewall_command", "temp_dir"]

COLS, ROWS = 120, 40

# ---------------------------------------------------------------------------
# quotewall in a tmux pane, its screen read back with the kit's model


class Pane:
    """A private tmux server with one pane of a fixed size, running `command`.

    The pane's TERM is tmux's own (tmux-256color or screen), which claims no
    24-bit colour; the pane keeps every colour it is sent, so COLORTERM says
    that it shows 24-bit colour, unless `env` says otherwise."""

    _ids = itertools.count()

    def __init__(self, command, env=None):
        self.socket = f"qw-e2e-{os.getpid()}-{next(self._ids)}"
        self.env = dict(os.environ, SHELL="/bin/sh", COLORTERM="truecolor", **(env or {}))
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

    def capture(self):
        """The pane's screen as text with its SGR sequences."""
        return self.tmux("capture-pane", "-p", "-e")

    def screen(self):
        return Screen.from_capture(self.capture())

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
