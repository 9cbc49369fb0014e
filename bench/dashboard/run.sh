#!/usr/bin/env bash
# A card patch on a 1,000-card board with 20 board tiles shown beside the same patch with the Dashboard closed.
# Usage: bench/dashboard/run.sh [build dir] [runs]   (defaults: build, 40)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-40}"
bundle bench
isolated MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
