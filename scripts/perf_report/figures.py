"""Step 2 of the report: the figures, by stable key. Every number the page
shows is here, worked out once from the raw results; the page only formats
them. These keys are those of docs/performance.json."""

import statistics

from .params import BUSY_RATE, FRAME_BUDGET_MS, IDLE_CPU_GOAL, IDLE_PASS_MS, MAX_FPS

FRAME_SIZES = (1000, 10000, 100000)
RSS_SIZES = (10000, 100000)
TERM_CASES = (("unchanged", "BM_ComposeAndDiff_Unchanged"),
              ("five_percent", "BM_ComposeAndDiff_FivePercentChanged"),
              ("full_redraw", "BM_ComposeAndDiff_FullRedraw"))
DETAILS = (("market", ("BM_SnapshotParseOnly", "BM_SnapshotDecodeOnly", "BM_SnapshotDecodeApply",
                       "BM_UpdatesParseOnly", "BM_UpdatesDecodeOnly", "BM_UpdatesDecodeApply")),
           ("ui", tuple(f"{b}/{n}" for b in ("BM_FrameVolumeTab", "BM_FrameAllTabWithSearch") for n in FRAME_SIZES)
            + tuple(f"{b}/{n}" for b in ("BM_HeaderFigures", "BM_VolumeTabView") for n in (10000, 100000))
            + ("BM_FrameScanTab/100000", "BM_ScanFilterRate/100000")
            + tuple(f"BM_DetailView/{n}" for n in (10000, 100000))),
           ("ws", ("BM_ApplyOnly", "BM_FeedTask/ws", "BM_FeedTask/wss")))



def find(results, prefix):
    """The entry whose name is `prefix` or `prefix` followed by Google
    Benchmark's own suffixes (/manual_time, /iterations:N); with its name."""
    for name, entry in results.items():
        if name == prefix or name.startswith(prefix + "/"):
            rest = name[len(prefix):]
            if all(p in ("", "manual_time", "real_time") or p.startswith(("iterations:", "min_time:"))
                   for p in rest.split("/")):
                return entry
    raise KeyError(f"no benchmark {prefix!r} among {sorted(results)}")


def to_ms(entry, key="real_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry[key] * scale


def figure(value, unit, reference=None, goal=None, **extra):
    """One figure. `reference` is the key of the figure it is read against,
    or a fixed value as {"value", "unit", "what"}; `goal` is {"below": x} or
    {"equals": x}, in the figure's unit, and then `meets_goal` says whether
    the value meets it."""
    f = {"value": value, "unit": unit}
    if reference is not None:
        f["reference"] = reference
    if goal is not None:
        f["goal"] = goal
        if value is not None and "equals" in goal:
            f["meets_goal"] = value == goal["equals"]
        elif value is not None and "at_least" in goal:
            f["meets_goal"] = value >= goal["at_least"]
        elif value is not None and "at_most" in goal:
            f["meets_goal"] = value <= goal["at_most"]
        elif value is not None:
            f["meets_goal"] = value < goal["below"]
    f.update(extra)
    return f


# The goals of the scaling work on this table. `published` is the figure
# measured before that work (at 22d696e, as published then); with --baseline
# the same figure is also measured in this run with the earlier build.
# Each row: key, label, unit, goal, published, format.
SCALING_GOALS = (
    ("frame.100000.volume", "Frame composition, 100k symbols, Volume tab", "ms", {"below": 3.0}, 28.5, ".2f"),
    ("frame.100000.all_search", "Frame composition, 100k symbols, All tab with a search", "ms", {"below": 3.0},
     27.7, ".2f"),
    ("frame.10000.volume", "Frame composition, 10k symbols", "ms", {"below": 0.3}, 0.60, ".3f"),
    ("header.100000", "Header figures, 100k symbols", "ms", {"below": 1.5}, 12.6, ".2f"),
    ("scroll_key.100000", "Down / PageDown at 100k symbols (lock held, the slower)", "ms", {"below": 0.5}, 14.0,
     ".3f"),
    ("decode_share.snapshot", "Decode + apply vs parse-only, 10k snapshot", "%", {"at_least": 60.0}, 43.0, ".0f"),
    ("decode_share.updates", "Decode + apply vs parse-only, one-row updates", "%", {"at_least": 60.0}, 42.0, ".0f"),
    ("cpu.idle.10000", "CPU, idle client, 10k symbols", "% of a core", {"below": 0.3}, 1.8, ".2f"),
    ("cpu.busy.100000", f"CPU, 100k symbols, {BUSY_RATE:,} updated rows/s from the simulator", "% of a core",
     {"below": 10.0}, None, ".2f"),
    ("rss.100000", "Resident memory, 100k symbols, after the snapshot", "MiB", {"below": 80.0}, 141.0, ".1f"),
    ("frame.1000000.volume", "Frame composition, 1M symbols", "ms", {"below": 30.0}, None, ".1f"),
    ("rss.1000000", "Resident memory, 1M symbols", "MiB", {"below": 600.0}, None, ".1f"),
    ("keys.1000000.max", "Key to frame, 1M symbols, after it arrived (max)", "ms", None, None, ".0f"),
    ("idle_bytes", "Terminal bytes per pass of the idle loop", "bytes", {"equals": 0}, 0, ".1f"),
    ("config.load.32_scans", "Reading a configuration file with 32 scans", "ms", {"below": 5.0}, None, ".3f"),
)

# The goals of drawing frames as the feed changes (at most MAX_FPS a second)
# instead of on a 100 ms tick. `published` is the figure published while
# frames still came on the tick, where there was one; with --baseline the
# earlier build's figure is measured in this run too. Each row: key, label,
# unit, goal, published, format.
FRAME_GOALS = (
    ("latency.sparse.median", "Server → terminal, sparse updates (one every 150–350 ms), median", "ms",
     {"below": 3.0}, 52.6, ".1f"),
    ("latency.sparse.p99", "The same, p99", "ms", {"below": 10.0}, 98.0, ".1f"),
    ("latency.stream_1k.median", "The same while 1,000 other rows/s stream, median", "ms", {"below": 12.0}, None,
     ".1f"),
    ("latency.stream_1k.p99", "The same while 1,000 other rows/s stream, p99", "ms", {"below": 22.0}, None, ".1f"),
    ("latency.large.p99", "The same at 100,000 symbols while 10,000 rows/s stream, p99", "ms", {"below": 25.0}, None,
     ".1f"),
    ("latency.large_keys.p99", "Key → its frame at 100,000 symbols while 10,000 rows/s stream, p99", "ms",
     {"below": 25.0}, None, ".1f"),
    ("frames.large", "Frames written a second under a 10,000 messages/s stream", "frames/s",
     {"at_most": float(MAX_FPS)}, None, ".1f"),
)
# The latency runs by name, with what each times.
LATENCY_RUN_LABELS = (("sparse", "updates"), ("stream_1k", "updates"), ("large", "updates"), ("large_keys", "keys"))


def goal_values(bench, run):
    """The measured value of each goal row from one build's results; None
    where that build has no such benchmark or run."""
    m, ui, keys = bench.get("market", {}), bench.get("ui", {}), bench.get("keys", {})

    def ms(results, name):
        try:
            return to_ms(find(results, name))
        except KeyError:
            return None

    def share(prefix):
        try:
            return 100 * find(m, prefix + "DecodeApply")["bytes_per_second"] / find(m, prefix + "ParseOnly")[
                "bytes_per_second"]
        except KeyError:
            return None

    scroll = [x for x in (ms(keys, "BM_DownAfterUpdate/100000"), ms(keys, "BM_PageDownAfterUpdate/100000"))
              if x is not None]
    million = run.get("million")
    v = {
        "frame.100000.volume": ms(ui, "BM_FrameVolumeTab/100000"),
        "frame.100000.all_search": ms(ui, "BM_FrameAllTabWithSearch/100000"),
        "frame.10000.volume": ms(ui, "BM_FrameVolumeTab/10000"),
        "header.100000": ms(ui, "BM_HeaderFigures/100000"),
        # Without the kept count a scroll key builds the whole view: the
        # earlier build's cost is that of its view pass.
        "scroll_key.100000": max(scroll) if scroll else ms(ui, "BM_VolumeTabView/100000"),
        "decode_share.snapshot": share("BM_Snapshot"),
        "decode_share.updates": share("BM_Updates"),
        "cpu.idle.10000": run["idle"]["cpu_percent"] if "idle" in run else None,
        "cpu.busy.100000": run["busy"]["cpu_percent"] if "busy" in run else None,
        "rss.100000": run["rss_100k_kib"] / 1024 if "rss_100k_kib" in run else None,
        "frame.1000000.volume": ms(ui, "BM_FrameVolumeTab/1000000"),
        "rss.1000000": million["rss_kib"] / 1024 if million else None,
        "keys.1000000.max": max(million["keys_ms"]) if million else None,
        "idle_bytes": run["idle"]["bytes"] / (run["idle"]["seconds"] * 1000 / IDLE_PASS_MS) if "idle" in run
        else None,
        "config.load.32_scans": ms(keys, "BM_LoadConfig32Scans"),
    }
    return v


def large_message_figures(f, prefix, large):
    for mib, r in sorted((int(k), r) for k, r in large.items()):
        limit = (12 * r["bytes"] + 64 * 2**20) / 2**20
        f[f"{prefix}.{mib}.peak_growth"] = figure((r["peak_kib"] - r["before_kib"]) / 1024, "MiB",
                                                  goal={"below": limit})
        f[f"{prefix}.{mib}.left_after"] = figure((r["after_kib"] - r["before_kib"]) / 1024, "MiB",
                                                 goal={"below": 64.0})
        f[f"{prefix}.{mib}.before"] = figure(r["before_kib"] / 1024, "MiB")


def percentile(sorted_values, p):
    """The sample at rank p of the sorted samples (nearest rank)."""
    return sorted_values[min(len(sorted_values) - 1, int(round(p * (len(sorted_values) - 1))))]


def market_figures(f, m):
    """Decoding and applying against parsing the same bytes."""
    for kind, prefix in (("snapshot", "BM_Snapshot"), ("updates", "BM_Updates")):
        parse, apply = find(m, prefix + "ParseOnly"), find(m, prefix + "DecodeApply")
        f[f"market.{kind}.parse_only"] = figure(parse["bytes_per_second"] / 1e6, "MB/s")
        f[f"market.{kind}.decode_apply"] = figure(apply["bytes_per_second"] / 1e6, "MB/s",
                                                  reference=f"market.{kind}.parse_only")
        f[f"market.{kind}.decode_apply_share"] = figure(
            100 * apply["bytes_per_second"] / parse["bytes_per_second"], "%", reference=f"market.{kind}.parse_only")
        if kind == "updates":
            f["market.updates.parse_only_rate"] = figure(parse["items_per_second"], "items/s")
            f["market.updates.decode_apply_rate"] = figure(apply["items_per_second"], "messages/s",
                                                           reference="market.updates.parse_only_rate")


def frame_figures(f, ui):
    """Frame composition against the time between two frames at the default
    --max-fps."""
    budget = {"value": FRAME_BUDGET_MS, "unit": "ms", "what": f"frame budget at {MAX_FPS} frames/s"}
    for n in FRAME_SIZES:
        e = find(ui, f"BM_FrameVolumeTab/{n}")
        f[f"ui.frame.{n}.time"] = figure(to_ms(e), "ms", reference=budget)
        f[f"ui.frame.{n}.cpu_time"] = figure(to_ms(e, "cpu_time"), "ms")
        f[f"ui.frame.{n}.budget_share"] = figure(100 * to_ms(e) / FRAME_BUDGET_MS, "%", reference=budget)
    f["ui.frame.100000_over_10000"] = figure(to_ms(find(ui, "BM_FrameVolumeTab/100000")) /
                                             to_ms(find(ui, "BM_FrameVolumeTab/10000")), "x")


def term_figures(f, tb):
    """The terminal layer alone."""
    for case, name in TERM_CASES:
        e = find(tb, name)
        f[f"term.{case}.time"] = figure(to_ms(e) * 1000, "us")
        f[f"term.{case}.bytes_per_frame"] = figure(e["bytes_per_frame"], "bytes")


def run_figures(f, run):
    """The running program: bytes, frames and CPU, idle and with the demo
    feed. Idle, the loop passes every IDLE_PASS_MS and should write nothing;
    with the feed, frames follow it and each frame that wrote something counts."""
    for kind in ("idle", "feed"):
        r = run[kind]
        f[f"run.{kind}.symbols"] = figure(run[f"{kind}_symbols"], "symbols")
        f[f"run.{kind}.seconds"] = figure(r["seconds"], "s")
        f[f"run.{kind}.bytes"] = figure(r["bytes"], "bytes")
        f[f"run.{kind}.frames_with_output"] = figure(r["written_frames"], "frames")
        f[f"run.{kind}.frames_with_output_rate"] = figure(r["written_frames"] / r["seconds"], "frames/s")
        f[f"run.{kind}.cpu"] = figure(r["cpu_percent"], "%", **({"goal": {"below": IDLE_CPU_GOAL}}
                                                                  if kind == "idle" else {}))
    idle, feed = run["idle"], run["feed"]
    f["run.idle.bytes_per_pass"] = figure(idle["bytes"] / (idle["seconds"] * 1000 / IDLE_PASS_MS), "bytes",
                                          goal={"equals": 0})
    f["run.feed.bytes_per_frame"] = figure(feed["bytes"] / max(feed["written_frames"], 1), "bytes",
                                           reference="run.full_redraw.bytes")
    f["run.idle.cpu_per_pass"] = figure(idle["cpu_percent"] / 100 * IDLE_PASS_MS, "ms",
                                        reference="ui.frame.10000.cpu_time")
    f["run.full_redraw.bytes"] = figure(run["full_redraw_bytes"], "bytes",
                                        reference="term.full_redraw.bytes_per_frame")
    f["run.feed.full_redraw_share"] = figure(100 * f["run.feed.bytes_per_frame"]["value"] /
                                             run["full_redraw_bytes"], "%", reference="run.full_redraw.bytes")


def latency_summary(r):
    """The figures of one latency run: its samples sorted, what was missed,
    the median, p99 and the extremes, and the load while it ran."""
    seen = sorted(x for x in r["samples_ms"] if x is not None)
    return {"samples": seen, "count": len(seen), "missed": len(r["samples_ms"]) - len(seen),
            "min": seen[0] if seen else None, "median": statistics.median(seen) if seen else None,
            "p90": percentile(seen, 0.90) if seen else None, "p99": percentile(seen, 0.99) if seen else None,
            "max": seen[-1] if seen else None, "symbols": r["symbols"], "rate": r["rate"], "load": r["load"]}


def frame_goal_values(run):
    """The measured value of each row of FRAME_GOALS from one build's
    latency runs; None where that build has no such run."""
    lat = run.get("latency", {})
    v = {key: None for key, *_ in FRAME_GOALS}
    for name, _ in LATENCY_RUN_LABELS:
        if name in lat:
            s = latency_summary(lat[name])
            for stat in ("median", "p99"):
                if f"latency.{name}.{stat}" in v:
                    v[f"latency.{name}.{stat}"] = s[stat]
    if "large_frames" in lat:
        v["frames.large"] = lat["large_frames"]["frames"] / lat["large_frames"]["seconds"]
    return v


def latency_figures(f, run):
    """How soon the screen follows: each latency run's samples and summary,
    the frames under the large stream, and the goals beside the earlier
    build's figures when it was measured in this run."""
    lat = run.get("latency", {})
    for name, _ in LATENCY_RUN_LABELS:
        if name not in lat:
            continue
        s = latency_summary(lat[name])
        f[f"run.latency.{name}.samples"] = figure(s["samples"], "ms")
        for stat in ("count", "missed"):
            f[f"run.latency.{name}.{stat}"] = figure(s[stat], "samples")
        for stat in ("min", "median", "p90", "p99", "max"):
            f[f"run.latency.{name}.{stat}"] = figure(s[stat], "ms")
        f[f"run.latency.{name}.setting"] = figure(s["symbols"], "symbols", rate=s["rate"], load=s["load"])
    if "large_frames" in lat:
        r = lat["large_frames"]
        f["run.latency.large_frames.cpu"] = figure(r["cpu_percent"], "% of a core", load=r["load"])
    now = frame_goal_values(run)
    before = frame_goal_values(run["before"]) if "before" in run else {}
    for key, _, unit, goal, published, _ in FRAME_GOALS:
        extra = {"published_before": published}
        if key in before:
            extra["before_same_run"] = before[key]
        f[f"goal.{key}"] = figure(now[key], unit, goal=goal, **extra)


def memory_figures(f, m, run):
    """Resident memory beside the heap of the stored rows."""
    per_symbol = find(m, "BM_MemoryPerSymbol")["heap_bytes_per_symbol"]
    f["market.state_heap.per_symbol"] = figure(per_symbol, "bytes")
    f["run.rss.empty"] = figure(run["rss_0_kib"] / 1024, "MiB")
    for n in RSS_SIZES:
        f[f"run.rss.{n}"] = figure(run[f"rss_{n // 1000}k_kib"] / 1024, "MiB", reference="run.rss.empty")
        f[f"run.rss.{n}.over_empty"] = figure((run[f"rss_{n // 1000}k_kib"] - run["rss_0_kib"]) / 1024, "MiB")
        f[f"market.state_heap.{n}"] = figure(per_symbol * n / 2**20, "MiB", reference=f"run.rss.{n}.over_empty")
        f[f"run.snapshot.{n}"] = figure(run[f"snapshot_{n // 1000}k_bytes"] / 2**20, "MiB")


def feed_figures(f, ws, quic):
    """Feed throughput over each transport."""
    f["feed.apply_only.rate"] = figure(find(ws, "BM_ApplyOnly")["items_per_second"], "messages/s")
    f["feed.ws.rate"] = figure(find(ws, "BM_FeedTask/ws")["items_per_second"], "messages/s",
                               reference="feed.apply_only.rate")
    f["feed.wss.rate"] = figure(find(ws, "BM_FeedTask/wss")["items_per_second"], "messages/s",
                                reference="feed.apply_only.rate")
    quic_name = next(name for name in quic if name.startswith("BM_QuicFeedMessages"))
    f["feed.quic.rate"] = figure(quic[quic_name]["items_per_second"], "messages/s", reference="feed.ws.rate",
                                 benchmark=quic_name)


def goal_figures(f, bench, run):
    """The goals of the scaling work, with the earlier build's figures when
    it was measured in this run; the runs only some builds make."""
    now = goal_values(bench, run)
    before = goal_values(bench.get("before", {}), run.get("before", {})) if "before" in bench else {}
    for key, _, unit, goal, published, _ in SCALING_GOALS:
        extra = {"published_before": published}
        if key in before:
            extra["before_same_run"] = before[key]
        f[f"goal.{key}"] = figure(now[key], unit, goal=goal, **extra)
    if "million" in run:
        mr = run["million"]
        f["run.million.symbols"] = figure(mr["symbols"], "symbols")
        f["run.million.first_symbols"] = figure(mr["first_symbols"], "symbols")
        f["run.million.keys_while_arriving"] = figure(mr["keys_while_arriving_ms"], "ms")
        f["run.million.keys"] = figure(mr["keys_ms"], "ms")
    if "busy" in run:
        f["run.busy.symbols"] = figure(run["busy"]["symbols"], "symbols")
        f["run.busy.rss"] = figure(run["busy"]["rss_kib"] / 1024, "MiB")
    large_message_figures(f, "run.large_message", run.get("large", {}))
    large_message_figures(f, "before.large_message", run.get("before", {}).get("large", {}))


def detail_figures(f, m, ui, ws):
    """Every benchmark of the details table."""
    results = {"market": m, "ui": ui, "ws": ws}
    for group, names in DETAILS:
        for name in names:
            e = find(results[group], name)
            f[f"bench.{name}.time"] = figure(to_ms(e), "ms")
            f[f"bench.{name}.cpu_time"] = figure(to_ms(e, "cpu_time"), "ms")
            if "bytes_per_second" in e:
                f[f"bench.{name}.bytes_rate"] = figure(e["bytes_per_second"] / 1e6, "MB/s")
            if "items_per_second" in e:
                what = ("messages" if "Feed" in name or "Apply" in name else "symbols" if "Frame" in name
                        else "rows" if "Filter" in name else "items")
                f[f"bench.{name}.items_rate"] = figure(e["items_per_second"], f"{what}/s")
            if "msgs_per_cpu_s" in e:
                f[f"bench.{name}.cpu_rate"] = figure(e["msgs_per_cpu_s"], "messages per CPU second")


def figures(bench, run):
    """Every figure of the report, by key, in the order of docs/performance.json."""
    m, ui, tb, ws, quic = bench["market"], bench["ui"], bench["term"], bench["ws"], bench["quic"]
    f = {}
    market_figures(f, m)
    frame_figures(f, ui)
    term_figures(f, tb)
    run_figures(f, run)
    latency_figures(f, run)
    memory_figures(f, m, run)
    feed_figures(f, ws, quic)
    goal_figures(f, bench, run)
    detail_figures(f, m, ui, ws)
    return f
