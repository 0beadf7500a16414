#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the libFuzzer targets
# for a bounded time (clang), and the interoperability suite against a real
# client library. FUZZ_SECONDS sets each fuzz target's time (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

echo "== plain build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DROZEDE_BENCH=OFF >/dev/null
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== fuzz targets"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz
for f in build/fuzz/tests/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  "$f" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done

if [ -f tests/interop/package.json ]; then
  echo "== interop"
  (cd tests/interop && npm ci --ignore-scripts --no-audit --no-fund >/dev/null && \
    ROZEDE_SERVER_BIN="$PWD/../../build/test/rozede-server" \
    ROZEDE_CHUNK_SAMPLES_BIN="$PWD/../../build/test/rozede-chunk-samples" \
    ROZEDE_WORLD_SAMPLES_BIN="$PWD/../../build/test/rozede-world-samples" node --test --test-concurrency=4)
fi
echo "== all tests passed"
