#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain g++ build; the suite again
# in a clang AddressSanitizer + UndefinedBehaviorSanitizer build whose objects
# also make the libFuzzer targets, each of them then run for a bounded time;
# and the interoperability suite against real client libraries. Tests and
# fuzz targets run as many at a time as the machine has cores. Any sanitizer
# report or failing fuzz run fails the script, with the report printed.
# FUZZ_SECONDS sets each fuzz target's time (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
start=$SECONDS
phase() { echo "== $1 (at $((SECONDS - start)) s)"; }

# The test programs' own code is compiled without optimisation (quick to
# build, little of what a test runs); the code under test keeps the build's.
phase "plain build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DROZEDE_TEST_FLAGS=-O0 -g0" >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

# -O1 keeps the sanitizer suite and the fuzz runs quick; line tables are all
# a report's stack trace needs.
phase "sanitizer build (clang, with the fuzz targets)"
cmake -S . -B build/sanitize-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DROZEDE_TEST_FLAGS=-O0 -DSANITIZE=ON -DFUZZ=ON -DROZEDE_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/sanitize-fuzz
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize-fuzz --output-on-failure -j "$jobs"

# One fuzz run: the target's seed corpus copied to a scratch folder; its
# output, exit code and any crashing input kept under build/fuzz-runs/.
runs=build/fuzz-runs
fuzz_one() {
  local bin=$1 name corpus work status=0
  name=$(basename "$bin")
  corpus=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  mkdir -p "$runs/$name"
  UBSAN_OPTIONS=print_stacktrace=1 "$bin" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$runs/$name/" "$work" >"$runs/$name.log" 2>&1 || status=$?
  echo "$status" >"$runs/$name.status"
  rm -rf "$work"
}

phase "fuzz targets, $fuzz_seconds s each, $jobs at a time"
rm -rf "$runs"
mkdir -p "$runs"
running=0
for bin in build/sanitize-fuzz/tests/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$bin" &
  running=$((running + 1))
done
wait
report='runtime error:|ERROR: |SUMMARY: '
failed=0
for status_file in "$runs"/*.status; do
  name=$(basename "$status_file" .status)
  log=$runs/$name.log
  status=$(cat "$status_file")
  if [ "$status" = 0 ] && ! grep -qE "$report" "$log"; then
    echo "-- $name: $(grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log")"
    continue
  fi
  failed=1
  echo "-- $name FAILED (exit $status); the report, from $log:"
  # From the first report line on; the log's end when there is none.
  first=$(grep -m1 -nE "$report" "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then
    sed -n "$first,$((first + 299))p" "$log"
  else
    tail -n 100 "$log"
  fi
  ls "$runs/$name"/* 2>/dev/null | sed 's/^/   input: /' || true
done
[ "$failed" = 0 ] || { echo "== a fuzz target failed"; exit 1; }

if [ -f tests/interop/package.json ]; then
  phase "interop"
  (cd tests/interop && npm ci --ignore-scripts --no-audit --no-fund >/dev/null && \
    ROZEDE_SERVER_BIN="$PWD/../../build/test/rozede-server" \
    ROZEDE_CHUNK_SAMPLES_BIN="$PWD/../../build/test/rozede-chunk-samples" \
    ROZEDE_WORLD_SAMPLES_BIN="$PWD/../../build/test/rozede-world-samples" \
    node --test --test-concurrency="$((jobs < 4 ? jobs : 4))")
fi
phase "all tests passed"
