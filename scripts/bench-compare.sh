#!/usr/bin/env bash
# Runs benchmark rows of another commit beside the checkout's, on the same
# machine, interleaved, and prints each row's figures side by side.
#
#   scripts/bench-compare.sh REV [PROGRAM[:FILTER] ...]
#
# REV is any commit git knows (main, HEAD~1, a hash). Each PROGRAM is a
# benchmark of bench/ (attack_bench, tag_shapes_bench, ...), FILTER a
# Google Benchmark filter of its rows (a regular expression; all rows when
# left out). The default is the rows a change to the tick's path is
# compared on: attack_bench and tag_shapes_bench, all rows.
#
# Both commits are built the same way (g++ Release, benchmarks only): the
# checkout in build/bench, REV from a detached worktree of its own in
# build/bench-rev/<hash> (kept, so that a second comparison with the same
# commit builds nothing). Then, REPEATS times (3 by default), every chosen
# row runs once for each side, one process per run, the side that goes
# first alternating from row to row and from round to round, so that the
# machine's other work falls on both alike. The table gives, for each row
# and each figure it reports (its time and its counters), the median over
# the rounds of REV and of the checkout, and their ratio (checkout / REV:
# above 1 the checkout's figure is higher, which is worse for a time or a
# busy share and better for a rate). A row only one side has shows "-" for
# the other. A run that fails (a non-zero exit, no result, or its row
# marked as an error: a server that did not start, a player who could not
# join) is said at once with the end of its stderr, left out of the
# medians and counted in the table as failed_runs, its reasons listed under
# the table. The raw results stay in build/bench-compare/ as JSON, each
# run's stderr beside it (.err).
#
# With SAME_LOAD=1 both sides run the checkout's benchmark programs, REV's
# side against REV's server binary (ROZEDE_SERVER_BIN): for the programs
# that start the real server (attack_bench, join_bench, flood_bench...), it
# compares the two servers under the very same load, rows the checkout
# added or changed included. The programs that run the code in process
# (tag_shapes_bench, chunk_bench...) would then run the checkout's code on
# both sides: compare those without it.
#
# Environment: REPEATS (3), SAME_LOAD, JOBS (the builds' parallel jobs: all
# cores by default), BENCH_ARGS (extra arguments for every run, for
# example --benchmark_min_time=0.2s), and what the benchmarks themselves
# read (ROZEDE_ATTACK_SECONDS: an attack row's length, 20 s by
# default; ROZEDE_BENCH_TAKE_PORTS: bench/load_server.h's check of a start
# whose port was taken).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  sed -n '2,44p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
rev=$1
shift
specs=("$@")
[ ${#specs[@]} -gt 0 ] || specs=(attack_bench tag_shapes_bench)
repeats=${REPEATS:-3}
jobs=${JOBS:-$(nproc)}

hash=$(git rev-parse --verify --quiet "$rev^{commit}") || { echo "bench-compare: no commit $rev" >&2; exit 2; }
short=$(git rev-parse --short "$hash")

# The compiler's output goes to the build folder's bench-build.log, shown
# only when the build fails.
configure_and_build() {  # source folder, build folder, programs...
  local src=$1 out=$2
  shift 2
  mkdir -p "$out"
  if ! { cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROZEDE_BENCH=ON &&
    cmake --build "$out" -j "$jobs" --target rozede-server "$@"; } >"$out/bench-build.log" 2>&1; then
    tail -n 40 "$out/bench-build.log" >&2
    echo "bench-compare: the build in $out failed (whole output in $out/bench-build.log)" >&2
    exit 1
  fi
}

programs=()
for spec in "${specs[@]}"; do
  programs+=("${spec%%:*}")
done

echo "== building the checkout's benchmarks (build/bench)"
configure_and_build . build/bench "${programs[@]}"

rev_src=build/bench-rev/$hash/src
git worktree prune
if [ ! -d "$rev_src" ]; then
  mkdir -p "build/bench-rev/$hash"
  git worktree add --detach --quiet "$rev_src" "$hash"
fi
echo "== building $rev ($short)'s benchmarks (build/bench-rev/$hash)"
have=()
for p in "${programs[@]}"; do
  [ "${SAME_LOAD:-}" = 1 ] && break
  if [ -f "$rev_src/bench/$p.cpp" ]; then have+=("$p"); else echo "   $rev has no bench/$p.cpp: its rows are the checkout's only"; fi
done
configure_and_build "$rev_src" "build/bench-rev/$hash/build" "${have[@]}"

# The rows of one program that match its filter, one name a line.
rows_of() {  # binary, filter
  [ -x "$1" ] || return 0
  "$1" --benchmark_list_tests=true --benchmark_filter="$2" 2>/dev/null || true
}

results=build/bench-compare
rm -rf "$results"
mkdir -p "$results"
rev_server=$PWD/build/bench-rev/$hash/build/rozede-server
# The error messages of the rows a JSON result marks as failed
# (state.SkipWithError), one a line.
errors_of() {  # file
  python3 -c '
import json, sys
try:
    doc = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(0)
for b in doc.get("benchmarks", []):
    if b.get("error_occurred"):
        print(b.get("error_message") or "an error")
' "$1"
}
run_one() {  # side, binary, row, round
  local side=$1 bin=$2 row=$3 round=$4 file server=$PWD/build/bench/rozede-server rc=0 why=
  file="$results/$side.$(echo "$row" | tr -c 'A-Za-z0-9_.-' '_').$round.json"
  [ "$side" = rev ] && server=$rev_server
  # A run that fails (a non-zero exit, no result, or the row marked as an
  # error) is said with the end of its stderr, which stays beside the
  # result, and counted as failed_runs in the table.
  # shellcheck disable=SC2086
  ROZEDE_SERVER_BIN=$server "$bin" --benchmark_filter="^$(printf '%s' "$row" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$" \
    --benchmark_format=json --benchmark_out="$file" --benchmark_out_format=json ${BENCH_ARGS:-} \
    >/dev/null 2>"$file.err" || rc=$?
  if [ "$rc" -gt 128 ]; then
    why="killed by signal $((rc - 128))"
  elif [ "$rc" -ne 0 ]; then
    why="exit $rc"
  elif [ ! -s "$file" ]; then
    why="no result written"
  else
    why=$(errors_of "$file" | paste -sd ';' -)
  fi
  [ -n "$why" ] || return 0
  echo "   $side run of $row failed: $why; the end of its stderr ($file.err):"
  if [ -s "$file.err" ]; then tail -n 20 "$file.err" | sed 's/^/     | /'; else echo "     (empty)"; fi
  printf '%s\t%s\t%s\n' "$side" "$row" "$why" >>"$results/failed.tsv"
}

order=0
for round in $(seq 1 "$repeats"); do
  echo "== round $round of $repeats"
  for spec in "${specs[@]}"; do
    prog=${spec%%:*}
    filter=.
    [ "$spec" != "$prog" ] && filter=${spec#*:}
    head_bin=build/bench/bench/$prog
    rev_bin=build/bench-rev/$hash/build/bench/$prog
    [ "${SAME_LOAD:-}" = 1 ] && rev_bin=$head_bin
    mapfile -t rows < <({ rows_of "$head_bin" "$filter"; rows_of "$rev_bin" "$filter"; } | awk '!seen[$0]++')
    for row in "${rows[@]}"; do
      echo "   $row"
      order=$((order + 1))
      if [ $((order % 2)) -eq 1 ]; then
        [ -x "$rev_bin" ] && run_one rev "$rev_bin" "$row" "$round"
        run_one head "$head_bin" "$row" "$round"
      else
        run_one head "$head_bin" "$row" "$round"
        [ -x "$rev_bin" ] && run_one rev "$rev_bin" "$row" "$round"
      fi
    done
  done
done

python3 - "$results" "$rev ($short)" <<'EOF'
import glob, json, os, statistics, sys

folder, rev_name = sys.argv[1], sys.argv[2]
# Figures of each run: (side, row) -> figure -> [values over the rounds].
figures = {}
order = []
skip = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
        "repetition_index", "threads", "iterations", "time_unit", "aggregate_name", "aggregate_unit", "label",
        "error_occurred", "error_message"}
for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
    side = os.path.basename(path).split(".", 1)[0]
    try:
        with open(path) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        continue
    for b in doc.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        row = b["name"]
        if row not in order:
            order.append(row)
        unit = b.get("time_unit", "ns")
        for key, value in b.items():
            if key in skip or not isinstance(value, (int, float)):
                continue
            name = key + (" (" + unit + ")" if key in ("real_time", "cpu_time") else "")
            figures.setdefault((side, row), {}).setdefault(name, []).append(float(value))

# Runs that failed: (side, row) -> [their reasons].
failed = {}
try:
    with open(os.path.join(folder, "failed.tsv")) as f:
        for line in f:
            side, row, why = line.rstrip("\n").split("\t", 2)
            failed.setdefault((side, row), []).append(why)
            if row not in order:
                order.append(row)
except OSError:
    pass

def fmt(v):
    if v is None:
        return "-"
    a = abs(v)
    if a >= 1e12 or (a != 0 and a < 1e-3):
        return "%.3g" % v
    if a >= 1000 or v == int(v):
        return "%.0f" % v
    return "%.4g" % v

lines = [("row", "figure", rev_name, "checkout", "ratio")]
for row in order:
    shown = row
    names = []
    for side in ("rev", "head"):
        for n in figures.get((side, row), {}):
            if n not in names:
                names.append(n)
    for n in names:
        med = {}
        for side in ("rev", "head"):
            vals = figures.get((side, row), {}).get(n)
            med[side] = statistics.median(vals) if vals else None
        ratio = "-"
        if med["rev"] not in (None, 0) and med["head"] is not None:
            ratio = "%.2f" % (med["head"] / med["rev"])
        lines.append((shown, n, fmt(med["rev"]), fmt(med["head"]), ratio))
        shown = ""
    if ("rev", row) in failed or ("head", row) in failed:
        counts = [str(len(failed.get((side, row), []))) for side in ("rev", "head")]
        lines.append((shown, "failed_runs", counts[0], counts[1], "-"))
widths = [max(len(l[i]) for l in lines) for i in range(5)]
for i, l in enumerate(lines):
    print("  ".join(c.ljust(widths[k]) if k < 2 else c.rjust(widths[k]) for k, c in enumerate(l)).rstrip())
    if i == 0:
        print("  ".join("-" * w for w in widths))
if failed:
    print()
    print("failed runs:")
    for (side, row), whys in sorted(failed.items(), key=lambda kv: (order.index(kv[0][1]), kv[0][0])):
        for why in sorted(set(whys)):
            print("  %s, %s: %s (%d of its runs)" % (row, rev_name if side == "rev" else "checkout", why, whys.count(why)))
EOF
