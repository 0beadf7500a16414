#!/usr/bin/env bash
# Builds and runs every test: the server as scripts/serve.sh builds it (g++
# Release), where any compiler warning is an error; the suite in a plain g++
# build; the suite again in a clang AddressSanitizer + UndefinedBehaviorSanitizer
# build whose objects also make the libFuzzer targets, each of them then run
# for a bounded time; the server, protocol, play and world suites (the ones
# with threads and the end-to-end tests that start the real binary) in a
# clang ThreadSanitizer build; and the interoperability suite against real
# client libraries. Tests and fuzz targets run as many at a time as the
# machine has cores. Any sanitizer report or failing fuzz run fails the
# script, with the report printed. FUZZ_SECONDS sets each fuzz target's time
# (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
start=$SECONDS
phase() { echo "== $1 (at $((SECONDS - start)) s)"; }

# The build users run must compile without a warning; the server alone, so
# it costs one Release build of the server's code.
phase "release build (g++, warnings are errors)"
cmake -S . -B build/release-werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROZEDE_BENCH=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/release-werror --target rozede-server

# The test programs' own code is compiled without optimisation (quick to
# build, little of what a test runs); the code under test keeps the build's.
# Here too (g++) and in the clang sanitizer build a warning is an error.
phase "plain build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DROZEDE_TEST_FLAGS=-O0 -g0" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

# -O1 keeps the sanitizer suite and the fuzz runs quick; line tables are all
# a report's stack trace needs.
phase "sanitizer build (clang, with the fuzz targets)"
cmake -S . -B build/sanitize-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DROZEDE_TEST_FLAGS=-O0 -DSANITIZE=ON -DFUZZ=ON -DROZEDE_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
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

# ThreadSanitizer maps its shadow memory at fixed addresses, which some
# kernels' address randomisation collides with: a probe finds out at once
# whether its programs run here as they are or with randomisation off
# (setarch -R, which the tests' children inherit), and fails the script
# with a clear message when neither works.
tsan_runner() {
  local probe=build/tsan-probe
  mkdir -p "$probe"
  printf '#include <thread>\nint v;\nint main() { std::thread t([] { v = 1; }); t.join(); return v - 1; }\n' >"$probe/probe.cpp"
  clang++ -fsanitize=thread -o "$probe/probe" "$probe/probe.cpp" || return 1
  if timeout 20 "$probe/probe" >"$probe/log" 2>&1; then
    echo ""
  elif timeout 20 setarch "$(uname -m)" -R "$probe/probe" >>"$probe/log" 2>&1; then
    echo "setarch $(uname -m) -R"
  else
    cat "$probe/log" >&2
    return 1
  fi
}

phase "thread sanitizer build (clang: server, protocol, play and world suites)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DROZEDE_TEST_FLAGS=-O0 -DSANITIZE=thread -DROZEDE_BENCH=OFF "-DROZEDE_TEST_SUBSYSTEMS=server;protocol;play;world" \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/tsan
runner=$(tsan_runner) || { echo "== ThreadSanitizer programs do not run on this machine (see above)"; exit 1; }
# Every process, a test program or a server it starts, writes its reports to
# a file of its own here, so a report from a child whose exit code no test
# reads still fails the run.
tsan_reports=build/tsan-reports
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
tsan_status=0
TSAN_OPTIONS="log_path=$PWD/$tsan_reports/report second_deadlock_stack=1" \
  $runner ctest --test-dir build/tsan --output-on-failure -j "$jobs" || tsan_status=$?
for report in "$tsan_reports"/report.*; do
  [ -f "$report" ] || continue
  tsan_status=1
  echo "-- ThreadSanitizer report $report:"
  head -n 300 "$report"
done
[ "$tsan_status" = 0 ] || { echo "== the thread sanitizer suite failed"; exit 1; }

# A test's timeout (300 s, as ctest's) is only the outer net: its waits give
# up first, naming what they waited for, once the work has sat idle
# (tests/interop/idle.js), and never because a busy machine made it slow.
if [ -f tests/interop/package.json ]; then
  phase "interop"
  (cd tests/interop && npm ci --ignore-scripts --no-audit --no-fund >/dev/null && \
    ROZEDE_SERVER_BIN="$PWD/../../build/test/rozede-server" \
    ROZEDE_CHUNK_SAMPLES_BIN="$PWD/../../build/test/rozede-chunk-samples" \
    ROZEDE_WORLD_SAMPLES_BIN="$PWD/../../build/test/rozede-world-samples" \
    node --test --test-concurrency="$((jobs < 4 ? jobs : 4))" --test-timeout=300000)
fi
phase "all tests passed"
