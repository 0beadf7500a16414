#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when some are missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libssl-dev openssl liblz4-dev lz4 libxxhash-dev xxhash
  gzip rapidjson-dev liblz4-java
)
# Programs that may come from elsewhere than Debian's packages (a newer Node.js
# ships its own npm, an already installed JDK); their Debian package is
# installed only when absent.
declare -A programs=([python3]=python3 [node]=nodejs [npm]=npm [javac]=default-jdk-headless)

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
