#!/usr/bin/env bash
# Builds the start-up harness and measures `morvex --mcp` (assistant role, a small project) against
# /bin/true. Usage: bench/mcp/run.sh [build dir] [runs] [another morvex]   (defaults: build, 300);
# another build's `morvex`, when named, takes its turn in every round too.
source "$(dirname "$0")/../lib.sh" "$@"
runs="${2:-300}"
c++ -O2 -std=c++20 -o "$tmp/startup" "$here/startup.cc"
mkdir -p "$tmp/project" "$tmp/state"
printf '%s' '{"repos":[{"name":"api"},{"name":"web"}],"columns":[{"id":"qa","name":"QA","after":"review"}]}' >"$tmp/project/project.json"
env -i PATH=/usr/bin:/bin HOME="$tmp" MORVEX_HOME="$tmp/state" MORVEX_ROLE=assistant MORVEX_PROJECT="$tmp/project" \
  "$tmp/startup" "$build/morvex" "$runs" ${3:+"$(realpath "$3")"}
