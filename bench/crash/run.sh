#!/usr/bin/env bash
# Kill trials: the app (the page's logic and its native host, as one process group) killed with SIGKILL while it adds
# files to the Library by "Add files" and by a drop, and while it applies the assistant's replies; each trial then
# starts it again. Reports per kind the files found whole, torn or empty, the hidden copies left after the next start,
# and the replies written twice. Usage: bench/crash/run.sh [build dir] [trials]   (defaults: build, 200)
source "$(dirname "$0")/../lib.sh" "$@"
trials="${2:-200}"
cd "$root"
isolated env MVX_CRASH_TRIALS="$trials" node tests/run-node.mjs --build "$build" --kind integration web/library/crash.int 2>&1 | grep -E '(path|drop|replies): [0-9]+ kills|^not ok'
