"""The command line: measure, work out the figures, write the page and the
figures; or, with --from-json, only render the page from figures written
before."""

import argparse
import datetime
import json
import os
import re
import sys
import time

from .figures import figures
from .measure import cpu_model, git_commit, load_average, measure
from .params import COLS, FEED_SECONDS, IDLE_PASS_MS, IDLE_SECONDS, LATENCY_SAMPLES, MAX_FPS, ROWS
from .render import render

# The programs a measurement runs, by their place in a build tree.
PROGRAMS = {
    "quotewall": "src/app/quotewall",
    "sim": "tools/sim/quotewall-sim",
    "market_bench": "bench/market/market_bench",
    "ui_bench": "bench/ui/ui_bench",
    "term_bench": "bench/term/term_bench",
    "ws_feed_bench": "bench/feed/ws_feed_bench",
    "quic_feed_bench": "bench/feed/quic_feed_bench",
    "keys_bench": "bench/app/app_bench",
}
# Those the earlier build of --baseline runs.
BASELINE_PROGRAMS = {k: PROGRAMS[k] for k in ("quotewall", "sim", "market_bench", "ui_bench")}


def programs(build, places):
    return {name: os.path.join(build, *place.split("/")) for name, place in places.items()}


def cmake_build_type(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            return m.group(1) if m else "unknown"
    except OSError:
        return "unknown"


def main(root):
    """The command line of scripts/perf-report; `root` is the repository."""
    parser = argparse.ArgumentParser(description="Measure quotewall and write docs/performance.md and .json.")
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build", "release"),
                        help="release build directory (default build/release)")
    parser.add_argument("--out", default=os.path.join(root, "docs", "performance.md"), help="page to write")
    parser.add_argument("--json", help="figures to write (default: the page's name with .json)")
    parser.add_argument("--from-json", metavar="FILE", help="measure nothing: render the page from these figures")
    parser.add_argument("--baseline", metavar="BUILD_DIR",
                        help="an earlier release build whose goal figures are measured in the same run")
    parser.add_argument("--latency-samples", type=int, default=LATENCY_SAMPLES, metavar="N",
                        help=f"updates and keys timed in each latency run (default {LATENCY_SAMPLES}; each costs "
                             "about a quarter of a second)")
    args = parser.parse_args()
    out = os.path.abspath(args.out)

    if args.from_json:
        with open(args.from_json) as f:
            report = json.load(f)
        with open(out, "w") as f:
            f.write(render(report))
        return

    json_out = os.path.abspath(args.json or os.path.splitext(out)[0] + ".json")
    build = os.path.abspath(args.build)
    binaries = programs(build, PROGRAMS)
    before = programs(os.path.abspath(args.baseline), BASELINE_PROGRAMS) if args.baseline else None
    missing = [p for p in [*binaries.values(), *(before or {}).values()] if not os.access(p, os.X_OK)]
    if missing:
        sys.exit("perf-report: not built: " + ", ".join(missing) + "\n(run `make bench` first)")

    build_type = cmake_build_type(build)

    started = time.monotonic()

    def step(what):
        print(f"[{time.monotonic() - started:5.1f} s] {what}", file=sys.stderr, flush=True)

    meta = {"date": datetime.date.today().isoformat(), "cpu": cpu_model(), "cores": os.cpu_count(),
            "commit": git_commit(root, (out, json_out)), "build": os.path.relpath(build, root),
            "build_type": build_type, "load_start": load_average(),
            "params": {"cols": COLS, "rows": ROWS, "max_fps": MAX_FPS, "idle_pass_ms": IDLE_PASS_MS,
                       "idle_seconds": IDLE_SECONDS, "feed_seconds": FEED_SECONDS,
                       "latency_samples": args.latency_samples}}
    if before:
        meta["baseline"] = os.path.relpath(os.path.abspath(args.baseline), root)
    bench, run = measure(build, binaries, step, before, args.latency_samples)
    meta["load_end"] = load_average()
    report = {"meta": meta, "figures": figures(bench, run)}

    for path, text in ((json_out, json.dumps(report, indent=1, ensure_ascii=False) + "\n"), (out, render(report))):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    step(f"wrote {os.path.relpath(out)} and {os.path.relpath(json_out)}")
