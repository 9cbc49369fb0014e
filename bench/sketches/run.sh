#!/usr/bin/env bash
# Lays out a 500-box, 600-arrow sketch without positions: `layoutSketch` against d3-force's own simulation of the same
# graph (same forces, 300 ticks), and `arrangeSketch` against that simulation too.
# Usage: bench/sketches/run.sh [runs]   (default: 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"
"$root/node_modules/.bin/esbuild" "$here/layout.ts" --bundle --platform=node --format=esm --target=node20 \
  --outfile="$tmp/bench.mjs" --log-level=warning
BENCH_RUNS="${1:-5}" node "$tmp/bench.mjs"
