#!/usr/bin/env bash
# Benchmarks applying patches against bspatch, xdelta3, zstd and cp:
#   bash bench/run.sh [--smoke] [--runs N] [--only PAIR...]
# Installs the peers and the plotting library when missing, builds Trelvan,
# and writes bench/results/results.md and plot.png (--smoke: one round on
# the 1 MiB pair, written under build/bench/smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bsdiff xdelta3 zstd python3-numpy python3-matplotlib strace linux-perf
bash scripts/build.sh build
exec /usr/bin/python3 bench/bench.py "$@"
