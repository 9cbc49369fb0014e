#!/usr/bin/env bash
# A 5,000-line assistant reply mirrored to two viewers through a loopback relay, beside the chat alone, the two sides
# alternating per round (Node). Then the floor of the same in the real app: the web view's seals beside the chat.
# Usage: bench/remote/run.sh [build dir] [lines] [rounds]   (defaults: build, 5000, 5)
# BENCH_PART=node or BENCH_PART=app runs one half.
source "$(dirname "$0")/../lib.sh" "$@"
bundle bench app
part="${BENCH_PART:-all}"
if [ "$part" != app ]; then
  BENCH_LINES="${2:-5000}" BENCH_ROUNDS="${3:-5}" node "$tmp/bench.mjs"
fi
if [ "$part" != node ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_LINES="${2:-5000}" BENCH_ROUNDS="${3:-5}" node "$tmp/app.mjs"
fi
