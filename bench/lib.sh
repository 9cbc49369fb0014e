# The start every bench/*/run.sh shares. Source it first, passing the script's arguments:
#   source "$(dirname "$0")/../lib.sh" "$@"
# It sets `here` (the bench's folder), `root`, `build` (argument 1, default root/build) and `tmp` (a private folder
# removed on exit; short, under /tmp, so tmux socket paths below it stay within the socket name limit).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
tmp="$(mktemp -d /tmp/mvb-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
source "$root/scripts/node-env.sh"

# Bundles the named TypeScript entries of the bench's folder (names without .ts) into $tmp/<name>.mjs for Node, as
# tests/run-node.mjs bundles the tests (long fixed texts are Markdown files imported as strings).
bundle() {
  local f
  for f in "$@"; do
    "$root/node_modules/.bin/esbuild" "$here/$f.ts" --bundle --platform=node --format=esm --target=node20 \
      --outfile="$tmp/$f.mjs" --log-level=warning --loader:.md=text \
      --banner:js="import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);"
  done
}

# Runs a command with HOME, MORVEX_HOME, XDG_RUNTIME_DIR and TMUX_TMPDIR in folders of $tmp, so no bench touches a
# real ~/.morvex or the user's tmux server.
isolated() {
  mkdir -p "$tmp/home" "$tmp/state" "$tmp/run" "$tmp/tmux"
  env HOME="$tmp/home" MORVEX_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run" TMUX_TMPDIR="$tmp/tmux" "$@"
}
