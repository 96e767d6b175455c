"""The run's parameters: what the measurements do and what the figures and
the page say about them."""

COLS, ROWS = 200, 60
FRAME_PERIOD_MS = 100.0  # the program draws a frame, then waits up to 100 ms for a key
SEED = "7"

IDLE_SECONDS = 10.0
FEED_SECONDS = 10.0
BUSY_SECONDS = 10.0
BUSY_RATE = 1000  # updated rows a second from the simulator, mostly one row a message
KEY_SAMPLES = 20
LARGE_MESSAGES_MIB = (8, 60)  # an update of [0,0,0,...]: no row at all, as large as the transports allow
LATENCY_SAMPLES = 100
LATENCY_GOAL_MS = FRAME_PERIOD_MS + 10.0
IDLE_CPU_GOAL = 3.0  # percent of one core
