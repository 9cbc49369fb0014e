#!/usr/bin/env bash
# Times reorder_task from a real morvex --mcp in auto mode answered by the intake on the morvex-ctl host, beside the
# same call answered by a stub writer (the MCP side's floor). Usage: bench/proposals/run.sh [build dir] [runs]   (defaults: build, 30)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-30}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"
"$root/node_modules/.bin/esbuild" "$here/bench.ts" --bundle --platform=node --format=esm --target=node20 \
  --outfile="$tmp/bench.mjs" --log-level=warning \
  --banner:js="import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);"
mkdir -p "$tmp/home" "$tmp/state" "$tmp/run" "$tmp/tmux"
env HOME="$tmp/home" MORVEX_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run" TMUX_TMPDIR="$tmp/tmux" MORVEX_BUILD="$build" \
  BENCH_RUNS="$runs" node "$tmp/bench.mjs"
