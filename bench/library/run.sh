#!/usr/bin/env bash
# The Library's load over 1,000 documents and 1,000 files through morvex-ctl beside reading those documents in turn
# with readText alone. Usage: bench/library/run.sh [build dir] [runs]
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
mkdir -p "$tmp/home" "$tmp/state" "$tmp/run" "$tmp/tmux"
env HOME="$tmp/home" MORVEX_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run" TMUX_TMPDIR="$tmp/tmux" MORVEX_BUILD="$build" \
  BENCH_RUNS="$runs" node "$tmp/bench.mjs"
