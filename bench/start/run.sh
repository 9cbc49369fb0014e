#!/usr/bin/env bash
# The card pane's waits in the real app on 200 cards (bench/start/start.ts): tile to pane, Terminal tab, Files tab, each as a
# ratio to one animation frame of the same run. Usage: bench/ui/run.sh [build dir] [runs]   (defaults: build, 15)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"
"$root/node_modules/.bin/esbuild" "$here/start.ts" --bundle --platform=node --format=esm --target=node20 \
  --outfile="$tmp/start.mjs" --log-level=warning \
  --banner:js="import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);"
env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_RUNS="$runs" node "$tmp/start.mjs"
