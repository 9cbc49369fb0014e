#!/usr/bin/env bash
# Times reorder_task from a real morvex --mcp in auto mode answered by the intake on the morvex-ctl host, beside the
# same call answered by a stub writer (the MCP side's floor). Usage: bench/proposals/run.sh [build dir] [runs]   (defaults: build, 30)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-30}"
bundle bench
isolated MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
