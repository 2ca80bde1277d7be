#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite on the
# normal build, and on the AddressSanitizer + UndefinedBehaviorSanitizer build
# as many test groups as the machine has cores and time for, most important
# first. Which tests run may depend on the cores and the clock; no test's
# result does: a started test always runs to its end.
#
#   bash scripts/test.sh          everything above
#   bash scripts/test.sh --plan   prints the sanitizer groups this machine runs
#
# RVX_TEST_CORES (default: nproc) and RVX_TEST_BUDGET (seconds for the whole
# script, default 3300) set what the choice is made from.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
cores=${RVX_TEST_CORES:-$(nproc)}
budget=${RVX_TEST_BUDGET:-3300}

# The sanitizer build's groups, in order, fields split by ";": name, CTest
# label regex, test name regex (empty for all), build targets. A test that an
# earlier group ran is not run again.
failure_rx='Fault|Fail|Kill|Torn|Crash|Damaged|Corrupt|Recover|Repair'
groups=(
  "engine-storage-crash;^(storage|crash)$;;test_vez_storage test_vez_storage_crash test_vez_api_crash test_vez_sql_crash"
  "engine-failure;^api$;${failure_rx};test_vez_api"
  "engine;^(api|sql|foundation)$;;test_vez_api test_vez_sql test_vez_foundation"
  "platform;^platform$;;test_platform_core test_platform_os test_platform_dataset test_platform_ui"
  "app-and-checks;^(app|checks)$;;all"
)
# How many groups the cores allow: 2 cores the engine's storage, crash and
# failure tests; 4 the whole engine and the platform; 8 everything.
if [ "$cores" -ge 8 ]; then
  ngroups=5
elif [ "$cores" -ge 4 ]; then
  ngroups=4
else
  ngroups=2
fi

if [ "${1:-}" = "--plan" ]; then
  echo "cores ${cores}: sanitizer groups:"
  for ((i = 0; i < ngroups; i++)); do echo "  ${groups[i]%%;*}"; done
  exit 0
fi

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

# The normal build: every test. A small machine skips the benchmarks'
# programs (no test runs them) and CI keeps line tables only as debug
# information, which takes about a third off the compiler's time.
normal_args=()
if [ "$cores" -lt 4 ]; then normal_args+=(-DRVX_BUILD_BENCH=OFF); fi
if [ "${CI:-}" = "true" ]; then
  normal_args+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
echo "=== default build: every test ==="
cmake --preset default "${normal_args[@]}"
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
began=$SECONDS
cmake --build --preset default -j "$cores" | tee "$build_log"
# Core-seconds a build step took here, which sizes the sanitizer groups'
# builds; a build with little to do measures nothing, so 20 is assumed.
normal_steps=$(sed -n 's|^\[[0-9]*/\([0-9]*\)\].*|\1|p' "$build_log" | tail -1)
step_cost=20
if [ "${normal_steps:-0}" -ge 50 ]; then
  step_cost=$(((SECONDS - began) * cores / normal_steps + 1))
fi
ctest --preset default -j "$cores"

echo "=== asan build: groups for ${cores} cores within $((budget / 60)) minutes ==="
asan_args=()
if [ "${CI:-}" = "true" ]; then
  asan_args+=("-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1")
fi
cmake --preset asan "${asan_args[@]}"
done_list=$(mktemp)
trap 'rm -f "$build_log" "$done_list"' EXIT
failed=0
skipped=0
skipped_groups=0
ran=0
# A group is built only if its build, judged by the normal build's time per
# step as if none of it were built yet, leaves at least RVX_TEST_GROUP_MIN
# seconds (default 600) of the budget for its tests. They start in chunks; a
# chunk starts only while the budget has room for it, judged by the longest
# chunk so far.
group_min=${RVX_TEST_GROUP_MIN:-600}
chunk=$((4 * cores))
longest=0
for ((i = 0; i < ${#groups[@]}; i++)); do
  IFS=';' read -r name labels names targets <<<"${groups[i]}"
  if [ "$i" -ge "$ngroups" ]; then
    echo "asan: group ${name} not run: ${cores} cores"
    continue
  fi
  # Every step of the group's targets, as if none were built yet.
  # shellcheck disable=SC2086
  steps=$(ninja -C build-asan -t commands $targets | wc -l)
  build_time=$((steps * step_cost / cores))
  if [ $((SECONDS - start + build_time + group_min)) -gt "$budget" ]; then
    echo "asan: group ${name} not run: its build (about ${build_time} s) and tests do not fit the time budget"
    skipped_groups=$((skipped_groups + 1))
    continue
  fi
  echo "--- asan group ${name}"
  # shellcheck disable=SC2086
  cmake --build --preset asan -j "$cores" --target $targets
  list=$(ctest --preset asan -N -L "$labels" ${names:+-R "$names"} |
         sed -n 's/^ *Test *#[0-9]*: //p' | grep -vxF -f "$done_list" || true)
  mapfile -t tests < <(printf '%s\n' "$list" | sed '/^$/d')
  for ((t = 0; t < ${#tests[@]}; t += chunk)); do
    if [ $((SECONDS - start + longest)) -ge "$budget" ]; then
      left=$((${#tests[@]} - t))
      echo "asan: ${left} tests of ${name} not run: the time budget is spent"
      skipped=$((skipped + left))
      break
    fi
    part=("${tests[@]:t:chunk}")
    rx=$(printf '%s\n' "${part[@]}" | sed 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd'|')
    began=$SECONDS
    ctest --preset asan -j "$cores" -R "^(${rx})\$" || failed=1
    took=$((SECONDS - began))
    if [ "$took" -gt "$longest" ]; then longest=$took; fi
    printf '%s\n' "${part[@]}" >>"$done_list"
    ran=$((ran + ${#part[@]}))
  done
done
echo "asan: ${ran} tests run; of the groups chosen by the cores, ${skipped_groups} not run and ${skipped} tests not run for the time budget"
exit "$failed"
