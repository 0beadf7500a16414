#!/usr/bin/env bash
# Builds rozede-server (optimised) and runs it with default settings in ./run.
# Extra arguments go to the server, e.g. scripts/serve.sh --port 25570.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh server
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROZEDE_BENCH=OFF >/dev/null
cmake --build build/release --target rozede-server
mkdir -p run
exec build/release/rozede-server nogui --dir run "$@"
