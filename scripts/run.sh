#!/usr/bin/env bash
# Installs what is missing, builds Morvex and starts the desktop app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node-env.sh
cmake -S . -B build-app -G Ninja -DMORVEX_TEST_HOOKS=OFF -DMORVEX_TESTS=OFF >/dev/null
cmake --build build-app -j "$(nproc)"
exec build-app/morvex "$@"
