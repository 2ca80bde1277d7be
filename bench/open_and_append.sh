#!/usr/bin/env bash
# The durable append, the open and close of the log, and the first open after
# an unclean end, each beside SQLite, in one run: medians of the repetitions
# and the ratios to SQLite. Run from the source root after
#   cmake --build --preset default -j 4 --target bench_append bench_table \
#     bench_log_database bench_open_recovery
# Usage: bench/open_and_append.sh [repetitions (3)] [output folder]
# BENCH_APPEND_ROWS (default here 2000) shortens the append iterations;
# BENCH_OPEN_RECOVERY_MB (default 512) sizes the recovered files.
set -euo pipefail
reps=${1:-3}
out=${2:-$(mktemp -d /tmp/open_and_append.XXXXXX)}
bin=${BENCH_BIN:-build/bench}
mkdir -p "$out"
export BENCH_APPEND_ROWS=${BENCH_APPEND_ROWS:-2000}

run() {
  local name=$1 filter=$2
  "$bin/$name" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1
}

run bench_open_recovery 'BM_Cold'
run bench_append 'BM_AppendVEZ/full$|BM_AppendSQLite/(rollback_full|wal_full)$'
run bench_log_database 'BM_AddDataToDb/full/|BM_SQLiteAddData/full/'
run bench_table 'BM_TableOpenClose|BM_SQLiteOpenClose'

python3 - "$out" <<'EOF'
import json, sys, os
out = sys.argv[1]
med = {}
for f in os.listdir(out):
    if not f.endswith(".json"):
        continue
    try:
        runs = json.load(open(os.path.join(out, f)))["benchmarks"]
    except (ValueError, KeyError):
        print(f"{f}: no results (see {f[:-5]}.txt)")
        continue
    for b in runs:
        if b.get("aggregate_name") == "median":
            med[b["run_name"]] = b

def get(prefix):
    for name, b in med.items():
        if name.startswith(prefix):
            return b
    return None

def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

def line(label, b, extra=()):
    if b is None:
        print(f"{label:44s} missing")
        return
    parts = [f"{ms(b):10.3f} ms"]
    for k in extra:
        if k in b:
            parts.append(f"{k}={b[k]:.4g}")
    print(f"{label:44s} " + "  ".join(parts))

def ratio(label, a, b, key=None):
    if a is None or b is None:
        return
    x = a[key] / b[key] if key else ms(a) / ms(b)
    print(f"{label:44s} {x:10.3f}")

print(f"medians of {sys.argv[1]}\n")
print("Durable append, one commit per row (items_per_second = rows/s)")
va, sr, sw = get("BM_AppendVEZ/full"), get("BM_AppendSQLite/rollback_full"), get("BM_AppendSQLite/wal_full")
keys = ("items_per_second", "p50_us", "p99_us", "syncs_per_commit", "writes_per_commit")
line("  VEZ full", va, keys)
line("  SQLite rollback_full", sr, keys)
line("  SQLite wal_full", sw, keys)
ratio("  rows/s VEZ / SQLite rollback_full", va, sr, "items_per_second")
ratio("  rows/s VEZ / SQLite wal_full", va, sw, "items_per_second")
print("\nAppend through the log adapter (time per append; it commits its rows every 250 ms)")
la, ls = get("BM_AddDataToDb/full"), get("BM_SQLiteAddData/full")
line("  AddDataToDb full", la)
line("  SQLite full", ls)
ratio("  time VEZ / SQLite", la, ls)
print("\nOpen, first row, close of the log (warm)")
to, so = get("BM_TableOpenClose"), get("BM_SQLiteOpenClose")
line("  VEZ", to)
line("  SQLite", so)
ratio("  time VEZ / SQLite", to, so)
print("\nFirst open after an unclean end, cold from disk (open + first row)")
keys = ("s_per_GB", "file_MB", "close_ms", "cached_pct", "reads", "writes", "syncs")
vk, vc, vn = (get("BM_ColdOpenVEZ/" + s) for s in ("killed_in_transaction", "killed_in_commit", "clean"))
sh, sc = get("BM_ColdOpenSQLite/hot_journal"), get("BM_ColdOpenSQLite/clean")
line("  VEZ killed_in_transaction", vk, keys)
line("  VEZ killed_in_commit", vc, keys)
line("  SQLite hot_journal", sh, keys)
line("  VEZ clean", vn, keys)
line("  SQLite clean", sc, keys)
line("  plain read of the killed VEZ file", get("BM_ColdReadFile"), ("s_per_GB", "file_MB", "cached_pct"))
ratio("  time VEZ killed_in_transaction / SQLite hot", vk, sh)
ratio("  time VEZ killed_in_commit / SQLite hot", vc, sh)
ratio("  time VEZ clean / SQLite clean", vn, sc)
rd = get("BM_ColdReadFile")
ratio("  VEZ killed_in_transaction / plain read", vk, rd, "s_per_GB")
ratio("  VEZ killed_in_commit / plain read", vc, rd, "s_per_GB")
EOF
