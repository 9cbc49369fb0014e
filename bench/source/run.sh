#!/usr/bin/env bash
# A 5,000-line TypeScript file opened in Files mode of the real app (bench/source/source.ts): the click on its tree row
# to its coloured first rows painted, beside `git show` of the same file, in turns. Usage: bench/source/run.sh [build dir] [runs]
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-15}"
bundle source
env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/source.mjs"
