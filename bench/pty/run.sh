#!/usr/bin/env bash
# Builds the terminal-pane harness and measures output throughput and key echo through morvex-ctl,
# on a private tmux socket. Usage: bench/pty/run.sh [build dir] [keys]   (defaults: build, 200)
source "$(dirname "$0")/../lib.sh" "$@"
keys="${2:-200}"
c++ -O2 -std=c++20 -o "$tmp/pty" "$here/pty.cc" -lutil
mkdir -p "$tmp/state" "$tmp/tmux"
# 50 MB of text lines.
awk 'BEGIN { while (n < 50000000) { s = sprintf("line %d of the text the pane shows, with some words to wrap\n", ++i); printf "%s", s; n += length(s) } }' >"$tmp/text"
env -u TMUX HOME="$tmp" MORVEX_HOME="$tmp/state" TMUX_TMPDIR="$tmp/tmux" "$tmp/pty" "$build" "$tmp/text" "$keys"
