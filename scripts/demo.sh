#!/usr/bin/env bash
# Builds the project and runs the main job: a selection of the built-in demo company.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFIRMA_BUILD_TESTS=OFF -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/cli/firma ]; then
  exec build/cli/firma select --demo "$@"
fi
exec build/examples/demo_selection "$@"
