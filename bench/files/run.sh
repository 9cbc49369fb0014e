#!/usr/bin/env bash
# Find a file in a repo of 100,000 files: listAllFiles through morvex-ctl then matchPaths "a", beside git ls-tree alone;
# and highlightLines of a 5,000-line TypeScript file beside refractor's highlight; then the same listing through the
# app's bridge (bench/files/app.mjs, under Xvfb). Usage: bench/files/run.sh [build dir] [runs]
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-10}"
bundle bench
isolated MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
isolated node "$here/app.mjs" "$build" "$runs"
