"""The run's parameters: what the measurements do and what the figures and
the page say about them."""

COLS, ROWS = 200, 60
SEED = "7"
# The program draws a frame when something changed, at most --max-fps a
# second (60 unless told); with nothing to wake it, its loop passes every
# 100 ms (the feed line's clock, the alert marks) and writes nothing.
MAX_FPS = 60
FRAME_BUDGET_MS = 1000.0 / MAX_FPS
IDLE_PASS_MS = 100.0

IDLE_SECONDS = 10.0
FEED_SECONDS = 10.0
BUSY_SECONDS = 10.0
BUSY_RATE = 1000  # updated rows a second from the simulator, mostly one row a message
KEY_SAMPLES = 20
LARGE_MESSAGES_MIB = (8, 60)  # an update of [0,0,0,...]: no row at all, as large as the transports allow
IDLE_CPU_GOAL = 3.0  # percent of one core

# How soon the screen follows: updates of one row sent LATENCY_GAP seconds
# apart (sparse: one every 150-350 ms) while the rest of the market streams.
# Each run: its name, the symbols of the snapshot besides the watched one,
# and the one-row messages a second streamed meanwhile.
LATENCY_SAMPLES = 200
LATENCY_GAP = (0.15, 0.35)
LATENCY_RUNS = (("sparse", 20, 0), ("stream_1k", 1000, 1000), ("large", 100_000, 10_000))
KEY_LATENCY_GAP = (0.08, 0.16)  # keys in the large run, as many as the updates
FRAME_RATE_SECONDS = 10.0  # frames a second written under the large run's stream
