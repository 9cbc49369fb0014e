#!/usr/bin/env bash
# The Library's load over 1,000 documents and 1,000 files through morvex-ctl beside reading those documents in turn
# with readText alone. Usage: bench/library/run.sh [build dir] [runs]   (defaults: build, 10)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-10}"
bundle bench
isolated env MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
