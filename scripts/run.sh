#!/usr/bin/env bash
# Installs what is missing, builds RVX Log and what it links (no tests or
# benchmarks: scripts/test.sh builds those) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "run: checking the packages RVX Log needs"
bash scripts/install-deps.sh
jobs=$(nproc)
echo "run: configuring the build (build/)"
cmake --preset default >/dev/null
echo "run: building the program with ${jobs} jobs"
cmake --build --preset default --target rvxlog -j "$jobs"
echo "run: starting build/app/main/rvxlog"
exec build/app/main/rvxlog "$@"
