#!/usr/bin/env bash
# Installs the Debian packages one use of the tree needs, when some are
# missing. Needs root (or sudo) only when something is missing.
#   scripts/deps.sh server   building and running the server: a compiler,
#                            CMake and Ninja
#   scripts/deps.sh test     those, plus what the tests and benchmarks need:
#                            clang and its fuzzer runtime, GoogleTest, Google
#                            Benchmark, the independent codecs the tests
#                            compare with (zlib, OpenSSL, liblz4, libxxhash,
#                            RapidJSON, libdeflate), Python, Node.js and a JDK
set -euo pipefail

server_packages=(cmake ninja-build g++)
test_packages=(
  clang libclang-rt-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev openssl liblz4-dev lz4 libxxhash-dev xxhash
  gzip rapidjson-dev libdeflate-dev liblz4-java
)
# Programs that may come from elsewhere than Debian's packages (a newer Node.js
# ships its own npm, an already installed JDK); their Debian package is
# installed only when absent.
declare -A test_programs=([python3]=python3 [node]=nodejs [npm]=npm [javac]=default-jdk-headless)

case "${1:-}" in
  server) packages=("${server_packages[@]}"); declare -A programs=() ;;
  test) packages=("${server_packages[@]}" "${test_packages[@]}"); declare -A programs=()
        for k in "${!test_programs[@]}"; do programs[$k]=${test_programs[$k]}; done ;;
  *) echo "usage: scripts/deps.sh server|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for cmd in "${!programs[@]}"; do
  command -v "$cmd" >/dev/null || missing+=("${programs[$cmd]}")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
