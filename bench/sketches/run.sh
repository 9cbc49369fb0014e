#!/usr/bin/env bash
# Lays out a 500-box, 600-arrow sketch without positions: `layoutSketch` against d3-force's own simulation of the same
# graph (same forces, 300 ticks), and `arrangeSketch` against that simulation too.
# Usage: bench/sketches/run.sh [build dir] [runs]   (defaults: build, 5)
source "$(dirname "$0")/../lib.sh" "$@"
bundle layout
BENCH_RUNS="${2:-5}" node "$tmp/layout.mjs"
