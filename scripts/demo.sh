#!/usr/bin/env bash
# Builds the library and tools, starts the agent simulator and shows orvexctl talking to it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build build/linux -j"$(nproc)" --target orvex64 agentsim orvexctl
echo "(the demo grows with the agent simulator and orvexctl)"
