#!/usr/bin/env bash
# A drop on Development to the agent running in its tmux pane, in the real app with the fake Claude Code
# (bench/start/start.ts), beside `git worktree add` and `tmux new-session` by hand in the same run.
# Usage: bench/start/run.sh [build dir] [runs]   (defaults: build, 15)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-15}"
bundle start
env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/start.mjs"
