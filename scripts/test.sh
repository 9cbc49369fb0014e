#!/usr/bin/env bash
# Installs what is missing, builds Morvex with its test hooks, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/node-env.sh
jobs=${MORVEX_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DMORVEX_TEST_HOOKS=ON -DMORVEX_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs" "$@"
