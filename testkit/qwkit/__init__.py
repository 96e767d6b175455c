"""The Python side of the test kit, shared by the end-to-end tests
(tests/e2e) and scripts/perf-report:

- screen    a screen model that turns what the program writes (or what tmux
            captures of it) into text and styles
- terminal  the program on a terminal: a tmux pane, or a pseudo-terminal
            whose frames are timed
- feed      WebSocket feeds on loopback: scripted, or streaming at a rate;
            and the one writer of server frames, also for the feed tests'
            own servers
- quic      the scripted QUIC feed server as a child process
- sim       the demo simulator as a child process
- market    feed rows and the scripted market the end-to-end tests serve
- certs     server certificates from the kit's issuer

Imported from its folder, without installing anything:

    sys.path.insert(0, "<repository>/testkit")
    import qwkit

Everything listens on 127.0.0.1 only and is stopped by whoever started it.
"""

from .certs import issue_server_certificate
from .feed import FEED_PATH, FeedServer, StreamingFeed, ws_frame, ws_frame_header
from .quic import QuicServer
from .screen import PLAIN, Screen, Style
from .sim import Simulator
from .terminal import Pane, PtyProgram, shell_command

__all__ = ["FEED_PATH", "FeedServer", "PLAIN", "Pane", "PtyProgram", "QuicServer", "Screen", "Simulator", "Style",
           "StreamingFeed", "issue_server_certificate", "shell_command", "ws_frame", "ws_frame_header"]
