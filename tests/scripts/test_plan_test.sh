#!/usr/bin/env bash
# The test command's sanitizer build runs the engine's storage, crash and
# failure tests first and more groups as the machine has more cores; the plan
# depends on the cores alone.
set -euo pipefail
src=$1
plan() { RVX_TEST_CORES=$1 bash "$src/scripts/test.sh" --plan | sed 1d | tr -d ' ' | paste -sd,; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(plan 2)" = "engine-storage-crash,engine-failure" ] || fail "2 cores: $(plan 2)"
[ "$(plan 4)" = "engine-storage-crash,engine-failure,engine,platform" ] || fail "4 cores: $(plan 4)"
[ "$(plan 8)" = "engine-storage-crash,engine-failure,engine,platform,app-and-checks" ] ||
  fail "8 cores: $(plan 8)"
[ "$(plan 8)" = "$(plan 8)" ] || fail "the plan changes between two calls"
echo "test.sh plan: ok"
