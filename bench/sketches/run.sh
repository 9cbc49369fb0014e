#!/usr/bin/env bash
# The sketch benches on a 500-box, 600-arrow sketch without positions. layout: `layoutSketch` and `arrangeSketch`
# against d3-force's own simulation of the same graph (same forces, 300 ticks), in Node. view: the sketch canvas in the
# real app under a private Xvfb, shown against that simulation in the same page, and its pan and zoom frames against a
# bare drawing loop. Usage: bench/sketches/run.sh [build dir] [runs]   (defaults: build, 5)
# BENCH_PART=layout or BENCH_PART=view runs one half.
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-5}"
bundle layout view
part="${BENCH_PART:-all}"
if [ "$part" != view ]; then
  BENCH_RUNS="$runs" node "$tmp/layout.mjs"
fi
if [ "$part" != layout ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/view.mjs"
fi
