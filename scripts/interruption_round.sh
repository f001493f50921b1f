#!/usr/bin/env bash
# A long round of the interruption test: runs interrupted by Ctrl-C, SIGTERM
# and SIGKILL at seeded random instants of the apply pass (the start of one
# of its system calls), each then run again.
#   bash scripts/interruption_round.sh [INTERRUPTIONS [SEED]]
# INTERRUPTIONS per way and mode (default 200); SEED defaults to the time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
export TRELVAN_INTERRUPTIONS=${1:-200}
export TRELVAN_INTERRUPTION_SEED=${2:-$(date +%s)}
echo "interruptions per way and mode: $TRELVAN_INTERRUPTIONS, seed: $TRELVAN_INTERRUPTION_SEED"
exec ./build/trelvan_tests --gtest_filter='*/InterruptionTest.*'
