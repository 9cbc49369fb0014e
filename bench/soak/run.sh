#!/usr/bin/env bash
# A working day in the real app for a chosen length (bench/soak/soak.ts): ten fake Claude Code agents kept at work on
# one project with a bare origin, the app's process and the web process sampled every minute (with the page's
# JavaScript heap after its last full collection, from JavaScriptCore's log); prints the slopes over the last two
# thirds, the cards per hour and the end checks. Usage: bench/soak/run.sh [build dir] [minutes] [agents] (defaults:
# build, 15, 10). SOAK_OUT=<path> also writes <path>.csv (the samples) and <path>.log; SOAK_PACE is how long
# an agent works on a card (seconds, default 90); SOAK_SAMPLE_MS the sampling period (default a minute); SOAK_HEAPTRACK=<file>
# runs the app under heaptrack; SOAK_CALLS=<file> has the test build note every call the page makes.
source "$(dirname "$0")/../lib.sh" "$@"
minutes="${2:-15}"
agents="${3:-10}"
bundle soak
cd "$root"
MORVEX_BUILD="$build" SOAK_MINUTES="$minutes" SOAK_AGENTS="$agents" node "$tmp/soak.mjs"
