#!/usr/bin/env bash
# The run command builds the program and what it links, not the tests or
# benchmarks, with every core, and says what it is doing. It runs here on a
# copy of the scripts beside stand-ins for cmake and the program.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/bin" "$work/build/app/main"
cp "$src/scripts/run.sh" "$src/scripts/install-deps.sh" "$work/scripts/"
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
echo "\$*" >>"$work/cmake.log"
STUB
printf '#!/bin/sh\necho "program started $*"\n' >"$work/build/app/main/rvxlog"
chmod +x "$work/bin/cmake" "$work/build/app/main/rvxlog"

out=$(PATH="$work/bin:$PATH" bash "$work/scripts/run.sh" --flag)
fail() { echo "FAIL: $*"; echo "--- output"; echo "$out"; echo "--- cmake calls"; cat "$work/cmake.log"; exit 1; }

build=$(grep -- '--build' "$work/cmake.log") || fail "no build step"
[ "$(grep -c -- '--build' "$work/cmake.log")" -eq 1 ] || fail "more than one build step"
echo "$build" | grep -q -- '--target rvxlog' || fail "the build is not limited to the program"
echo "$build" | grep -q -- "-j $(nproc)" || fail "the build does not use every core"
echo "$out" | grep -q "building the program" || fail "the script does not say what it builds"
echo "$out" | grep -q "program started --flag" || fail "the program was not started with the arguments"
echo "run.sh: ok"
