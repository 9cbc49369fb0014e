#!/usr/bin/env bash
# The card pane's waits in the real app on 200 cards (bench/ui/ui.ts): tile to pane, Terminal tab, Files tab, each as a
# ratio to one animation frame of the same run. Usage: bench/ui/run.sh [build dir] [runs]   (defaults: build, 15)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-15}"
bundle ui
env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/ui.mjs"
