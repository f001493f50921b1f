#!/usr/bin/env bash
# Builds trelvan and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
./build/trelvan -h || true
