#!/usr/bin/env bash
# A 5,000-line assistant reply mirrored to two viewers through a loopback relay, beside the chat alone; one run.
# Usage: bench/remote/run.sh [build dir] [lines]   (defaults: build, 5000)
source "$(dirname "$0")/../lib.sh" "$@"
bundle bench
BENCH_LINES="${2:-5000}" node "$tmp/bench.mjs"
