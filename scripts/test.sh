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
# A fresh build has no record of how long each entry takes, and ctest would start them in the order they are listed:
# the record of a loaded run lets it start the longest first and fill in with the short ones.
if [ ! -s Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p Testing/Temporary
  cp ../tests/ctest-costs.txt Testing/Temporary/CTestCostData.txt
fi
ctest --output-on-failure -j "$jobs" "$@"
