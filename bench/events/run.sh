#!/usr/bin/env bash
# Applies a 10,000-line card log through the morvex-ctl host (the count written at the end) beside one readText of the
# same file through the same host. Usage: bench/events/run.sh [build dir] [runs]   (defaults: build, 10)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-10}"
bundle bench
isolated MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
