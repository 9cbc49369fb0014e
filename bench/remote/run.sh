#!/usr/bin/env bash
# A 5,000-line assistant reply mirrored to two viewers through a loopback relay, beside the chat alone; one run.
# Usage: bench/remote/run.sh [lines]   (default 5000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"
"$root/node_modules/.bin/esbuild" "$here/bench.ts" --bundle --platform=node --format=esm --target=node20 \
  --outfile="$tmp/bench.mjs" --log-level=warning --loader:.md=text \
  --banner:js="import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);"
BENCH_LINES="${1:-5000}" node "$tmp/bench.mjs"
