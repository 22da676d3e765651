#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# The main job: installs what is missing, builds the module, and warps a
# picture made by GEGL through the `gegl` command with custom:morvane (point
# pins, a turning and scaling pin, a stiffness mask, the border held, the
# fold-free solve). Writes
# the input, the warped result, a lattice preview drawn by mv_render_preview
# and the three side by side into out/ and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
echo "building the module in build/ ..." >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_EXAMPLES=ON >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target morvane demo_lattice >/dev/null
echo "warping a picture with gegl and custom:morvane ..." >&2
./examples/demo/make_pictures.sh build out
