#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DTRELVAN_TESTS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
