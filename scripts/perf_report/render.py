"""Step 3 of the report: the Markdown page, from the figures alone (the
report that figures.py makes, or one read back from docs/performance.json).
Each section of the page is a function of its own; `render` puts them in
order."""

import statistics

from .figures import DETAILS, FRAME_GOALS, FRAME_SIZES, LATENCY_RUN_LABELS, RSS_SIZES, SCALING_GOALS, TERM_CASES
from .params import (BUSY_RATE, BUSY_SECONDS, FRAME_RATE_SECONDS, IDLE_PASS_MS, KEY_LATENCY_GAP, LATENCY_GAP,
                     MAX_FPS)


class Page:
    """The report being written out: its facts, its figures and the lines
    so far, with the formats every section uses."""

    def __init__(self, report):
        self.meta, self.params, self.fg = report["meta"], report["meta"]["params"], report["figures"]
        self.baseline = self.meta.get("baseline")
        self.lines = []

    def w(self, line):
        self.lines.append(line)

    def v(self, key):
        return self.fg[key]["value"]

    def rate(self, key):
        return f"{self.v(key):,.0f} {self.fg[key]['unit']}"

    def per_s(self, key):
        return f"{self.v(key):,.0f}/s"


def verdict(ok):
    return "meets the goal" if ok else "**misses the goal**"


def show(value, fmt, unit):
    return "not measured" if value is None else f"{value:{fmt}} {unit}"


def goal_text(goal, unit):
    return ("unchanged or better" if goal is None else
            f"< {goal['below']:g} {unit}" if "below" in goal else
            f"≥ {goal['at_least']:g} {unit}" if "at_least" in goal else
            f"≤ {goal['at_most']:g} {unit}" if "at_most" in goal else f"{goal['equals']} {unit}")


def heading(p):
    """The title, where and how it was measured, and the load on the machine."""
    w, meta = p.w, p.meta
    w("# Performance")
    w("")
    w(f"Measured {meta['date']} on this machine ({meta['cpu']}, {meta['cores']} cores) by "
      f"`scripts/perf-report {meta['build']}` (commit {meta['commit']}, build type {meta['build_type']}). "
      f"Run it again after `make bench` to regenerate this page; it builds nothing itself.")
    w("")
    w(f"Load average (1 / 5 / 15 min) at the start: {meta['load_start']}; at the end: {meta['load_end']}. "
      f"The machine has {meta['cores']} cores shared with other builds, so wall-clock times carry noise; "
      f"where a benchmark gives CPU time as well, both are shown.")
    w("")


def summary(p):
    """One line per headline figure, beside its reference or goal."""
    w, v, fg, params, rate, per_s = p.w, p.v, p.fg, p.params, p.rate, p.per_s
    w("## Summary")
    w("")
    w("| Figure | Measured | Reference or goal (same run) | |")
    w("|---|---|---|---|")
    w(f"| Snapshot of 10,000 symbols: decode + apply | {rate('market.snapshot.decode_apply')} "
      f"| parse only: {rate('market.snapshot.parse_only')} "
      f"| {v('market.snapshot.decode_apply_share'):.0f}% of parse-only |")
    w(f"| 10,000 one-row updates: decode + apply | {rate('market.updates.decode_apply')} "
      f"({per_s('market.updates.decode_apply_rate')}) "
      f"| parse only: {rate('market.updates.parse_only')} "
      f"({per_s('market.updates.parse_only_rate')}) "
      f"| {v('market.updates.decode_apply_share'):.0f}% of parse-only |")
    for n in FRAME_SIZES:
        w(f"| Frame composition, {n:,} symbols (Volume tab) | {v(f'ui.frame.{n}.time'):.2f} ms "
          f"(CPU {v(f'ui.frame.{n}.cpu_time'):.2f} ms) | frame budget at {params['max_fps']} frames/s: "
          f"{1000 / params['max_fps']:.1f} ms | {v(f'ui.frame.{n}.budget_share'):.1f}% of it |")
    idle_bytes = fg["run.idle.bytes_per_pass"]
    w(f"| Terminal bytes per pass of the idle loop (10,000 symbols standing still, a pass every "
      f"{params['idle_pass_ms']:g} ms) | {idle_bytes['value']:.1f} "
      f"({v('run.idle.bytes'):,} bytes in {v('run.idle.seconds'):.1f} s) | goal {idle_bytes['goal']['equals']} "
      f"| {verdict(idle_bytes['meets_goal'])} |")
    w(f"| Terminal bytes per frame, demo feed at its default rate | {v('run.feed.bytes_per_frame'):,.0f} "
      f"({v('run.feed.frames_with_output_rate'):.1f} frames/s wrote output) "
      f"| full redraw of the real screen: {v('run.full_redraw.bytes'):,} bytes (`term_bench`, every cell styled "
      f"and changed: {v('term.full_redraw.bytes_per_frame'):,.0f}) "
      f"| {v('run.feed.full_redraw_share'):.0f}% of a full redraw |")
    idle_cpu = fg["run.idle.cpu"]
    w(f"| CPU of the idle client, 10,000 symbols | {idle_cpu['value']:.2f}% of a core "
      f"| goal under {idle_cpu['goal']['below']:g}% | {verdict(idle_cpu['meets_goal'])} |")
    if "run.latency.sparse.count" in fg and v("run.latency.sparse.count"):
        median, p99 = fg["goal.latency.sparse.median"], fg["goal.latency.sparse.p99"]
        missed = v("run.latency.sparse.missed")
        w(f"| Latency, a sparse update leaving the server → on the terminal | median {median['value']:.1f} ms, "
          f"p99 {p99['value']:.1f} ms, max {v('run.latency.sparse.max'):.1f} ms "
          f"({v('run.latency.sparse.count')} samples{f', {missed} missed' if missed else ''}) "
          f"| goal: median under {median['goal']['below']:g} ms, p99 under {p99['goal']['below']:g} ms "
          f"| {verdict(median['meets_goal'] and p99['meets_goal'])} |")
    else:
        w("| Latency, a sparse update leaving the server → on the terminal | no sample seen | | "
          f"{verdict(False)} |")
    for n in RSS_SIZES:
        w(f"| Resident memory, {n:,} symbols | {v(f'run.rss.{n}'):.1f} MiB "
          f"(+{v(f'run.rss.{n}.over_empty'):.1f} MiB over 0 symbols) "
          f"| 0 symbols: {v('run.rss.empty'):.1f} MiB; state heap: {v('market.state_heap.per_symbol'):.0f} B/symbol "
          f"× {n:,} = {v(f'market.state_heap.{n}'):.1f} MiB; snapshot message: {v(f'run.snapshot.{n}'):.1f} MiB | |")
    w(f"| WebSocket feed throughput, ws:// on loopback | {rate('feed.ws.rate')} "
      f"(wss://: {rate('feed.wss.rate')}) | decode + apply alone: {rate('feed.apply_only.rate')} | |")
    w(f"| QUIC feed throughput (`{fg['feed.quic.rate']['benchmark']}`) | {rate('feed.quic.rate')} "
      f"| ws:// above: {rate('feed.ws.rate')} | |")
    w("")


def scaling_goals(p):
    """Each goal of the scaling work: published before it, measured before in this run (with
    --baseline) and now."""
    w, fg, baseline = p.w, p.fg, p.baseline
    w("## Goals of the scaling work")
    w("")
    w("Each figure beside the one published before that work (at 22d696e)"
      + (f" and the same figure measured in this run with the earlier build `{baseline}`" if baseline else "")
      + ". The earlier build has no kept row count, so its scroll key is its view pass "
      "(`BM_VolumeTabView/100000`).")
    w("")
    w("| Figure | Published before | " + ("Before, this run | " if baseline else "") + "Now | Goal | |")
    w("|---|---|" + ("---|" if baseline else "") + "---|---|---|")
    for key, label, unit, goal, published, fmt in SCALING_GOALS:
        if f"goal.{key}" not in fg:
            continue  # figures written before this one was measured
        g = fg[f"goal.{key}"]
        met = "" if "meets_goal" not in g else verdict(g["meets_goal"])
        cells = [label, show(published, fmt, unit)]
        if baseline:
            cells.append(show(g.get("before_same_run"), fmt, unit))
        cells += [show(g["value"], fmt, unit), goal_text(goal, unit), met]
        w("| " + " | ".join(cells) + " |")
    w("")


def frames_on_arrival(p):
    """The goals of frames drawn as the feed changes: how soon an update or a
    key is on the terminal, and the frames a busy stream costs."""
    w, fg, baseline = p.w, p.fg, p.baseline
    w("## Frames on arrival")
    w("")
    w(f"The program draws a frame as soon as the feed changes or a key comes, at most {MAX_FPS} a second "
      "(`--max-fps`); before, it drew on a 100 ms tick. Each figure beside the one published with the tick"
      + (f" and the same figure measured in this run with the earlier build `{baseline}`" if baseline else "")
      + ". Latencies are counted from the server's send to the first frame on the terminal that shows the "
      "new value; the method is below.")
    w("")
    w("| Figure | With the tick, published | " + ("Before, this run | " if baseline else "") + "Now | Goal | |")
    w("|---|---|" + ("---|" if baseline else "") + "---|---|---|")
    for key, label, unit, goal, published, fmt in FRAME_GOALS:
        g = fg[f"goal.{key}"]
        met = "" if "meets_goal" not in g else verdict(g["meets_goal"])
        cells = [label, show(published, fmt, unit)]
        if baseline:
            cells.append(show(g.get("before_same_run"), fmt, unit))
        cells += [show(g["value"], fmt, unit), goal_text(goal, unit), met]
        w("| " + " | ".join(cells) + " |")
    w("")
    if "run.latency.large_frames.cpu" in fg:
        w(f"Under that stream the program used {p.v('run.latency.large_frames.cpu'):.1f}% of a core.")
        w("")


def million_symbols(p):
    """What the keys took with a million symbols, while they arrived and after."""
    w, v = p.w, p.v
    keys, during = v("run.million.keys"), v("run.million.keys_while_arriving")
    w(f"With 1,000,000 symbols the first frame showed {v('run.million.first_symbols'):,} symbols (the snapshot "
      f"that fits one message), then {v('run.million.symbols'):,}. Keys (j / k) took "
      f"{', '.join(f'{x:.0f}' for x in during)} ms to show while the rest arrived, and "
      f"median {statistics.median(keys):.0f} ms, max {max(keys):.0f} ms afterwards, counted from the "
      f"key's write to the frame that shows its effect.")
    w("")


def large_messages(p, sizes):
    """The resident memory around one large message of each size."""
    w, fg, baseline = p.w, p.fg, p.baseline
    w("### One large message")
    w("")
    w("An update of `[0,0,0,…]` (no row at all) sent to the running program after an empty snapshot: the "
      "growth of its peak resident size (VmHWM, reset just before) over the resident size before it, and "
      "what is left a second after it. Goal: growth under 12× the message + 64 MiB, back within 64 MiB.")
    w("")
    w("| Message | " + ("Before: peak growth / left | " if baseline else "") + "Now: peak growth / left "
      "| Goal: growth / left | |")
    w("|---|" + ("---|" if baseline else "") + "---|---|---|")
    for mib in sizes:
        now_g, now_l = fg[f"run.large_message.{mib}.peak_growth"], fg[f"run.large_message.{mib}.left_after"]
        cells = [f"{mib} MiB"]
        if baseline:
            bg, bl = fg.get(f"before.large_message.{mib}.peak_growth"), fg.get(
                f"before.large_message.{mib}.left_after")
            cells.append(f"{bg['value']:,.0f} / {bl['value']:,.0f} MiB" if bg else "not measured")
        cells += [f"{now_g['value']:,.0f} / {now_l['value']:,.0f} MiB",
                  f"< {now_g['goal']['below']:,.0f} / < 64 MiB",
                  verdict(now_g["meets_goal"] and now_l["meets_goal"])]
        w("| " + " | ".join(cells) + " |")
    w("")


def method(p):
    """How each figure was measured."""
    w, params = p.w, p.params
    w("## Method, one line per figure")
    w("")
    w("- **Decode + apply vs parse only**: `market_bench` (Google Benchmark, JSON output, median of 3 runs): the same bytes "
      "through the market module's decoder into the state, and through simdjson's DOM parser alone.")
    w("- **Frame composition**: `ui_bench` `BM_FrameVolumeTab`: one whole 200×60 frame composed under the "
      f"state lock over a seeded random market of N symbols, against the time between two frames at "
      f"{params['max_fps']} frames a second.")
    w(f"- **Bytes per frame**: quotewall in a {params['cols']}×{params['rows']} pseudo-terminal against `quotewall-sim` "
      f"(`--static --symbols 10000` for idle, default options for the feed), all output read from the pty master over "
      f"{params['idle_seconds']:g} s (idle) and {params['feed_seconds']:g} s (feed). Idle, divided by the passes of "
      f"the loop in that time (one every {params['idle_pass_ms']:g} ms when nothing wakes it); with the feed, by the "
      f"frames that wrote anything, counted by their synchronized-update pairs (CSI ?2026h … ?2026l).")
    w("- **Full redraw**: in the idle run, the window is made one row smaller and then set back; the frame "
      "after that clears the screen and draws every cell of the 200×60 screen with 10,000 symbols.")
    w(f"- **Idle CPU**: utime + stime of the quotewall process from /proc/<pid>/stat over the same "
      f"{params['idle_seconds']:g} s idle window, divided by the wall time.")
    w(f"- **Latency**: a WebSocket feed served from the script's own process (a plain socket, so that it can "
      f"stream 10,000 messages a second without taking the program's CPU) sends a snapshot with one watched row "
      f"on top of the Volume tab and 20, 1,000 or 100,000 others, streams one-row updates of the others at 0, "
      f"1,000 or 10,000 messages a second, and sends {params['latency_samples']} updates of the watched row "
      f"{LATENCY_GAP[0] * 1000:.0f}–{LATENCY_GAP[1] * 1000:.0f} ms apart, each with a price shown nowhere else. "
      f"The time runs from just before the update is handed to the socket to the pty reader's read of the first "
      f"frame that shows the price (both clocks are the script's monotonic clock). While the program runs the "
      f"script only reads and times its frames; they go through the screen model afterwards. A sample that a "
      f"later one overtook before any frame showed it counts as missed.")
    w(f"- **Key → frame**: in the 100,000-symbol run, after the updates, {params['latency_samples']} keys (j and "
      f"k in turn, {KEY_LATENCY_GAP[0] * 1000:.0f}–{KEY_LATENCY_GAP[1] * 1000:.0f} ms apart) from the write to "
      f"the pty to the first frame whose help line shows the new position.")
    w(f"- **Frames a second**: the frames written (synchronized-update pairs) in {FRAME_RATE_SECONDS:g} s of the "
      f"10,000 messages/s stream after the keys; a frame that changes nothing writes nothing, so the frames "
      f"composed are at least as many.")
    w("- **Resident memory**: VmRSS from /proc/<pid>/status one second after the status line shows the "
      "snapshot's symbol count (`quotewall-sim --static --symbols N`), and with an empty snapshot from the "
      "script's own feed; beside it, `market_bench`'s heap bytes per stored symbol.")
    w(f"- **Busy CPU**: quotewall against `quotewall-sim --symbols 100000 --rate {BUSY_RATE}` (most update "
      f"messages carry one row), utime + stime over {BUSY_SECONDS:g} s once the snapshot is shown.")
    w("- **1,000,000 symbols**: `quotewall-sim --static --symbols 1000000`; frame composition from `ui_bench` "
      "`BM_FrameVolumeTab/1000000`, resident memory once the status line shows at least 900,000 symbols.")
    w("- **Scroll keys**: `keys_bench`: `handle_key` for Down and PageDown with the lock held, after one row "
      "of the market changed (so no kept count is at hand).")
    w("- **Configuration file**: `keys_bench` `BM_LoadConfig32Scans`: a file with every option's key and 32 "
      "scans (a three-clause filter, a sort and eight columns each) read from the disk's cache and checked.")
    w("- **WebSocket throughput**: `ws_feed_bench`: 100,000 one-row updates sent as fast as a local server "
      "can over ws:// and wss:// on loopback, into the state; the reference is the same updates applied "
      "without any network.")
    w("")


def details(p):
    """Every benchmark and run behind the figures."""
    w, v, fg, rate = p.w, p.v, p.fg, p.rate
    w("## Benchmark details")
    w("")
    w("Medians of 3 runs; throughput is per CPU second. `ws_feed_bench` runs 5 fixed iterations and its "
      "throughput is per second of wall time, from the server's first byte to the last update in the state.")
    w("")
    w("| Benchmark | Real time | CPU time | Throughput |")
    w("|---|---|---|---|")
    for _, names in DETAILS:
        for name in names:
            through = [rate(f"bench.{name}.{k}") for k in ("bytes_rate", "items_rate", "cpu_rate")
                       if f"bench.{name}.{k}" in fg]
            w(f"| `{name}` | {v(f'bench.{name}.time'):.3f} ms | {v(f'bench.{name}.cpu_time'):.3f} ms "
              f"| {', '.join(through) or '-'} |")
    w("")
    w("The terminal layer alone (`term_bench`, 200×60 styled cells written to /dev/null, median of 3 runs):")
    w("")
    w("| Frame | Compose + diff | Bytes per frame |")
    w("|---|---|---|")
    for label, (case, _) in zip(("unchanged", "5% of the cells changed", "every cell changed"), TERM_CASES):
        w(f"| {label} | {v(f'term.{case}.time'):.0f} µs | {v(f'term.{case}.bytes_per_frame'):,.0f} |")
    w("")
    w("The running program in the pseudo-terminal:")
    w("")
    w("| Run | Symbols | Seconds | Bytes written | Frames with output | CPU |")
    w("|---|---|---|---|---|---|")
    for label, kind in (("idle (`--static`)", "idle"), ("demo feed (default rate)", "feed")):
        w(f"| {label} | {v(f'run.{kind}.symbols'):,} | {v(f'run.{kind}.seconds'):.1f} | {v(f'run.{kind}.bytes'):,} | "
          f"{v(f'run.{kind}.frames_with_output')} | {v(f'run.{kind}.cpu'):.2f}% |")
    w("")
    runs = [(name, what) for name, what in LATENCY_RUN_LABELS if f"run.latency.{name}.count" in fg]
    if runs:
        w("The latency runs (ms; the samples themselves are in the JSON file):")
        w("")
        w("| Run | Samples | Missed | Min | Median | p90 | p99 | Max | Load (1 min) at its end |")
        w("|---|---|---|---|---|---|---|---|---|")
        for name, what in runs:
            setting = fg[f"run.latency.{name}.setting"]
            label = f"{what}, {setting['value']:,} symbols, " + (f"{setting['rate']:,} rows/s streaming"
                                                                 if setting["rate"] else "no stream")
            cells = [label, str(v(f"run.latency.{name}.count")), str(v(f"run.latency.{name}.missed"))]
            cells += [show(v(f"run.latency.{name}.{stat}"), ".1f", "").strip()
                      for stat in ("min", "median", "p90", "p99", "max")]
            cells.append(fg[f"run.latency.{name}.setting"]["load"].split(" / ")[0])
            w("| " + " | ".join(cells) + " |")
        w("")


def observations(p):
    """What the figures say beside each other."""
    w, v, fg = p.w, p.v, p.fg
    w("## Observations")
    w("")
    w(f"- The idle client with {v('run.idle.symbols'):,} symbols spends {v('run.idle.cpu_per_pass'):.2f} ms of CPU "
      f"per {IDLE_PASS_MS:g} ms pass of its loop, which composes nothing while nothing changed; composing one such "
      f"frame takes {v('ui.frame.10000.cpu_time'):.2f} ms in `ui_bench`, back to back on warm caches.")
    w(f"- With 100,000 symbols a frame takes {v('ui.frame.100000.time'):.1f} ms to compose "
      f"({v('ui.frame.100000.budget_share'):.0f}% of the time between two frames at {MAX_FPS} a second), about "
      f"{v('ui.frame.100000_over_10000'):.0f}× the 10,000-symbol figure for 10× the symbols.")
    w(f"- Resident memory with 100,000 symbols is {v('run.rss.100000.over_empty'):.1f} MiB over the "
      f"0-symbol baseline, of which the stored rows account for about {v('market.state_heap.100000'):.1f} MiB; "
      f"the rest is held after the {v('run.snapshot.100000'):.1f} MiB snapshot was received and parsed.")
    if "run.latency.sparse.count" in fg and "run.latency.stream_1k.count" in fg:
        w(f"- A sparse update is on the terminal within {v('run.latency.sparse.median'):.1f} ms (median): it is "
          f"drawn as it arrives. Under a stream the frames are paced, at most one each "
          f"{1000 / MAX_FPS:.1f} ms, so an update waits for the next frame's turn: median "
          f"{v('run.latency.stream_1k.median'):.1f} ms at 1,000 rows/s.")
    w("")


def not_measured(p):
    """What this page does not cover."""
    w = p.w
    w("## Not measured")
    w("")
    w("- Latency over a real network or a real terminal emulator: everything here is loopback and a "
      "pseudo-terminal; a terminal's own drawing time comes on top.")
    w("")


def render(report):
    p = Page(report)
    heading(p)
    summary(p)
    if any(k.startswith("goal.") for k in p.fg):
        scaling_goals(p)
        if "goal.latency.sparse.median" in p.fg:
            frames_on_arrival(p)
        if "run.million.keys" in p.fg:
            million_symbols(p)
        sizes = sorted({int(k.split('.')[2]) for k in p.fg if k.startswith("run.large_message.")})
        if sizes:
            large_messages(p, sizes)
    method(p)
    details(p)
    observations(p)
    not_measured(p)
    return "\n".join(p.lines)
