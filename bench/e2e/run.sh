#!/usr/bin/env bash
# The main road's two waits in the real app, medians over the runs: from the move to Development to the fake
# agent's first screen in the terminal view, and from the agent's `complete` to its card shown in Review (beside the
# 50 ms over which the log tail coalesces file changes). Usage: bench/e2e/run.sh [build dir] [runs]   (defaults: build, 10)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-10}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"
"$root/node_modules/.bin/esbuild" "$here/bench.ts" --bundle --platform=node --format=esm --target=node20 \
  --outfile="$tmp/bench.mjs" --log-level=warning \
  --banner:js="import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);"
cd "$root"
MORVEX_BUILD="$build" BENCH_RUNS="$runs" node "$tmp/bench.mjs"
