#!/usr/bin/env bash
# A 5,000-line assistant reply mirrored to two viewers through a loopback relay, beside the chat alone, the two sides
# alternating per round (node). Then in the real app: the floor, the web view's seals beside the chat alone (app); and
# the chat as the app runs it with the fake Claude Code, with and without two viewers (chat); a relay replaying a seen
# join 3,000 times and one 5 MB viewer text, with the web process's memory and the window's answer (hostile).
# Usage: bench/remote/run.sh [build dir] [lines] [rounds]   (defaults: build, 5000, 5)
# BENCH_PART=node, app, chat or hostile runs one part.
source "$(dirname "$0")/../lib.sh" "$@"
bundle bench app chat hostile
part="${BENCH_PART:-all}"
lines="${2:-5000}"
rounds="${3:-5}"
if [ "$part" = all ] || [ "$part" = node ]; then
  BENCH_LINES="$lines" BENCH_ROUNDS="$rounds" node "$tmp/bench.mjs"
fi
if [ "$part" = all ] || [ "$part" = app ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_LINES="$lines" BENCH_ROUNDS="$rounds" node "$tmp/app.mjs"
fi
if [ "$part" = all ] || [ "$part" = chat ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" BENCH_LINES="$lines" BENCH_ROUNDS="$rounds" node "$tmp/chat.mjs"
fi
if [ "$part" = all ] || [ "$part" = hostile ]; then
  env MORVEX_BUILD="$build" MORVEX_SOURCE="$root" node "$tmp/hostile.mjs"
fi
