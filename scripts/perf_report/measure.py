"""Step 1 of the report: the raw results. The benchmarks under the build
run with JSON output; the real program runs in a pseudo-terminal of the
kit (qwkit.PtyProgram) against the demo simulator and against feeds served
from this process (qwkit.FeedServer, qwkit.StreamingFeed), all on
127.0.0.1."""

import asyncio
import contextlib
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

import websockets

from qwkit import FeedServer, PtyProgram, Simulator, StreamingFeed
from qwkit.market import row as feed_row

from .params import (BUSY_RATE, BUSY_SECONDS, COLS, FEED_SECONDS, FRAME_RATE_SECONDS, IDLE_SECONDS, KEY_LATENCY_GAP,
                     KEY_SAMPLES, LARGE_MESSAGES_MIB, LATENCY_GAP, LATENCY_RUNS, LATENCY_SAMPLES, ROWS, SEED)

CONNECTED = re.compile(r"Connected\s+│\s+(\d+) symbols")
POSITION = re.compile(r"q:quit\s+(\d+)/(\d+)")

# ---------------------------------------------------------------------------
# Benchmarks


def run_bench(exe, bench_filter=None, extra=(), timeout=300):
    """The benchmarks of `exe` matching `bench_filter`, as Google Benchmark's
    JSON entries keyed by name."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [exe, f"--benchmark_out={out.name}", "--benchmark_out_format=json", *extra]
        if bench_filter:
            cmd.append(f"--benchmark_filter={bench_filter}")
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout)
        data = json.load(open(out.name))
    entries = data["benchmarks"]
    medians = {b["run_name"]: b for b in entries if b.get("aggregate_name") == "median"}
    if medians:  # repeated runs: the median of each, steadier on a shared machine
        return medians
    return {b["name"]: b for b in entries if b.get("run_type", "iteration") == "iteration"}


# ---------------------------------------------------------------------------
# quotewall in a pseudo-terminal


@contextlib.contextmanager
def running(binaries, feed, screen_later=False):
    """The real program against `feed` on a pseudo-terminal of COLS x ROWS;
    closed, and then the feed, when the block ends."""
    with contextlib.closing(feed):
        # A terminal of 24-bit colour, whatever runs the report: the figures
        # stay those of the same output from run to run.
        qw = PtyProgram([binaries["quotewall"], "--url", feed.url], COLS, ROWS, env={"COLORTERM": "truecolor"},
                        screen_later=screen_later)
        try:
            yield qw
        finally:
            qw.close()


def simulator(binaries, *args):
    return Simulator(binaries["sim"], *args, seed=SEED)


def scripted_feed(messages):
    """A feed served from this process, started; pings once a second."""
    feed = FeedServer(messages, ping_every=1.0)
    feed.start()
    return feed


EMPTY_SNAPSHOT = '{"type":"snapshot","symbols":[]}'


def wait_connected(qw, at_least=0, timeout=30.0):
    """Waits for the status line to say Connected with at least `at_least`
    symbols; returns the count it shows."""
    def connected(screen):
        for line in screen.lines[:8]:
            m = CONNECTED.search(line)
            if m and int(m.group(1)) >= at_least:
                return int(m.group(1))
        return None
    return qw.wait_for(connected, timeout, f"Connected with at least {at_least} symbols")


def watch(qw, seconds):
    """What the program writes and the CPU it uses over the next `seconds`."""
    bytes0, frames0 = qw.counters()
    cpu0, t0 = qw.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    bytes1, frames1 = qw.counters()
    cpu1, t1 = qw.cpu_seconds(), time.monotonic()
    return {"seconds": t1 - t0, "bytes": bytes1 - bytes0, "written_frames": frames1 - frames0,
            "cpu_percent": 100.0 * (cpu1 - cpu0) / (t1 - t0)}


def snapshot_bytes(url):
    """Size of the first message (the snapshot) a feed sends on connect."""
    async def first():
        async with websockets.connect(url, max_size=None) as ws:
            message = await asyncio.wait_for(ws.recv(), 30)
            return len(message.encode() if isinstance(message, str) else message)
    return asyncio.run(first())


def row(sym, last, vol, chg=1.0):
    """A row of the scripted feeds: every field set, so that none shows empty."""
    return feed_row(sym, f"{sym} Holdings", last, chg, vol, last * vol, rvol=1.5, float_shares=10_000_000, gap=0.5,
                    hod=999.0, sector="Technology", mcap=1e9)


# ---------------------------------------------------------------------------
# The measurements of the running program


def measure_idle(binaries, results):
    """10,000 symbols standing still: bytes per frame, CPU, RSS, full redraw."""
    sim = simulator(binaries, "--static", "--symbols", "10000")
    with running(binaries, sim) as qw:
        results["idle_symbols"] = wait_connected(qw, at_least=1)
        results["snapshot_10k_bytes"] = snapshot_bytes(sim.url)
        time.sleep(1.0)  # the after-hours list and the first frames after the snapshot
        results["idle"] = watch(qw, IDLE_SECONDS)
        results["rss_10k_kib"] = qw.rss_kib()

        # Full redraw: a size change makes the next frame clear the screen
        # and draw every cell; the frame after the size comes back is a
        # complete 200x60 screen.
        qw.resize(COLS, ROWS - 1)
        time.sleep(0.4)
        _, before = qw.counters()
        qw.resize(COLS, ROWS)
        qw.wait_for(lambda s: len(qw.frames) > before, 2.0, "the frame after the resize")
        with qw.lock:
            results["full_redraw_bytes"] = qw.frames[before].size


def measure_feed(binaries, results):
    """The demo feed at its default rate: bytes per frame and CPU."""
    with running(binaries, simulator(binaries)) as qw:
        results["feed_symbols"] = wait_connected(qw, at_least=1)
        time.sleep(1.0)
        results["feed"] = watch(qw, FEED_SECONDS)


def measure_rss(binaries, results):
    """Resident memory with 0 symbols (scripted feed) and 100,000 (simulator)."""
    with running(binaries, scripted_feed([EMPTY_SNAPSHOT])) as qw:
        wait_connected(qw, at_least=0, timeout=10)
        time.sleep(1.0)
        results["rss_0_kib"] = qw.rss_kib()

    sim = simulator(binaries, "--static", "--symbols", "100000")
    with running(binaries, sim) as qw:
        results["rss_100k_symbols"] = wait_connected(qw, at_least=90000, timeout=60)
        results["snapshot_100k_bytes"] = snapshot_bytes(sim.url)
        time.sleep(1.0)
        results["rss_100k_kib"] = qw.rss_kib()


# How soon the screen follows the feed and the keys. The program runs with
# the kit's screen_later: while it runs, the measuring side only sends and
# times what it reads; the frames are taken into the screen model afterwards
# and each sample is matched with the first frame that shows it.

WATCHED = "PERF"  # the watched row: first by volume, its prices above any other row's


def symbol(i):
    """A distinct symbol of up to four letters for each i below 26**4."""
    letters = ""
    for _ in range(4):
        letters = chr(65 + i % 26) + letters
        i //= 26
    return "Q" + letters


def latency_market(count):
    """`count` symbols below the watched row in volume and price, and a
    stream of one-row updates of them."""
    rng = random.Random(int(SEED))

    def moved(sym):
        return row(sym, round(rng.uniform(1, 90), 2), rng.randrange(1000, 10**9 // 2), round(rng.uniform(-9, 9), 2))

    rows = [moved(symbol(i)) for i in range(count)]
    stream = [json.dumps({"type": "update", "symbols": [moved(rows[rng.randrange(count)]["sym"])]})
              for _ in range(min(count, 20000))]
    return rows, stream


def probe_times(qw, probes, shows):
    """Milliseconds from each probe's send to the first frame read after it
    for which `shows(probe, screen)` holds. A probe a later one overtook
    before any frame showed it counts as missed (None)."""
    index = 0

    def on_frame(t, screen):
        nonlocal index
        while index < len(probes) and probes[index][1] <= t:
            if shows(probes[index], screen):
                probes[index][2] = t
                index += 1
            elif index + 1 < len(probes) and probes[index + 1][1] <= t:
                index += 1
            else:
                break
    qw.catch_up(on_frame)
    return [None if seen is None else (seen - sent) * 1000.0 for _, sent, seen in probes]


def update_latencies(qw, feed, count):
    """`count` updates of the watched row, LATENCY_GAP apart, each with a
    price shown nowhere else; ms each, None where missed."""
    rng = random.Random(int(SEED))
    probes = []
    for i in range(count):
        price = f"{2000 + i}.{rng.randrange(100):02d}"
        update = json.dumps({"type": "update", "symbols": [row(WATCHED, float(price), 10**12)]})
        probes.append([f" {price} ", feed.send(update), None])
        time.sleep(rng.uniform(*LATENCY_GAP))
    time.sleep(0.5)

    def shows(probe, screen):
        line = next((line for line in screen.lines if line.startswith(f"│ {WATCHED} ")), "")
        return probe[0] in line
    return probe_times(qw, probes, shows)


def key_latencies(qw, count):
    """j and k in turn, KEY_LATENCY_GAP apart, each seen when the position
    moves; ms each, None where missed."""
    rng = random.Random(int(SEED))
    probes = []
    for i in range(count):
        down = i % 2 == 0
        probes.append(["2" if down else "1", qw.send_key(b"j" if down else b"k"), None])
        time.sleep(rng.uniform(*KEY_LATENCY_GAP))
    time.sleep(0.5)

    def shows(probe, screen):
        return any((m := POSITION.search(line)) and m.group(1) == probe[0] for line in screen.lines[-3:])
    return probe_times(qw, probes, shows)


def measure_latency(binaries, results, samples=LATENCY_SAMPLES):
    """Each run of LATENCY_RUNS: the watched row's updates from the server's
    send to the terminal; in the large run also keys, and the frames written
    and CPU used a second under its stream."""
    out = results["latency"] = {}
    for name, others, rate in LATENCY_RUNS:
        rows, stream = latency_market(others)
        feed = StreamingFeed([json.dumps({"type": "snapshot", "symbols": rows + [row(WATCHED, 100.0, 10**12)]})],
                             stream if rate else (), rate)
        with running(binaries, feed, screen_later=True) as qw:
            wait_connected(qw, at_least=others + 1, timeout=120)
            feed.streaming.set()
            time.sleep(2.0 if rate else 1.0)
            qw.catch_up()
            base = {"symbols": others + 1, "rate": rate}
            out[name] = dict(base, samples_ms=update_latencies(qw, feed, samples), load=load_average())
            if name != "large":
                continue
            out["large_keys"] = dict(base, samples_ms=key_latencies(qw, samples), load=load_average())
            _, frames0 = qw.counters()
            cpu0, t0 = qw.cpu_seconds(), time.monotonic()
            time.sleep(FRAME_RATE_SECONDS)
            _, frames1 = qw.counters()
            cpu1, t1 = qw.cpu_seconds(), time.monotonic()
            out["large_frames"] = dict(base, seconds=t1 - t0, frames=frames1 - frames0,
                                       cpu_percent=100.0 * (cpu1 - cpu0) / (t1 - t0), load=load_average())


def measure_busy(binaries, results, key="busy"):
    """100,000 symbols with the simulator updating BUSY_RATE rows a second:
    CPU and resident memory."""
    with running(binaries, simulator(binaries, "--symbols", "100000", "--rate", str(BUSY_RATE))) as qw:
        symbols = wait_connected(qw, at_least=90000, timeout=60)
        time.sleep(2.0)
        busy = watch(qw, BUSY_SECONDS)
        results[key] = {"symbols": symbols, "seconds": busy["seconds"], "cpu_percent": busy["cpu_percent"],
                        "rss_kib": qw.rss_kib()}


def scroll_samples(qw, count):
    """Key to frame, in ms: j and k in turn, each seen when the help line's
    position moves."""
    samples = []
    for i in range(count):
        down = i % 2 == 0
        want = "2" if down else "1"
        samples.append(qw.key_latency(b"j" if down else b"k",
                                      lambda s, want=want: any((m := POSITION.search(line)) and m.group(1) == want
                                                               for line in s.lines[-3:]),
                                      f"position {want} after a key"))
        time.sleep(random.uniform(0.02, 0.12))
    return samples


def measure_million(binaries, results):
    """1,000,000 symbols: a snapshot of what fits in one message and updates
    that add the rest. Keys while they arrive and after; resident memory."""
    with running(binaries, simulator(binaries, "--static", "--symbols", "1000000")) as qw:
        first = wait_connected(qw, at_least=1, timeout=120)
        during = scroll_samples(qw, 6)
        arrived_during = wait_connected(qw, at_least=0)
        symbols = wait_connected(qw, at_least=900000, timeout=300)
        time.sleep(2.0)
        after = scroll_samples(qw, KEY_SAMPLES)
        results["million"] = {"first_symbols": first, "symbols_after_keys": arrived_during, "symbols": symbols,
                              "keys_while_arriving_ms": during, "keys_ms": after, "rss_kib": qw.rss_kib()}


def zeros_update(mib):
    head, tail = '{"type":"update","symbols":[0', "]}"
    count = (mib * 2**20 - len(head) - len(tail)) // 2
    return head + ",0" * count + tail


def measure_large_messages(binaries, results, key="large"):
    """Resident memory around one large update that holds no row: the growth
    at its peak and what is left a second after it, over the level before."""
    out = {}
    for mib in LARGE_MESSAGES_MIB:
        feed = scripted_feed([EMPTY_SNAPSHOT])
        try:
            with running(binaries, feed) as qw:
                wait_connected(qw, at_least=0, timeout=10)
                feed.connected.wait(10)
                time.sleep(1.0)
                text = zeros_update(mib)
                before = qw.rss_kib()
                qw.reset_peak()
                # In frames of at most 8 MiB: the client refuses frames over 16 MiB.
                feed.send([text[i:i + 2**23] for i in range(0, len(text), 2**23)], timeout=300)
                # Messages are applied in order: once this row shows, the large one is done.
                feed.send(json.dumps({"type": "update", "symbols": [row("DONE", 1.0, 1)]}))
                wait_connected(qw, at_least=1, timeout=600)  # an earlier build took minutes here
                peak = qw.rss_kib("VmHWM")
                time.sleep(1.0)
                out[mib] = {"bytes": len(text), "before_kib": before, "peak_kib": peak, "after_kib": qw.rss_kib()}
        except RuntimeError as e:  # an earlier build may never get there: say so, keep the rest
            print(f"perf-report: {mib} MiB message: {str(e).splitlines()[0]}", file=sys.stderr)
    results[key] = out


# ---------------------------------------------------------------------------
# The machine and the build


def load_average():
    with open("/proc/loadavg") as f:
        return " / ".join(f.read().split()[:3])


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def git_commit(root, reports):
    """HEAD, and whether tracked files other than the reports differ from it."""
    try:
        out = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                             text=True, timeout=10, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no", "--", ".",
                                *(f":!{os.path.relpath(r, root)}" for r in reports)],
                               capture_output=True, text=True, timeout=10).stdout.strip()
        return out + (" with local changes" if dirty else "")
    except (OSError, subprocess.SubprocessError):
        return "unknown"


# ---------------------------------------------------------------------------


def measure(build, binaries, step, before=None, latency_samples=LATENCY_SAMPLES):
    """Step 1: the raw results, benchmarks and runs of the program."""
    quick = ["--benchmark_min_time=0.3", "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"]
    bench = {}
    step("market_bench")
    # The shares compare benchmarks run apart: their repetitions interleave,
    # so that a slower spell of a shared machine falls on both sides alike.
    interleaved = ["--benchmark_min_time=0.2", "--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                   "--benchmark_report_aggregates_only=true"]
    bench["market"] = run_bench(binaries["market_bench"],
                                "BM_Snapshot(ParseOnly|DecodeOnly|DecodeApply)|BM_Updates|BM_MemoryPerSymbol", interleaved)
    step("ui_bench")
    bench["ui"] = run_bench(binaries["ui_bench"], None, quick, timeout=1200)  # a million symbols take a while
    step("term_bench")
    bench["term"] = run_bench(binaries["term_bench"], None, quick)
    step("ws_feed_bench")
    bench["ws"] = run_bench(binaries["ws_feed_bench"])
    step("quic_feed_bench")
    bench["quic"] = run_bench(binaries["quic_feed_bench"])
    step("keys_bench")
    bench["keys"] = run_bench(binaries["keys_bench"], None, quick)

    run = {}
    step("idle client, 10,000 symbols")
    measure_idle(binaries, run)
    step("demo feed")
    measure_feed(binaries, run)
    step("latency: " + ", ".join(name for name, _, _ in LATENCY_RUNS))
    measure_latency(binaries, run, latency_samples)
    step("resident memory")
    measure_rss(binaries, run)
    step(f"100,000 symbols, {BUSY_RATE:,} rows/s")
    measure_busy(binaries, run)
    step("1,000,000 symbols")
    measure_million(binaries, run)
    step("large messages")
    measure_large_messages(binaries, run)

    if before:
        # The goal figures again with the earlier build, in the same run.
        goal_filter = "BM_Frame(VolumeTab|AllTabWithSearch)/(10000|100000)$|BM_(HeaderFigures|VolumeTabView)/100000$"
        step("earlier build: market_bench")
        bench["before"] = {"market": run_bench(before["market_bench"], "BM_Snapshot(ParseOnly|DecodeApply)|BM_Updates",
                                               quick)}
        step("earlier build: ui_bench")
        bench["before"]["ui"] = run_bench(before["ui_bench"], goal_filter, quick)
        b = run["before"] = {}
        for what, how in (("idle client", measure_idle),
                          ("latency", lambda binaries, b: measure_latency(binaries, b, latency_samples)),
                          ("resident memory", measure_rss), (f"100,000 symbols, {BUSY_RATE:,} rows/s", measure_busy),
                          ("large messages", measure_large_messages)):
            step(f"earlier build: {what}")
            try:
                how(before, b)
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                print(f"perf-report: earlier build, {what}: {str(e).splitlines()[0]}", file=sys.stderr)
    return bench, run
