#!/usr/bin/env bash
# The main road's two waits in the real app, medians over the runs: from the move to Development to the fake
# agent's first screen in the terminal view, and from the agent's `complete` to its card shown in Review (beside the
# 50 ms over which the log tail coalesces file changes). Usage: bench/e2e/run.sh [build dir] [runs]   (defaults: build, 10)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-10}"
bundle bench
cd "$root"
MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
