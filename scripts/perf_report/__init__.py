"""scripts/perf-report as a package: params (what a run does), measure (step
1: the raw results), figures (step 2: the named figures of
docs/performance.json), render (step 3: the page) and cli (the command
line). Run it through scripts/perf-report."""
