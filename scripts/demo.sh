#!/usr/bin/env bash
# The main job: installs what is missing, builds the module, and runs the
# solver example, which prints a deformed lattice.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target morvane solve_lattice
./build/examples/solve_lattice
