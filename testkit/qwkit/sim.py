"""The demo simulator, quotewall-sim, as a child process."""

import re
import subprocess
import threading


class Simulator:
    """quotewall-sim on a free loopback port; `url` is the feed it serves."""

    def __init__(self, binary, *args, seed="7"):
        self.drain = None
        self.proc = subprocess.Popen([binary, "--port", "0", "--seed", seed, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on (ws://\S+)", line)
        if not m:
            self.close()
            raise RuntimeError(f"quotewall-sim did not start: {line!r}")
        self.url = m.group(1)
        # Keeps its output pipe drained, whatever else it prints.
        self.drain = threading.Thread(target=self.proc.stdout.read, daemon=True)
        self.drain.start()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # The pipe is at its end once the program has: the reader returns, and the pipe is closed.
        if self.drain is not None:
            self.drain.join(timeout=5)
        if not self.proc.stdout.closed and (self.drain is None or not self.drain.is_alive()):
            self.proc.stdout.close()
