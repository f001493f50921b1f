#!/usr/bin/env bash
# Benchmarks applying patches against bspatch, xdelta3, zstd and cp:
#   bash bench/run.sh [--smoke] [--runs N] [--only PAIR...]
# Installs the peers and the plotting library when missing, builds Trelvan,
# and writes bench/results/results.md and plot.png (--smoke: one round on
# the 1 MiB pair, written under build/bench/smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(bsdiff xdelta3 zstd xz-utils python3-numpy python3-matplotlib strace linux-perf)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
bash scripts/setup.sh
bash scripts/build.sh build
exec /usr/bin/python3 bench/bench.py "$@"
