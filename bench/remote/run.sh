#!/usr/bin/env bash
# A 5,000-line assistant reply mirrored to two viewers through a loopback relay, beside the chat alone, the two sides
# alternating per round.
# Usage: bench/remote/run.sh [build dir] [lines] [rounds]   (defaults: build, 5000, 5)
source "$(dirname "$0")/../lib.sh" "$@"
bundle bench
BENCH_LINES="${2:-5000}" BENCH_ROUNDS="${3:-5}" node "$tmp/bench.mjs"
