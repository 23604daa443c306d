#!/usr/bin/env bash
# Runs every test: the Linux build (unit and end-to-end tests), then the other lanes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

echo "== Linux build"
cmake --preset linux >/dev/null
cmake --build build/linux -j"$(nproc)"
(cd build/linux && ctest --output-on-failure)
