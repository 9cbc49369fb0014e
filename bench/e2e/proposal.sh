#!/usr/bin/env bash
# The assistant's road in the real app, median over the runs: from the fake's proposal line in the assistant's log to
# its sentence shown in the dock, beside the MCP server's 50 ms answer poll.
# Usage: bench/e2e/proposal.sh [build dir] [runs]   (defaults: build, 10)
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-10}"
bundle proposal
cd "$root"
MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/proposal.mjs"
