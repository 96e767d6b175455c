"""The program under test on a terminal, two ways, both read back through
the kit's screen model:

- `Pane`: a private tmux server with one pane of a fixed size; the screen
  is what tmux captures of it. For tests that read screens and send keys.
- `PtyProgram`: the program on the slave side of a pseudo-terminal of this
  process; a thread reads everything it writes, timestamps every frame (one
  synchronized update, begin to end) and keeps the screen up to date, or,
  for a busy program, keeps the frames for the screen model to take in
  later. For measuring bytes, frames and the time from an input to the
  frame showing it.

Both are stopped by whoever started them.
"""

import fcntl
import itertools
import os
import shlex
import signal
import struct
import subprocess
import termios
import threading
import time

from .screen import Screen

# Where no configuration file is: the programs under test read none of the
# user's own (an absolute path, or quotewall would look in ~/.config).
NO_CONFIG_HOME = "/nonexistent/qwkit-no-config"

SYNC_BEGIN = b"\x1b[?2026h"
SYNC_END = b"\x1b[?2026l"


def wait_until(check, timeout, what, screen_text):
    """Calls `check()` until it gives a value other than None or False, and
    returns that value; `screen_text()` says what was on the screen when
    `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value is not None and value is not False:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}:\n{screen_text()}")
        time.sleep(0.05)


# ---------------------------------------------------------------------------
# tmux


class Pane:
    """A private tmux server with one pane of `cols` × `rows`, running `command`.

    The pane's TERM is tmux's own (tmux-256color or screen), which claims no
    24-bit colour; the pane keeps every colour it is sent, so COLORTERM says
    that it shows 24-bit colour, unless `env` says otherwise. The user's own
    configuration file is not read (NO_CONFIG_HOME), unless `env` says otherwise."""

    _ids = itertools.count()

    def __init__(self, command, env=None, cols=120, rows=40):
        self.socket = f"qw-pane-{os.getpid()}-{next(self._ids)}"
        self.env = dict(os.environ, SHELL="/bin/sh", COLORTERM="truecolor", XDG_CONFIG_HOME=NO_CONFIG_HOME)
        self.env.update(env or {})
        self.env.pop("TMUX", None)
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), command)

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
        last = [None]

        def check():
            last[0] = self.screen()
            return last[0] if condition(last[0]) else None

        try:
            return wait_until(check, timeout, what or condition, lambda: last[0])
        except TimeoutError as e:
            raise AssertionError(str(e)) from None

    def wait_text(self, needle, timeout=5.0):
        return self.wait_for(lambda s: s.has(needle), timeout, repr(needle))

    def close(self):
        try:
            self.tmux("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass


def shell_command(binary, *args, marker="BEFORE-QUOTEWALL"):
    """Shell line for a pane: a marker on the primary screen, the program,
    its exit status, then a sleep that keeps the pane and its screen
    unchanged until the server is killed."""
    line = " ".join(shlex.quote(a) for a in (binary, *args))
    return f"echo {marker}; {line}; echo EXIT=$?; exec sleep 600"


# ---------------------------------------------------------------------------
# A pseudo-terminal of this process


def set_window_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Frame:
    __slots__ = ("time", "size")

    def __init__(self, t, size):
        self.time, self.size = t, size


class PtyProgram:
    """`argv` on a new pseudo-terminal of `cols` × `rows`; see the module's
    description. `frames` holds the time and size of every frame so far.

    With `screen_later` the reader thread only cuts, times and keeps the
    frames, and `catch_up` takes them into the screen afterwards: the screen
    model costs more per frame than the program does, and a reader busy with
    it while the program writes sixty frames a second would read them late
    and take the measuring side's delay for the program's."""

    def __init__(self, argv, cols, rows, env=None, screen_later=False):
        self.master, slave = os.openpty()
        set_window_size(slave, cols, rows)
        env = {**os.environ, "TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
               "XDG_CONFIG_HOME": NO_CONFIG_HOME, **(env or {})}
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.screen = Screen(cols, rows)
        self.total_bytes = 0
        self.frames = []
        self.lock = threading.Condition()
        self.on_frame = None  # called in the reader thread after each frame, with its time
        self.screen_later = screen_later
        self._later = []  # (time, bytes) of the frames the screen has not taken in yet
        self._pending = b""
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                break
            t = time.monotonic()
            if not chunk:
                break
            with self.lock:
                self.total_bytes += len(chunk)
                self._pending += chunk
                while True:
                    end = self._pending.find(SYNC_END)
                    if end < 0:
                        break
                    end += len(SYNC_END)
                    frame, self._pending = self._pending[:end], self._pending[end:]
                    begin = frame.find(SYNC_BEGIN)
                    self.frames.append(Frame(t, len(frame) - max(begin, 0)))
                    if self.screen_later:
                        self._later.append((t, frame))
                        continue
                    self.screen.feed(frame.decode("utf-8", "replace"))
                    if self.on_frame:
                        self.on_frame(t)
                self.lock.notify_all()

    def catch_up(self, on_frame=None):
        """With `screen_later`: takes the frames kept so far into the screen,
        in order, calling `on_frame(time, screen)` after each. The reader
        waits meanwhile, so this belongs between measurements."""
        with self.lock:
            frames, self._later = self._later, []
            for t, frame in frames:
                self.screen.feed(frame.decode("utf-8", "replace"))
                if on_frame:
                    on_frame(t, self.screen)

    def wait_for(self, condition, timeout, what):
        """Waits until `condition(screen)` holds after some frame; returns its value."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                self.catch_up()
                value = condition(self.screen)
                if value is not None and value is not False:
                    return value
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError(f"timed out waiting for {what}; the screen:\n{self.screen.text()}")
                self.lock.wait(min(left, 0.2))

    def counters(self):
        """Bytes written and frames drawn so far."""
        with self.lock:
            return self.total_bytes, len(self.frames)

    def resize(self, cols, rows):
        set_window_size(self.master, cols, rows)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kib(self, field="VmRSS"):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError(f"no {field}")

    def reset_peak(self):
        """Sets the peak resident size (VmHWM) to the current one."""
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def time_to_frame(self, send, expect, what, timeout=5.0):
        """Seconds from `send()` (which does the sending and returns the
        time.monotonic() it counts from) to the first frame after which
        `expect(screen)` holds. Not with `screen_later`."""
        seen = {}

        def on_frame(t):
            if "t" not in seen and expect(self.screen):
                seen["t"] = t

        with self.lock:
            self.on_frame = on_frame
        try:
            sent = send()
            self.wait_for(lambda s: "t" in seen, timeout, what)
        finally:
            with self.lock:
                self.on_frame = None
        return seen["t"] - sent

    def send_key(self, key):
        """Writes `key`; returns time.monotonic() from just before."""
        sent = time.monotonic()
        os.write(self.master, key)
        return sent

    def key_latency(self, key, expect, what):
        """Milliseconds from writing `key` to the first frame for which
        `expect(screen)` holds."""
        return self.time_to_frame(lambda: self.send_key(key), expect, what) * 1000.0

    def close(self, quit_key=b"q"):
        if self.proc.poll() is None:
            try:
                os.write(self.master, quit_key)
                self.proc.wait(timeout=3)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        self._reader.join(timeout=3)
        try:
            os.close(self.master)
        except OSError:
            pass
