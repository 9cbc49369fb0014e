#!/usr/bin/env bash
# The sketch benches on a 500-box, 600-arrow sketch without positions. layout: `layoutSketch` and `arrangeSketch`
# against d3-force's own simulation of the same graph (same forces, 300 ticks), in Node. view: the sketch canvas in the
# real app under a private Xvfb, shown against that simulation in the same page, and its pan and zoom frames against a
# bare drawing loop. Usage: bench/sketches/run.sh [build dir] [runs]   (defaults: build, 5)
# view also shows a huge sketch (3,000 boxes, 3,600 arrows) laid out in the worker and in slices in the window: the time
# to its first full frame and the longest the window went without a timer (BENCH_HUGE_RUNS rounds, default 3).
# open: a 20,000-box sketch with every box placed and the 3,000-box one without positions opened from the Library, the
# longest the window went without a timer meanwhile (BENCH_HUGE_RUNS rounds).
# BENCH_PART=layout or BENCH_PART=view runs one half; BENCH_PART=huge only the huge sketch; BENCH_PART=open only the
# opening.
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-5}"
bundle layout view
part="${BENCH_PART:-all}"
if [ "$part" != view ] && [ "$part" != huge ] && [ "$part" != open ]; then
  BENCH_RUNS="$runs" node "$tmp/layout.mjs"
fi
if [ "$part" != layout ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" BENCH_PART="$part" node "$tmp/view.mjs"
fi
