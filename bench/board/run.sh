#!/usr/bin/env bash
# Measures `patchCard` on a 1,000-card board (about 1.5 MB) through the morvex-ctl host and in the real app (a GUI
# self-test under a private Xvfb), each beside one plain write_text_file of the same bytes through the same host, and
# Python's write, fsync and rename of them; then the board view in the real app: drawing 1,000 cards against 10 and
# the web process's memory with each. Usage: bench/board/run.sh [build dir] [runs]   (defaults: build, 40)
# BENCH_PART=patch or BENCH_PART=view runs one half; BENCH_CARDS sets the patch board's size (default 1000).
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-40}"
bundle bench gui view
part="${BENCH_PART:-all}"
if [ "$part" != view ]; then
  isolated MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/gui.mjs"
fi
if [ "$part" != patch ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" node "$tmp/view.mjs"
fi
